"""Shared fixtures of the Python module's tests.

Without the module (pybind11 missing, nothing built) every test file skips,
unless TARNEL_REQUIRE_MODULE is set, as CTest and CI set it: there a module
that does not import is a failure.
"""

import os
import shutil
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]


def import_tarnel():
    if os.environ.get("TARNEL_REQUIRE_MODULE"):
        import tarnel

        return tarnel
    return pytest.importorskip("tarnel")


@pytest.fixture
def sample():
    """Three keyed items and a keyless one between them: a, (keyless), b, c."""
    tarnel = import_tarnel()
    t = tarnel.Tarnel()
    t["a"] = 1
    t.add("loose")
    t["b"] = "two"
    t["c"] = 3.5
    return t


@pytest.fixture(scope="session")
def tool():
    """The C++ tool, as CTest names it or as the release build leaves it; skips without it."""
    candidates = [os.environ.get("TARNEL_TOOL"), str(REPO / "build" / "release" / "tools" / "tarnel" / "tarnel")]
    for c in candidates:
        if c and Path(c).is_file() and os.access(c, os.X_OK):
            return c
    if os.environ.get("TARNEL_REQUIRE_TOOL"):
        pytest.fail("the tarnel tool was not found (TARNEL_TOOL)")
    pytest.skip("the tarnel tool is not built")

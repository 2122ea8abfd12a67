"""Builds the extension tarnel._tarnel through the project's CMake build.

setuptools asks for one extension; this configures CMake with only the Python
module on (pybind11 and the interpreter running this script), builds its target
and copies the result where setuptools packs it. The rest of the package's
metadata is in pyproject.toml.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DTARNEL_BUILD_PYTHON=ON",
            "-DTARNEL_BUILD_TESTS=OFF", "-DTARNEL_BUILD_SELFTEST=OFF", "-DTARNEL_BUILD_BENCHMARKS=OFF",
            "-DTARNEL_BUILD_TOOL=OFF", "-DTARNEL_INSTALL=OFF",
        ]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("TARNEL_BUILD_JOBS", "6")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "tarnel_python", "-j", jobs], check=True)
        built = next((build_dir / "python" / "package" / "tarnel").glob("_tarnel*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


# setuptools' own scratch (the egg-info folder) goes under build/ too, beside
# the rest of what a build makes, rather than into the sources.
(ROOT / "build").mkdir(exist_ok=True)
setup(
    ext_modules=[Extension("tarnel._tarnel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"egg_info": {"egg_base": "build"}},
)

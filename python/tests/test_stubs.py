"""The type stubs name what the module has, and the package ships them."""

import ast
from pathlib import Path

from conftest import import_tarnel

tarnel = import_tarnel()

STUBS = Path(__file__).resolve().parents[1] / "tarnel" / "__init__.pyi"


def stub_classes():
    tree = ast.parse(STUBS.read_text(encoding="utf-8"))
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    members.add(item.name)
                elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
                    members.add(item.target.id)
            classes[node.name] = members
    functions = {n.name for n in tree.body if isinstance(n, ast.FunctionDef)}
    return classes, functions


def public(cls):
    return {name for name in vars(cls) if not name.startswith("_")}


def test_stubs_match_the_module():
    classes, functions = stub_classes()
    assert set(tarnel.__all__) <= set(classes) | functions | {"Empty"}
    for name in ("Tarnel", "Currency", "ErrorValue", "DumpCheck"):
        runtime = public(getattr(tarnel, name))
        assert runtime == {m for m in classes[name] if not m.startswith("_")}, name
    assert functions == {"load_dump", "load_text", "check_dump"}


def test_the_package_ships_stubs_and_the_typed_marker():
    folder = Path(tarnel.__file__).parent
    assert (folder / "py.typed").is_file()
    assert (folder / "__init__.pyi").read_bytes() == STUBS.read_bytes()


def test_every_member_has_a_docstring():
    for name in public(tarnel.Tarnel):
        assert getattr(tarnel.Tarnel, name).__doc__, name
    assert "Threads" in tarnel.Tarnel.__doc__ and "KeyError" in tarnel.Tarnel.__doc__

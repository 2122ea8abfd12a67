"""The dump and text files from Python: what loads back, the paths taken, the
failures raised, and the same bytes as the C++ tool reads and writes."""

import datetime as dt
import json
import os
import subprocess
from decimal import Decimal
from pathlib import Path

import pytest

from conftest import import_tarnel

tarnel = import_tarnel()

# The items whose dump the library's own tests fix byte for byte
# (tests/data/typed-items.dmp, written and read back there too).
FIXED_DUMP = Path(__file__).resolve().parents[2] / "tests" / "data" / "typed-items.dmp"
EVERY_KIND = [  # key, value, the text it loads back as
    ("long", 1, "1"),
    (None, "keyless", "keyless"),
    ("double", 1.5, "1.5"),
    ("boolean", True, "True"),
    ("null", None, None),
    ("empty", tarnel.Empty, ""),
    ("decimal", Decimal("-1.50"), "-1.5"),
    ("date", dt.datetime(2024, 5, 6, 7, 8, 9), "05/06/2024 07:08:09"),
    ("currency", tarnel.Currency("12.5"), "12.5"),
    ("error", tarnel.ErrorValue(7), "Error 7"),
    ("text", "é€", "é€"),
]


@pytest.fixture
def mixed():
    t = tarnel.Tarnel()
    for key, value, _ in EVERY_KIND:
        t.add(value, key=key)
    return t


def test_dump_round_trip_keeps_keys_order_and_text(tmp_path, mixed):
    path = tmp_path / "items.dmp"
    mixed.save_dump(path)
    assert tarnel.load_dump(path).items() == [(key, text) for key, _, text in EVERY_KIND]
    result = tarnel.check_dump(path)
    assert result.ok and bool(result) and result.records == len(mixed) and result.fault == tarnel.DumpFault.none


def test_load_appends_and_trims(tmp_path):
    t = tarnel.Tarnel()
    t["a"] = "  padded  "
    t.save_dump(tmp_path / "a.dmp")
    u = tarnel.Tarnel()
    u["z"] = 0
    assert u.load_dump(tmp_path / "a.dmp", append=True, trim=True) == 2
    assert u.items() == [("z", 0), ("a", "padded")]
    assert u.load_dump(tmp_path / "a.dmp") == 1 and u.items() == [("a", "  padded  ")]


def test_text_round_trip_is_keyless_lines(tmp_path):
    t = tarnel.Tarnel()
    t["a"] = "first"
    t.add(2)
    t["c"] = " third "
    t.save_text(tmp_path / "items.txt")
    assert (tmp_path / "items.txt").read_bytes() == b"first\r\n2\r\n third "
    assert tarnel.load_text(tmp_path / "items.txt").items() == [(None, "first"), (None, "2"), (None, " third ")]
    assert tarnel.load_text(tmp_path / "items.txt", trim=True).values() == ["first", "2", "third"]
    u = tarnel.Tarnel()
    u["keep"] = 1
    assert u.load_text(tmp_path / "items.txt", append=True) == 4


@pytest.mark.parametrize("kind", ["str", "Path", "bytes", "PathLike"])
def test_paths_of_every_kind(tmp_path, sample, kind):
    class Named:
        def __fspath__(self):
            return str(tmp_path / "named.dmp")

    path = {
        "str": str(tmp_path / "named.dmp"),
        "Path": tmp_path / "named.dmp",
        "bytes": os.fsencode(tmp_path / "named.dmp"),
        "PathLike": Named(),
    }[kind]
    sample.save_dump(path)
    assert (tmp_path / "named.dmp").is_file()
    assert tarnel.load_dump(path).keys() == sample.keys()
    assert tarnel.check_dump(path).ok


@pytest.mark.parametrize("bad", [1, None, ["x"]])
def test_a_path_of_another_kind_is_a_type_error(sample, bad):
    with pytest.raises(TypeError):
        sample.save_dump(bad)


@pytest.mark.parametrize(
    "fill",
    [
        lambda t: None,  # empty
        lambda t: t.__setitem__("array", [1, 2]),  # a dump cannot hold an array
    ],
    ids=["empty", "array"],
)
def test_a_refused_dump_save_raises_and_keeps_the_old_file(tmp_path, fill):
    path = tmp_path / "old.dmp"
    path.write_bytes(b"old bytes")
    t = tarnel.Tarnel()
    fill(t)
    with pytest.raises(OSError) as caught:
        t.save_dump(path)
    assert caught.value.filename == str(path) and caught.value.step == "format"
    assert path.read_bytes() == b"old bytes"
    assert sorted(os.listdir(tmp_path)) == ["old.dmp"]


def test_a_refused_text_save_raises(tmp_path):
    t = tarnel.Tarnel()
    t["null"] = None  # Null has no text form
    with pytest.raises(OSError) as caught:
        t.save_text(tmp_path / "t.txt")
    assert caught.value.step == "format"
    assert not (tmp_path / "t.txt").exists()


@pytest.mark.parametrize(
    "call, error, step",
    [
        (lambda t, d: t.save_dump(d / "no" / "such.dmp"), FileNotFoundError, "create"),
        (lambda t, d: t.save_text(d / "no" / "such.txt"), FileNotFoundError, "create"),
        (lambda t, d: t.save_dump(d), IsADirectoryError, "target"),
        (lambda t, d: t.load_dump(d / "missing.dmp"), FileNotFoundError, "open"),
        (lambda t, d: t.load_text(d / "missing.txt", append=True), FileNotFoundError, "open"),
        (lambda t, d: tarnel.load_dump(d / "missing.dmp"), FileNotFoundError, "open"),
        (lambda t, d: tarnel.load_text(d / "missing.txt"), FileNotFoundError, "open"),
        (lambda t, d: t.save_dump(d / "x.dmp", codepage=437), tarnel.FileError, "encode"),
        (lambda t, d: t.load_dump(d / "x.dmp", codepage=850), tarnel.FileError, "encode"),
    ],
    ids=["save-no-folder", "save-text-no-folder", "save-onto-folder", "load-missing", "load-text-missing",
         "new-from-missing", "new-text-from-missing", "save-code-page", "load-code-page"],
)
def test_failures_raise_os_errors_with_the_reason(tmp_path, sample, call, error, step):
    sample.save_dump(tmp_path / "x.dmp")
    before = sample.items()
    with pytest.raises(error) as caught:
        call(sample, tmp_path)
    assert type(caught.value) is error  # the errno picks the subclass
    assert caught.value.step == step and caught.value.strerror and caught.value.filename
    assert sample.items() == before


def test_refuse_lossy_and_the_code_page_keyword(tmp_path):
    t = tarnel.Tarnel()
    t["word"] = "ĉapelo €"  # ĉ has no byte in code page 1252
    path = tmp_path / "words.dmp"
    path.write_bytes(b"old")
    with pytest.raises(OSError) as caught:
        t.save_dump(path, refuse_lossy=True)
    assert caught.value.step == "encode" and path.read_bytes() == b"old"
    t.save_dump(path)  # without the refusal a character the code page lacks becomes "?"
    assert tarnel.load_dump(path)["word"] == "?apelo €"
    t.save_dump(path, codepage=65001, refuse_lossy=True)
    assert tarnel.load_dump(path, codepage=65001)["word"] == "ĉapelo €"
    t.save_text(tmp_path / "words.txt", codepage=65001)
    assert (tmp_path / "words.txt").read_bytes() == "ĉapelo €".encode()
    assert tarnel.load_text(tmp_path / "words.txt", codepage=65001).values() == ["ĉapelo €"]


def test_the_instance_code_page_and_the_count_of_replacements(tmp_path):
    t = tarnel.Tarnel()
    t["ĉ"] = "ŝ and ĝ"  # keys and values alike: none of the three has a byte in 1252
    assert t.code_page == 0
    assert t.characters_replaced() == 3 and t.characters_replaced("text") == 2
    assert t.characters_replaced(codepage=65001) == 0
    t.code_page = 65001
    assert t.characters_replaced() == 0
    t.save_dump(tmp_path / "u.dmp", refuse_lossy=True)  # the instance's code page when the call names none
    u = tarnel.Tarnel()
    u.code_page = 65001
    u.load_dump(tmp_path / "u.dmp")
    assert u.items() == [("ĉ", "ŝ and ĝ")]
    with pytest.raises(tarnel.Error) as caught:
        t.code_page = 437
    assert caught.value.number == 5 and t.code_page == 65001
    with pytest.raises(ValueError):
        t.characters_replaced("csv")


def test_a_file_name_that_is_no_utf8_is_kept_byte_for_byte(tmp_path, sample):
    folder = os.fsencode(tmp_path)
    name = folder + b"/\xff\xfe not utf-8 \xe9.dmp"
    sample.save_dump(name)
    assert os.listdir(folder) == [b"\xff\xfe not utf-8 \xe9.dmp"]
    assert tarnel.load_dump(name).keys() == sample.keys()
    assert tarnel.load_dump(os.fsdecode(name)).keys() == sample.keys()  # the surrogate escapes name it too
    assert tarnel.check_dump(Path(os.fsdecode(name))).ok
    with pytest.raises(UnicodeEncodeError):  # a lone surrogate no file name has
        sample.save_dump(str(tmp_path / "\ud800.dmp"))


def test_check_dump_names_the_first_fault(tmp_path, sample):
    path = tmp_path / "cut.dmp"
    sample.save_dump(path)
    whole = path.read_bytes()
    path.write_bytes(whole[:-1])
    cut = tarnel.check_dump(path)
    assert not cut.ok and cut.fault == tarnel.DumpFault.past_end and cut.message
    path.write_bytes(whole + b"\0")
    assert tarnel.check_dump(path).fault == tarnel.DumpFault.trailing_bytes
    path.write_bytes(b"\1")
    assert tarnel.check_dump(path).fault == tarnel.DumpFault.short_file
    missing = tarnel.check_dump(tmp_path / "missing.dmp")
    assert missing.fault == tarnel.DumpFault.unreadable and not missing


def test_a_malformed_dump_leaves_the_instance_as_it_was(tmp_path, sample):
    path = tmp_path / "cut.dmp"
    sample.save_dump(path)
    path.write_bytes(path.read_bytes()[:-3])
    t = tarnel.Tarnel()
    t["keep"] = 1
    with pytest.raises(tarnel.FileError) as caught:
        t.load_dump(path)
    assert caught.value.errno is None and caught.value.step == "format" and "record" in caught.value.strerror
    assert str(caught.value) == f"{caught.value.strerror}: {str(path)!r}"
    assert t.items() == [("keep", 1)]


def test_python_writes_and_reads_the_bytes_the_library_tests_fix(tmp_path, mixed):
    mixed.save_dump(tmp_path / "every.dmp")
    assert (tmp_path / "every.dmp").read_bytes() == FIXED_DUMP.read_bytes()
    assert tarnel.load_dump(FIXED_DUMP).items() == [(key, text) for key, _, text in EVERY_KIND]


# --- The C++ tool reads what Python writes, and the reverse ----------------------


def run_tool(tool, *args):
    return subprocess.run([tool, *map(str, args)], capture_output=True, text=True, check=False)


# How the tool's JSON Lines name each kind, and the Python value of its "value".
FROM_TOOL_JSON = {
    "Long": int,
    "Double": float,
    "Boolean": bool,
    "Null": lambda v: None,
    "Empty": lambda v: tarnel.Empty,
    "Decimal": Decimal,
    "Date": dt.datetime.fromisoformat,
    "Currency": tarnel.Currency,
    "Error": tarnel.ErrorValue,
    "String": str,
}


def test_the_tool_reads_a_dump_python_wrote_kind_for_kind(tmp_path, tool, mixed):
    mixed.save_dump(tmp_path / "py.dmp")
    checked = run_tool(tool, "check", tmp_path / "py.dmp")
    assert checked.returncode == 0, checked.stderr
    converted = run_tool(tool, "convert", tmp_path / "py.dmp", tmp_path / "py.jsonl")
    assert converted.returncode == 0, converted.stderr
    records = [json.loads(line) for line in (tmp_path / "py.jsonl").read_text(encoding="utf-8").splitlines()]
    assert [(r["key"], FROM_TOOL_JSON[r["type"]](r["value"])) for r in records] == mixed.items()
    # and back: the tool's dump of those lines is the very file Python wrote
    back = run_tool(tool, "convert", tmp_path / "py.jsonl", tmp_path / "tool.dmp")
    assert back.returncode == 0, back.stderr
    assert (tmp_path / "tool.dmp").read_bytes() == (tmp_path / "py.dmp").read_bytes() == FIXED_DUMP.read_bytes()


@pytest.mark.parametrize(
    "suffix, save, load",
    [
        (".dmp", "save_dump", tarnel.load_dump),
        (".txt", "save_text", tarnel.load_text),  # keyless lines; Null has no text form
    ],
)
def test_python_and_the_tool_write_the_same_bytes(tmp_path, tool, suffix, save, load):
    items = [("alpha", "1"), (None, "keyless"), ("beta", "é€"), ("gamma", None), ("clé", "")]
    if suffix == ".txt":
        items = [(None, value) for _, value in items if value is not None]
    with open(tmp_path / "in.jsonl", "w", encoding="utf-8") as f:
        for key, value in items:
            f.write(json.dumps({"key": key, "value": value}) + "\n")
    made = run_tool(tool, "convert", tmp_path / "in.jsonl", tmp_path / ("tool" + suffix))
    assert made.returncode == 0, made.stderr
    assert load(tmp_path / ("tool" + suffix)).items() == items
    t = tarnel.Tarnel()
    for key, value in items:
        t.add(value, key=key)
    getattr(t, save)(tmp_path / ("py" + suffix))
    assert (tmp_path / ("py" + suffix)).read_bytes() == (tmp_path / ("tool" + suffix)).read_bytes()

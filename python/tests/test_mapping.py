"""The Tarnel class as a mapping by key and an ordered list of items."""

import pytest

from conftest import import_tarnel

tarnel = import_tarnel()


def test_upsert_read_delete_and_order(sample):
    sample["b"] = "TWO"  # overwrite keeps the position
    sample["d"] = None  # a new key goes last
    assert sample.items() == [("a", 1), (None, "loose"), ("b", "TWO"), ("c", 3.5), ("d", None)]
    assert list(sample) == [1, "loose", "TWO", 3.5, None]
    assert sample.keys() == ["a", None, "b", "c", "d"]
    assert sample.values() == [1, "loose", "TWO", 3.5, None]
    assert len(sample) == 5 and sample["d"] is None
    del sample["a"]
    assert sample.keys() == [None, "b", "c", "d"]
    assert "a" not in sample and "b" in sample


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t["missing"],
        lambda t: t.__delitem__("missing"),
        lambda t: tarnel.Tarnel()["a"],  # an empty instance has no key either
    ],
    ids=["get", "del", "empty"],
)
def test_missing_key_is_a_key_error(sample, call):
    with pytest.raises(KeyError) as caught:
        call(sample)
    assert isinstance(caught.value, tarnel.KeyNotFoundError)
    assert isinstance(caught.value, tarnel.Error)
    assert caught.value.number == 5 and caught.value.args[0] in ("missing", "a")
    assert len(sample) == 4


def test_get_and_contains_never_raise_for_odd_keys(sample):
    assert sample.get("a") == 1
    assert sample.get("zz", "fallback") == "fallback"
    assert sample.get("") is None and sample.get(7, 0) == 0
    assert "" not in sample and 1 not in sample and None not in sample


@pytest.mark.parametrize("key, error", [("", ValueError), (1, TypeError), (None, TypeError), (b"a", TypeError)])
def test_bad_keys_are_refused(sample, key, error):
    with pytest.raises(error):
        sample[key] = 1
    with pytest.raises(error):
        sample[key]
    assert len(sample) == 4


def test_positions_are_one_based(sample):
    assert [sample.value_at(i) for i in range(1, 5)] == [1, "loose", "two", 3.5]
    assert [sample.key_for_index(i) for i in range(1, 5)] == ["a", None, "b", "c"]
    sample.set_value_at(2, "tight")
    assert sample.items()[1] == (None, "tight")
    assert sample.index_for_key("c") == 4 and sample.index_for_key("zz") == 0


@pytest.mark.parametrize("position", [0, 5, -1, 2**31, -(2**40)])
def test_positions_outside_the_range_are_index_errors(sample, position):
    for call in (sample.value_at, sample.key_for_index, lambda i: sample.set_value_at(i, 0)):
        with pytest.raises(IndexError) as caught:
            call(position)
        assert isinstance(caught.value, tarnel.PositionError) and caught.value.number == 9
    assert sample.values() == [1, "loose", "two", 3.5]


@pytest.mark.parametrize(
    "kwargs, keys",
    [
        ({}, ["a", None, "b", "c", "n"]),
        ({"before": 1}, ["n", "a", None, "b", "c"]),
        ({"after": 2}, ["a", None, "n", "b", "c"]),
        ({"before": "b"}, ["a", None, "n", "b", "c"]),
        ({"after": "c"}, ["a", None, "b", "c", "n"]),
    ],
)
def test_add_places_the_item(sample, kwargs, keys):
    sample.add(9, key="n", **kwargs)
    assert sample.keys() == keys and sample["n"] == 9


def test_add_refuses_a_taken_key_and_a_bad_place(sample):
    with pytest.raises(tarnel.Error) as caught:
        sample.add(0, key="a")
    assert caught.value.number == 457
    with pytest.raises(IndexError):
        sample.add(0, key="n", before=9)
    with pytest.raises(tarnel.Error):
        sample.add(0, key="n", before="nowhere")
    assert len(sample) == 4 and "n" not in sample


def test_iteration_stops_when_the_items_change(sample):
    seen = []
    with pytest.raises(RuntimeError):
        for value in sample:
            seen.append(value)
            sample["new"] = 0
    assert seen == [1]
    for i, _ in enumerate(sample, start=1):  # overwriting values in place is fine
        sample.set_value_at(i, i * 10)
    assert sample.values() == [10, 20, 30, 40, 50]
    it = iter(tarnel.Tarnel())
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_keeps_its_collection_alive():
    t = tarnel.Tarnel()
    for i in range(100):
        t[f"k{i}"] = i
    it = iter(t)
    del t
    assert list(it) == list(range(100))


@pytest.mark.parametrize(
    "descending, values",
    [(False, [-1, 2, 10, "a", "b"]), (True, ["b", "a", 10, 2, -1])],
)
def test_sort_orders_numbers_before_text_keys_kept(descending, values):
    t = tarnel.Tarnel()
    for key, value in [("k1", "b"), ("k2", 10), ("k3", "a"), ("k4", -1), ("k5", 2)]:
        t[key] = value
    assert t.sort(descending=descending) is True
    assert t.values() == values
    assert {k: t[k] for k in t.keys()} == {"k1": "b", "k2": 10, "k3": "a", "k4": -1, "k5": 2}


def test_sort_refusals():
    assert tarnel.Tarnel().sort() is False
    t = tarnel.Tarnel()
    t["x"] = 1
    t["y"] = tarnel.Tarnel()
    assert t.sort() is False and t.keys() == ["x", "y"]
    t = tarnel.Tarnel()
    t["x"] = 1
    t["y"] = [1, 2]
    with pytest.raises(tarnel.Error) as caught:
        t.sort()
    assert caught.value.number == 13 and t.values() == [1, [1, 2]]


def test_sorted_by_key_in_place():
    t = tarnel.Tarnel()
    for key in ["b", "C", "a"]:
        t[key] = key.upper()
    t.add("loose")
    assert t.sorted_by_key() is True
    assert t.keys() == [None, "C", "a", "b"]  # keyless first, then by code unit
    assert t.sorted_by_key(descending=True) is True
    assert t.keys()[:3] == ["b", "a", "C"]


def test_change_key(sample):
    assert sample.change_key("b", "B") is True
    assert sample.items()[2] == ("B", "two") and "b" not in sample
    assert sample.change_key("B", "a") is False  # taken: nothing changes
    assert sample.change_key("zz", "y") is False
    assert sample.keys() == ["a", None, "B", "c"]


def test_ignore_key_case():
    t = tarnel.Tarnel()
    assert t.ignore_key_case is False
    t.ignore_key_case = True
    t["Key"] = 1
    t["KEY"] = 2
    assert len(t) == 1 and t["key"] == 2 and "kEy" in t


def test_find_matches_and_diff():
    left, right = tarnel.Tarnel(), tarnel.Tarnel()
    for k in "abcd":
        left[k] = k
    for k in "cdef":
        right[k] = k + "!"
    right["g"] = "a"
    matches = left.find_matches(right)  # by key: the larger side's items (right's)
    assert matches.items() == [("c", "c!"), ("d", "d!")]
    assert right.diff(left).items() == [("e", "e!"), ("f", "f!"), ("g", "a")]
    by_value = right.find_matches(left, by_key=False)
    assert by_value.items() == [("g", "a")]
    assert left.find_matches(left).items() == left.items()


def test_clone_is_independent_and_shares_instances():
    inner = tarnel.Tarnel()
    t = tarnel.Tarnel()
    t["inner"] = inner
    t["n"] = 1
    t.ignore_key_case = True
    copy = t.clone()
    copy["n"] = 2
    assert t["n"] == 1 and copy["inner"] is inner
    assert copy.ignore_key_case is False


def test_clear_and_repr(sample):
    assert repr(sample) == "<tarnel.Tarnel of 4 items>"
    sample.clear()
    assert len(sample) == 0 and sample.items() == []

"""Python values in and out of a Tarnel: each kind comes back as it went in."""

import datetime as dt
import pickle
import sys
from decimal import Decimal

import pytest

from conftest import import_tarnel

tarnel = import_tarnel()

ROUND_TRIPS = [
    None,
    tarnel.Empty,
    True,
    False,
    0,
    -(2**31),
    2**31 - 1,
    1.5,
    float("inf"),
    -0.0,
    "",
    "text",
    "\U0001f600 pair and lone \udc80 \ud800 surrogates",
    "\ufeffleading byte order mark",
    "latin-1 é and wide \u20ac",
    b"",
    b"\x00\xff bytes",
    [],
    [1, "two", [3.0, [None, tarnel.Empty]], b"x"],
    Decimal("-1.50"),
    Decimal("0.0000000000000000000000000001"),
    Decimal("79228162514264337593543950335"),
    Decimal("-0"),
    dt.datetime(2024, 2, 29, 23, 59, 59, 999000),
    dt.datetime(1899, 12, 30),
    dt.datetime(1899, 12, 29, 6, 0),  # before the epoch: a negative day, the time still forward
    dt.datetime(1, 1, 1),
    dt.datetime(9999, 12, 31, 23, 59, 59),
    dt.datetime(2000, 1, 1, 12, 0, 0, 123456),
    tarnel.Currency("-922337203685477.5808"),
    tarnel.Currency("12.3456"),
    tarnel.ErrorValue(-2147352572),
]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_value_comes_back_as_it_went_in(value):
    t = tarnel.Tarnel()
    t["v"] = value
    back = t["v"]
    assert type(back) is type(value)
    assert back == value or (value != value and back != back)
    if isinstance(value, Decimal):
        assert str(back) == str(value)  # the scale and sign too
    if isinstance(value, float):
        assert repr(back) == repr(value)  # -0.0 stays -0.0


def test_tuple_comes_back_as_list_and_date_as_midnight():
    t = tarnel.Tarnel()
    t["tuple"] = (1, (2,))
    t["date"] = dt.date(2020, 5, 17)
    t["bytearray"] = bytearray(b"ab")
    assert t["tuple"] == [1, [2]]
    assert t["date"] == dt.datetime(2020, 5, 17)
    assert t["bytearray"] == b"ab"


def test_instances_are_kept_by_reference():
    inner = tarnel.Tarnel()
    t = tarnel.Tarnel()
    t["inner"] = inner
    t["list"] = [inner]
    assert t["inner"] is inner and t["list"][0] is inner
    inner["x"] = 1
    assert t["inner"]["x"] == 1
    del inner
    assert t["inner"]["x"] == 1  # the holder keeps it alive


@pytest.mark.parametrize(
    "value, error, words",
    [
        (2**31, OverflowError, "Currency"),
        (-(2**31) - 1, OverflowError, "Long"),
        (10**30, OverflowError, "Long"),
        (Decimal("1E-29"), OverflowError, "28 digits"),
        (Decimal("79228162514264337593543950336"), OverflowError, "96 bits"),
        (Decimal("NaN"), ValueError, "finite"),
        (Decimal("-Infinity"), ValueError, "finite"),
        (dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc), ValueError, "time zone"),
        (object(), TypeError, "object"),
        ({"a": 1}, TypeError, "dict"),
        ([1, {2}], TypeError, "set"),
        (1j, TypeError, "complex"),
    ],
    ids=repr,
)
def test_values_that_do_not_fit_are_refused(value, error, words):
    t = tarnel.Tarnel()
    t["keep"] = "old"
    with pytest.raises(error, match=words):
        t["keep"] = value
    with pytest.raises(error):
        t.add(value)
    assert t.items() == [("keep", "old")]


def test_trailing_zeros_beyond_the_scale_are_dropped():
    t = tarnel.Tarnel()
    t["d"] = Decimal("1.000000000000000000000000000000000")
    t["e"] = Decimal("5E+3")
    assert str(t["d"]) == "1.0000000000000000000000000000" and t["e"] == 5000


def test_deep_nesting_raises_recursion_error_not_a_crash():
    deep = []
    for _ in range(sys.getrecursionlimit() * 2):
        deep = [deep]
    t = tarnel.Tarnel()
    with pytest.raises(RecursionError):
        t["deep"] = deep
    assert len(t) == 0


@pytest.mark.parametrize(
    "amount, scaled",
    [
        (12, 120000),
        (1.25, 12500),
        ("0.00005", 0),  # half to even
        ("0.00015", 2),
        (Decimal("-3.14159"), -31416),
        ("922337203685477.5807", 2**63 - 1),
    ],
)
def test_currency_amounts(amount, scaled):
    c = tarnel.Currency(amount)
    assert c.scaled == scaled and c == tarnel.Currency.from_scaled(scaled)
    assert c.amount == Decimal(scaled).scaleb(-4)
    assert hash(c) == hash(tarnel.Currency.from_scaled(scaled))


@pytest.mark.parametrize(
    "amount, error", [("922337203685477.5808", OverflowError), ("nan", ValueError), ([1], TypeError)]
)
def test_currency_refusals(amount, error):
    with pytest.raises(error):
        tarnel.Currency(amount)


def test_empty_and_error_value():
    assert repr(tarnel.Empty) == "tarnel.Empty" and not tarnel.Empty
    assert pickle.loads(pickle.dumps(tarnel.Empty)) is tarnel.Empty
    with pytest.raises(TypeError):
        type(tarnel.Empty)()
    assert tarnel.ErrorValue(5) == tarnel.ErrorValue(5) != tarnel.ErrorValue(6)
    assert repr(tarnel.ErrorValue(5)) == "tarnel.ErrorValue(5)"
    with pytest.raises(TypeError):
        tarnel.ErrorValue(2**40)


def test_library_errors_carry_number_source_and_description():
    t = tarnel.Tarnel()
    t["x"] = [1]
    with pytest.raises(tarnel.Error) as caught:
        t.add(1, key="x")
    e = caught.value
    assert e.number == 457 and e.source and e.description and str(e) == e.description

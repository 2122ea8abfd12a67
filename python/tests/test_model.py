"""Random sequences of operations on a Tarnel and on a plain model, a list of
(key, value) pairs, compared after every step; saves and loads included."""

import os
import tempfile

import pytest
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

from conftest import import_tarnel

tarnel = import_tarnel()

# Characters every file holds as they are in the default code page (1252).
LETTERS = "abcAB é€ü1"
keys = st.text(alphabet=LETTERS, min_size=1, max_size=4)
texts = st.text(alphabet=LETTERS, max_size=5)
values = st.one_of(st.integers(-(2**31), 2**31 - 1), texts, st.none())
sortable = st.one_of(st.integers(-(2**31), 2**31 - 1), texts)


def text_form(value):
    """What a value's record loads back as."""
    return None if value is None else str(value)


def sort_key(value):
    """Numbers before text, text by code unit (the alphabet is all in one plane)."""
    return (0, value, "") if isinstance(value, int) else (1, 0, value)


class TarnelAgainstModel(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.t = tarnel.Tarnel()
        self.model = []
        self.folder = tempfile.TemporaryDirectory()

    def teardown(self):
        self.folder.cleanup()

    def position_of(self, key):
        return next((i for i, (k, _) in enumerate(self.model) if k == key), None)

    @rule(key=keys, value=values)
    def upsert(self, key, value):
        self.t[key] = value
        i = self.position_of(key)
        if i is None:
            self.model.append((key, value))
        else:
            self.model[i] = (key, value)

    @rule(value=values, key=st.one_of(st.none(), keys), place=st.sampled_from(["last", "before", "after"]),
          position=st.integers(0, 12))
    def add(self, value, key, place, position):
        where = {} if place == "last" else {place: position}
        if key is not None and self.position_of(key) is not None:
            with pytest.raises(tarnel.Error) as caught:
                self.t.add(value, key=key, **where)
            assert caught.value.number == 457
            return
        if where and not 1 <= position <= len(self.model):
            with pytest.raises(IndexError):
                self.t.add(value, key=key, **where)
            return
        self.t.add(value, key=key, **where)
        at = len(self.model) if not where else position - 1 if place == "before" else position
        self.model.insert(at, (key, value))

    @rule(key=keys)
    def delete(self, key):
        i = self.position_of(key)
        if i is None:
            with pytest.raises(KeyError):
                del self.t[key]
        else:
            del self.t[key]
            del self.model[i]

    @rule(position=st.integers(0, 12), value=values)
    def set_value_at(self, position, value):
        if not 1 <= position <= len(self.model):
            with pytest.raises(IndexError):
                self.t.set_value_at(position, value)
            return
        self.t.set_value_at(position, value)
        self.model[position - 1] = (self.model[position - 1][0], value)

    @rule(old=keys, new=keys)
    def change_key(self, old, new):
        i = self.position_of(old)
        possible = i is not None and (old == new or self.position_of(new) is None)
        assert self.t.change_key(old, new) is possible
        if possible:
            self.model[i] = (new, self.model[i][1])

    @precondition(lambda self: all(v is not None for _, v in self.model))
    @rule(descending=st.booleans())
    def sort(self, descending):
        assert self.t.sort(descending=descending) is (len(self.model) > 0)
        got = self.t.items()
        assert [v for _, v in got] == sorted((v for _, v in self.model), key=sort_key, reverse=descending)
        assert sorted(got, key=repr) == sorted(self.model, key=repr)  # keys stay with their values
        self.model = got

    @rule(descending=st.booleans())
    def sorted_by_key(self, descending):
        assert self.t.sorted_by_key(descending=descending) is (len(self.model) > 0)
        got = self.t.items()
        keyed = sorted((k for k, _ in self.model if k is not None), reverse=descending)
        keyless = [None] * sum(k is None for k, _ in self.model)
        assert [k for k, _ in got] == (keyed + keyless if descending else keyless + keyed)
        assert sorted(got, key=repr) == sorted(self.model, key=repr)
        self.model = got  # keyless items among themselves may come in any order

    @rule()
    def dump_round_trip(self):
        path = os.path.join(self.folder.name, "model.dmp")
        if not self.model:
            with pytest.raises(OSError):
                self.t.save_dump(path)
            return
        self.t.save_dump(path)
        assert tarnel.check_dump(path).records == len(self.model)
        self.t = tarnel.load_dump(path)
        self.model = [(k, text_form(v)) for k, v in self.model]

    @rule()
    def text_round_trip(self):
        path = os.path.join(self.folder.name, "model.txt")
        if not self.model or any(v is None for _, v in self.model):
            with pytest.raises(OSError):
                self.t.save_text(path)
            return
        self.t.save_text(path)
        self.t = tarnel.load_text(path)
        lines = [str(v) for _, v in self.model]
        # A file of one empty line is an empty file, which holds no line.
        self.model = [] if lines == [""] else [(None, line) for line in lines]

    @rule()
    def clone(self):
        self.t = self.t.clone()

    @invariant()
    def same_items(self):
        assert len(self.t) == len(self.model)
        assert self.t.items() == self.model
        for key, value in self.model:
            if key is not None and self.position_of(key) == self.model.index((key, value)):
                assert self.t[key] == value and key in self.t


TarnelAgainstModel.TestCase.settings = settings(
    max_examples=150, stateful_step_count=30, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow]
)
test_tarnel_against_model = TarnelAgainstModel.TestCase

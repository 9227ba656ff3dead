import sys
from collections import OrderedDict, namedtuple
from decimal import Decimal
from math import inf, nan
from types import MappingProxyType

import numpy
import pytest

from tests.support import (
    assert_keeps_no_memory,
    nested,
    raises_exactly,
    raising,
    unlimited_recursion,
)
from velkardune.simulation.ormsleet import _coerce_ormsleet_value as coerce
from velkardune.simulation.ormsleet import _has_disallowed_ormsleet_field as has_retired
from velkardune.simulation.ormsleet import _has_non_finite_number as has_non_finite
from velkardune.simulation.ormsleet import _is_finite_number as is_finite

TOO_LARGE = 2**1024 - 2**970  # The first integer that rounds to infinity.
Pair = namedtuple("Pair", "first second")
Text = type("Text", (str,), {})

both_scans = pytest.mark.parametrize("scan", [has_non_finite, has_retired])


def test_only_plain_integers_and_floats_are_numbers():
    for value in 1, -0.0, 2**64, TOO_LARGE - 1:
        assert (is_finite(value), has_non_finite(value)) == (True, False), value
    for value in nan, inf, -inf, TOO_LARGE, -(10**400):
        assert (is_finite(value), has_non_finite(value)) == (False, True), value
    for value in True, None, "NaN", Decimal(1), numpy.float64(1), numpy.float64(nan):
        assert (is_finite(value), has_non_finite(value)) == (False, False), value


@pytest.mark.parametrize(
    "value, number",
    [
        ("Infinity", inf),
        (Text("-Infinity"), -inf),
        (-inf, -inf),
        (-0.0, -0.0),
        (3, 3.0),
        (TOO_LARGE - 1, sys.float_info.max),
    ],
)
def test_a_metric_value_becomes_a_float(value, number):
    assert repr(coerce(value)) == repr(number)


@pytest.mark.parametrize(
    "value", [True, None, nan, " Infinity", "infinity", "1.5", numpy.float64(1), [1], TOO_LARGE]
)
def test_any_other_metric_value_is_refused(value):
    with raises_exactly(ValueError, "is_pnl_mi must be a scalar number or Infinity") as caught:
        coerce(value)
    assert type(caught.value.__cause__) is (OverflowError if value is TOO_LARGE else type(None))


@both_scans
def test_a_scan_enters_dictionaries_lists_and_tuples_only(scan):
    bad = {"is_mi": nan}
    for payload in {"a": 1, "b": [1.0, bad]}, ([], bad), Pair(0, bad), OrderedDict(a=bad):
        assert scan(payload) is True, payload
    for payload in {}, [()], MappingProxyType(bad), iter([bad]), {inf, "is_mi"}, {inf: "is_mi"}:
        assert scan(payload) is False, payload


def test_a_retired_field_is_a_key_equal_to_one_of_three_names():
    for key in "is_pnl_mi_values", "is_mi_values", "is_mi", Text("is_mi"):
        assert has_retired({key: None}), key
    for key in "is_pnl_mi", "IS_MI", "is_mi ", "is_mi\0", "\ud800", ("is_mi",), 7:
        assert not has_retired({key: None}), key


@pytest.mark.parametrize("scan, view", [(has_non_finite, "values"), (has_retired, "items")])
def test_a_derived_dictionary_is_read_through_its_own_view(scan, view):
    assert scan(type("Masked", (dict,), {view: lambda _: [("is_mi", nan)]})())
    broken = type("Broken", (dict,), {view: raising(KeyError())})()
    assert scan({"is_mi": inf, "later": broken})
    with pytest.raises(KeyError):
        scan([broken, {"is_mi": inf}])


@both_scans
def test_a_payload_that_is_too_deep_or_cyclic_is_refused(scan):
    cycle = {}
    cycle["self"] = cycle
    with unlimited_recursion():
        for payload in cycle, nested(100_000):
            with pytest.raises(RecursionError, match="while walking a nested value"):
                scan(payload)
    assert scan(nested(900, leaf={"is_mi": nan}))


@both_scans
def test_a_container_may_change_during_a_scan(scan):
    class Saboteur(list):
        def __iter__(self):
            payload.clear()
            return iter([[0.5]])

    payload = [[Saboteur(), [1.5]], {"is_mi": nan}]
    assert scan(payload) is False
    payload = {"a": [Saboteur(), [1.5]], "is_mi": nan}
    with raises_exactly(RuntimeError, "dictionary changed size during iteration"):
        scan(payload)


def test_the_checks_keep_no_memory():
    assert_keeps_no_memory(lambda: has_non_finite({"a": [OrderedDict(b=[1]), int("9" * 400)]}))
    assert_keeps_no_memory(lambda: has_retired([OrderedDict(a={Text("is_mi"): []})]))
    assert_keeps_no_memory(lambda: coerce(int("9" * 400)), raises=ValueError)

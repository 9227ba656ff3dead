"""Reason codes, fingerprints and tags."""

import hashlib
import json
from collections import OrderedDict
from datetime import date
from http import HTTPStatus
from types import MappingProxyType

import numpy
import pytest
from hypothesis import given
from hypothesis import strategies as st

from tests.support import nested, raises_exactly, unlimited_recursion
from velkardune.simulation import gannetry
from velkardune.simulation.gannetry import projection_hash, projection_mismatch_reason

TEXTS = st.text(st.characters(blacklist_categories=()))
VALUES = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | TEXTS,
    lambda inner: st.lists(inner) | st.dictionaries(TEXTS, inner),
    max_leaves=10,
)


def fingerprint(value):
    text = json.dumps(value, sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def tags(projection, **data):
    return gannetry._tags(data=data, projection=projection, reason_code="code")


@pytest.mark.parametrize(
    "mismatches, code",
    [
        ([], "projection_mismatch"),
        ([7, "miss", "ing"], "projection_mismatch"),
        (["market_id", "is MISSING"], "invalid_projection"),
        (["is not an", "object"], "invalid_projection"),
        (["shape_key", "era_number"], "market_era_mismatch"),
        ([KeyError("MAR\N{KELVIN SIGN}ET_ID")], "market_era_mismatch"),
        (["\ud800 shape_key"], "shape_mismatch"),
    ],
)
def test_the_reason_code(mismatches, code):
    assert projection_mismatch_reason(mismatches) == code


@given(st.dictionaries(TEXTS, VALUES))
def test_the_fingerprint_is_that_of_json_and_hashlib(projection):
    assert projection_hash(projection) == fingerprint(projection)


@pytest.mark.parametrize(
    "projection, safe",
    [
        ({1: "a", None: (1, [2]), "1": "b"}, {"1": "b", "None": [1, [2]]}),
        (MappingProxyType({"a": MappingProxyType({2.5: b"x"})}), {"a": {"2.5": "b'x'"}}),
        (OrderedDict(b={3}, a=date(2025, 6, 27)), {"b": "{3}", "a": "2025-06-27"}),
        ({"a": [HTTPStatus.OK, numpy.float64(0.1), numpy.int64(4)]}, {"a": [200, 0.1, "4"]}),
    ],
)
def test_what_json_cannot_hold_is_fingerprinted_as_text(projection, safe):
    assert list(gannetry._json_safe(projection).items()) == list(safe.items())
    assert projection_hash(projection) == fingerprint(safe)


def test_a_projection_that_is_too_deep_or_cyclic_is_refused():
    cycle = {}
    cycle["self"] = cycle
    with unlimited_recursion():
        for projection in cycle, {"a": nested(100_000)}:
            with pytest.raises(RecursionError, match="while walking a nested value"):
                projection_hash(projection)
    assert projection_hash({"a": nested(500)}) == fingerprint({"a": nested(500)})


def test_a_projection_may_change_while_it_is_read():
    class Saboteur:
        def __str__(self):
            victim.clear()
            return "gone"

    victim = [Saboteur(), [1.5]]
    assert projection_hash({"a": victim}) == fingerprint({"a": ["gone"]})
    victim = {Saboteur(): [1.5], "b": 2}
    with raises_exactly(RuntimeError, "dictionary changed size during iteration"):
        projection_hash(victim)


@pytest.mark.parametrize("projection", [None, "text", [("version", 1)]])
def test_a_projection_that_is_no_mapping_has_only_the_fixed_tags(projection):
    found = tags(projection, market_id=None)
    assert tuple(found) == gannetry._TAG_KEYS
    assert (found["market_id"], found["era_number"]) == ("None", "unknown")
    assert found["projection_version"] == found["projection_hash"] == "none"


@pytest.mark.parametrize(
    "projection, version",
    [
        ({"schema_version": 1, "version": 2, "projection_version": 3}, "3"),
        ({"schema_version": 1, "version": "v" * 97}, "v" * 93 + "..."),
        ({"version": 0, "schema_version": "s"}, "s"),
        ({"schema_version": ""}, "unspecified"),
    ],
)
def test_the_version_is_the_first_truthy_one(projection, version):
    assert tags(projection)["projection_version"] == version


@pytest.mark.parametrize(
    "fields, shape_key, axes",
    [
        (["b", "", 3, " ", "b"], {"a": 1, "b": 2}, {"b": "2", " ": "unknown"}),
        (("b", "c"), ["b"], {"b": "from data", "c": "unknown"}),
        (["b"], {}, {"b": "unknown"}),
        (["", 3], {"z": 5, 7: "x"}, {"z": "5", "7": "unknown"}),
        ("b", {"k" * 200: "v" * 200}, {"k" * 200: "v" * 93 + "..."}),
        (None, None, {}),
    ],
)
def test_each_shape_axis_adds_a_tag(fields, shape_key, axes):
    found = tags({"shape_fields": fields, "shape_key": shape_key}, b="from data")
    assert list(found.items())[10:] == list(axes.items())


def test_an_axis_named_like_a_fixed_tag_takes_its_place():
    found = tags({"shape_key": {"market_id": "axis"}}, market_id="data")
    assert (tuple(found), found["market_id"]) == (gannetry._TAG_KEYS, "axis")


def test_texts_are_bounded_in_characters():
    assert gannetry._bounded_text("😀" * 96) == "😀" * 96
    assert gannetry._bounded_text("😀" * 97) == "😀" * 93 + "..."
    assert [gannetry._bounded_text(123456, n) for n in (2**70, 5, 2)] == [
        "123456",
        "12...",
        "...",
    ]

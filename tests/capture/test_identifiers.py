"""Ids, digests and times are stored and compared by others: they equal the standard library's."""

import enum
import hashlib
import json
import math
from collections import OrderedDict
from datetime import datetime, timezone
from types import MappingProxyType

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

from tests.capture.facts import INF, NAN, stable_id
from tests.support import nested, raises_exactly, unlimited_recursion
from velkardune.persistence.wrenfold import graph_identity, stable_source_id, utc_from_epoch


class Text(str):
    pass


Level = enum.IntEnum("Level", "LOW")

TEXTS = st.text() | st.text('"\\/\0\b\t\n\f\r\x1f\x7fa\xe9\u2028\uffff\U00010000', max_size=4)
PLAIN = (
    st.none()
    | st.booleans()
    | st.integers(-(2**63), 2**63 - 1)
    | st.floats(allow_nan=False, allow_infinity=False)
    | TEXTS
)
ODD = st.integers(-(2**200), 2**200) | st.sampled_from(
    [NAN, INF, -INF, "a\ud800", "\ud83d\ude00", Text("é"), Level.LOW, b"x"]
)


def documents(leaves, keys):
    def containers(inner):
        return st.lists(inner) | st.tuples(inner, inner) | st.dictionaries(keys, inner)

    return st.dictionaries(keys, st.recursive(leaves, containers, max_leaves=12), max_size=5)


def outcome(function, *arguments):
    try:
        return function(*arguments)
    except Exception as error:
        return type(error), str(error)


def standard_identity(graph):
    text = json.dumps(
        graph, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False
    )
    return hashlib.sha256(text.encode()).hexdigest()


def standard_time(seconds):
    return datetime.fromtimestamp(float(seconds), timezone.utc).isoformat().replace("+00:00", "Z")


def test_a_known_source_id():
    assert stable_source_id("abc") == "416c526e-edac-50dc-95d8-f729d7357a98"


@given(st.lists(PLAIN | ODD | st.uuids()))
@example(["", "\ud7ff", ""])
@example(["é", "a\udfff"])
def test_a_source_id_is_the_standard_uuid5(parts):
    assert outcome(stable_source_id, *parts) == outcome(stable_id, *parts)


# Plain documents are drawn apart: one odd value sends a whole document to `json` itself.
@settings(max_examples=300)
@given(documents(PLAIN, TEXTS) | documents(PLAIN | ODD, PLAIN | ODD))
@example({"\uffff": 1, "\U00010000": 2, "z": 3, "é": 4, "": 5, "z\0": 6})
@example({"long": '\x01é"' * 1000, "edges": [2**63 - 1, 2**63, -(2**63), -(2**63) - 1]})
@example({10: "a", 9: "b", 2.5: "c", True: "d"})
@example({"a": OrderedDict(b=1, a=2)})
@example({"a": nested(150)})
@example(MappingProxyType({}))
def test_a_graph_identity_is_the_digest_of_the_standard_json(graph):
    assert outcome(graph_identity, graph) == outcome(standard_identity, graph)


def test_floats_around_every_power_of_ten_are_spelt_as_json_spells_them():
    for power in range(-324, 309):
        middle = float(f"1e{power}")
        graph = {"x": [math.nextafter(middle, 0), middle, -middle, math.nextafter(middle, INF)]}
        assert graph_identity(graph) == standard_identity(graph), power


def test_a_cyclic_or_bottomless_value_is_an_error_whatever_the_recursion_limit():
    cycle, bottomless = {}, nested(200_000)
    cycle["self"] = [cycle, cycle]
    with unlimited_recursion():
        with raises_exactly(ValueError, "Circular reference detected"):
            graph_identity(cycle)
        for function in graph_identity, stable_source_id:
            with pytest.raises(RecursionError):
                function({"a": bottomless})


@given(st.floats(-7e10, 3e11) | st.floats() | st.integers(0, 2**32))
@example(0)
@example("60")
@example(0.9999996)
def test_an_event_time_is_the_standard_iso_text(seconds):
    assert outcome(utc_from_epoch, seconds) == outcome(standard_time, seconds)


def test_without_a_value_the_event_time_is_now():
    before = datetime.now(timezone.utc)
    assert before <= datetime.fromisoformat(utc_from_epoch()) <= datetime.now(timezone.utc)

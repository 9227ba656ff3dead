from collections import OrderedDict, namedtuple
from dataclasses import dataclass
from types import SimpleNamespace

import pytest

from tests.support import assert_keeps_no_memory, nested, raising, unlimited_recursion
from velkardune.cli.slatemere import _normalize, render_slatemere


@dataclass
class Box:
    content: object


class BoxedDict(Box, dict):
    pass


class Unreadable:
    model_dump = property(raising(KeyError()))

    def __init__(self):
        self.kept = (1,)


@pytest.mark.parametrize(
    "value, plain",
    [
        ({1: "first", None: (2, [()]), "1": "last"}, {"1": "last", "None": [2, [[]]]}),
        (OrderedDict(a=namedtuple("Pair", "x y")(1, 2)), {"a": [1, 2]}),
        ([SimpleNamespace(a=SimpleNamespace(b=()))], [{"a": {"b": []}}]),
        (Unreadable(), {"kept": [1]}),
        (BoxedDict(1), {"content": 1}),
        # What a dataclass or a model gives is taken as it comes.
        ({"a": Box({1: (SimpleNamespace(),)})}, {"a": {"content": {1: (SimpleNamespace(),)}}}),
        (SimpleNamespace(model_dump=lambda: {1: ()}), {1: ()}),
    ],
)
def test_a_payload_becomes_plain_data(value, plain):
    assert repr(_normalize(value)) == repr(plain)


@pytest.mark.parametrize("value", [{1}, b"x", SimpleNamespace, object(), 1.5])
def test_anything_else_stays_as_it_is(value):
    assert _normalize([value])[0] is value


@pytest.mark.parametrize(
    "payload, kind",
    [
        (Box, TypeError),
        (SimpleNamespace(model_dump=raising(KeyError())), KeyError),
        (type("Slow", (), {"model_dump": property(raising(SystemExit()))})(), SystemExit),
    ],
)
def test_a_payload_that_cannot_be_normalised_fails_before_the_dispatch(payload, kind):
    with pytest.raises(kind):
        render_slatemere(["unsupported"], payload)


def test_a_payload_that_changes_meanwhile_is_an_error():
    payload = {"a": SimpleNamespace(model_dump=lambda: payload.clear()), "b": [1]}
    with pytest.raises(RuntimeError, match="changed size"):
        _normalize(payload)


@pytest.mark.parametrize("wrap", [lambda inner: [inner], lambda x: SimpleNamespace(x=x), Box])
def test_depth_is_bounded_whatever_the_recursion_limit(wrap):
    holder = []
    holder.append(wrap(holder))
    with unlimited_recursion():
        assert _normalize(nested(900, wrap))
        with pytest.raises(RecursionError):
            _normalize(holder)


def test_normalising_keeps_no_memory():
    assert_keeps_no_memory(lambda: _normalize({(): [Box([]), SimpleNamespace(a=())]}))
    assert_keeps_no_memory(lambda: _normalize({"a": [[], Box]}), raises=TypeError)

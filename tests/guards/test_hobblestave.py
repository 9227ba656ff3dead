from collections import OrderedDict, namedtuple
from pathlib import PurePath
from types import MappingProxyType

import pytest

from tests.support import (
    assert_keeps_no_memory,
    nested,
    raises_exactly,
    record_surface_events,
    unlimited_recursion,
)
from velkardune.functions import hobblestave
from velkardune.functions.hobblestave import contains_retired_function_token as scan

TOKEN = "rotation_0aF9bc"
SOURCE = "src.functions.rotations.virtualization.runtime_transform"


class Text(str):
    def __str__(self):
        return SOURCE


@pytest.fixture
def events(monkeypatch):
    return record_surface_events(monkeypatch, hobblestave)


@pytest.mark.parametrize(
    "value, is_public, is_transform",
    [
        (TOKEN, True, False),
        (Text("filtration_123456"), True, False),
        ("Rotation_abcdef", False, False),
        ("reduction_abcde", False, False),
        ("reduction_abcdef0", False, False),
        ("reduction_abcdeg", False, False),
        ("aggregation__abcdef", False, False),
        ("rotation_１２", False, False),  # Six bytes, but two characters.
        ("transform_\ud800\0_runtime_ABCDEF", True, True),
        ("runtime_transform__abcdef", True, True),
        ("runtime_transform_abcdef", False, False),
        ("a_runtimes_transform_abcdef", False, False),
        ("_abcdef", False, False),
        (TOKEN.encode(), False, False),
        (None, False, False),
    ],
)
def test_token_names(value, is_public, is_transform):
    assert hobblestave.is_retired_function_token_name(value) is is_public
    assert hobblestave.is_retired_runtime_transform_token_name(value) is is_transform


@pytest.mark.parametrize(
    "path, is_source, ends_at_transform, is_package",
    [
        (SOURCE, True, True, False),
        (PurePath(SOURCE + ".__init__"), True, True, False),
        (Text("src.functions.transforms"), False, False, True),
        (SOURCE + ".__init__.__init__", False, False, False),
        ("other." + SOURCE, False, True, False),
        (SOURCE.removeprefix("src."), False, True, False),
        (SOURCE.replace("src.", "src/"), False, False, False),
        ("src.functions.transforms.__init__", False, False, True),
        ("src.functions.transforms.below", False, False, False),
        (None, False, False, False),
    ],
)
def test_module_paths(path, is_source, ends_at_transform, is_package):
    assert hobblestave.is_retired_source_runtime_transform_module(path) is is_source
    assert hobblestave.is_retired_runtime_transform_module_path(path) is ends_at_transform
    assert hobblestave.is_retired_transform_package_module_path(path) is is_package


@pytest.mark.parametrize(
    "value, found",
    [
        (({"a": [1, TOKEN]},), True),
        ({(1, TOKEN): None}, True),
        (MappingProxyType({"a": frozenset([TOKEN])}), True),
        (namedtuple("Pair", "a b")(1, OrderedDict(a={TOKEN})), True),
        ([f"see {TOKEN}", TOKEN.encode(), iter([TOKEN]), {}], False),
    ],
)
def test_a_scan_reports_one_event_unless_it_is_nested(events, value, found):
    assert scan(value) is scan(value, _depth=1) is found
    keywords = dict(
        sub_service="obfuscation", component="tokens", metadata={"retired_token": found}
    )
    assert events == [("Obfuscation", "error" if found else "success", keywords)]


def test_depth_is_bounded_whatever_the_recursion_limit(events):
    cycle = {}
    cycle["self"] = [cycle]
    with unlimited_recursion():
        for value in cycle, nested(200_000):
            with pytest.raises(RecursionError):
                scan(value)
    assert events == []
    assert scan(nested(1000, leaf=TOKEN))


def test_a_container_may_change_during_the_scan():
    class Saboteur(dict):
        def items(self):
            outer.clear()
            return ()

    outer = [[Saboteur(), object()], TOKEN]
    assert not scan(outer)
    outer = {"a": [Saboteur(), object()], "b": TOKEN}
    with raises_exactly(RuntimeError, "dictionary changed size during iteration"):
        scan(outer)


def test_scans_keep_no_memory():
    class NoPairs(dict):
        def items(self):
            return [([], [], [])]

    assert_keeps_no_memory(lambda: scan([{"é" * 2: OrderedDict(a=[object()])}]))
    assert_keeps_no_memory(lambda: scan([{"a": NoPairs()}]), raises=ValueError)

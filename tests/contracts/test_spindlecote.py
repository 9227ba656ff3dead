import sys

import pytest

from tests.support import assert_keeps_no_memory, raising
from velkardune.simulation.spindlecote import _is_unsafe_spindlecote as is_unsafe
from velkardune.simulation.spindlecote import _normalize_spindlecote as normalise

WHITESPACE = "".join(filter(str.isspace, map(chr, range(sys.maxunicode + 1))))


@pytest.mark.parametrize(
    "value, name",
    [
        (None, ""),
        (WHITESPACE, ""),
        (f"{WHITESPACE}Top 100{WHITESPACE}", "Top 100"),
        ("top\x1f", "top"),
        (f"{WHITESPACE[:10]}top 100{WHITESPACE[:10]}", "top 100"),  # The ASCII ones alone.
        ("\x01top\x7f", "\x01top\x7f"),
        ("\u200btop\ufeff", "\u200btop\ufeff"),
        (" \0\ud800 ", "\0\ud800"),
        (0, "0"),
        (b"top", "b'top'"),
        (type("Name", (str,), {})("top"), "top"),
    ],
)
def test_a_name_is_the_trimmed_text_form(value, name):
    assert (type(normalise(value)), normalise(value=value)) == (str, name)


def test_unsafe_names():
    odd = type("Odd", (str,), {"__contains__": lambda self, part: True})
    for name in ".", "..", "a/b", "a\\", "é\\", "a\0b", ["/"], odd("name"):
        assert is_unsafe(name) is True, name
    for name in "", "...", ".hidden", "a..b", " . ", "\ud800", ["a/b"]:
        assert is_unsafe(text=name) is False, name


def test_neither_results_nor_errors_keep_memory():
    mute = type("Mute", (), {"__str__": raising(KeyError)})
    assert_keeps_no_memory(lambda: is_unsafe(normalise([" é "])))
    assert_keeps_no_memory(lambda: normalise(mute()), raises=KeyError)
    assert_keeps_no_memory(lambda: is_unsafe(None), raises=TypeError)

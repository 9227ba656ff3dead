"""A source id keeps its namespace's bytes from one call to the next: whatever changes the
namespace, or what its `bytes` give, between two calls shows in the next id.

Each case runs in a child, since some change the standard `uuid.UUID` itself. A check calls twice,
so that the second call reads what the first one kept, and compares both with what `uuid.uuid5`
gives for the namespace as it is then, an error included.
"""

import textwrap

import pytest

from tests.support import outcome

PRELUDE = """
import uuid
from velkardune.persistence import wrenfold

def result(function, *arguments):
    try:
        return function(*arguments)
    except Exception as error:
        return type(error).__name__, str(error)

def check():
    name_space = wrenfold._EVENT_ID_NAMESPACE
    expected = result(lambda: str(uuid.uuid5(name_space, "a\\x1f1")))
    print(all(result(wrenfold.stable_source_id, "a", 1) == expected for _ in range(2)), end=" ")

check()
"""

Sub = "class Sub(uuid.UUID):\n    __slots__ = ()\n    bytes = property(lambda self: self.int.to_bytes(16)[::-1])\n"

CHANGES = [
    pytest.param("wrenfold._EVENT_ID_NAMESPACE = uuid.NAMESPACE_DNS", id="global-rebound"),
    pytest.param(
        """
        for number in range(200):
            wrenfold._EVENT_ID_NAMESPACE = None
            wrenfold._EVENT_ID_NAMESPACE = uuid.UUID(int=number)
            check()
        """,
        id="namespace-freed-and-another-made-in-its-place",
    ),
    pytest.param(
        Sub + "wrenfold._EVENT_ID_NAMESPACE = Sub(int=wrenfold._EVENT_ID_NAMESPACE.int)",
        id="subclass-with-other-bytes",
    ),
    pytest.param(
        Sub + "object.__setattr__(wrenfold._EVENT_ID_NAMESPACE, '__class__', Sub)",
        id="class-assigned",
    ),
    pytest.param(
        "object.__setattr__(wrenfold._EVENT_ID_NAMESPACE, 'int', 12345)", id="int-replaced"
    ),
    pytest.param(
        "object.__setattr__(wrenfold._EVENT_ID_NAMESPACE, 'int', 2**200)", id="int-too-big"
    ),
    pytest.param("uuid.UUID.bytes = property(lambda self: b'x' * 16)", id="class-bytes-replaced"),
    pytest.param(
        "uuid.UUID.bytes.fget.__code__ = (lambda self: b'y' * 16).__code__",
        id="getter-code-swapped",
    ),
    pytest.param(
        "uuid.UUID.bytes.__init__(lambda self: b'z' * 20)", id="property-given-another-getter"
    ),
    pytest.param(
        "uuid.UUID.__getattribute__ = lambda self, name: "
        "b'w' * 16 if name == 'bytes' else object.__getattribute__(self, name)",
        id="attribute-reads-overridden",
    ),
]


@pytest.mark.parametrize("change", CHANGES)
def test_a_change_between_two_calls_shows_in_the_next_id(change):
    source = PRELUDE + textwrap.dedent(change)
    printed = outcome(source + "\ncheck()\n").split()
    assert printed and set(printed) == {"True"}

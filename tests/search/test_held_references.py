"""What a call reads from objects that Python code handed it, against a plain Python function."""

import pytest

from tests.support import outcome

PRELUDE = """
import builtins, io
from velkardune.search_templates import _fennickdew

class FakeFile:
    def __init__(self, lines):
        self.lines = lines
    def __enter__(self):
        return iter(self.lines)
    def __exit__(self, *raised):
        return False

def serve(make_file):
    real_open = builtins.open
    def fake_open(name, *arguments, **keywords):
        if str(name).startswith("/proc/"):
            return make_file()
        return real_open(name, *arguments, **keywords)
    builtins.open = fake_open

def plain_meminfo_bytes(field_name):
    prefix = f"{field_name}:"
    try:
        with open("/proc/meminfo", "r", encoding="utf-8") as lines:
            for line in lines:
                if line.startswith(prefix) and len(words := line.split()) >= 2:
                    return int(words[1]) * 1024
    except (OSError, ValueError, TypeError):
        return None
    return None

class Line(str):
    def startswith(self, prefix, *rest):
        return True

def report(action):
    try:
        print(repr(action()))
    except Exception as error:
        print(type(error).__name__, error)
"""


def meminfo_read_from(make_file, id):
    """A case in which `open` gives what `make_file` makes for every file under /proc."""
    ours = f"serve({make_file})\nreport(lambda: _fennickdew._meminfo_bytes('MemTotal'))"
    plain = f"serve({make_file})\nreport(lambda: plain_meminfo_bytes('MemTotal'))"
    return pytest.param(ours, plain, id=id)


CASES = [
    meminfo_read_from("lambda: io.BytesIO(b'MemTotal: 7 kB')", id="meminfo-lines-of-bytes"),
    meminfo_read_from("lambda: FakeFile([3, 'MemTotal: 7'])", id="meminfo-a-line-of-no-text"),
    meminfo_read_from("lambda: FakeFile([Line('Other: 5 kB')])", id="meminfo-a-text-subclass"),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

"""What Python code hands back inside a rendering is taken as it comes, as a plain Python rendering
takes it: it is tested and added, not converted again.

Each source runs in a child interpreter and prints its lines, or the kind and message of its error.
"""

import pytest

from tests.support import outcome

PRELUDE = """
class Unshown:
    __slots__ = ()

    def __str__(self):
        raise LookupError("made text again")


class Marked(Unshown):
    # Equal to a marked severity, without being text.
    def __eq__(self, other):
        return other == "WARN"

    def __hash__(self):
        return hash("WARN")

    def __add__(self, other):
        return "LOUD" + other


def severity(upper_case):
    # A severity whose text form has an upper case of its own.
    class Text(str):
        def upper(self):
            return upper_case

    class Severity:
        __slots__ = ()

        def __str__(self):
            return Text("warn")

    return Severity()


def show(run):
    try:
        print(run())
    except Exception as error:
        print(type(error).__name__, error)
"""

OURS = """
from velkardune.cli.slatemere import _render_events as render_events
"""

PLAIN = """
def _text(value, default=""):
    if value is None:
        return default
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def render_events(events):
    lines = ["Events:"]
    for event in events:
        name = _text(event.get("event"), _text(event.get("event_type"), "event"))
        severity = _text(event.get("severity")).upper()
        prefix = severity + " " if severity in {"WARN", "ERROR", "CRITICAL"} else ""
        lines.append("- " + prefix + name)
    return lines
"""

CASES = [
    pytest.param(
        OURS + 'show(lambda: render_events([{"event": "e", "severity": severity(Unshown())}]))',
        PLAIN + 'show(lambda: render_events([{"event": "e", "severity": severity(Unshown())}]))',
        id="events: an upper case that is no text and not marked",
    ),
    pytest.param(
        OURS + 'show(lambda: render_events([{"event": "e", "severity": severity(Marked())}]))',
        PLAIN + 'show(lambda: render_events([{"event": "e", "severity": severity(Marked())}]))',
        id="events: an upper case that is no text but marked",
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

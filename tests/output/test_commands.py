"""The dispatch, and the small screens."""

import pytest

from tests.support import assert_keeps_no_memory, raises_exactly
from velkardune.cli.slatemere import _render_events, render_slatemere


def render(words, payload):
    return render_slatemere(words.split(), payload)


IDLE = [
    "Worker: not running",
    "Process: not running",
    "Download: unknown",
    "Signals: 0 found, 0 submitted",
    "Recent errors: none",
]
DEFAULT_SCREENS = {
    "init": ["Settings: updated unknown", "Configured data dir: unknown"],
    "status": IDLE,
    "start": IDLE,
    "stop": IDLE,
    "register": ["Registration: complete", "Address: unknown"],
    "callbacks register": ["Callback: callback unknown enabled"],
    "callbacks list": ["Callbacks: none"],
    "callbacks emit": ["Event: unknown", "Severity: unknown", "Callbacks dispatched: 0"],
    "callbacks remove": ["Callback: not found unknown"],
    "local": ["Local service: inactive"],
    "earnings": ["Earnings: unavailable", "Reason: unknown"],
    "status events": [],
}


@pytest.mark.parametrize("payload", [{}, None, ["x"], {"callbacks": {"a": {}}, "events": "ab"}])
def test_every_command_renders_a_payload_without_content(payload):
    assert {words: render(words, payload) for words in DEFAULT_SCREENS} == DEFAULT_SCREENS


@pytest.mark.parametrize(
    "words", ["", "callbacks", "init x", "status x", "status events x", "callbacks list x", "i n"]
)
def test_other_commands_are_refused(words):
    with raises_exactly(ValueError, f"unsupported slatemere command: {words}"):
        render(words, {})


@pytest.mark.parametrize("command", [None, ["status", 1]])
def test_a_command_is_made_of_words(command):
    with pytest.raises(TypeError):
        render_slatemere(command=command, payload={})


@pytest.mark.parametrize(
    "words, payload, lines",
    [
        (
            "init",
            dict(settings_created=1, settings_path="/é/\ud800\0😀", data_dir=""),
            ["Settings: created /é/\ud800\0😀", "Configured data dir: "],
        ),
        ("register", dict(address="0xAb"), ["Registration: complete", "Address: 0xAb"]),
        (
            "callbacks register file x",
            dict(callback_id=7, enabled=False, path=True, interval_seconds=5),
            ["Callback: file 7 disabled", "Path: True"],
        ),
        (
            "callbacks register file",
            dict(type="scheduled_improvement", enabled=0, path="p", interval_seconds=1.5),
            ["Callback: scheduled_improvement unknown enabled", "Interval: 1.5 seconds"],
        ),
        ("callbacks register file", dict(type="", path=""), ["Callback: file unknown enabled"]),
        (
            "callbacks register scheduled_improvement",
            dict(interval_seconds=0),
            ["Callback: scheduled_improvement unknown enabled"],
        ),
        (
            "callbacks list",
            dict(callbacks=[dict(callback_id="a", type="file", enabled=False), "odd", {}]),
            ["Callbacks: 3 registered", "- a: file disabled", "- unknown: unknown enabled"],
        ),
        (
            "callbacks emit",
            dict(event_type="found", severity="info", callbacks_dispatched=False),
            ["Event: found", "Severity: info", "Callbacks dispatched: false"],
        ),
        ("callbacks remove", dict(removed=True, callback_id="a"), ["Callback: removed a"]),
        ("local start", dict(platform=True), ["Local service: started", "Platform: True"]),
    ],
)
def test_a_screen_shows_its_payload(words, payload, lines):
    assert render(words, payload) == lines


@pytest.mark.parametrize(
    "verb, payload, state",
    [
        ("install", dict(installed=0), "installed"),
        ("install", dict(installed=False), "not installed"),
        ("uninstall", {}, "uninstall requested"),
        ("uninstall", dict(installed=False), "uninstalled"),
        ("status", dict(active=1), "active"),
        ("status", dict(active=1, installed=False), "not installed"),
        ("stop now", dict(state="x"), "stopped"),
        ("stop", dict(action="killed"), "killed"),
        ("restart", dict(platform=""), "restart"),
        ("restart", dict(state="failed"), "failed"),
    ],
)
def test_the_state_of_the_local_service(verb, payload, state):
    assert render(f"local {verb}", payload) == [f"Local service: {state}"]


def test_events_show_their_allowed_details_in_order():
    details = dict(state=True, signals_submitted=1, signals_found=2, pid=None, payment_usdc=0.5)
    events = [
        dict(details, error="e", callbacks_dispatched=0, algorithm="a", token="secret"),
        dict(event="paid", event_type="other", severity="warn"),
        "no event",
        dict(event=None, event_type="typed", severity="WARNING"),
        dict(event="", event_type="other", severity="Critical", pid=1),
        dict(severity="ERROR"),
    ]
    assert render("status events", {"events": events}) == [
        "Events:",
        "- event algorithm=a callbacks_dispatched=0 error=e payment_usdc=0.5 pid= "
        "signals_found=2 signals_submitted=1 state=true",
        "- WARN paid",
        "- typed",
        "- CRITICAL  pid=1",
        "- ERROR event",
    ]
    assert _render_events(iter([{}])) == ["Events:", "- event"]


def test_rendering_keeps_no_memory():
    def render_all():
        for words in DEFAULT_SCREENS:
            render(words, {"callbacks": [{"type": []}], "events": [{"pid": []}], 1.5: object()})

    assert_keeps_no_memory(render_all)
    assert_keeps_no_memory(lambda: render("no such", {"a": []}), raises=ValueError)

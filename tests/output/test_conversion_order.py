"""Each screen reads its values and turns them into text in the order of a plain Python rendering
of it, so the first conversion that fails is the error that escapes."""

import math
import sys

import pytest

from velkardune.cli import slatemere


class Shown:
    """A payload value that notes each conversion of it to text, and may refuse it."""

    # Without an attribute dictionary it is normalised as a value, not as a mapping.
    __slots__ = ("log", "tag", "error")

    def __init__(self, log, tag, error=None):
        self.log, self.tag, self.error = log, tag, error

    def _note(self, kind):
        self.log.append(f"{kind} {self.tag}")
        if self.error:
            raise self.error
        return self.tag

    def __str__(self):
        return self._note("str")

    def __format__(self, spec):
        return self._note("format")

    def __repr__(self):
        return self._note("repr")


class Read(dict):
    """A mapping that notes each read of it."""

    def __init__(self, log, tag, items):
        super().__init__(items)
        self.log, self.tag = log, tag

    def get(self, key, default=None):
        self.log.append(f"get {self.tag}.{key}")
        return super().get(key, default)

    def items(self):
        self.log.append(f"items {self.tag}")
        return super().items()


class Listed(list):
    """A list that notes each walk over it and each count of it."""

    def __init__(self, log, tag, items):
        super().__init__(items)
        self.log, self.tag = log, tag

    def __iter__(self):
        self.log.append(f"iter {self.tag}")
        return super().__iter__()

    def __len__(self):
        self.log.append(f"len {self.tag}")
        return super().__len__()


class Values:
    """Makes the values of one rendering, which all note into one log."""

    def __init__(self):
        self.log = []

    def __call__(self, tag):
        return Shown(self.log, tag)

    def failing(self, tag):
        return Shown(self.log, tag, LookupError(f"no text for {tag}"))

    def read(self, tag, **items):
        return Read(self.log, tag, items)

    def listed(self, tag, *items):
        return Listed(self.log, tag, items)


# A plain Python rendering of the screens. Dataclasses, models and objects with an attribute
# dictionary, which no case below holds, are left out of the normalisation.

EVENT_DETAILS = {
    *("algorithm", "callbacks_dispatched", "error", "payment_usdc", "pid"),
    *("signals_found", "signals_submitted", "state"),
}
MARKED_SEVERITIES = {"WARN", "ERROR", "CRITICAL"}
AGE_BANDS = [
    (90, 1, "s old"),
    (5400, 60, "m old"),
    (172800, 3600, "h old"),
    (math.inf, 86400, "d old"),
]


def _text(value, default=""):
    if value is None:
        return default
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def _as_mapping(value):
    return value if isinstance(value, dict) else {}


def _normalize(value):
    if isinstance(value, dict):
        return {k if isinstance(k, str) else str(k): _normalize(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_normalize(item) for item in value]
    return value


def render_slatemere(command, payload):
    plain = _normalize(payload)
    key = tuple(command)
    screen = _as_mapping(plain)
    if key == ("init",):
        return _render_init(screen)
    if key in [("status",), ("start",), ("stop",)]:
        return _render_status(key, screen)
    if key == ("register",):
        return _render_register(screen)
    if key[:2] == ("callbacks", "register"):
        return _render_callback_registration(key, screen)
    if key == ("callbacks", "list"):
        return _render_callback_list(screen)
    if key == ("callbacks", "emit"):
        return _render_callback_event(screen)
    if key == ("callbacks", "remove"):
        return _render_callback_remove(screen)
    if key[:1] == ("local",):
        return _render_local(key, screen)
    if key == ("earnings",):
        return _render_earnings(screen)
    if key == ("status", "events"):
        return _render_events(_events_from_payload(plain))
    raise ValueError("unsupported slatemere command: " + " ".join(key))


def _enabled(callback):
    return "disabled" if callback.get("enabled") is False else "enabled"


def _render_init(payload):
    state = "created" if payload.get("settings_created") else "updated"
    return [
        "Settings: " + state + " " + _text(payload.get("settings_path"), "unknown"),
        "Configured data dir: " + _text(payload.get("data_dir"), "unknown"),
    ]


def _render_register(payload):
    return ["Registration: complete", "Address: " + _text(payload.get("address"), "unknown")]


def _render_callback_registration(command, payload):
    kind = payload.get("type") or (command[2] if len(command) > 2 else "callback")
    callback_id = _text(payload.get("callback_id"), "unknown")
    lines = ["Callback: " + str(kind) + " " + callback_id + " " + _enabled(payload)]
    if kind == "file" and (path := payload.get("path")):
        lines.append("Path: " + str(path))
    elif kind == "scheduled_improvement" and (interval := payload.get("interval_seconds")):
        lines.append("Interval: " + _text(interval) + " seconds")
    return lines


def _render_callback_list(payload):
    callbacks = payload.get("callbacks")
    if not isinstance(callbacks, list) or not callbacks:
        return ["Callbacks: none"]
    lines = ["Callbacks: " + str(len(callbacks)) + " registered"]
    for item in callbacks:
        if isinstance(item, dict):
            callback_id = _text(item.get("callback_id"), "unknown")
            kind = _text(item.get("type"), "unknown")
            lines.append("- " + callback_id + ": " + kind + " " + _enabled(item))
    return lines


def _render_callback_event(payload):
    return [
        "Event: " + _text(payload.get("event_type"), "unknown"),
        "Severity: " + _text(payload.get("severity"), "unknown"),
        "Callbacks dispatched: " + _text(payload.get("callbacks_dispatched"), "0"),
    ]


def _render_callback_remove(payload):
    outcome = "removed" if payload.get("removed") else "not found"
    return ["Callback: " + outcome + " " + _text(payload.get("callback_id"), "unknown")]


def _render_local(command, payload):
    verb = command[1] if len(command) >= 2 else "status"
    if verb == "install":
        state = "not installed" if payload.get("installed") is False else "installed"
    elif verb == "uninstall":
        state = "uninstalled" if payload.get("installed") is False else "uninstall requested"
    elif verb == "status":
        state = "active" if payload.get("active") else "inactive"
        if payload.get("installed") is False:
            state = "not installed"
    elif verb == "start":
        state = "started"
    elif verb == "stop":
        state = _text(payload.get("action"), "stopped")
    else:
        state = _text(payload.get("state"), verb)
    lines = ["Local service: " + state]
    if platform := payload.get("platform"):
        lines.append("Platform: " + str(platform))
    return lines


def _events_from_payload(payload):
    events = _as_mapping(payload).get("events")
    return (
        [event for event in events if isinstance(event, dict)] if isinstance(events, list) else []
    )


def _render_events(events):
    events = list(events)
    if not events:
        return []
    lines = ["Events:"]
    for event in events:
        name = _text(event.get("event"), _text(event.get("event_type"), "event"))
        details = [
            key + "=" + _text(event.get(key)) for key in sorted(event) if key in EVENT_DETAILS
        ]
        suffix = " " + " ".join(details) if details else ""
        severity = _text(event.get("severity")).upper()
        prefix = severity + " " if severity in MARKED_SEVERITIES else ""
        lines.append("- " + prefix + name + suffix)
    return lines


def _render_status(command, payload):
    running = bool(payload.get("running"))
    word = "started" if command == ("start",) else "stopping" if command == ("stop",) else "running"
    lines = ["Worker: " + (word if running else "not running") + _pid_suffix(payload.get("pid"))]
    if library_version := payload.get("library_version"):
        lines.append("Library: velkardune " + _text(library_version))
    algorithm = payload.get("algorithm")
    if not algorithm:
        algorithm = _as_mapping(payload.get("algorithm_state")).get("algorithm")
    if algorithm:
        lines.append("Algorithm: " + str(algorithm))
    health = _as_mapping(payload.get("process_health"))
    state = _text(health.get("state"), "running" if running else "not running")
    lines.append("Process: " + state + _heartbeat_suffix(health.get("heartbeat_age_seconds")))
    lines.append(_download_line(_as_mapping(payload.get("data_download_progress"))))
    found = _text(payload.get("signals_found"), "0")
    submitted = _text(payload.get("signals_submitted"), "0")
    lines.append("Signals: " + found + " found, " + submitted + " submitted")
    if earnings := _earnings_summary_line(_as_mapping(payload.get("earnings"))):
        lines.append(earnings)
    errors = payload.get("recent_errors")
    if isinstance(errors, list) and errors:
        lines.append("Recent errors: " + "; ".join(_text(item) for item in errors))
    else:
        lines.append("Recent errors: none")
    status = _as_mapping(payload.get("rotation_status"))
    if rotation := _feature_rotation_line(status, _as_mapping(payload.get("rotation_settings"))):
        lines.append(rotation)
    return lines


def _pid_suffix(pid):
    return "" if pid is None else " pid=" + str(pid)


def _number(value):
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def _heartbeat_suffix(value):
    number = _number(value)
    return "" if number is None else f" heartbeat_age={number:.1f}s"


def _format_percent(value):
    if value is None:
        return ""
    number = _number(value)
    if number is None:
        return _text(value)
    return f"{int(number)}%" if number.is_integer() else f"{number:.1f}%"


def _download_line(progress):
    phase = _text(progress.get("phase"), "unknown")
    percent = _format_percent(progress.get("percent"))
    completed = progress.get("completed_bytes")
    total = progress.get("total_bytes")
    parts = ["Download: " + phase]
    if percent:
        parts.append(percent)
    if completed is not None and total is not None:
        parts.append("(" + _text(completed) + "/" + _text(total) + " bytes)")
    return " ".join(parts)


def _universes(value):
    if isinstance(value, list):
        return ",".join(_text(item) for item in value)
    return _text(value, "unknown")


def _feature_rotation_line(status, settings):
    if not status and not settings:
        return ""
    parts = [
        "Feature rotation: " + _text(status.get("state"), "unknown"),
        "budget=" + _text(settings.get("feature_budget_gb"), "default") + "GB",
        "market=" + _text(settings.get("market"), "unknown"),
        "universes=" + _universes(settings.get("spindlecotes")),
        "algorithm=" + _text(settings.get("algorithm"), "unknown"),
    ]
    for key in ("family", "subfamily"):
        if (value := settings.get(key)) is not None:
            parts.append(key + "=" + _text(value))
    parts.append("frequency=" + _text(settings.get("rotation_frequency"), "unknown"))
    parts.append("seed=" + _text(settings.get("rotation_seed"), "unknown"))
    if (selected := status.get("selected_feature_count")) is not None:
        parts.append("selected=" + _text(selected))
    if (due := status.get("next_rotation_due")) is not None:
        parts.append("due=" + ("true" if due else "false"))
    return "; ".join(parts)


def _age_text(age_seconds):
    age = _number(age_seconds)
    if age is None:
        return "unknown age"
    for below, unit, text in AGE_BANDS:
        if age < below:
            return str(int(age) if unit == 1 else int(age // unit)) + text


def _owed_text(payload):
    owed = _as_mapping(payload.get("owed"))
    if not owed:
        return None
    display = owed.get("display")
    currency = owed.get("currency") or "USDC"
    if display is None:
        return None
    return str(display) + " " + str(currency)


def _earnings_summary_line(payload):
    if not payload:
        return None
    owed = _owed_text(payload)
    if owed is None:
        error = payload.get("error")
        return "Earnings: unavailable (" + _text(error) + ")" if error else None
    line = "Earnings: " + owed + " owed"
    if payload.get("fromCache"):
        line += " [cached, " + _age_text(payload.get("ageSeconds"))
        if payload.get("stale"):
            line += ", stale"
        line += "]"
    if error := payload.get("error"):
        line += " -- central ledger unreachable: " + _text(error)
    return line


def _render_earnings(payload):
    owed = _owed_text(payload)
    if owed is None:
        return ["Earnings: unavailable", "Reason: " + _text(payload.get("error"), "unknown")]
    lines = ["Owed: " + owed]
    if wallet := payload.get("walletAddress"):
        lines.append("Wallet: " + _text(wallet))
    source = "central ledger"
    if payload.get("fromCache"):
        source = "cached central ledger, " + _age_text(payload.get("ageSeconds"))
        if payload.get("stale"):
            source += ", stale"
    lines.append("Source: " + source)
    if freshness := payload.get("freshnessState"):
        cached = payload.get("fromCache")
        label = "Ledger freshness when cached" if cached else "Ledger freshness"
        lines.append(label + ": " + _text(freshness))
    if error := payload.get("error"):
        lines.append("Warning: central ledger unreachable: " + _text(error))
    records = payload.get("records")
    records = records if isinstance(records, list) else []
    lines.append("Entries: " + str(len(records)))
    if payload.get("showRecords") and records:
        if not payload.get("perSignalAvailable"):
            lines.append("Note: this server does not report which submission produced each entry.")
        for item in records:
            lines.append(_render_earnings_record(_as_mapping(item)))
    lines.append("Settlement: pending -- a recorded amount is owed, not yet paid.")
    return lines


def _render_earnings_record(record):
    amount = _as_mapping(record.get("amount"))
    display = amount.get("display")
    currency = amount.get("currency") or "USDC"
    occurred = record.get("occurredAtUtc")
    parts = ["  " + _text(display, "0") + " " + str(currency)]
    if occurred:
        parts.append("on " + _text(occurred))
    if reason := record.get("attributionType"):
        parts.append("for " + _text(reason))
    if signal := record.get("signalId") or record.get("strategyId"):
        parts.append("(" + _text(signal) + ")")
    return " ".join(parts)


PLAIN = sys.modules[__name__]


# Payloads whose values, mappings and lists all note into the log of `v`.


def status_payload(v):
    return v.read(
        "status",
        running=v("running"),
        pid=v("pid"),
        library_version=v("version"),
        algorithm="",
        algorithm_state=v.read("algorithm_state", algorithm=v("algorithm")),
        process_health=v.read("health", state=v("state"), heartbeat_age_seconds=v("heartbeat")),
        data_download_progress=v.read(
            "download",
            phase=v("phase"),
            percent=v("percent"),
            completed_bytes=v("done"),
            total_bytes=0,
        ),
        signals_found=v("found"),
        signals_submitted=None,
        earnings=v.read("earnings", owed={"display": v("owed")}, fromCache=1, error=v("error")),
        recent_errors=v.listed("errors", v("first error"), None, v("last error")),
        rotation_status=v.read("rotation", state=v("rotation"), next_rotation_due=v("due")),
        rotation_settings=v.read(
            "settings",
            feature_budget_gb=v("budget"),
            market=v("market"),
            spindlecotes=v.listed("universes", v("universe"), "all"),
            family=v("family"),
            subfamily=None,
            rotation_seed=v("seed"),
        ),
    )


def full_record(v):
    return v.read(
        "record",
        amount=v.read("amount", display=v("display"), currency=v("currency")),
        occurredAtUtc=v("occurred"),
        attributionType=v("reason"),
        signalId=v("signal"),
    )


def earnings_payload(v, **more):
    owed = v.read("owed", display=v("owed"), currency=v("owed currency"))
    cached = dict(fromCache=True, ageSeconds=v("age"), stale=1)
    return v.read("payload", owed=owed, walletAddress=v("wallet"), **cached | more)


# Each case renders with `s`, our module or the plain rendering, the values that `v` makes.
CASES = [
    pytest.param(lambda s, v: s._render_earnings_record(full_record(v)), id="record: every part"),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["earnings"], earnings_payload(v, records=[full_record(v)], showRecords=1)
        ),
        id="earnings screen: a record line among the others",
    ),
    pytest.param(
        lambda s, v: s._render_earnings_record(
            {"amount": {"display": v("display")}, "signalId": "", "strategyId": v("strategy")}
        ),
        id="record: default currency, strategy id",
    ),
    pytest.param(
        lambda s, v: s._render_earnings_record(
            {"amount": {"currency": v.failing("currency")}, "occurredAtUtc": v.failing("occurred")}
        ),
        id="record: currency and time both fail",
    ),
    pytest.param(
        lambda s, v: s._render_earnings(
            earnings_payload(
                v, freshnessState=v("freshness"), records=v.listed("records"), showRecords=1
            )
        ),
        id="earnings screen: what a cached answer reads",
    ),
    pytest.param(
        lambda s, v: s._render_earnings(
            earnings_payload(v, error=v("error"), records=v.listed("records", "odd"), showRecords=1)
        ),
        id="earnings screen: warning, and a record that is no mapping",
    ),
    pytest.param(
        lambda s, v: s._render_earnings(
            v.read("payload", owed={"display": None}, walletAddress=v("wallet"), error=v("error"))
        ),
        id="earnings screen: unavailable, with its reason",
    ),
    pytest.param(
        lambda s, v: s._render_earnings(
            {"owed": {"display": v.failing("owed"), "currency": v.failing("currency")}}
        ),
        id="earnings screen: owed amount and currency both fail",
    ),
    pytest.param(
        lambda s, v: s._render_earnings(
            {"owed": {"display": "1"}, "walletAddress": v("wallet"), "error": v.failing("error")}
        ),
        id="earnings screen: the warning fails",
    ),
    pytest.param(
        lambda s, v: s._earnings_summary_line(
            earnings_payload(v, ageSeconds="120", error=v("error"))
        ),
        id="summary line: cached and stale, with an error",
    ),
    pytest.param(
        lambda s, v: s._earnings_summary_line(v.read("earnings", owed={}, error=v("error"))),
        id="summary line: unavailable",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(["start"], status_payload(v)),
        id="status screen: every line",
    ),
    pytest.param(
        lambda s, v: s._render_status(("status",), status_payload(v)),
        id="status screen: what it reads",
    ),
    pytest.param(
        lambda s, v: s._render_status(
            ("stop",),
            {
                "library_version": v.failing("version"),
                "process_health": {"state": v.failing("state")},
            },
        ),
        id="status screen: the library line fails first",
    ),
    pytest.param(
        lambda s, v: s._download_line(
            {"phase": v("phase"), "percent": v.failing("percent"), "completed_bytes": v("done")}
        ),
        id="download line: a percent that is no number fails",
    ),
    pytest.param(
        lambda s, v: s._feature_rotation_line(
            {}, v.read("settings", spindlecotes=v("universes"), family="", algorithm=v("algorithm"))
        ),
        id="rotation line: settings alone",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["init"],
            {"settings_created": v("created"), "settings_path": v("path"), "data_dir": v("dir")},
        ),
        id="init screen",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["register"], {v("key"): v("value"), "address": v("address")}
        ),
        id="register screen, after the keys' text",
    ),
    pytest.param(
        lambda s, v: s._render_callback_registration(
            ("callbacks", "register"), v.read("payload", type=v("type"), callback_id=v("id"))
        ),
        id="callback registration: type from the payload",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["callbacks", "register", "file"], {"callback_id": v("id"), "path": v("path")}
        ),
        id="callback registration: a file",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ("callbacks", "register"),
            {"type": "scheduled_improvement", "enabled": False, "interval_seconds": v("interval")},
        ),
        id="callback registration: an interval",
    ),
    pytest.param(
        lambda s, v: s._render_callback_list(
            v.read(
                "payload",
                callbacks=v.listed(
                    "callbacks", v.read("first", callback_id=v("id"), type=v("type")), 1
                ),
            )
        ),
        id="callback list",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["callbacks", "emit"],
            {
                "event_type": v("event"),
                "severity": v("severity"),
                "callbacks_dispatched": v("count"),
            },
        ),
        id="callback event",
    ),
    pytest.param(
        lambda s, v: s._render_callback_remove(
            v.read("payload", removed=v("removed"), callback_id=v("id"))
        ),
        id="callback removal",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["local", "restart"], {"state": v("state"), "platform": v("os")}
        ),
        id="local service: the state of another verb",
    ),
    pytest.param(
        lambda s, v: s._render_local(("local", "stop"), v.read("payload", action=v("action"))),
        id="local service: stop",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["status", "events"],
            {
                "events": [
                    {
                        "event": v("name"),
                        "event_type": v("type"),
                        "severity": v("warn"),
                        "token": v("x"),
                    },
                    {
                        "event_type": v("second"),
                        "state": v("state"),
                        "pid": v("pid"),
                        "error": None,
                    },
                ]
            },
        ),
        id="events: names, details and severities",
    ),
    pytest.param(
        lambda s, v: s._render_events(
            [v.read("event", event=v("name"), event_type=v("type"), severity="error", pid=1)]
        ),
        id="events: what an event line reads",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["status", "events"],
            {"events": [{"severity": v.failing("severity"), "state": v.failing("state")}]},
        ),
        id="events: a detail fails before the severity",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(
            ["status", "x"], v.read("payload", a=v.listed("list", {v("key"): v("value")}))
        ),
        id="unsupported command, after the payload is normalised",
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(["earnings", v("word")], {}), id="a word that is not text"
    ),
    pytest.param(
        lambda s, v: s.render_slatemere(["register"], {v.failing("key"): 1, v.failing("other"): 2}),
        id="normalising: the first key that fails",
    ),
]


def rendered(render, screens):
    """What `render` noted with `screens`, and the lines it gave or the error that escaped."""
    values = Values()
    try:
        outcome = render(screens, values)
    except Exception as error:
        outcome = type(error), str(error)
    return values.log, outcome


@pytest.mark.parametrize("render", CASES)
def test_values_are_shown_in_the_order_of_a_plain_rendering(render):
    assert rendered(render, slatemere) == rendered(render, PLAIN)

import dataclasses
import io
import os
import pathlib

import pytest

from tests.support import (
    assert_keeps_no_memory,
    outcome,
    raises_exactly,
    raising,
    record_surface_events,
)
from velkardune.config import dovetack
from velkardune.config.dovetack import Dovetack, DovetackError, default_dovetack, load_dovetack
from velkardune.config.settings import SettingsError, load_settings

RATES = dict(crossover=0.45, point_mutation=0.25, subtree_mutation=0.2, hoist_mutation=0.1)
BAD_ALGORITHM = (
    "invalid default_algorithm: expected one of random_weighted, genetic"
    " or a readable .py custom algorithm path"
)
BAD_PROFILE = "invalid borrowlume: expected one of normal, below_normal, idle"
EVERY_KEY = """
default_algorithm: ~/mine.py
n_jobs: 100000000000000000000
batch_size: 7
borrowlume: idle
process_worker_memory_gib: 0.5
restart_threshold: 2
elite_fraction: 1
diversity_weight: -3
parsimony_weight: 0
operator_rates: {hoist_mutation: 2, crossover: -0.0}
server_url: https://example.org
contributor_stats_upload_opt_out: true
"""


@pytest.fixture
def events(monkeypatch):
    return record_surface_events(monkeypatch, dovetack)


@pytest.fixture
def file(home):
    (home / ".velkardune").mkdir()
    return home / ".velkardune" / "settings.yaml"


def event(status, **metadata):
    keywords = dict(sub_service="search", component="settings", metadata=metadata)
    return "Local signal search", status, keywords


@pytest.mark.parametrize(
    "path, source",
    [(None, "default_file"), ("~/.velkardune", "file"), ("settings.yaml", "file"), ("", "file")],
)
def test_a_file_with_every_key_loads(events, file, home, monkeypatch, path, source):
    monkeypatch.chdir(file.parent)
    (home / "mine.py").touch()
    file.write_text(EVERY_KEY)
    rates = RATES | dict(crossover=-0.0, hoist_mutation=2.0)
    expected = Dovetack("~/mine.py", 10**20, 7, 300.0, "idle", 0.5, 2, 1.0, -3.0, 0.0, rates)
    assert repr(load_dovetack(path)) == repr(expected)
    reported = dict(algorithm="~/mine.py", batch_size=7, borrowlume="idle")
    reported |= dict(process_worker_memory_gib=0.5, worker_memory_limit_bytes=2**29)
    assert repr(events) == repr([event("success", source=source, **reported)])


@pytest.mark.parametrize("processors, jobs", [(6, 6), (None, 1), (-1, 1)])
def test_absent_and_null_keys_take_the_defaults(file, monkeypatch, processors, jobs):
    monkeypatch.setattr(os, "cpu_count", lambda: processors)
    expected = Dovetack("genetic", jobs, 100, 300.0, "normal", 4.0, 5, 0.2, 1.5, 0.05, RATES)
    for text in "", "".join(f"{key}:\n" for key in dovetack.DOVETACK_KNOBS):
        file.write_text(text)
        for record in load_dovetack(file), default_dovetack():
            assert repr(record) == repr(expected)
            record.operator_rates.clear()  # Must reach no later record.
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.n_jobs = 2


@pytest.mark.parametrize(
    "text, message",
    [
        ("n_jobs: 0\nzeta: 1\n7: 1\nalpha: 1", "unknown dovetack keys: 7, alpha, zeta"),
        ("process_timeout_seconds: 1", "unknown dovetack keys: process_timeout_seconds"),
        ("n_jobs: 0\ndefault_algorithm: 5", BAD_ALGORITHM),
        ("default_algorithm: ~/missing.py", BAD_ALGORITHM),
        ("default_algorithm: ~/folder.py", BAD_ALGORITHM),
        ("default_algorithm: ~/upper.PY", BAD_ALGORITHM),
        ('default_algorithm: "~\\0/a.py"', BAD_ALGORITHM),
        ("elite_fraction: 2\nn_jobs: 4.0", "invalid n_jobs: expected a positive integer"),
        ("batch_size: true", "invalid batch_size: expected a positive integer"),
        ("restart_threshold: 0", "invalid restart_threshold: expected a positive integer"),
        ("borrowlume: Normal", BAD_PROFILE),
        ("borrowlume: [idle]", BAD_PROFILE),
        (
            "process_worker_memory_gib: 0",
            "invalid process_worker_memory_gib: expected a positive number",
        ),
        ("elite_fraction: 0", "invalid elite_fraction: expected 0 < value <= 1"),
        ("elite_fraction: 1.0000001", "invalid elite_fraction: expected 0 < value <= 1"),
        ("elite_fraction: '0.5'", "invalid elite_fraction: expected a number"),
        ("diversity_weight: true", "invalid diversity_weight: expected a number"),
        ("parsimony_weight: .nan", "invalid parsimony_weight: expected a finite number"),
        ("operator_rates: []", "invalid operator_rates: expected a table"),
        ("operator_rates: {crossover: x, b: 1, a: 1}", "unknown operator_rates keys: a, b"),
        (
            "operator_rates: {hoist_mutation: -0.1, crossover: x}",
            "invalid operator_rates.hoist_mutation: expected a non-negative number",
        ),
        ("operator_rates: {crossover: }", "invalid operator_rates.crossover: expected a number"),
        (
            f"operator_rates: {dict.fromkeys(RATES, 0)}",
            "invalid operator_rates: at least one rate must be positive",
        ),
    ],
)
def test_a_bad_value_is_named(events, file, home, text, message):
    (home / "folder.py").mkdir()
    (home / "upper.PY").touch()
    file.write_text(text)
    with raises_exactly(DovetackError, message) as caught:
        load_dovetack()
    assert caught.value.__cause__ is None
    assert events == [event("error", source="default")]


@pytest.mark.parametrize(
    "content, message, cause",
    [
        (
            None,
            "Velkardune settings file not found at {file}. Run `velkardune init` to create or "
            "upgrade ~/.velkardune/settings.yaml.",
            FileNotFoundError,
        ),
        (b"- 1", "{file} must contain a YAML mapping", type(None)),
        (b"a: 1\nb: [", "invalid YAML in settings.yaml at line 2", SettingsError),
        (b"\xff", "invalid settings.yaml: {cause}", UnicodeDecodeError),
        (b"diversity_weight: 1" + b"0" * 400, "invalid settings.yaml: {cause}", OverflowError),
        (b"process_worker_memory_gib: 1.0e+300", "invalid settings.yaml: {cause}", OverflowError),
    ],
    ids=["missing", "list", "syntax", "encoding", "huge weight", "huge ceiling"],
)
def test_a_bad_file_is_named(events, file, content, message, cause):
    if content:
        file.write_bytes(content)
    with pytest.raises(DovetackError) as caught:
        load_dovetack("~/.velkardune")
    assert str(caught.value) == message.format(file=file, cause=caught.value.__cause__)
    assert type(caught.value.__cause__) is cause
    assert events == [event("error", source="file")]


@pytest.mark.timeout(60)  # A read would never end.
@pytest.mark.parametrize("kind", ["fifo", "device", "link to a device", "directory"])
def test_what_is_not_a_regular_file_is_refused_unread(events, file, kind):
    if kind == "fifo":
        os.mkfifo(file)
    elif kind == "directory":
        file.mkdir()
    else:
        file.symlink_to("/dev/zero")
    path = "/dev/zero" if kind == "device" else file.parent
    expected = "/dev/zero" if kind == "device" else file
    with raises_exactly(DovetackError, f"{expected} must be a regular file") as caught:
        load_dovetack(path)
    assert caught.value.__cause__ is None
    assert events == [event("error", source="file")]


def test_the_retired_name_is_refused_for_a_file_only(tmp_path):
    path = tmp_path / "velkardune-search.toml"
    with raises_exactly(DovetackError, "velkardune-search.toml is obsolete; use settings.yaml"):
        load_dovetack(path)
    path.mkdir()
    (path / "settings.yaml").write_text("batch_size: 3")
    assert load_dovetack(path).batch_size == 3


def test_failing_collaborators(events, monkeypatch):
    with pytest.raises(DovetackError, match="settings.yaml.*No such file"):
        load_dovetack()
    load_settings(ensure=True)
    monkeypatch.setattr(dovetack, "log_library_surface_events", raising(OSError("full")))
    with raises_exactly(DovetackError, "invalid settings.yaml: full"):
        load_dovetack()
    monkeypatch.setattr(dovetack, "load_settings", raising(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        load_dovetack()
    assert events == [event("error", source="default")] * 2

    monkeypatch.setattr(dovetack, "log_library_surface_event", raising(OSError("still full")))
    with raises_exactly(OSError, "still full"):
        load_dovetack(7)


def test_loading_keeps_no_memory(file, monkeypatch):
    monkeypatch.setattr(dovetack, "log_library_surface_event", lambda *_, **__: None)
    file.write_text("operator_rates: {crossover: 1}")
    assert_keeps_no_memory(lambda: load_dovetack(file), repeats=200)
    assert_keeps_no_memory(lambda: load_dovetack(file.with_name("gone")), raises=DovetackError)
    assert_keeps_no_memory(lambda: dovetack._operator_rates({1e9: []}), raises=DovetackError)


def test_the_defaults_are_called_through_the_namespace(monkeypatch):
    monkeypatch.setattr(dovetack, "default_n_jobs", lambda: 3)
    assert default_dovetack().n_jobs == 3
    defaults = dataclasses.replace(default_dovetack(), n_jobs=5)
    monkeypatch.setattr(dovetack, "default_dovetack", lambda: defaults)
    assert dovetack._settings_from_payload({}).n_jobs == 5


class ElsewherePath(type(pathlib.Path())):
    """A path of the user's own: its methods may be anyone's, so they are called."""


def read_as(way, monkeypatch):
    """Make `load_dovetack` read files the fast way, or through pathlib's methods."""
    if way == "subclass":
        monkeypatch.setattr(dovetack, "Path", ElsewherePath)
    elif way == "open":
        own_open = io.open
        monkeypatch.setattr(
            io, "open", lambda *arguments, **keywords: own_open(*arguments, **keywords)
        )


def what_loading_shows(path):
    """Nothing when the file loads, else the error and all that its cause carries."""
    try:
        dovetack.load_dovetack(path)
    except DovetackError as error:
        cause = error.__cause__
        return (
            str(error),
            type(cause),
            getattr(cause, "args", None),
            getattr(cause, "filename", None),
        )


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "settings.yaml").write_bytes(b"a: 1\r\nb: 2\rc: 3\r\r\n\n")
    (tmp_path / "bad.yaml").write_bytes(b"a: 1\r\nb: \xe2\x82\xff 2\r\n")
    (tmp_path / "cut.yaml").write_bytes(b"a: \xe2\x82")
    os.mkfifo(tmp_path / "fifo.yaml")
    (tmp_path / "loop.yaml").symlink_to(tmp_path / "loop.yaml")
    return tmp_path


@pytest.mark.timeout(60)  # A FIFO read would never end.
@pytest.mark.parametrize(
    "name",
    [
        "settings.yaml",
        "",
        "bad.yaml",
        "cut.yaml",
        "missing.yaml",
        "missing/settings.yaml",
        "settings.yaml/inner",
        "fifo.yaml",
        "/dev/null",
        "loop.yaml/velkardune-search.toml",
        pytest.param("x" * 300 + "/velkardune-search.toml", id="too long/velkardune-search.toml"),
        "nul\0.yaml",
        "\udcff.yaml",
        "\ud800.yaml",
    ],
    ids=repr,
)
def test_files_read_natively_read_as_pathlib_reads_them(folder, monkeypatch, name):
    texts = []
    monkeypatch.setattr(dovetack, "_load_yaml_text", lambda text: texts.append(text) or {})
    path = folder / name
    shown = {}
    for way in "fast", "subclass", "open":
        with monkeypatch.context() as patch:
            read_as(way, patch)
            shown[way] = what_loading_shows(path), texts[:]
            texts.clear()
    assert shown["fast"] == shown["subclass"] == shown["open"]
    if name in ("settings.yaml", ""):
        assert shown["fast"] == (None, ["a: 1\nb: 2\nc: 3\n\n\n"])


@pytest.mark.parametrize(
    "owner, name",
    [(pathlib.Path, name) for name in ("__fspath__", "is_dir", "stat", "open", "read_text")]
    + [(os, "stat"), (io, "open")],
    ids=lambda each: getattr(each, "__name__", each),
)
def test_what_stands_in_pathlibs_place_is_called(folder, monkeypatch, owner, name):
    monkeypatch.setattr(dovetack, "_load_yaml_text", lambda text: {})
    dovetack.load_dovetack(folder / "settings.yaml")  # Whatever is kept from a read is in place.
    calls = []
    own = getattr(owner, name)

    def standing_in(*arguments, **keywords):
        calls.append(name)
        return own(*arguments, **keywords)

    monkeypatch.setattr(owner, name, standing_in)
    dovetack.load_dovetack(folder / "settings.yaml")
    assert calls


AUDITED = """
import contextlib, io, pathlib, sys
from velkardune.config import dovetack

dovetack.log_library_surface_event = lambda *_, **__: None  # Its logging is audited too.

def load(name):
    with contextlib.suppress(dovetack.DovetackError):
        dovetack.load_dovetack(pathlib.Path(folder, name))

folder = sys.argv[1]
events = None
sys.addaudithook(lambda event, arguments: events is None or events.append((event, arguments)))
own_open = io.open
ways = {
    "fast": lambda: None,
    "subclass": lambda: setattr(dovetack, "Path", type("Elsewhere", (type(pathlib.Path()),), {})),
    "open": lambda: setattr(io, "open", lambda *arguments, **keywords: own_open(*arguments, **keywords)),
}
for way, take in ways.items():
    take()
    for name in "", "missing.yaml", "bad.yaml":
        load(name)  # Whatever it imports is imported now.
        events = []
        load(name)
        print(way, repr(events).replace(folder, "FOLDER"))
        events = None
"""


READING = os.O_RDONLY | os.O_CLOEXEC


def test_an_audit_hook_sees_the_reads_that_pathlib_makes(tmp_path):
    (tmp_path / "settings.yaml").write_text("batch_size: 3")
    (tmp_path / "bad.yaml").write_text("- 1")
    seen = {}
    for line in outcome(AUDITED, tmp_path).splitlines():
        way, events = line.split(" ", 1)
        seen.setdefault(way, []).append(events)
    assert seen["fast"] == [
        f"[('open', ('FOLDER/settings.yaml', 'r', {READING}))]",
        f"[('open', ('FOLDER/missing.yaml', 'r', {READING}))]",
        f"[('open', ('FOLDER/bad.yaml', 'r', {READING}))]",
    ]
    assert seen["subclass"] == seen["open"] == seen["fast"]

"""What the tests of several modules share."""

import contextlib
import gc
import os
import subprocess
import sys
import textwrap
import tracemalloc

import pytest

SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def run_python(source, *arguments):
    """Run `source` in a new interpreter, which must exit with 0, and return what it printed."""
    command = [sys.executable, "-c", textwrap.dedent(source), *map(str, arguments)]
    result = subprocess.run(command, capture_output=True, text=True, timeout=200)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


# For a source that `outcome` runs: `show(action)` prints the repr of what the action returns, or
# the kind and message of what it raised.
SHOW = """
def show(action):
    try:
        print(repr(action()))
    except Exception as error:
        print(type(error).__name__, error)
"""


def outcome(source, *arguments, seconds=200):
    """Run `source` in a new interpreter and return what it printed, or, when it did not exit with 0
    within `seconds`, how it ended: a hang, a crash, or a sanitizer's report, then fails the one
    case that caused it.
    """
    command = [sys.executable, "-c", textwrap.dedent(source), *map(str, arguments)]
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=seconds)
    except subprocess.TimeoutExpired:
        return f"still running after {seconds} s"
    if result.returncode == 0:
        return result.stdout.strip()
    reports = [
        line for line in result.stderr.splitlines() if "ERROR:" in line or "runtime error" in line
    ]
    last = (reports or result.stderr.strip().splitlines() or [""])[-1]
    return f"ended with {result.returncode}: {last.strip()}"


@contextlib.contextmanager
def raises_exactly(kind, message):
    """Like `pytest.raises`, for that very kind of error and its whole message."""
    with pytest.raises(kind) as caught:
        yield caught
    assert (caught.type, str(caught.value)) == (kind, message)


class LazyApp:
    """The lazily built ASGI application in plain Python: an oracle, and a baseline."""

    def __init__(self, app_factory):
        self._app_factory = app_factory
        self._app = None

    def _load(self):
        if self._app is None:
            self._app = self._app_factory()
        return self._app

    async def __call__(self, scope, receive, send):
        await self._load()(scope, receive, send)


def raising(error):
    """Return a function that raises `error`, whatever it is called with."""

    def fail(*arguments, **keywords):
        raise error

    return fail


class Alias(str):
    """A text whose own `__eq__` makes it equal to each of `names`, and to nothing else."""

    __hash__ = str.__hash__

    def __new__(cls, text, *names):
        alias = super().__new__(cls, text)
        alias.names = names
        return alias

    def __eq__(self, other):
        return other in self.names


def ask_first(names, name, value, asked):
    """Bind `name` to `value` in the dictionary `names` behind a key of a text subclass with the same
    hash, so that every read of `name` asks that key's `__eq__`, which appends to `asked`.
    """

    class SameHash(str):
        def __hash__(self):
            return hash(name)

        def __eq__(self, other):
            asked.append(other)
            return False

    names.pop(name, None)
    names[SameHash("ahead")] = None
    names[name] = value


def nested(depth, wrap=lambda inner: [inner], leaf=None):
    """Return `leaf` inside `depth` containers."""
    for _ in range(depth):
        leaf = wrap(leaf)
    return leaf


@contextlib.contextmanager
def unlimited_recursion():
    """Raise the recursion limit so far that only the C stack would stop a runaway walk."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(10_000_000)
    try:
        yield
    finally:
        sys.setrecursionlimit(limit)


def record_surface_events(monkeypatch, module):
    """Return a list that collects `module`'s events as (service, status, keywords).

    The status of a success is the text "success".
    """
    events = []

    def record_one(service, status, /, **keywords):
        events.append((service, status, keywords))

    def record_success(service, statuses, /, **keywords):
        assert statuses is module.LIBRARY_SURFACE_SUCCESS_EVENTS
        record_one(service, "success", **keywords)

    monkeypatch.setattr(module, "log_library_surface_event", record_one)
    monkeypatch.setattr(module, "log_library_surface_events", record_success, raising=False)
    return events


def assert_keeps_no_memory(action, *, raises=None, repeats=500):
    """Repeat `action`, which must raise `raises` if that is given, and fail if memory grows.

    Let the action make its arguments anew, so that a reference kept to one of them shows too.
    """

    def memory_after_round():
        for _ in range(repeats):
            with pytest.raises(raises) if raises else contextlib.nullcontext():
                action()
        sys._clear_type_cache()  # It keeps the attribute names that `open` and others make anew.
        gc.collect()
        return tracemalloc.get_traced_memory()[0]

    tracemalloc.start()
    try:
        # Caches fill and tables are resized now and then; a leak grows in every round.
        previous = memory_after_round()
        for _ in range(4):
            current = memory_after_round()
            growth, previous = current - previous, current
            if growth < 8 * repeats:
                return
    finally:
        tracemalloc.stop()
    pytest.fail(f"each call keeps about {growth // repeats} bytes")

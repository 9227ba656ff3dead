import atexit
import contextlib
import ctypes
import os
import pathlib
import shutil
import sys
import tempfile

import hypothesis
import pytest

from central_service import make_contributor, serve
from velkardune.local_server.store import make_store

hypothesis.settings.register_profile(
    "velkardune", deadline=None, database=None, suppress_health_check=hypothesis.HealthCheck.all()
)
hypothesis.settings.load_profile("velkardune")

# Present only when the sanitizers' runtime is loaded, as `./dev sanitize` does.
leak_check = getattr(ctypes.CDLL(None), "__lsan_do_recoverable_leak_check", None)

pytest.register_assert_rewrite("tests.support")


@pytest.fixture(autouse=True)
def home(tmp_path_factory, monkeypatch):
    """Keep every test away from the developer's own settings, data and proxies."""
    directory = tmp_path_factory.mktemp("home")
    monkeypatch.setenv("HOME", str(directory))
    for name in ("http_proxy", "https_proxy", "all_proxy"):
        monkeypatch.delenv(name, raising=False)
        monkeypatch.delenv(name.upper(), raising=False)
    return directory


@pytest.fixture
def service():
    """The central service, running on loopback."""
    with serve() as running:
        yield running


@pytest.fixture
def contributor(home, service):
    """A contributor of `service`, in the default data directory."""
    return make_contributor(home / ".velkardune", service)


@pytest.fixture
def store(home):
    """The migrated store of the default data directory."""
    with contextlib.closing(make_store(home / ".velkardune")) as opened:
        opened.migrate()
        yield opened


def pytest_configure(config):
    """Under the sanitizers, fail the run when memory leaked in any of its processes."""
    if leak_check is None:
        return
    if hasattr(config, "workerinput"):  # A worker of a parallel run, which the others started.
        atexit.register(_note_leaks, pathlib.Path(os.environ["VELKARDUNE_LEAK_NOTES"]))
    else:
        os.environ["VELKARDUNE_LEAK_NOTES"] = tempfile.mkdtemp(prefix="leak-notes-")
        atexit.register(_fail_on_leaks, pathlib.Path(os.environ["VELKARDUNE_LEAK_NOTES"]))


def _note_leaks(notes):
    """Look for memory that nothing can free once the tests have returned, while the interpreter
    still holds all that it uses: later, at exit, it drops its state without freeing every object,
    which would bury a leak of ours. The sanitizer prints what it finds."""
    if leak_check():
        (notes / str(os.getpid())).touch()


def _fail_on_leaks(notes):
    """Runs last, after the workers of a parallel run have ended."""
    _note_leaks(notes)
    leaking = sorted(path.name for path in notes.iterdir())
    shutil.rmtree(notes)
    if leaking:
        print(f"memory leaked in processes {', '.join(leaking)}", file=sys.stderr, flush=True)
        os._exit(pytest.ExitCode.TESTS_FAILED)

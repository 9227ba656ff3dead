import contextlib

import hypothesis
import pytest

from central_service import make_contributor, serve
from velkardune.local_server.store import make_store

hypothesis.settings.register_profile(
    "velkardune", deadline=None, database=None, suppress_health_check=hypothesis.HealthCheck.all()
)
hypothesis.settings.load_profile("velkardune")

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

import hypothesis
import pytest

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

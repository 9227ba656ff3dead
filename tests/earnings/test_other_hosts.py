"""What `read_earnings` asks of whichever package it is installed in, and in which order."""

import sys
from pathlib import Path
from types import SimpleNamespace
from unittest.mock import Mock, call

import pytest

import velkardune
from tests.support import raises_exactly
from velkardune.submissions import earnings
from velkardune.submissions.earnings import CentralEarningsError, read_earnings

URL = "https://central.example/"


@pytest.fixture
def host(monkeypatch):
    host = Mock()
    host.load_settings.return_value = {"signal_service_url": "", "server_url": URL}
    host.resolve_data_dir.return_value = Path("/data")
    host._read_wallet_key.return_value = "KEY"
    host._normalize_key.side_effect = str.lower
    host.time.side_effect = [7.0]
    for name in "agent_onboarding", "auth", "config.settings":
        monkeypatch.setitem(sys.modules, f"velkardune.{name}", host)
    # `import velkardune.agent_onboarding` reads the package's attribute once it has one.
    monkeypatch.setattr(velkardune, "agent_onboarding", host, raising=False)
    monkeypatch.setattr(earnings, "SqliteEarningsCache", host)
    monkeypatch.setattr(earnings, "CentralEarningsReader", host.Reader)
    monkeypatch.setattr(earnings, "time", host)
    return host


def test_the_calls_of_one_read(host):
    auth, cache = host.AuthManager.return_value, host.open_default.return_value
    read_earnings(data_dir="given", settings_path="file")
    assert host.mock_calls == [
        call.load_settings("file", ensure=False),
        call.resolve_data_dir("given", settings_path="file", ensure=False),
        call._read_wallet_key("/data"),
        call._normalize_key("KEY"),
        call.AuthManager("key", URL),
        call.AuthManager().authenticate(),
        call.open_default("/data"),
        call.Reader(base_url=URL, auth_provider=auth, cache=cache),
        call.Reader().read(now=None),
        call.AuthManager().close(),
        call.time(),
        call.Reader().read().to_json(now=7.0),
    ]


@pytest.mark.parametrize("members", [{}, {"close": "not callable"}])
def test_normalising_the_key_and_closing_are_optional(host, members):
    del host._normalize_key
    host.load_settings.return_value["signal_service_url"] = "https://first.example"
    host.AuthManager.return_value = SimpleNamespace(authenticate=lambda: None, **members)
    read_earnings()
    host.AuthManager.assert_called_once_with("KEY", "https://first.example")


def test_nothing_is_touched_after_what_is_missing(host):
    host._read_wallet_key.return_value = ""
    message = "no wallet key was found; run 'velkardune register' first"
    with raises_exactly(CentralEarningsError, message):
        read_earnings()
    assert host.mock_calls[-1] == call._read_wallet_key("/data")

    host.load_settings.return_value = {"server_url": ""}
    message = (
        "no signal_service_url or server_url is configured; "
        "run 'velkardune init' or set one in settings.yaml"
    )
    with raises_exactly(CentralEarningsError, message):
        read_earnings()
    assert host.mock_calls[-1] == call.load_settings(None, ensure=False)


def test_a_failed_login_closes_the_manager_and_passes_through(host):
    host.AuthManager.return_value.authenticate.side_effect = OSError("refused")
    with raises_exactly(OSError, "refused"):
        read_earnings()
    assert host.mock_calls[-2:] == [call.AuthManager().authenticate(), call.AuthManager().close()]

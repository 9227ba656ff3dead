"""Records, time texts and the URL rule."""

import dataclasses
from datetime import datetime

import pytest

from tests.delivery.rig import fails_with
from tests.support import run_python
from velkardune.persistence import plovercast


def test_the_module_loads_without_what_it_imports_on_use():
    run_python(
        """
        import sys

        for name in "contributor_stats_outbox", "contributor_event_backfill":
            sys.modules[f"velkardune.persistence.{name}"] = None
        sys.modules["velkardune.auth_onboarding.identity"] = None
        from velkardune.persistence.plovercast import start_plovercast

        assert start_plovercast(data_dir="~", auth_manager=None) is None
        """
    )


def test_records_are_frozen_and_share_no_default():
    result = plovercast.ContributorEventUploadTickResult(lease_held=False)
    assert dataclasses.astuple(result) == (False, 0, 0, 0, (), False)
    with pytest.raises(dataclasses.FrozenInstanceError):
        result.lease_held = True

    first, second = (plovercast.UploadTickResult(1, 2, False) for _ in range(2))
    assert dataclasses.astuple(first) == (1, 2, False, None, [], None)
    assert first == second and first.sample_ids is not second.sample_ids


def test_time_texts():
    def canonical(text):
        return plovercast._canonical_utc_datetime(datetime.fromisoformat(text))

    assert canonical("2024-03-01T14:00+02:00") == "2024-03-01T12:00:00.000000Z"
    assert canonical("0999-03-01T12:00:00.5Z") == "0999-03-01T12:00:00.500000Z"
    assert plovercast._iso_timestamp(0) == "1970-01-01T00:00:00Z"
    assert plovercast._iso_timestamp("1.5") == "1970-01-01T00:00:01.500000Z"


@pytest.mark.parametrize(
    "url",
    [
        "HTTPS://Stats.Example/a?b#c",
        "http://LocalHost:8000",
        "http://user@localhost",
        "http://127.1.2.3",
        "http://[::1]:8000",
    ],
)
def test_an_accepted_url_loses_only_its_blanks_and_last_slashes(url):
    assert plovercast._validate_stats_api_url(f" {url}//\n") == url


@pytest.mark.parametrize("url", [None, " ", "stats.example", "ftp://localhost", "https:///path"])
def test_a_url_must_be_of_the_web(url):
    with fails_with("contributor event upload URL must be an http(s) URL"):
        plovercast._validate_stats_api_url(url)


@pytest.mark.parametrize(
    "authority",
    [
        "stats.example",
        "127.0.0.1.example",
        "128.0.0.1",
        "127.0.0.256",
        "127",
        "0127.0.0.1",
        "127.0.0.01",
        "127.0.0.\N{ARABIC-INDIC DIGIT ONE}",
        "localhost@stats.example",
        "stats.example\\@localhost",
        ":80",
    ],
)
def test_plain_http_stays_on_this_machine(authority):
    with fails_with("contributor event upload URL must use https outside loopback development"):
        plovercast._validate_stats_api_url(f"http://{authority}/")


def test_a_loopback_name_may_have_blanks_capitals_and_brackets():
    assert all(map(plovercast._is_loopback_hostname, [" LocalHost ", "[::1]", "\t127.0.0.1"]))

"""The whole way: settings, login, TLS, the tracking database, and the lines on the screen."""

import contextlib
import sqlite3

import pytest

from central_service import EARNINGS, Drop, Garbage, Refuse
from tests.support import raises_exactly
from velkardune.cli.slatemere import render_slatemere
from velkardune.local_server.store import default_db_path
from velkardune.submissions.earnings import (
    CentralEarningsError,
    CentralEarningsReader,
    SqliteEarningsCache,
    read_earnings,
)

HTTP_503 = "CentralEarningsError: central earnings request returned HTTP 503"
NO_CACHE = f"central earnings are unavailable and no cached answer exists ({HTTP_503})"
SETTLEMENT = "Settlement: pending -- a recorded amount is owed, not yet paid."

pytestmark = pytest.mark.usefixtures("contributor")


def cached_row():
    return SqliteEarningsCache.open_default().read_contributor_earnings_cache()


def test_live_and_then_cached(service, contributor):
    where = dict(data_dir=contributor.data_dir, settings_path=contributor.settings_path)
    live = read_earnings(**where, now=1000.0)
    assert render_slatemere(["earnings"], live | {"showRecords": True}) == [
        "Owed: 12.345678 USDC",
        f"Wallet: {contributor.wallet_address}",
        "Source: central ledger",
        "Ledger freshness: fresh",
        "Entries: 2",
        "  10.000000 USDC on 2024-03-01T12:00:00Z (signal-1)",
        "  2.345678 USDC on 2024-03-02T12:00:00Z (signal-2)",
        SETTLEMENT,
    ]

    service.fail(EARNINGS, [Refuse(503)])
    cached = read_earnings(**where, now=2000.0)
    assert cached == live | dict(ageSeconds=1000.0, fromCache=True, stale=True, error=HTTP_503)
    assert render_slatemere(["earnings"], cached)[2:5] == [
        "Source: cached central ledger, 16m old, stale",
        "Ledger freshness when cached: fresh",
        f"Warning: central ledger unreachable: {HTTP_503}",
    ]
    assert render_slatemere(["status"], {"earnings": cached})[4] == (
        "Earnings: 12.345678 USDC owed [cached, 16m old, stale] "
        f"-- central ledger unreachable: {HTTP_503}"
    )
    assert len(service.requests_to(EARNINGS)) == 2


def test_the_newest_answer_survives_garbage_and_lost_connections(service, store):
    read_earnings()
    service.earnings["totals"]["current"]["atomic"] = "99"
    assert read_earnings()["ageSeconds"] >= 0
    service.fail(EARNINGS, [Garbage(), Drop()])
    for _ in range(2):
        cached = read_earnings()
        assert cached["fromCache"] and cached["error"] and cached["owed"]["atomic"] == "99"


def test_without_a_cache_a_failure_is_an_error_and_creates_no_database(service):
    service.fail(EARNINGS, [Refuse(503)])
    with raises_exactly(CentralEarningsError, NO_CACHE):
        read_earnings()
    assert not default_db_path().exists()


def test_a_malformed_answer_leaves_the_cached_row(service):
    read_earnings(now=1000.0)
    row = cached_row()
    service.earnings["records"][1]["amount"]["atomic"] = 1.5
    with raises_exactly(CentralEarningsError, "central earnings amount is not an exact integer"):
        read_earnings()
    assert cached_row() == row and row["fetched_at"] == 1000.0


@pytest.mark.parametrize("trouble", ["locked", "damaged", "a directory", "no directory"])
def test_a_troubled_database_never_spoils_a_live_read(service, contributor, tmp_path, trouble):
    path = tmp_path / ("missing/tracking.db" if trouble == "no directory" else "tracking.db")
    reader = CentralEarningsReader(
        base_url=service.url,
        auth_provider=contributor.auth(),
        cache=SqliteEarningsCache(path, timeout_seconds=0.01),
    )
    with contextlib.ExitStack() as stack:
        if trouble == "locked":
            reader.read()
            other = stack.enter_context(contextlib.closing(sqlite3.connect(path)))
            other.execute("BEGIN EXCLUSIVE")
        elif trouble == "damaged":
            path.write_bytes(b"no database" * 100)
        elif trouble == "a directory":
            path.mkdir()

        snapshot = reader.read()
        assert (snapshot.total.display(), snapshot.from_cache) == ("12.345678 USDC", False)
        service.fail(EARNINGS, [Refuse(503)])
        with raises_exactly(CentralEarningsError, NO_CACHE):
            reader.read()

import contextlib
import os
import sqlite3
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from tests.support import assert_keeps_no_memory
from velkardune.local_server import store
from velkardune.submissions.earnings import SqliteEarningsCache


@pytest.fixture
def path(tmp_path):
    return tmp_path / "tracking.db"


@pytest.fixture
def cache(path):
    return SqliteEarningsCache(path, timeout_seconds=0.01)


def read(cache):
    return cache.read_contributor_earnings_cache()


def write(cache, text="{}", fetched_at=1.0, wallet=None):
    cache.write_contributor_earnings_cache(
        payload_json=text, fetched_at=fetched_at, wallet_address=wallet
    )


def connected(path):
    return contextlib.closing(sqlite3.connect(path, isolation_level=None))


def is_open(path):
    return any(os.path.realpath(link) == str(path) for link in Path("/proc/self/fd").iterdir())


def test_a_read_creates_and_changes_nothing(cache, path):
    assert read(cache) is None and not path.exists()
    path.touch()
    assert read(cache) is None and path.read_bytes() == b""


def test_a_write_replaces_the_one_row(cache, path):
    write(cache, "first", 1.5, "0xAb")
    assert read(cache) == dict(payload_json="first", wallet_address="0xAb", fetched_at=1.5)
    write(cache, "'); --", 2)
    assert repr(read(cache)) == repr(
        dict(payload_json="'); --", wallet_address=None, fetched_at=2.0)
    )
    with connected(path) as database:
        assert database.execute("DELETE FROM contributor_earnings_cache").rowcount == 1
    assert read(cache) is None


def test_a_failed_write_leaves_the_row(cache, path):
    write(cache, "kept")
    with pytest.raises(sqlite3.IntegrityError):
        write(cache, None)
    assert read(cache)["payload_json"] == "kept" and not is_open(path)


def test_a_lock_hides_the_row_and_refuses_a_write(cache, path):
    write(cache, "kept")
    with connected(path) as other:
        other.execute("BEGIN EXCLUSIVE")
        assert read(cache) is None
        with pytest.raises(sqlite3.OperationalError):
            write(cache)
    assert read(cache)["payload_json"] == "kept"


@pytest.mark.parametrize("operation", [read, write])
def test_a_damaged_file_is_an_error_and_is_closed(cache, path, operation):
    path.write_bytes(b"no database" * 100)
    with pytest.raises(sqlite3.DatabaseError, match="not a database"):
        operation(cache)
    assert not is_open(path)


def test_the_table_name_is_the_class_constant(cache, path):
    other = type("Other", (SqliteEarningsCache,), {"_TABLE": "other"})(path)
    write(other, "elsewhere")
    assert read(cache) is None and read(other)["payload_json"] == "elsewhere"


def test_the_default_cache_is_on_the_tracking_database(tmp_path):
    assert vars(SqliteEarningsCache.open_default()) == {
        "_db_path": store.default_db_path(),
        "_timeout_seconds": 5.0,
    }
    cache = SqliteEarningsCache.open_default(str(tmp_path))
    assert cache._db_path == store.resolve_sqlite_db_path(str(tmp_path))
    assert list(tmp_path.iterdir()) == []


def test_threads_that_share_a_cache_see_whole_rows(path):
    cache = SqliteEarningsCache(path, timeout_seconds=120)

    def write_and_read(number):
        write(cache, str(number), number)
        return read(cache)

    with ThreadPoolExecutor(4) as pool:
        rows = list(pool.map(write_and_read, range(20)))
    assert all(int(row["payload_json"]) == row["fetched_at"] for row in rows)


def test_the_cache_keeps_no_memory(cache):
    write(cache)
    assert_keeps_no_memory(lambda: (write(cache), read(cache)), repeats=100)
    assert_keeps_no_memory(lambda: write(cache, None), raises=sqlite3.IntegrityError, repeats=100)

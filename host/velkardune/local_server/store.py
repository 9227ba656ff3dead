"""Stand-in: the local store, one SQLite file that threads and processes share."""

import contextlib
import sqlite3
import threading
import time
from pathlib import Path

from velkardune.config.settings import resolve_data_dir

_BUSY_SECONDS = 60
_SCHEMA = Path(__file__).with_name("schema.sql")


def resolve_sqlite_db_path(data_dir):
    return resolve_data_dir(data_dir) / "tracking.sqlite3"


def default_db_path():
    return resolve_sqlite_db_path(None)


def make_store(data_dir):
    return LocalStore(resolve_data_dir(data_dir, ensure=True))


class LocalStore:
    """One connection, which the threads of a process use in turn."""

    dialect = "sqlite"

    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.current_identity = None
        self._lock = threading.RLock()
        self._connection = sqlite3.connect(
            resolve_sqlite_db_path(data_dir),
            timeout=_BUSY_SECONDS,
            isolation_level=None,
            check_same_thread=False,
        )
        self._connection.row_factory = sqlite3.Row

    def migrate(self):
        with self._lock, self._connection:
            self._use_write_ahead_log()
            self._connection.executescript(f"BEGIN IMMEDIATE; {_SCHEMA.read_text()}")

    def _use_write_ahead_log(self):
        # SQLite does not wait when two connections make this change to a new file at once.
        deadline = time.monotonic() + _BUSY_SECONDS
        while True:
            try:
                return self.query("PRAGMA journal_mode = WAL")
            except sqlite3.OperationalError as error:
                if error.sqlite_errorcode != sqlite3.SQLITE_BUSY or time.monotonic() > deadline:
                    raise
                time.sleep(0.01)

    def close(self):
        with self._lock:
            self._connection.close()

    def query(self, statement, *parameters):
        with self._lock:
            return self._connection.execute(statement, parameters).fetchall()

    @contextlib.contextmanager
    def transaction(self, *, sync=True):
        """Yield a cursor that holds the write lock; commit unless the block raises.

        Every commit survives a crash of the process. Without `sync` the disk is not waited for, so
        a power cut may undo it: use that for work which can be done again.
        """
        with self._lock, self._connection:
            self._connection.execute(f"PRAGMA synchronous = {'FULL' if sync else 'NORMAL'}")
            with contextlib.closing(self._connection.execute("BEGIN IMMEDIATE")) as cursor:
                yield cursor

    def set_identity(self, identity):
        self.current_identity = identity

    def capture_instance_registration(self):
        with self.transaction() as cursor:
            wallet = self.current_identity.wallet_address
            cursor.execute("UPDATE instance SET registered_wallet_address = ?", (wallet,))

    def start_contributor_persistence(self):
        """Events are written by the thread that admits them: there is no writer to start."""

    def stop_contributor_persistence(self, *, drain_timeout):
        """Nor is there anything to drain."""

    def capture_uploader_health_state(self, *, now_utc, admission_depth, admission_bytes, **health):
        # Without the time the row stays the same, and SQLite writes nothing for an idle tick.
        with self.transaction(sync=False) as cursor:
            cursor.execute(
                """INSERT INTO uploader_health VALUES (:data_directory_id, :paused,
                       :pause_reason_code, :last_error_code, :last_success_at_utc)
                   ON CONFLICT DO UPDATE SET
                       paused = :paused,
                       pause_reason_code = :pause_reason_code,
                       last_error_code = :last_error_code,
                       last_success_at_utc = coalesce(:last_success_at_utc, last_success_at_utc)""",
                health,
            )

    def uploader_health(self):
        """Return what the uploader last reported, or None."""
        return next(map(dict, self.query("SELECT * FROM uploader_health")), None)

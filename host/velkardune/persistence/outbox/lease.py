"""The uploader lease. Each change of owner begins a new epoch, and an older one records nothing."""

from datetime import datetime, timedelta


class StaleLeaseEpoch(RuntimeError):
    """The lease has passed to another owner."""


def _rounded_up(time_utc):
    moment = datetime.fromisoformat(time_utc) + timedelta(microseconds=999_999)
    return f"{moment:%Y-%m-%dT%H:%M:%S}.000000Z"


def acquire_uploader_lease(*, repository, data_directory_id, owner_id, now_utc, expires_at_utc):
    """Take or renew the lease and return its epoch, or None while another owner holds it."""
    with repository.transaction(sync=False) as cursor:
        # With the expiry in whole seconds, most renewals change nothing and write nothing.
        held = cursor.execute(
            """INSERT INTO uploader_lease VALUES (?1, ?2, 1, ?3)
               ON CONFLICT DO UPDATE
                   SET epoch = epoch + (owner_id IS NOT ?2), owner_id = ?2, expires_at_utc = ?3
                   WHERE owner_id = ?2 OR expires_at_utc <= ?4
               RETURNING epoch""",
            (data_directory_id, owner_id, _rounded_up(expires_at_utc), now_utc),
        ).fetchone()
    return held["epoch"] if held else None


def release_uploader_lease(*, repository, data_directory_id, owner_id):
    with repository.transaction(sync=False) as cursor:
        cursor.execute(
            """UPDATE uploader_lease SET owner_id = NULL, expires_at_utc = ''
               WHERE data_directory_id = ? AND owner_id = ?""",
            (data_directory_id, owner_id),
        )


def holds_lease(cursor, data_directory_id, owner_id, lease_epoch):
    """A lease that has run out still counts, as long as nobody else has taken it."""
    return bool(
        cursor.execute(
            """SELECT 1 FROM uploader_lease
               WHERE data_directory_id = ? AND owner_id = ? AND epoch = ?""",
            (data_directory_id, owner_id, lease_epoch),
        ).fetchone()
    )


def is_current(cursor, work):
    """Whether a batch or a status attempt was handed out in the epoch that still lasts."""
    return holds_lease(cursor, work.data_directory_id, work.lease_owner_id, work.lease_epoch)


def require_uploader_lease_epoch(
    cursor, *, dialect, data_directory_id, owner_id, lease_epoch, now_utc
):
    if not holds_lease(cursor, data_directory_id, owner_id, lease_epoch):
        raise StaleLeaseEpoch(f"uploader lease epoch {lease_epoch} has ended")

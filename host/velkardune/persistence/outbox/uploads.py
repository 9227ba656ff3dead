"""Upload batches: claiming one, and recording what came of it."""

import re
from dataclasses import dataclass
from typing import NamedTuple

from velkardune.persistence.outbox.lease import holds_lease, is_current

MAX_BATCH_EVENTS = 128
MAX_REQUEST_BYTES = 256 * 1024

# The service's word that it has an event, with the number under which its status can be read.
_ACKNOWLEDGEMENT = re.compile("stored:([1-9][0-9]{0,17})")


class QueuedEvent(NamedTuple):
    event_id: str
    attempt_count: int
    final_envelope_bytes: bytes
    final_envelope_sha256: str


@dataclass(frozen=True)
class UploadBatch:
    data_directory_id: str
    lease_owner_id: str
    lease_epoch: int
    attempt_count: int
    events: tuple[QueuedEvent, ...]


def claim_next_upload_batch(
    *,
    repository,
    data_directory_id,
    owner_id,
    wallet_address,
    now_utc,
    lease_expires_at_utc,
    lease_epoch,
    request_encoder,
):
    """Claim as many due events as one request holds. Return None when there are none."""
    with repository.transaction(sync=False) as cursor:
        if not holds_lease(cursor, data_directory_id, owner_id, lease_epoch):
            return None
        _free_abandoned_claims(cursor, wallet_address, lease_epoch, now_utc)
        events = _next_request(cursor, wallet_address, now_utc, request_encoder)
        if not events:
            return None
        cursor.executemany(
            """UPDATE events SET state = 'claimed', lease_epoch = ?, due_at_utc = ?,
                                 attempt_count = attempt_count + 1
               WHERE event_id = ?""",
            [(lease_epoch, lease_expires_at_utc, event.event_id) for event in events],
        )
    attempt_count = 1 + max(event.attempt_count for event in events)
    return UploadBatch(data_directory_id, owner_id, lease_epoch, attempt_count, events)


def _free_abandoned_claims(cursor, wallet_address, lease_epoch, now_utc):
    cursor.execute(
        """UPDATE events SET state = 'pending', due_at_utc = ''
           WHERE state IN ('claimed', 'sending') AND wallet_address = ?
               AND (lease_epoch != ? OR due_at_utc <= ?)""",
        (wallet_address, lease_epoch, now_utc),
    )


def _next_request(cursor, wallet_address, now_utc, request_encoder):
    """The encoder has the last word. An event that it refuses even alone is set aside."""
    while events := _due_events_that_fit(cursor, wallet_address, now_utc):
        first = events[0]
        while events:
            try:
                request_encoder(events)
                return events
            except RuntimeError:
                events = events[: len(events) // 2]
        cursor.execute(
            """UPDATE events SET state = 'quarantined', error_code = 'unencodable'
               WHERE event_id = ?""",
            (first.event_id,),
        )
    return ()


def _due_events_that_fit(cursor, wallet_address, now_utc):
    rows = cursor.execute(
        """SELECT event_id, attempt_count, CAST(final_envelope_bytes AS BLOB), final_envelope_sha256
           FROM events WHERE state = 'pending' AND wallet_address = ? AND due_at_utc <= ?
           ORDER BY due_at_utc, position LIMIT ?""",
        (wallet_address, now_utc, MAX_BATCH_EVENTS),
    )
    events, size = [], len('{"events":[]}')
    for event in map(QueuedEvent._make, rows):
        size += _size_in_request(event.final_envelope_bytes)
        if events and size > MAX_REQUEST_BYTES:
            break
        events.append(event)
    return tuple(events)


def _size_in_request(envelope):
    """An envelope is canonical JSON, so only its quotes and backslashes need escaping."""
    framing = len('{"final_envelope_bytes":"","final_envelope_sha256":""},') + 64
    return framing + len(envelope) + envelope.count(b'"') + envelope.count(b"\\")


def mark_upload_attempt_sending(*, repository, batch, compressed_bytes, now_utc):
    with repository.transaction(sync=False) as cursor:
        if is_current(cursor, batch):
            cursor.executemany(
                "UPDATE events SET state = 'sending' WHERE event_id = ? AND state = 'claimed'",
                [(event.event_id,) for event in batch.events],
            )


def finish_upload_attempt(
    *, repository, batch, item_statuses, now_utc, retry_at_utc, error_code=None, quarantine=False
):
    """Record the service's answer. What it did not acknowledge is sent again, or quarantined."""
    if item_statuses is None or len(item_statuses) != len(batch.events):
        # In a list of another length, nobody can tell which status belongs to which event.
        error_code = error_code or "item_count_mismatch"
        item_statuses = [""] * len(batch.events)

    state = "quarantined" if quarantine else "pending"
    stored, failed = [], []
    for event, status in zip(batch.events, item_statuses):
        if acknowledgement := _ACKNOWLEDGEMENT.fullmatch(status):
            stored.append((int(acknowledgement[1]), event.event_id))
        else:
            failed.append((state, retry_at_utc, storable(error_code), event.event_id))

    with repository.transaction(sync=False) as cursor:
        if not is_current(cursor, batch):
            return
        cursor.executemany(
            """UPDATE events SET state = 'stored', sequence = ?, due_at_utc = '',
                                 attempt_count = 0, error_code = NULL
               WHERE event_id = ? AND state IN ('claimed', 'sending')""",
            stored,
        )
        cursor.executemany(
            """UPDATE events SET state = ?, due_at_utc = ?,
                                 error_code = coalesce(?, 'unacknowledged')
               WHERE event_id = ? AND state IN ('claimed', 'sending')""",
            failed,
        )


def storable(code):
    """A code may come from the service: endless, or with a surrogate that SQLite refuses."""
    return code and code[:200].encode(errors="replace").decode()

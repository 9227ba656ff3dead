"""Reads back what became of the events that the service has stored."""

from dataclasses import dataclass

from velkardune.persistence.outbox.lease import is_current
from velkardune.persistence.outbox.trust import RejectionProofVerificationError
from velkardune.persistence.outbox.uploads import storable

MAX_STATUS_ITEMS = 512

_IN_RANGE = """state = 'stored' AND instance_id = ? AND sequence BETWEEN ? AND ?
               AND wallet_address = ?"""


@dataclass(frozen=True)
class StatusAttempt:
    data_directory_id: str
    lease_owner_id: str
    lease_epoch: int
    wallet_address: str
    instance_id: str
    sequence_start: int
    sequence_end: int
    attempt_count: int

    @property
    def attempt_id(self):
        return f"{self.instance_id}:{self.sequence_start}"


@dataclass(frozen=True)
class Resolution:
    confirmed_through: int
    blocked_reason: str | None


def pending_status_attempts(
    *, repository, data_directory_id, owner_id, lease_epoch, wallet_address, now_utc, limit=8
):
    """Return the ranges that are due, each narrow enough for one answer of the service."""
    ranges = repository.query(
        """SELECT instance_id, min(sequence), max(sequence), 1 + max(attempt_count)
           FROM events INDEXED BY events_due
           WHERE state = 'stored' AND wallet_address = ? AND due_at_utc <= ?
           GROUP BY instance_id, (sequence - 1) / ? LIMIT ?""",
        *(wallet_address, now_utc, MAX_STATUS_ITEMS, limit),
    )
    lane = data_directory_id, owner_id, lease_epoch, wallet_address
    return [StatusAttempt(*lane, *found) for found in ranges]


def finish_status_attempt(*, repository, batch, complete, now_utc, retry_at_utc, error_code):
    """Put off what is still open in the range; the resolver has recorded the rest."""
    if complete:
        return
    where = batch.instance_id, batch.sequence_start, batch.sequence_end, batch.wallet_address
    with repository.transaction(sync=False) as cursor:
        if is_current(cursor, batch):
            cursor.execute(
                f"""UPDATE events SET due_at_utc = ?, error_code = ?, attempt_count = ?
                    WHERE {_IN_RANGE}""",
                (retry_at_utc, error_code, batch.attempt_count, *where),
            )


@dataclass(kw_only=True)
class DeliveryStatusRangeResolver:
    repository: object
    wallet_address: str
    instance_id: str
    fetch_status: object
    rejection_verifier: object
    transaction_rejection_verifier: object
    lease_fence: object
    transaction_lease_fence: object

    def resolve(self, *, sequence_start, sequence_end):
        answer = self.fetch_status(sequence_start=sequence_start, sequence_end=sequence_end)
        items = {item["sequence"]: item for item in answer["items"]}
        where = self.instance_id, sequence_start, sequence_end, self.wallet_address
        events = self.repository.query(
            f"SELECT event_id, sequence, final_envelope_sha256 FROM events WHERE {_IN_RANGE}",
            *where,
        )
        verdicts = [(event, items.get(event["sequence"])) for event in events]
        verdicts = [(event, item, self._next_state(event, item)) for event, item in verdicts]

        self.lease_fence()
        with self.repository.transaction(sync=False) as cursor:
            self.transaction_lease_fence(cursor, self.repository.dialect)
            for verdict in verdicts:
                self._record(cursor, *verdict)

        if any(state == "disputed" for _, _, state in verdicts):
            raise RejectionProofVerificationError("the receipt of a rejection did not verify")
        still_open = [event["sequence"] for event, _, state in verdicts if state == "stored"]
        if still_open:
            return Resolution(min(still_open) - 1, "not_final")
        return Resolution(sequence_end, None)

    def _next_state(self, event, item):
        if item is None:
            return "stored"
        if item.get("final_envelope_sha256") != event["final_envelope_sha256"]:
            return "pending"  # The service has nothing under this number, or something else.
        if item["delivery_status"] == "rejected":
            return "rejected" if self._has_valid_receipt(item) else "disputed"
        return "delivered" if item["delivery_status"] == "accepted" else "stored"

    def _has_valid_receipt(self, item):
        if self.rejection_verifier is None:
            return False
        try:
            self.rejection_verifier(item)
        except RejectionProofVerificationError:
            return False
        return True

    def _record(self, cursor, event, item, state):
        if state == "stored":
            return
        if state == "rejected":
            self.transaction_rejection_verifier(cursor, item)
        reason = storable(str(item.get("reason", ""))) or None
        cursor.execute(
            "UPDATE events SET state = ?, error_code = ? WHERE event_id = ?",
            (state, reason, event["event_id"]),
        )

"""Admission, and the states that an event goes through. No state gives up its bytes.

    pending -> claimed -> sending -> stored -> delivered
       ^__________|__________|_________|       after a failure, or when the service has lost it

    quarantined  the service refused the whole request, or the stored bytes are damaged
    rejected     the service refused this event, with a receipt that the trust store verified
    disputed     the same, with a receipt that did not verify
"""


class ContributorEventIntegrityConflict(RuntimeError):
    """One event id stands for two different envelopes."""


def admit_events(cursor, events):
    """Queue prepared events inside the caller's transaction. Admitting one again does nothing."""
    for event in events:
        known = cursor.execute(
            "SELECT final_envelope_sha256 FROM events WHERE event_id = ?", (event.event_id,)
        ).fetchone()
        if known is None:
            _insert(cursor, event)
        elif known["final_envelope_sha256"] != event.final_envelope_sha256:
            raise ContributorEventIntegrityConflict(
                f"event {event.event_id} is already stored with other content"
            )


def _insert(cursor, event):
    identity = event.event_id, event.wallet_address, event.instance_id
    cursor.execute("INSERT OR IGNORE INTO wallet_lanes VALUES (?)", (event.wallet_address,))
    cursor.execute(
        """INSERT INTO events (event_id, wallet_address, instance_id,
                               final_envelope_sha256, final_envelope_bytes)
           VALUES (?, ?, ?, ?, ?)""",
        (*identity, event.final_envelope_sha256, event.final_envelope_bytes),
    )


def original_wallet_lanes(repository):
    """Return the wallets that have events under way."""
    lanes = repository.query(
        """SELECT wallet_address FROM wallet_lanes AS lane WHERE EXISTS (
               SELECT 1 FROM events WHERE wallet_address = lane.wallet_address
                   AND state IN ('pending', 'claimed', 'sending', 'stored'))"""
    )
    return [wallet for [wallet] in lanes]


def count_events_by_state(repository):
    return dict(repository.query("SELECT state, count(*) FROM events GROUP BY state"))

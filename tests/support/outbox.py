"""Putting events into the outbox, and looking at what became of them."""

import time

from velkardune.persistence.contributor_stats_outbox import admit_events


def admit(store, events):
    """Admit `events`, and return them."""
    with store.transaction() as cursor:
        admit_events(cursor, events)
    return events


def stored_events(store):
    """Return the rows of the queue, in the order of admission."""
    return store.query("SELECT * FROM events ORDER BY position")


def envelopes_of(events):
    """What the service's `envelopes` holds once exactly these events have arrived."""
    return {event.event_id: event.final_envelope_bytes for event in events}


def wait_until(condition, seconds=120):
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, "waited in vain"
        time.sleep(0.01)

import pytest

from tests.capture.facts import Event
from velkardune.persistence import wrenfold


@pytest.fixture
def prepared(monkeypatch):
    """Make a prepared event the bare pair of its metadata and payload, and collect all of them."""
    events = []

    def prepare(*, metadata, payload):
        events.append(Event(metadata, payload))
        return events[-1]

    monkeypatch.setattr(wrenfold, "prepare_contributor_event", prepare)
    return events

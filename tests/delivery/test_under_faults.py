"""Two uploader processes share a backlog while everything around them goes wrong."""

import contextlib
import itertools
import subprocess
import sys
from pathlib import Path

import pytest

from central_service import STATUS, UPLOADS, Drop, Garbage, GoAway, Hold, Miscount, Refuse
from tests.support.outbox import admit, envelopes_of, stored_events, wait_until
from velkardune.persistence.contributor_stats_outbox import count_events_by_state
from velkardune.persistence.plovercast import UPLOADER_LEASE_SECONDS

EVENTS_PER_ROUND = 4000

# Fewer requests than a round needs, so that no round can end before it is interrupted.
FAULTS = [
    *(None, Refuse(503, retry_after=0.1), None, Garbage(), None, Drop(), None, Refuse(503)),
    *(None, Drop(after_handling=True), None, Miscount(-1), None, Garbage(502), None, Miscount(1)),
    *(None, GoAway(), None, GoAway(after_handling=True)),
    *(None, GoAway(then_close=True), None, GoAway(after_handling=True, then_close=True)),
]


class Uploaders:
    """The processes, with the clock that they share."""

    def __init__(self, contributor, store):
        script = Path(__file__).with_name("uploader_process.py")
        self._command = [sys.executable, script, contributor.data_dir, contributor.server_url]
        self._store = store
        self._processes = {}
        store.query("CREATE TABLE time_skipped AS SELECT 0 AS seconds")
        store.query("CREATE TABLE stale_writes (old_state, new_state)")

    def start(self):
        process = subprocess.Popen(self._command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._processes[str(process.pid)] = process
        assert process.stdout.readline() == b"started\n"

    def holder(self):
        return self._store.query("SELECT owner_id FROM uploader_lease")[0]["owner_id"]

    def kill(self, owner):
        with self._processes.pop(owner) as process:
            process.kill()

    def wait_until(self, condition):
        def met():
            assert all(process.poll() is None for process in self._processes.values())
            return condition()

        wait_until(met)

    def skip_time_until_lease_leaves(self, owner):
        def skip():
            self._store.query("UPDATE time_skipped SET seconds = seconds + ?", skipped)

        skipped = UPLOADER_LEASE_SECONDS / 4
        self.wait_until(lambda: self.holder() != owner or skip())

    def stop(self):
        for process in self._processes.values():
            process.stdin.close()
        return [process.wait() for process in self._processes.values()]

    def close(self):
        for owner in list(self._processes):
            self.kill(owner)


@pytest.fixture
def uploaders(contributor, store):
    with contextlib.closing(Uploaders(contributor, store)) as processes:
        yield processes


def assert_nothing_is_acknowledged_in_error(store, service):
    rows = stored_events(store)  # Read first, since the service only gains events.
    acknowledged = {row["event_id"] for row in rows if row["state"] in ("stored", "delivered")}
    assert not acknowledged - service.envelopes.keys()


@pytest.mark.timeout(900)  # Seconds as a rule, but minutes under the sanitizers on a busy machine.
def test_no_event_is_lost(service, contributor, store, uploaders):
    events = []
    uploaders.start()
    uploaders.start()
    for fate in "killed", "killed", "outlived", "killed", "killed":
        in_flight = Hold()
        service.fail(UPLOADS, itertools.chain(FAULTS, itertools.repeat(in_flight)))
        service.fail(STATUS, FAULTS)
        events += admit(store, contributor.made_up_events(EVENTS_PER_ROUND))
        uploaders.wait_until(in_flight.arrived.is_set)
        assert_nothing_is_acknowledged_in_error(store, service)

        holder = uploaders.holder()
        if fate == "killed":
            uploaders.kill(holder)
        # One that has outlived its lease now gets its answers, and must not record them.
        uploaders.skip_time_until_lease_leaves(holder)
        service.fail(UPLOADS, FAULTS)
        in_flight.release()
        if fate == "killed":
            uploaders.start()
        uploaders.wait_until(lambda: count_events_by_state(store) == {"delivered": len(events)})
        assert_nothing_is_acknowledged_in_error(store, service)

    assert uploaders.stop() == [0, 0]
    assert len(events) == 20_000 and service.envelopes == envelopes_of(events)
    assert list(map(tuple, store.query("SELECT DISTINCT * FROM stale_writes"))) == []

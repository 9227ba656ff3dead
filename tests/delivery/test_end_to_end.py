"""From `start_plovercast` to the service, with nothing replaced on the way."""

import itertools
import subprocess
import sys
import threading
import time
from datetime import datetime
from pathlib import Path
from unittest.mock import Mock

import pytest

from central_service import STATUS, UPLOADS, Drop, Garbage, GoAway, Hold, Miscount, Refuse
from central_service.contributor import APPROVAL_FILENAME
from tests.support.outbox import admit, envelopes_of, stored_events, wait_until
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence.outbox import uploads
from velkardune.persistence.plovercast import start_plovercast


def start(contributor):
    return start_plovercast(data_dir=contributor.data_dir, auth_manager=contributor.auth())


@pytest.fixture
def runtime(contributor, store):
    running = start(contributor)
    yield running
    running.stop(drain_timeout=60)


def wait_for_states(runtime, store, **counts):
    wait_until(lambda: runtime.check_health() or outbox.count_events_by_state(store) == counts)


def error_codes(store):
    return {row["error_code"] for row in stored_events(store)}


def test_events_arrive_byte_for_byte_over_http2(service, contributor, store, runtime):
    events = contributor.made_up_events(1100) + contributor.made_up_events(9, padding=100_000)
    admit(store, events)
    wait_for_states(runtime, store, delivered=len(events))

    assert service.envelopes == envelopes_of(events)
    requests = service.requests_to(UPLOADS) + service.requests_to(STATUS)
    assert {request.http_version for request in requests} == {"2"}
    wait_until(lambda: (store.uploader_health() or {}).get("last_success_at_utc"))


@pytest.mark.parametrize("withheld", ["approval", "opt-out"])
def test_without_consent_nothing_is_created(service, contributor, home, withheld):
    if withheld == "approval":
        Path(contributor.data_dir, APPROVAL_FILENAME).unlink()
    else:
        contributor.write_settings(contributor_stats_upload_opt_out=True)
    files, threads = set(home.rglob("*")), set(threading.enumerate())

    assert start(contributor) is None
    assert set(home.rglob("*")) == files and set(threading.enumerate()) <= threads
    assert service.requests == []


def test_opting_out_stops_the_uploads_until_it_is_taken_back(service, contributor, store, runtime):
    def wait_for_a_paused_tick():
        store.query("DELETE FROM uploader_health")
        wait_until(lambda: (store.uploader_health() or {}).get("pause_reason_code") == "opted_out")

    contributor.write_settings(contributor_stats_upload_opt_out=True)
    wait_for_a_paused_tick()
    admit(store, contributor.made_up_events(3))
    for _ in range(2):
        wait_for_a_paused_tick()
    assert service.requests_to(UPLOADS) == []

    contributor.write_settings()
    wait_for_states(runtime, store, delivered=3)


CUT = {"ReadError", "RemoteProtocolError", "WriteError"}


@pytest.mark.parametrize(
    "path, fault, codes",
    [
        (UPLOADS, Refuse(503, "overloaded"), {"overloaded"}),
        (UPLOADS, Garbage(), {"invalid_json_response"}),
        (UPLOADS, Drop(), CUT),
        (UPLOADS, Drop(after_handling=True), CUT),
        (UPLOADS, GoAway(), CUT),
        (UPLOADS, GoAway(after_handling=True), CUT),
        (UPLOADS, GoAway(then_close=True), CUT),
        (UPLOADS, GoAway(after_handling=True, then_close=True), CUT),
        (UPLOADS, Miscount(-1), {"item_count_mismatch"}),
        (STATUS, Refuse(503), {"ContributorEventUploadHttpError"}),
        (STATUS, GoAway(), CUT),
    ],
)
def test_a_failure_is_recorded_and_tried_again(
    service, contributor, store, runtime, path, fault, codes
):
    second_attempt = Hold()
    service.fail(path, [fault, second_attempt])
    events = admit(store, contributor.made_up_events(3))
    wait_until(second_attempt.arrived.is_set)
    assert error_codes(store) <= codes

    second_attempt.release()
    wait_for_states(runtime, store, delivered=3)
    assert service.envelopes == envelopes_of(events)


def test_a_limit_of_requests_per_connection_stops_nothing(
    service, contributor, store, runtime, monkeypatch
):
    monkeypatch.setattr(uploads, "MAX_BATCH_EVENTS", 4)  # So that connections reach the limit.
    service.requests_per_connection = 100
    events = admit(store, contributor.made_up_events(5000))
    wait_for_states(runtime, store, delivered=len(events))
    assert service.envelopes == envelopes_of(events) and service.goaways >= 5


def test_the_retry_waits_as_long_as_the_service_asks(service, contributor, store, runtime):
    service.fail(UPLOADS, [Refuse(503, "overloaded", retry_after=3600)])
    admit(store, contributor.made_up_events(1))
    wait_until(lambda: error_codes(store) == {"overloaded"})
    [row] = stored_events(store)
    assert 3400 < datetime.fromisoformat(row["due_at_utc"]).timestamp() - time.time() <= 3600

    admit(store, contributor.made_up_events(2))
    wait_for_states(runtime, store, pending=1, delivered=2)
    runtime.uploader_thread._uploader.clock = lambda: time.time() + 3600
    wait_for_states(runtime, store, delivered=3)


@pytest.mark.parametrize(
    "fault, code",
    [
        (Refuse(400, "malformed"), "malformed"),
        (Refuse(409, "conflict"), "conflict"),
        (Garbage(400), "invalid_json_response"),
    ],
)
def test_a_refused_batch_is_kept_in_quarantine(service, contributor, store, runtime, fault, code):
    service.fail(UPLOADS, [fault])
    refused = admit(store, contributor.made_up_events(3))
    wait_for_states(runtime, store, quarantined=3)
    kept = {row["event_id"]: row["final_envelope_bytes"] for row in stored_events(store)}
    assert kept == envelopes_of(refused) and error_codes(store) == {code}

    later = admit(store, contributor.made_up_events(2))
    wait_for_states(runtime, store, quarantined=3, delivered=2)
    assert service.envelopes == envelopes_of(later)


@pytest.mark.parametrize("answer", [None, Refuse(400), Drop()])
def test_a_lease_lost_in_flight_records_nothing(
    service, contributor, store, runtime, monkeypatch, answer
):
    # The outbox would refuse a stale record too; the uploader must not even try.
    finish = Mock(wraps=outbox.finish_upload_attempt)
    monkeypatch.setattr(outbox, "finish_upload_attempt", finish)
    upload = Hold(then=answer)
    service.fail(UPLOADS, [upload])
    events = admit(store, contributor.made_up_events(3))
    wait_until(upload.arrived.is_set)

    [[directory]] = store.query("SELECT data_directory_id FROM uploader_lease")
    rival = {"repository": store, "data_directory_id": directory, "owner_id": "rival"}
    far_ahead = "2999-01-01T00:00:00.000000Z"
    assert outbox.acquire_uploader_lease(**rival, now_utc=far_ahead, expires_at_utc=far_ahead)
    store.query("DELETE FROM uploader_health")
    upload.release()
    wait_until(store.uploader_health)  # The tick has ended.
    assert not finish.called and outbox.count_events_by_state(store) == {"sending": 3}

    outbox.release_uploader_lease(**rival)
    wait_for_states(runtime, store, delivered=3)
    assert service.envelopes == envelopes_of(events)


CARELESS_HOST = """
import sys
from velkardune.agent_onboarding import _read_wallet_key
from velkardune.auth import AuthManager
from velkardune.persistence.plovercast import start_plovercast

data_dir, url = sys.argv[1:]
start_plovercast(data_dir=data_dir, auth_manager=AuthManager(_read_wallet_key(data_dir), url))
sys.stdin.read()
print("leaving", flush=True)
"""


def test_a_process_may_exit_in_mid_upload_without_stopping(service, contributor, store):
    command = [sys.executable, "-c", CARELESS_HOST, contributor.data_dir, service.url]
    for _ in range(3):
        uploads = Hold()
        service.fail(UPLOADS, itertools.repeat(uploads))
        admit(store, contributor.made_up_events(1500))
        store.query("UPDATE uploader_lease SET expires_at_utc = ''")
        pipes = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        with subprocess.Popen(command, **pipes) as host:
            wait_until(lambda: uploads.arrived.is_set() or host.poll() is not None)
            host.stdin.close()
            assert host.stdout.readline() == b"leaving\n"
            uploads.release()
            assert (host.stdout.read(), host.wait()) == (b"", 0)

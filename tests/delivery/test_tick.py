"""One upload pass, and the health that it records."""

import itertools
import threading
from types import SimpleNamespace

import pytest

from tests.delivery.rig import EPOCH, NOW, at, batch, fails_with, in_turn
from tests.support import assert_keeps_no_memory, raising
from velkardune.persistence import plovercast
from velkardune.persistence.plovercast import ContributorEventUploadTickResult as Result

RENEW, LANES, CLAIM, HEALTH = (
    "acquire_uploader_lease",
    "original_wallet_lanes",
    "claim_next_upload_batch",
    "capture_uploader_health_state",
)
NO_TOKEN, RETRYABLE = "credential_unavailable", "retryable_delivery_failure"


def queue(rig, **batches_by_lane):
    waiting = {lane: iter(batches) for lane, batches in batches_by_lane.items()}
    rig.answers[LANES] = lambda repository: iter(waiting)
    rig.answers[CLAIM] = lambda wallet_address, **_: next(waiting[wallet_address], None)


def test_without_consent_only_the_health_is_recorded(rig):
    assert rig.make_uploader(upload_enabled=lambda: 0).tick() == Result(False, opted_out=True)
    assert rig.names() == [HEALTH]


def test_without_the_lease_nothing_is_recorded(rig):
    rig.keep_lease_for(0)
    assert rig.uploader.tick() == Result(False)
    assert rig.names() == [RENEW]


def test_lanes_are_served_in_turn_and_their_outcomes_added_up(rig):
    queue(rig, A=[(128, 0), (5, 1)], blocked=[(1, 0)], b=[])
    uploader = rig.make_uploader(
        clock=itertools.count(NOW.timestamp()).__next__,
        auth_provider=SimpleNamespace(get_token_for_wallet={"A": "for A", "b": "for b"}.get),
    )
    uploader._resolve_pending_status_attempts = rig.function("status")
    uploader._send_upload_batch = rig.function("send")
    rig.answers |= {"status": in_turn((2, 1), (1, 0)), "send": lambda outcome, **_: outcome}

    assert uploader.tick() == Result(True, 133, 3, 2, ("blocked",))
    lane_a, lane_b = ["status", *[RENEW, CLAIM] * 3, "send", "send"], ["status", RENEW, CLAIM]
    assert rig.names() == [RENEW, LANES, *lane_a, *lane_b, HEALTH]
    assert rig.calls_of("status") == [dict(wallet=w, token=f"for {w}", now=NOW) for w in "Ab"]
    assert {(each["token"], each["now"]) for each in rig.calls_of("send")} == {("for A", NOW)}
    assert rig.calls_of(CLAIM)[0] == rig.owner | dict(
        wallet_address="A",
        now_utc=at(3),
        lease_expires_at_utc=at(2 + 30),
        lease_epoch=EPOCH,
        request_encoder=plovercast.encode_contributor_event_request,
    )
    assert rig.calls_of(HEALTH)[0]["now_utc"] == at(0)


def test_eight_batches_are_posted_at_once_and_the_rest_wait(rig):
    together = threading.Barrier(8, timeout=100)

    def post_batch(*arguments, **keywords):
        assert threading.current_thread().name.startswith("contributor-event-http2")
        together.wait()
        return {"items": []}

    queue(rig, lane=[batch()] * 20)
    rig.answers["post_batch"] = post_batch
    assert rig.uploader.tick() == Result(True, uploaded_events=16)
    assert len(rig.calls_of(CLAIM)) == 8


def test_a_lease_lost_between_claims_ends_the_tick_quietly(rig):
    queue(rig, first=[batch()] * 5, second=[batch()])
    rig.keep_lease_for(3)
    assert rig.uploader.tick() == Result(True)
    others = [name for name in rig.names() if name != RENEW]
    assert others == [LANES, "pending_status_attempts", CLAIM, CLAIM, HEALTH]


def test_the_error_of_the_earliest_batch_leaves_the_tick(rig):
    later_failed = threading.Event()

    def send(error, **_):
        assert later_failed.wait(100) if error is KeyError else not later_failed.set()
        raise error

    queue(rig, lane=[KeyError, OSError])
    rig.uploader._send_upload_batch = send
    with pytest.raises(KeyError):
        rig.uploader.tick()
    assert HEALTH not in rig.names()


@pytest.mark.parametrize(
    "provider, token",
    [
        (dict(get_token_for_wallet=lambda wallet: 7, get_wallet_address=lambda: "0xcd"), "7"),
        (dict(get_token_for_wallet=lambda wallet: ""), None),
        (dict(get_token_for_wallet=raising(RuntimeError())), None),
        (dict(get_token_for_wallet=1, get_wallet_address=lambda: "0xAB", get_token=lambda: 7), "7"),
        (dict(get_wallet_address=lambda: "0xcd", get_token=lambda: "another's"), None),
        (dict(get_wallet_address=lambda: "0xab"), None),
        (dict(get_token=lambda: "nobody's"), None),
        (dict(get_token_for_wallet=raising(KeyboardInterrupt())), KeyboardInterrupt),
        (dict(get_wallet_address=raising(OSError())), OSError),
        (dict(get_wallet_address=None), TypeError),
    ],
)
def test_the_token_of_a_lane(rig, provider, token):
    uploader = rig.make_uploader(auth_provider=SimpleNamespace(**provider))
    if isinstance(token, type):
        pytest.raises(token, uploader._token_for_wallet, "0xab")
    else:
        assert uploader._token_for_wallet("0xab") == token


@pytest.mark.parametrize(
    "result, pause_reason, last_success, last_error",
    [
        (Result(False, opted_out=True), "opted_out", None, None),
        (Result(True), None, None, None),
        (Result(True, status_ranges_completed=1), None, at(0), None),
        (Result(True, uploaded_events=1, retryable_failures=1), None, at(0), RETRYABLE),
        (Result(True, credential_blocked_wallets=("a",)), NO_TOKEN, None, NO_TOKEN),
        (Result(True, 0, 0, 1, ("a",)), NO_TOKEN, None, RETRYABLE),
    ],
)
def test_the_health_record(rig, result, pause_reason, last_success, last_error):
    assert rig.uploader._finish_tick(result, now=NOW) is result
    assert list(rig.calls_of(HEALTH)[0].items()) == [
        ("data_directory_id", "directory"),
        ("now_utc", at(0)),
        ("paused", pause_reason is not None),
        ("pause_reason_code", pause_reason),
        ("last_success_at_utc", last_success),
        ("last_error_code", last_error),
        ("admission_depth", 0),
        ("admission_bytes", 0),
    ]


def test_the_store_gives_the_admission_figures_and_must_take_the_record(rig):
    rig.store._contributor_coordinator = SimpleNamespace(depth=3, bytes_used=400)
    rig.uploader.tick()
    [health] = rig.calls_of(HEALTH)
    assert (health["admission_depth"], health["admission_bytes"]) == (3, 400)
    with fails_with("contributor repository must own uploader-health capture"):
        rig.make_uploader(repository=object()).tick()


def test_ticks_keep_no_memory(rig):
    def busy_tick():
        rig.calls.clear()
        queue(rig, lane=[batch()])
        assert rig.make_uploader().tick().uploaded_events == 2

    assert_keeps_no_memory(busy_tick, repeats=200)

"""What is recorded for one claimed batch."""

import math

import httpx
import pytest

from tests.delivery.rig import NOW, UPLOAD_URL, at, batch, event, in_turn
from tests.support import assert_keeps_no_memory, raising
from velkardune.persistence import plovercast
from velkardune.persistence.contributor_stats_outbox import ContributorEventIntegrityConflict

FENCE, MARK, POST, FINISH = (
    "acquire_uploader_lease",
    "mark_upload_attempt_sending",
    "post_batch",
    "finish_upload_attempt",
)
ROAD = [FENCE, MARK, FENCE, POST, FENCE, FINISH]
BATCH = batch()
BACKOFF = 2  # Seconds, at its third attempt.


def send(rig, claimed=BATCH):
    return rig.uploader._send_upload_batch(claimed, token="token", now=NOW)


def refusal(status=503, retry_after=None):
    return plovercast.ContributorEventUploadHttpError(
        status_code=status, error_code="refused", retry_after_seconds=retry_after
    )


def record(rig, *, item_statuses=None, delay=BACKOFF, **more):
    times = dict(now_utc=at(100), retry_at_utc=at(delay))
    return dict(repository=rig.store, batch=BATCH, item_statuses=item_statuses, **times, **more)


def test_an_answer_is_handed_over_uncounted(rig):
    rig.answers[POST] = in_turn({"items": [{"delivery_status": "ok"}, {}, {"delivery_status": 7}]})
    assert send(rig) == (2, 0)
    assert rig.names() == ROAD

    request = plovercast.encode_contributor_event_request(BATCH.events)
    body = plovercast.compress_contributor_event_request(request)
    assert rig.calls_of(POST) == [{0: UPLOAD_URL, "token": "token", "compressed_body": body}]
    assert rig.calls_of(MARK) == [
        dict(repository=rig.store, batch=BATCH, compressed_bytes=len(body), now_utc=at(100))
    ]
    assert rig.calls_of(FINISH) == [record(rig, item_statuses=["ok", "", "7"])]


@pytest.mark.parametrize(
    "status, retry_after, delay",
    [(400, None, BACKOFF), (409, None, BACKOFF), (401, 30, 30), (503, 0.0, 0), (503, -5.0, -5)]
    + [(503, unusable, BACKOFF) for unusable in (math.inf, math.nan, 1e300, 3e11, -1e11)],
)
def test_a_refusal_is_recorded_with_the_delay_of_the_service(rig, status, retry_after, delay):
    rig.answers[POST] = raising(refusal(status, retry_after))
    assert send(rig) == (0, 1)
    assert rig.names() == ROAD
    assert rig.calls_of(FINISH) == [
        record(rig, delay=delay, error_code="refused", quarantine=status in (400, 409))
    ]


@pytest.mark.parametrize(
    "step, outcome, code",
    [
        (POST, httpx.ConnectTimeout("slow"), "ConnectTimeout"),
        (POST, {}, "ContributorEventUploadError"),
        (POST, {"items": ({},)}, "ContributorEventUploadError"),
        (POST, {"items": [{}, "ok"]}, "ContributorEventUploadError"),
        (MARK, OSError(), "OSError"),
        (FINISH, OSError(), "OSError"),
    ],
)
def test_another_failure_is_recorded_under_its_kind(rig, step, outcome, code):
    rig.answers[step] = in_turn(outcome, None)
    assert send(rig) == (0, 1)
    assert rig.calls[-2][0] == FENCE and rig.calls[-1] == (FINISH, record(rig, error_code=code))


def test_a_damaged_batch_is_not_sent(rig):
    assert send(rig, batch(event(b"\xff"))) == (0, 1)
    assert rig.names() == [FENCE, FENCE, FINISH]


@pytest.mark.parametrize(
    "renewals, answer", [(0, {}), (1, {}), (2, {"items": []}), (2, refusal(400)), (2, OSError())]
)
def test_nothing_follows_the_fence_that_finds_the_lease_lost(rig, renewals, answer):
    rig.keep_lease_for(renewals)
    rig.answers[POST] = in_turn(answer)
    assert send(rig) == (0, 0)
    assert rig.names() == ROAD[: 2 * renewals + 1]


@pytest.mark.parametrize(
    "step, error",
    [
        (MARK, ContributorEventIntegrityConflict()),
        (FINISH, ContributorEventIntegrityConflict()),
        (POST, KeyboardInterrupt()),
    ],
)
def test_a_conflict_or_an_interrupt_passes_unrecorded(rig, step, error):
    rig.answers[step] = raising(error)
    with pytest.raises(type(error)):
        send(rig)
    assert rig.names() == ROAD[: ROAD.index(step) + 1]


def test_a_failure_to_record_a_failure_passes(rig):
    first = refusal()
    rig.answers |= {POST: raising(first), FINISH: raising(OSError())}
    with pytest.raises(OSError) as caught:
        send(rig)
    assert caught.value.__context__ is first and rig.names() == ROAD


def test_the_backoff_for_a_delay_that_gives_no_time_is_drawn_while_that_is_handled(rig):
    first = refusal(503, math.inf)
    rig.answers[POST] = raising(first)
    rig.uploader._retry_delay = raising(LookupError())
    with pytest.raises(LookupError) as caught:
        send(rig)
    assert type(caught.value.__context__) is OverflowError
    assert caught.value.__context__.__context__ is first


def test_failed_uploads_keep_no_memory(rig):
    def refuse(*arguments, **keywords):
        rig.calls.clear()
        raise refusal(503, math.inf)

    rig.answers[POST] = refuse
    assert_keeps_no_memory(lambda: send(rig, batch()))

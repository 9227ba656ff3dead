"""The order in which the service starts and stops its parts, and what it does when they fail."""

import contextlib
import threading

import pytest

from tests.delivery.rig import Notes, fails_with, in_turn
from tests.support import assert_keeps_no_memory, raises_exactly, raising
from velkardune.persistence.plovercast import ContributorRuntimeCleanupPendingError as Pending
from velkardune.persistence.plovercast import PlovercastService

PERSIST, REGISTER, DRAIN = (
    "start_contributor_persistence",
    "capture_instance_registration",
    "stop_contributor_persistence",
)
START = [PERSIST, REGISTER, "backfill.start", "trust.start", "uploader.start"]
STOP = ["uploader.stop", "trust.stop", "backfill.stop", DRAIN, "close"]


class Parts(Notes):
    def __init__(self, owns_store=True):
        super().__init__()
        uploader, backfill, self.trust = (
            self.object("start", "stop", "check_health", prefix=f"{name}.")
            for name in ("uploader", "backfill", "trust")
        )
        self.service = PlovercastService(
            store=self.object(PERSIST, REGISTER, DRAIN, "close"),
            uploader_thread=uploader,
            backfill_worker=backfill,
            trust_refresh_worker=self.trust,
            owns_store=owns_store,
        )

    def fail_once(self, name, error):
        self.answers[name] = in_turn(error, None)
        return error


@pytest.fixture
def parts():
    return Parts()


def test_a_whole_life(parts):
    service = parts.service
    service.start()
    service.start()
    service.check_health()
    service.stop(drain_timeout=1.5)
    service.stop()
    with fails_with("plovercast is not started"):
        service.check_health()
    with fails_with("plovercast store is already closed"):
        service.start()
    health = [f"{name}.check_health" for name in ("trust", "uploader", "backfill")]
    assert parts.names() == START + health + STOP
    assert [arguments for _, arguments in parts.calls[-5:-1]] == [{"drain_timeout": 1.5}] * 4


def test_only_a_store_of_its_own_is_closed(parts):
    parts.service.stop()
    assert parts.names() == ["close"]

    guest = Parts(owns_store=False)
    for _ in range(2):
        guest.service.start()
        guest.service.stop()
    assert guest.names() == (START + STOP[:-1]) * 2


@pytest.mark.parametrize("step, undone", list(zip(START, [2, 2, 3, 4, 5])))
def test_a_failed_start_undoes_what_it_began(parts, step, undone):
    parts.fail_once(step, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        parts.service.start()
    assert parts.names() == START[: START.index(step) + 1] + STOP[-undone:]
    assert parts.calls_of(DRAIN) == [{"drain_timeout": 5.0}]


@pytest.mark.parametrize("shutdown_complete", [False, 1])
def test_a_failed_start_hands_over_its_incomplete_cleanup(parts, shutdown_complete):
    errors = parts.fail_once("uploader.start", OSError()), parts.fail_once("trust.stop", KeyError())
    parts.trust.shutdown_complete = shutdown_complete
    with raises_exactly(Pending, "plovercast start failed and cleanup was incomplete") as caught:
        parts.service.start()
    group, service = caught.value.__cause__, caught.value.runtime_service
    assert (group.message, group.exceptions) == ("plovercast start and cleanup failures", errors)

    with fails_with("plovercast cleanup is incomplete"):
        service.check_health()
    with raises_exactly(Pending, "plovercast cleanup must finish before restart") as caught:
        service.start()
    caught.value.runtime_service.stop()
    assert parts.names() == START + STOP[:3] + ["trust.stop", DRAIN, "close"]


def test_a_component_that_has_shut_down_counts_as_stopped_whatever_it_raised(parts):
    errors = parts.fail_once("uploader.start", OSError()), parts.fail_once("trust.stop", KeyError())
    parts.trust.shutdown_complete = True
    message = "plovercast start failed and completed teardown reported fatal health"
    with fails_with(message) as caught:
        parts.service.start()
    parts.service.stop()
    assert caught.value.__cause__.exceptions == errors and parts.names() == START + STOP


@pytest.mark.parametrize(
    "failing, first, second",
    [
        (["uploader.stop", "backfill.stop"], STOP[:3], ["uploader.stop", *STOP[2:]]),
        ([DRAIN], STOP[:4], STOP[3:]),
        (["close"], STOP, ["close"]),
    ],
)
def test_a_second_stop_finishes_what_the_first_left(parts, failing, first, second):
    errors = tuple(parts.fail_once(step, SystemExit()) for step in failing)
    parts.service.start()
    with fails_with("plovercast did not stop cleanly") as caught:
        parts.service.stop()
    group = caught.value.__cause__
    assert (group.message, group.exceptions) == ("plovercast cleanup failures", errors)

    parts.service.start()  # It still counts as started.
    with fails_with("plovercast cleanup is incomplete"):
        parts.service.check_health()
    parts.service.stop()
    assert parts.names() == START + first + second


def test_the_first_unhealthy_part_is_reported_and_the_rest_not_asked(parts):
    parts.service.start()
    trouble = parts.fail_once("trust.check_health", OSError())
    parts.fail_once("uploader.check_health", KeyError())
    with pytest.raises(OSError) as caught:
        parts.service.check_health()
    assert caught.value is trouble and parts.names()[len(START) :] == ["trust.check_health"]


def test_a_health_check_waits_for_a_start_on_another_thread(parts):
    checker = threading.Thread(target=parts.service.check_health)
    parts.answers[REGISTER] = lambda: checker.start() or checker.join(0.05)
    parts.service.start()
    checker.join()
    assert parts.names()[: len(START) + 1] == START + ["trust.check_health"]


def test_a_failed_life_keeps_no_memory():
    def fail_to_start_and_stop():
        parts = Parts()
        parts.answers = {"uploader.start": raising(OSError()), DRAIN: raising(OSError())}
        with contextlib.suppress(Pending):
            parts.service.start()
        parts.service.stop()

    assert_keeps_no_memory(fail_to_start_and_stop, raises=RuntimeError, repeats=200)

"""The uploader thread and the trust refresh worker."""

import contextlib
import math
import threading
from types import SimpleNamespace

import pytest

from tests.delivery.rig import Notes, fails_with, in_turn
from tests.support import assert_keeps_no_memory, raises_exactly, raising
from tests.support.outbox import wait_until
from velkardune.persistence.plovercast import ContributorEventUploaderThread as UploaderThread
from velkardune.persistence.plovercast import ReceiptTrustManifestArtifact as Artifact
from velkardune.persistence.plovercast import ReceiptTrustManifestRefreshWorker as RefreshWorker

HOUR = 3600


class Uploading(Notes):
    subject, thread_name = "contributor event uploader", "velkardune-contributor-event-uploader"
    work = "tick"

    def make(self, **timing):
        return UploaderThread(self.object("tick", "close"), **timing)


class Refreshing(Notes):
    subject = "receipt trust manifest refresh"
    thread_name = "velkardune-receipt-trust-manifest-refresh"
    work = "latest_manifest_version"

    def make(self, max_consecutive_failures=1, **timing):
        self.answers.setdefault("load_updates", in_turn(()))
        return RefreshWorker(
            trust_store=self.object("latest_manifest_version", "install_manifest", "check_health"),
            source=self.object("load_updates"),
            max_consecutive_failures=max_consecutive_failures,
            **timing,
        )


@pytest.fixture(params=[Uploading, Refreshing])
def kind(request):
    return request.param()


def waits_of(owner):
    """Run the owner's loop on this thread until it gives up, and return the waits between."""
    waits = []
    owner._stop.wait = waits.append
    owner._run()
    return waits


def test_one_daemon_thread_works_at_once_and_stops_without_waiting_out_its_pause(kind):
    owner = kind.make(interval_seconds=HOUR)
    owner.check_health()
    owner.start()
    thread = owner._thread
    owner.start()
    assert (owner._thread, thread.name, thread.daemon) == (thread, kind.thread_name, True)
    wait_until(lambda: kind.work in kind.names())
    assert owner.shutdown_complete is False

    for _ in range(2):
        owner.stop(drain_timeout=100)
        owner.check_health()
    assert owner.shutdown_complete is True and not thread.is_alive()
    assert kind.names().count(kind.work) == 1
    with fails_with(f"{kind.subject} cannot be restarted after stop"):
        owner.start()


@pytest.mark.parametrize("error", [OSError(), SystemExit()])
def test_a_fatal_error_is_reported_for_good(kind, error):
    kind.answers[kind.work] = raising(error)
    owner = kind.make()
    owner.start()
    owner._thread.join()

    reports = {
        owner.check_health: "has a fatal background error",
        owner.start: "has a fatal background error",
        owner.stop: "stopped after a fatal error",
    }
    for ask, report in [*reports.items()] * 2:
        with fails_with(f"{kind.subject} {report}") as caught:
            ask()
        assert caught.value.__cause__ is error
    assert owner.shutdown_complete and kind.names().count(kind.work) == 1
    assert kind.names().count("close") == isinstance(kind, Uploading)


def test_a_stop_that_timed_out_can_be_finished(kind):
    may_end = threading.Event()
    kind.answers[kind.work] = lambda: may_end.wait(100)
    owner = kind.make()
    owner.start()
    wait_until(lambda: kind.work in kind.names())
    with raises_exactly(TimeoutError, f"{kind.subject} did not stop"):
        owner.stop(drain_timeout=0.01)
    owner.check_health()
    assert not owner.shutdown_complete and "close" not in kind.names()

    may_end.set()
    owner.stop(drain_timeout=100)
    assert owner.shutdown_complete and kind.names().count(kind.work) == 1


def test_a_thread_that_could_not_start_is_unhealthy_and_can_be_stopped(kind, monkeypatch):
    owner = kind.make()
    with monkeypatch.context() as patch, pytest.raises(RuntimeError, match="no more threads"):
        patch.setattr(threading.Thread, "start", raising(RuntimeError("no more threads")))
        owner.start()
    for ask in owner.check_health, owner.start:
        with fails_with(f"{kind.subject} stopped unexpectedly"):
            ask()
    owner.stop()
    assert owner.shutdown_complete


def test_the_first_bound_that_is_not_positive_is_named():
    names = "interval_seconds max_updates_per_refresh max_consecutive_failures max_backoff_seconds"
    names = names.split()
    for first, name in enumerate(names):
        with raises_exactly(ValueError, f"{name} must be positive"):
            Refreshing().make(**dict.fromkeys(names[first:], 0))
    with raises_exactly(ValueError, "max_backoff_seconds must be positive"):
        Refreshing().make(max_backoff_seconds=math.nan)
    for unusable in -1, math.nan:  # A wait of NaN seconds would not wait at all.
        for kind in Uploading, Refreshing:
            with raises_exactly(ValueError, "interval_seconds must be positive"):
                kind().make(interval_seconds=unusable)


@pytest.mark.parametrize("too_long", [math.inf, 1e300, threading.TIMEOUT_MAX * 2, 10**400])
def test_a_wait_longer_than_any_thread_can_take_is_refused(too_long):
    longest = f"must be at most threading.TIMEOUT_MAX ({threading.TIMEOUT_MAX} seconds)"
    for kind, name in [
        (Uploading, "interval_seconds"),
        (Refreshing, "interval_seconds"),
        (Refreshing, "max_backoff_seconds"),
    ]:
        with raises_exactly(ValueError, f"{name} {longest}"):
            kind().make(**{name: too_long})
        kind().make(**{name: threading.TIMEOUT_MAX})


def test_a_stop_may_wait_as_long_as_it_takes(kind):
    owner = kind.make()
    owner.start()
    wait_until(lambda: kind.work in kind.names())
    owner.stop(drain_timeout=math.inf)
    assert owner.shutdown_complete and not owner._thread.is_alive()


def test_the_uploader_ticks_twenty_times_a_second():
    assert waits_of(UploaderThread(SimpleNamespace(tick=in_turn(1, 2, OSError())))) == [0.05] * 2


def test_the_uploader_is_closed_until_that_succeeds():
    uploading = Uploading()
    uploading.answers["close"] = in_turn(OSError(), None)
    owner = uploading.make()
    with pytest.raises(OSError):
        owner.stop()
    assert not owner.shutdown_complete
    owner.stop()
    owner.stop()
    assert owner.shutdown_complete and uploading.names() == ["close"] * 2


def test_a_refresh_installs_what_the_source_gives():
    refreshing = Refreshing()
    refreshing.answers |= {
        "latest_manifest_version": in_turn(4),
        "load_updates": in_turn([Artifact(4, b"four", b"4"), Artifact(5, b"five", b"5")]),
        "check_health": raising(OSError()),
    }
    assert waits_of(refreshing.make()) == []
    assert refreshing.calls[1:] == [
        ("load_updates", dict(installed_version=4, limit=32)),
        ("install_manifest", dict(canonical_manifest_bytes=b"four", root_signature=b"4")),
        ("install_manifest", dict(canonical_manifest_bytes=b"five", root_signature=b"5")),
        ("check_health", {}),
    ]


@pytest.mark.parametrize(
    "allowed, passes, waits",
    [
        (3, [OSError(), OSError(), 1, OSError()], [30, 60, 30, 30, 60]),
        (3, [1, KeyboardInterrupt()], [30]),
        (1100, [OSError()], [30, 60, 120, 240] + [300] * 1095),
    ],
)
def test_failed_refreshes_back_off_until_too_many_come_in_a_row(allowed, passes, waits):
    refreshing = Refreshing()
    refreshing.answers[refreshing.work] = in_turn(*passes)
    worker = refreshing.make(max_consecutive_failures=allowed)
    assert waits_of(worker) == waits
    assert worker._fatal_error is passes[-1]


def test_unhealthy_trust_shows_in_every_question():
    refreshing, error = Refreshing(), OSError()
    refreshing.answers["check_health"] = raising(error)
    worker = refreshing.make()
    for ask in worker.check_health, worker.start, worker.stop:
        with fails_with("receipt trust has unresolved quarantined evidence") as caught:
            ask()
        assert caught.value.__cause__ is error
    assert worker._thread is None and worker.shutdown_complete


def test_a_failed_run_keeps_no_memory(kind):
    def run_and_stop():
        kind.calls.clear()
        kind.answers[kind.work] = in_turn(1, OSError())
        owner = kind.make()
        waits_of(owner)
        with contextlib.suppress(RuntimeError):
            owner.stop()

    assert_keeps_no_memory(run_and_stop)

"""The uploader's construction, clock, lease, backoff and closing."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor
from datetime import timedelta, timezone
from types import SimpleNamespace

import pytest

from tests.delivery.rig import EPOCH, NOW, at, batch, fails_with, in_turn
from tests.support import raises_exactly, raising
from velkardune.persistence import plovercast
from velkardune.persistence.plovercast import ContributorUploaderLeaseLost as LeaseLost


def test_construction_checks_before_it_makes_a_transport(rig, monkeypatch):
    monkeypatch.setattr(plovercast, "ContributorEventHttpTransport", rig.function("transport"))
    with raises_exactly(TypeError, "upload_enabled must be callable"):
        rig.make_uploader(upload_enabled=True, clock=1)
    with raises_exactly(TypeError, "clock must be callable"):
        rig.make_uploader(clock=1, upload_url="")
    for url in "upload_url", "status_url":
        with fails_with("contributor event upload URL must be an http(s) URL"):
            rig.make_uploader(transport=None, **{url: ""})
    assert rig.calls == []

    first = rig.make_uploader(owner_id="", transport=None, data_directory_id=123)
    assert (first.data_directory_id, len(first.owner_id), rig.names()) == ("123", 36, ["transport"])
    assert first.owner_id != rig.make_uploader(owner_id=None).owner_id


@pytest.mark.parametrize(
    "reading", [1704067200, "1704067200.0", NOW.astimezone(timezone(timedelta(hours=2)))]
)
def test_a_renewal_asks_for_thirty_seconds_from_its_own_reading(rig, reading):
    rig.answers["acquire_uploader_lease"] = in_turn("0")
    uploader = rig.make_uploader(clock=lambda: reading)
    assert uploader._now().tzinfo is timezone.utc
    assert uploader._renew_lease() == uploader._current_lease() == (0, at(30))
    times = dict(now_utc=at(0), expires_at_utc=at(30))
    assert rig.calls == [("acquire_uploader_lease", rig.owner | times)]


def test_a_naive_clock_is_refused(rig):
    with raises_exactly(ValueError, "clock datetime must be timezone-aware"):
        rig.make_uploader(clock=lambda: NOW.replace(tzinfo=None))._now()


@pytest.mark.parametrize("later", [EPOCH + 1, None])
def test_work_passes_the_fence_only_in_its_own_epoch(rig, later):
    rig.answers["acquire_uploader_lease"] = in_turn(EPOCH, EPOCH, later)
    rig.uploader._fence_batch(batch())
    assert rig.uploader._lease_is_held(batch()) is True
    with raises_exactly(LeaseLost, "uploader lease epoch changed while work was in flight"):
        rig.uploader._fence_batch(batch())
    assert rig.uploader._lease_is_held(batch()) is False
    assert rig.uploader._lease_is_held() is (later is not None)
    assert len(rig.calls) == 5


def test_only_a_refusal_clears_the_held_lease(rig):
    rig.answers["acquire_uploader_lease"] = in_turn(EPOCH, OSError(), None)
    held = rig.uploader._renew_lease()
    with pytest.raises(OSError):
        rig.uploader._renew_lease()
    with ThreadPoolExecutor() as other:  # Which also shows that the lock was let go.
        assert other.submit(rig.uploader._current_lease).result() == held
    assert rig.uploader._renew_lease() is None
    with raises_exactly(LeaseLost, "uploader does not hold a durable lease epoch"):
        rig.uploader._current_lease()


def test_the_backoff_doubles_from_half_a_second_to_five_minutes(rig):
    uploader = rig.make_uploader(random_source=SimpleNamespace(uniform=lambda *bounds: bounds))
    ceilings = {-(10**30): 0.5, 1: 0.5, 2.9: 1, "3": 2, 10: 256, 11: 300, 10**30: 300}
    for attempt, ceiling in ceilings.items():
        assert uploader._retry_delay(attempt) == (0, ceiling)


@pytest.mark.parametrize("step", [lambda u: u._renew_lease(), lambda u: u._retry_delay(1)])
def test_threads_take_turns_at_the_lease_and_at_the_random_source(rig, step):
    occupied = threading.Lock()

    def alone(*arguments, **keywords):
        assert occupied.acquire(blocking=False)
        time.sleep(0.001)
        occupied.release()

    rig.answers["acquire_uploader_lease"] = rig.uploader.random_source.uniform = alone
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(step, [rig.uploader] * 40))


def test_closing_happens_once_even_if_the_release_fails(rig):
    rig.answers["release_uploader_lease"] = raising(OSError())
    with pytest.raises(OSError):
        rig.uploader.close()
    rig.uploader.close()
    with fails_with("contributor event uploader is closed"):
        rig.uploader.tick()
    assert rig.calls == [("release_uploader_lease", rig.owner), ("close", {})]


def test_closing_is_repeated_if_the_transport_fails_to_close(rig):
    rig.answers["close"] = in_turn(OSError(), None)
    with pytest.raises(OSError):
        rig.uploader.close()
    rig.uploader.close()
    assert rig.names() == ["release_uploader_lease", "close"] * 2
    rig.make_uploader(transport=SimpleNamespace(close="cannot be called")).close()

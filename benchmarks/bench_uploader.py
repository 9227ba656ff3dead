"""The whole delivery runtime, on a real store and against the loopback service."""

import contextlib
import gc
import threading
import time
from collections import Counter
from unittest import mock

import psutil

from benchmarks import Reading
from central_service import sandbox
from velkardune.local_server.store import make_store
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence import plovercast

BACKLOG = 20_000
IDLE_TICKS = 20_000

STAGES = {
    "encoding and compression": (
        plovercast,
        ["encode_contributor_event_request", "compress_contributor_event_request"],
    ),
    "HTTP client": (plovercast.ContributorEventHttpTransport, ["post_batch", "get_status"]),
    "stand-in outbox": (
        outbox,
        ["acquire_uploader_lease", "claim_next_upload_batch", "mark_upload_attempt_sending"]
        + ["finish_upload_attempt", "pending_status_attempts", "finish_status_attempt"],
    ),
}


class ProcessorTimes(threading.local):
    """Charges each thread's processor time to the innermost stage that it is in."""

    stage = None
    since = 0.0

    def __init__(self, charges):
        self.charges = charges  # Each thread gets this same list.

    def switch(self, stage):
        now, previous = time.thread_time(), self.stage
        self.charges.append((previous, now - self.since))
        self.stage, self.since = stage, now
        return previous

    def measuring(self, stage, owner, name):
        function = getattr(owner, name)

        def measured(*arguments, **keywords):
            outer = self.switch(stage)
            try:
                return function(*arguments, **keywords)
            finally:
                self.switch(outer)

        return mock.patch.object(owner, name, measured)


@contextlib.contextmanager
def processor_shares():
    """Yield a counter that ends up with each stage's share of the process's processor time."""
    [service] = [thread for thread in threading.enumerate() if thread.name == "service"]
    service_clock = time.pthread_getcpuclockid(service.ident)
    times, shares = ProcessorTimes([]), Counter()
    with contextlib.ExitStack() as patches:
        for stage, (owner, names) in STAGES.items():
            for name in names:
                patches.enter_context(times.measuring(stage, owner, name))
        patches.enter_context(
            times.measuring("stand-in outbox", outbox.DeliveryStatusRangeResolver, "resolve")
        )
        process_start, service_start = time.process_time(), time.clock_gettime(service_clock)
        yield shares
    total = time.process_time() - process_start
    shares["stand-in service"] = (time.clock_gettime(service_clock) - service_start) / total
    for stage, seconds in times.charges:
        if stage:
            shares[stage] += seconds / total


@contextlib.contextmanager
def running(contributor, store):
    runtime = plovercast.start_plovercast(
        data_dir=contributor.data_dir, auth_manager=contributor.auth(), store=store
    )
    try:
        yield runtime
    finally:
        runtime.stop()


def backlog_readings(contributor, store):
    with store.transaction() as cursor:
        outbox.admit_events(cursor, contributor.made_up_events(BACKLOG, padding=1300))
    with processor_shares() as shares, running(contributor, store) as runtime:
        started, processor_start = time.perf_counter(), time.process_time()
        while outbox.original_wallet_lanes(store):
            runtime.check_health()
            time.sleep(0.02)
        seconds, busy = time.perf_counter() - started, time.process_time() - processor_start
    assert outbox.count_events_by_state(store) == {"delivered": BACKLOG}

    yield Reading(f"backlog of {BACKLOG:,} events of 1.5 KB", f"{BACKLOG / seconds:,.0f} a second")
    yield Reading("  time, and processor time", f"{seconds:.1f} s, {busy:.1f} s")
    for stage, share in [*shares.most_common(), ("the rest", 1 - shares.total())]:
        yield Reading(f"    {stage}", f"{share:.0%}")


def idle_readings(contributor, store):
    uploader = plovercast.ContributorEventUploader(
        repository=store,
        data_directory_id="idle",
        auth_provider=contributor.auth(),
        upload_url=contributor.server_url,
        status_url=contributor.server_url,
        upload_enabled=plovercast.contributor_event_consent_gate(
            contributor.data_dir
        ).upload_enabled,
    )

    def resident_after(ticks):
        for _ in range(ticks):
            assert uploader.tick().lease_held
        gc.collect()
        return psutil.Process().memory_info().rss

    with contextlib.closing(uploader):
        warm = resident_after(1000)
        growth = (resident_after(IDLE_TICKS) - warm) / 1024
    verdict = "target under 1,024" + ("" if growth < 1024 else "  missed")
    yield Reading(
        f"resident growth over {IDLE_TICKS:,} idle ticks", f"{growth:,.0f} KiB, {verdict}"
    )


def cases():
    with sandbox() as (_, contributor):
        with contextlib.closing(make_store(contributor.data_dir)) as store:
            store.migrate()
            # Idle first: memory that a backlog has freed would hide a leak.
            yield from idle_readings(contributor, store)
            yield from backlog_readings(contributor, store)

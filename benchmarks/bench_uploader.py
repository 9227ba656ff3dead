"""The whole delivery runtime, on a real store and against the loopback service."""

import contextlib
import gc
import itertools
import subprocess
import sys
import threading
import time
from collections import Counter
from unittest import mock

import httpx
import psutil

from benchmarks import Reading
from central_service import STATUS, UPLOADS, Drop, Garbage, GoAway, Miscount, Refuse, sandbox
from velkardune.local_server.store import make_store
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence import plovercast

BACKLOG = 20_000
IDLE_TICKS = 20_000
# The host's short-lived upload and status threads share about nine malloc arenas, each of which
# keeps what its busiest threads reached: together they grow some 6 MiB over the first 80,000
# events, then move by about a MiB either way over the next 160,000; with malloc held to two arenas
# the process is flat after its first 20,000. The warm-up runs past that rise, so that what is left
# is growth that does not stop.
WARM_UP_EVENTS = 80_000
LONG_RUN_EVENTS = 100_000
ADMITTED_AT_ONCE = 10_000

# One request in eight meets one of these.
FAULTS = [Refuse(503, retry_after=0.1), Garbage(), Drop(), GoAway(), Refuse(503), Miscount(-1)]
FAULTS += [Drop(after_handling=True), GoAway(after_handling=True, then_close=True)]

# A host that delivers until its input closes, in a process of its own, so that what the service
# keeps is not counted.
HOST = """
import select
import sys

from velkardune.agent_onboarding import _read_wallet_key
from velkardune.auth import AuthManager
from velkardune.persistence.plovercast import start_plovercast

data_dir, url = sys.argv[1:]
auth = AuthManager(_read_wallet_key(data_dir), url)
runtime = start_plovercast(data_dir=data_dir, auth_manager=auth)
print("started", flush=True)
while not select.select([sys.stdin], [], [], 0.1)[0]:
    runtime.check_health()
runtime.stop(drain_timeout=60)
"""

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
def running(contributor, store, transport):
    runtime = plovercast.start_plovercast(
        data_dir=contributor.data_dir,
        auth_manager=contributor.auth(),
        store=store,
        transport=transport,
    )
    try:
        yield runtime
    finally:
        runtime.stop()


@contextlib.contextmanager
def counting_failed_requests():
    """Yield a list that gets the error of each upload or status read that fails."""
    failures, owner = [], plovercast.ContributorEventHttpTransport
    with contextlib.ExitStack() as patches:
        for name in "post_batch", "get_status":

            def counted(*arguments, request=getattr(owner, name), **keywords):
                try:
                    return request(*arguments, **keywords)
                except Exception as error:
                    failures.append(error)
                    raise

            patches.enter_context(mock.patch.object(owner, name, counted))
        yield failures


def admit(contributor, store, count):
    with store.transaction() as cursor:
        outbox.admit_events(cursor, contributor.made_up_events(count, padding=1300))


def deliver_backlog(contributor, store, transport=None):
    """Return the events a second, the seconds and processor seconds, and the failed requests."""
    with counting_failed_requests() as failures, running(contributor, store, transport) as runtime:
        started, processor_start = time.perf_counter(), time.process_time()
        while outbox.original_wallet_lanes(store):
            runtime.check_health()
            time.sleep(0.02)
        seconds, busy = time.perf_counter() - started, time.process_time() - processor_start
    assert set(outbox.count_events_by_state(store)) == {"delivered"}
    return BACKLOG / seconds, seconds, busy, len(failures)


def backlog_readings(contributor, store):
    admit(contributor, store, BACKLOG)
    with processor_shares() as shares:
        rate, seconds, busy, failures = deliver_backlog(contributor, store)
    yield Reading(
        f"backlog of {BACKLOG:,} events of 1.5 KB", f"{rate:,.0f} a second, {failures} failed"
    )
    yield Reading("  time, and processor time", f"{seconds:.1f} s, {busy:.1f} s")
    for stage, share in [*shares.most_common(), ("the rest", 1 - shares.total())]:
        yield Reading(f"    {stage}", f"{share:.0%}")

    # A host's client carries one request at a time.
    admit(contributor, store, BACKLOG)
    with httpx.Client(http2=True, timeout=15.0) as client:
        transport = plovercast.ContributorEventHttpTransport(client)
        rate, *_, failures = deliver_backlog(contributor, store, transport)
    yield Reading(
        "  the same through a handed-in HTTP/2 client", f"{rate:,.0f} a second, {failures} failed"
    )


def faulty_requests():
    return itertools.cycle(itertools.chain.from_iterable([None] * 7 + [fault] for fault in FAULTS))


@contextlib.contextmanager
def delivering_host(contributor):
    command = [sys.executable, "-c", HOST, contributor.data_dir, contributor.server_url]
    with subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as host:
        assert host.stdout.readline() == b"started\n"
        try:
            yield host
        finally:
            host.stdin.close()
        assert host.wait() == 0


def deliver_through(host, service, contributor, store, count):
    for _ in range(count // ADMITTED_AT_ONCE):
        admit(contributor, store, ADMITTED_AT_ONCE)
        while set(outbox.count_events_by_state(store)) != {"delivered"}:
            assert host.poll() is None
            time.sleep(0.2)
        service.requests.clear()  # The service keeps them for tests only.


def long_run_readings(service, contributor, store):
    service.fail(UPLOADS, faulty_requests())
    service.fail(STATUS, faulty_requests())
    service.requests_per_connection = 1000
    with delivering_host(contributor) as host:
        deliver_through(host, service, contributor, store, WARM_UP_EVENTS)
        warm = psutil.Process(host.pid).memory_info().rss
        deliver_through(host, service, contributor, store, LONG_RUN_EVENTS)
        growth = (psutil.Process(host.pid).memory_info().rss - warm) / 1024
    service.recover()
    verdict = "target under 4,096" + ("" if growth < 4096 else "  missed")
    yield Reading(
        f"resident growth over {LONG_RUN_EVENTS:,} events with faults",
        f"{growth:,.0f} KiB, {verdict}",
    )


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
    with sandbox() as (service, contributor):
        with contextlib.closing(make_store(contributor.data_dir)) as store:
            store.migrate()
            # Idle first: memory that a backlog has freed would hide a leak.
            yield from idle_readings(contributor, store)
            yield from backlog_readings(contributor, store)
            yield from long_run_readings(service, contributor, store)

import hashlib
import json
import threading
import time
from dataclasses import astuple, dataclass
from datetime import datetime, timedelta, timezone
from types import SimpleNamespace
from unittest import mock

from benchmarks import Case
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence.plovercast import (
    ContributorEventUploader,
    encode_contributor_event_request,
)


def stored_event(number):
    """About 1.5 KB of JSON, with the many quotes of a real envelope."""
    payload = {f"statistic_{n}": n * number / 7 for n in range(30)}
    metadata = {f"source_{n}_id": hashlib.sha1(bytes([n, number])).hexdigest() for n in range(11)}
    envelope = json.dumps(dict(metadata=metadata, payload=payload), separators=(",", ":")).encode()
    digest = hashlib.sha256(envelope).hexdigest()
    return SimpleNamespace(final_envelope_bytes=envelope, final_envelope_sha256=digest)


def encode(events):
    entries = []
    for event in events:
        envelope, digest = event.final_envelope_bytes, event.final_envelope_sha256
        if hashlib.sha256(envelope).hexdigest() != digest:
            raise ValueError
        entries.append({"final_envelope_bytes": envelope.decode(), "final_envelope_sha256": digest})
    return json.dumps({"events": entries}, separators=(",", ":"), ensure_ascii=False).encode()


@dataclass(frozen=True)
class TickResult:
    lease_held: bool
    uploaded_events: int = 0
    status_ranges_completed: int = 0
    retryable_failures: int = 0
    credential_blocked_wallets: tuple = ()
    opted_out: bool = False


def time_text(moment):
    return moment.isoformat(timespec="microseconds").replace("+00:00", "Z")


def idle_tick(store, upload_enabled, lock):
    now = datetime.fromtimestamp(time.time(), timezone.utc)
    if not upload_enabled():
        raise NotImplementedError
    with lock:
        renewed = datetime.fromtimestamp(time.time(), timezone.utc)
        epoch = outbox.acquire_uploader_lease(
            repository=store,
            data_directory_id="directory",
            owner_id="owner",
            now_utc=time_text(renewed),
            expires_at_utc=time_text(renewed + timedelta(seconds=30)),
        )
    if epoch is None or outbox.original_wallet_lanes(store):
        raise NotImplementedError
    store.capture_uploader_health_state(
        data_directory_id="directory",
        now_utc=time_text(now),
        paused=False,
        pause_reason_code=None,
        last_success_at_utc=None,
        last_error_code=None,
        admission_depth=0,
        admission_bytes=0,
    )
    return TickResult(True)


def cases():
    events = [stored_event(number) for number in range(128)]
    yield Case(
        "encoding 128 envelopes of 1.5 KB",
        lambda: encode_contributor_event_request(events),
        lambda: encode(events),
        target=7,
    )

    # The store's own work would be the same on both sides, and drown the difference.
    store = SimpleNamespace(capture_uploader_health_state=lambda **_: None)
    uploader = ContributorEventUploader(
        repository=store,
        data_directory_id="directory",
        auth_provider=None,
        upload_url="https://stats.example/uploads",
        status_url="https://stats.example/status",
        upload_enabled=lambda: True,
        transport=object(),
    )
    lock = threading.RLock()
    with mock.patch.multiple(
        outbox, acquire_uploader_lease=lambda **_: 1, original_wallet_lanes=lambda store: []
    ):
        yield Case(
            "idle tick",
            uploader.tick,
            lambda: idle_tick(store, uploader.upload_enabled, lock),
            agree=lambda ours, plain: astuple(ours) == astuple(plain),
        )

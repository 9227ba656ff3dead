import contextlib
import hashlib
import json
from concurrent.futures import ThreadPoolExecutor
from dataclasses import replace

import pytest
import zstandard

from central_service import CentralService
from tests.support.outbox import admit, stored_events
from velkardune.auth import public_bytes
from velkardune.local_server.store import make_store
from velkardune.persistence import contributor_stats_outbox as outbox
from velkardune.persistence.contributor_events import (
    MAX_ENVELOPE_BYTES,
    canonical_json,
    prepare_contributor_event,
)
from velkardune.persistence.outbox.trust import ROOT_KEY_FILENAME


def at(seconds):
    return f"2024-01-01T00:{seconds // 60:02.0f}:{seconds % 60:09.6f}Z"


def event(number, text=""):
    metadata = {"event_id": f"e{number}", "wallet_address": "w", "instance_id": "i"}
    return prepare_contributor_event(metadata=metadata, payload={"text": text})


def states(store):
    return [row["state"] for row in stored_events(store)]


def encode(events):
    entries = [
        {
            "final_envelope_bytes": event.final_envelope_bytes.decode(),
            "final_envelope_sha256": hashlib.sha256(event.final_envelope_bytes).hexdigest(),
        }
        for event in events
    ]
    body = canonical_json({"events": entries})
    digests = [entry["final_envelope_sha256"] for entry in entries]
    if len(body) > 256 * 1024 or digests != [event.final_envelope_sha256 for event in events]:
        raise RuntimeError("refused")
    return body


class Owner:
    """Calls the outbox as an uploader does."""

    def __init__(self, store, name="a"):
        self.store = store
        self.lease = {"repository": store, "data_directory_id": "d", "owner_id": name}

    def acquire(self, now=0):
        self.epoch = outbox.acquire_uploader_lease(
            **self.lease, now_utc=at(now), expires_at_utc=at(now + 30)
        )
        return self.epoch

    def claim(self, now=0, encoder=encode):
        return outbox.claim_next_upload_batch(
            **self.lease,
            wallet_address="w",
            now_utc=at(now),
            lease_expires_at_utc=at(now + 30),
            lease_epoch=self.epoch,
            request_encoder=encoder,
        )

    def finish(self, batch, statuses, **failure):
        outbox.finish_upload_attempt(
            repository=self.store,
            batch=batch,
            item_statuses=statuses,
            now_utc=at(0),
            retry_at_utc=at(10),
            **failure,
        )

    def status_attempts(self, now=0):
        return outbox.pending_status_attempts(
            **self.lease, lease_epoch=self.epoch, wallet_address="w", now_utc=at(now)
        )

    def resolve(self, items, trust=None):
        [attempt] = self.status_attempts()
        resolver = outbox.DeliveryStatusRangeResolver(
            repository=self.store,
            wallet_address="w",
            instance_id="i",
            fetch_status=lambda **request: {"items": items},
            rejection_verifier=lambda item: outbox.verify_rejected_status_item_against_local_event(
                repository=self.store, item=item, trust_store=trust
            ),
            transaction_rejection_verifier=outbox.verify_rejected_status_item_in_transaction,
            lease_fence=lambda: None,
            transaction_lease_fence=lambda cursor, dialect: outbox.require_uploader_lease_epoch(
                cursor,
                dialect=dialect,
                data_directory_id="d",
                owner_id=attempt.lease_owner_id,
                lease_epoch=attempt.lease_epoch,
                now_utc=at(0),
            ),
        )
        return resolver.resolve(
            sequence_start=attempt.sequence_start, sequence_end=attempt.sequence_end
        )


@pytest.fixture
def owner(store):
    owner = Owner(store)
    owner.acquire()
    return owner


@pytest.fixture
def central(store):
    central = CentralService()
    (store.data_dir / ROOT_KEY_FILENAME).write_text(public_bytes(central.root_key).hex())
    return central


def install(trust, manifest, signature):
    trust.install_manifest(canonical_manifest_bytes=manifest, root_signature=signature)


def test_an_event_id_is_stored_once_and_a_conflict_admits_nothing(store):
    admit(store, [event(1), event(1)])
    with pytest.raises(outbox.ContributorEventIntegrityConflict):
        admit(store, [event(2), event(1, "other")])
    assert [row["event_id"] for row in stored_events(store)] == ["e1"]


def test_stores_opened_at_once_share_one_file_and_elect_one_owner(tmp_path):
    def run(number):
        with contextlib.closing(make_store(tmp_path)) as store:
            store.migrate()
            admit(store, [event(n) for n in range(number, number + 20)])
            return Owner(store, str(number)).acquire()

    with ThreadPoolExecutor(8) as pool:
        assert [epoch for epoch in pool.map(run, range(8)) if epoch] == [1]
    with contextlib.closing(make_store(tmp_path)) as store:
        assert outbox.count_events_by_state(store) == {"pending": 27}


def test_a_new_epoch_takes_over_the_claims_and_the_old_one_records_nothing(store, owner):
    admit(store, [event(1)])
    old_batch = owner.claim()
    rival = Owner(store, "b")
    assert (owner.acquire(10), rival.acquire(39), rival.acquire(40)) == (1, None, 2)

    owner.finish(old_batch, ["stored:1"])
    assert owner.claim(50) is None and states(store) == ["claimed"]
    assert rival.claim().attempt_count == 2

    outbox.release_uploader_lease(**owner.lease)
    assert owner.acquire(41) is None
    outbox.release_uploader_lease(**rival.lease)
    assert owner.acquire(41) == 3


def test_each_claim_fills_a_request_and_is_encoded_once(store, owner):
    largest = '"' * (MAX_ENVELOPE_BYTES // 2 - 50)
    texts = [""] * 130 + ['é\\"\n' * 400] * 100 + [largest] * 2
    events = admit(store, [event(*numbered) for numbered in enumerate(texts)])
    bodies = []
    batches = list(
        iter(lambda: owner.claim(encoder=lambda some: bodies.append(encode(some))), None)
    )

    assert len(bodies) == len(batches) == 6 and len(batches[0].events) == 128
    claimed = [queued.event_id for batch in batches for queued in batch.events]
    assert claimed == [event.event_id for event in events]
    with pytest.raises(ValueError, match="cannot exceed"):
        event(0, largest + '"' * 50)


def test_a_damaged_event_is_set_aside_and_holds_up_no_other(store, owner):
    events = [event(number) for number in range(5)]
    events[3] = replace(events[3], final_envelope_bytes=b"damaged")
    admit(store, events)
    list(iter(owner.claim, None))
    assert states(store) == ["claimed"] * 3 + ["quarantined", "claimed"]


@pytest.mark.parametrize(
    "statuses, failure, expected",
    [
        (["stored:1", "stored:2"], {}, ["stored", "stored"]),
        (["stored:" + "9" * 30, "stored:2"], {}, ["pending", "stored"]),
        (["stored:1"], {}, ["pending", "pending"]),
        (["stored:1"] * 3, {}, ["pending", "pending"]),
        (None, {"error_code": "\ud800"}, ["pending", "pending"]),
        (None, {"error_code": "bad", "quarantine": True}, ["quarantined", "quarantined"]),
    ],
)
def test_only_a_word_for_the_event_acknowledges_it(store, owner, statuses, failure, expected):
    events = admit(store, [event(1), event(2)])
    owner.finish(owner.claim(), statuses, **failure)
    assert states(store) == expected
    assert stored_events(store)[0]["final_envelope_bytes"] == events[0].final_envelope_bytes
    assert owner.claim(9) is None
    assert bool(owner.claim(10)) == ("pending" in expected)


def test_a_status_counts_only_for_the_event_whose_digest_it_names(store, owner):
    events = admit(store, [event(number) for number in range(4)])
    owner.finish(owner.claim(), [f"stored:{number}" for number in (1, 2, 3, 4)])
    accepted = {
        "delivery_status": "accepted",
        "final_envelope_sha256": events[0].final_envelope_sha256,
    }
    items = [
        {"sequence": 1, **accepted},
        {"sequence": 2, **accepted},
        {"sequence": 4, "delivery_status": "unknown"},
    ]
    assert owner.resolve(items).confirmed_through == 2
    assert states(store) == ["delivered", "pending", "stored", "pending"]

    [attempt] = owner.status_attempts()
    outbox.finish_status_attempt(
        repository=store,
        batch=attempt,
        complete=False,
        now_utc=at(0),
        retry_at_utc=at(5),
        error_code="not_final",
    )
    assert owner.status_attempts(4) == []
    assert owner.status_attempts(5) == [replace(attempt, attempt_count=2)]

    Owner(store, "b").acquire(60)
    store.query("UPDATE events SET due_at_utc = ''")
    with pytest.raises(outbox.StaleLeaseEpoch):
        owner.resolve([{"sequence": 3, "delivery_status": "unknown"}])


def test_a_rejection_stands_only_with_a_receipt_from_a_trusted_key(store, owner, central):
    trust = outbox.ReceiptTrustStore(store)
    install(trust, *central.signed_manifest(1))
    admit(store, [event(1), event(2)])
    batch = owner.claim()
    answer = central.statistics.upload("w", zstandard.compress(encode(batch.events)))
    owner.finish(batch, [item["delivery_status"] for item in answer["items"]])

    def resolve():
        query = {"instance_id": "i", "sequence_start": 1, "sequence_end": 2, "max_items": 2}
        owner.resolve(central.statistics.status("w", query)["items"], trust)

    central.reject("e1", "too_old")
    central.reject("e2", "too_old", forged=True)
    for step in resolve, trust.check_health:
        with pytest.raises(outbox.RejectionProofVerificationError):
            step()
    assert states(store) == ["rejected", "disputed"]

    install(trust, *central.signed_manifest(2))
    trust.check_health()
    central.reject("e2", "too_old")
    resolve()
    assert states(store) == ["rejected", "rejected"]


def test_a_manifest_needs_the_root_signature_and_the_next_version(store, central):
    trust = outbox.ReceiptTrustStore(store)
    with pytest.raises(outbox.RejectionProofVerificationError):
        trust.latest_manifest_version()
    for _ in range(2):
        install(trust, *central.signed_manifest(1))

    rewritten = json.dumps({"manifest_version": 1}).encode()
    for refused in (
        CentralService().signed_manifest(2),
        central.signed_manifest(3),
        (rewritten, central.root_key.sign(rewritten)),
    ):
        with pytest.raises(outbox.RejectionTrustManifestError):
            install(trust, *refused)
    (store.data_dir / ROOT_KEY_FILENAME).unlink()
    with pytest.raises(outbox.RejectionTrustManifestError):
        install(trust, *central.signed_manifest(2))
    assert trust.latest_manifest_version() == 1


def test_a_second_of_idle_ticks_writes_nothing(store, owner):
    def tick(now, last_success=None):
        owner.acquire(now)
        store.capture_uploader_health_state(
            data_directory_id="d",
            now_utc=at(now),
            paused=False,
            pause_reason_code=None,
            last_success_at_utc=last_success,
            last_error_code=None,
            admission_depth=0,
            admission_bytes=0,
        )

    log = store.data_dir / "tracking.sqlite3-wal"
    tick(0.05, last_success=at(0))
    size = log.stat().st_size
    for number in range(2, 21):
        tick(number / 20)
    assert log.stat().st_size == size
    assert store.uploader_health()["last_success_at_utc"] == at(0)

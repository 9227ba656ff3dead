"""The statistics service: stores each event once, and tells what became of it."""

import hashlib
import json
from collections import defaultdict

import zstandard

from velkardune.persistence.outbox.trust import rejection_message

MAX_EVENTS = 128
MAX_BYTES = 256 * 1024
MAX_STATUS_ITEMS = 512


class Conflict(Exception):
    """An event id is already known with other bytes."""


class Statistics:
    def __init__(self):
        self.envelopes = {}  # By event id, as they arrived.
        self._arrivals = defaultdict(list)  # The status items of each wallet and instance.
        self._items = {}  # The same items, by event id.
        self._rejections = {}

    def reject(self, event_id, reason, key_id, key):
        self._rejections[event_id] = reason, key_id, key

    def upload(self, wallet, body):
        """Store all of a request's events or none. A malformed request raises."""
        entries = json.loads(_decompress(body))["events"]
        if not 1 <= len(entries) <= MAX_EVENTS:
            raise ValueError("too few or too many events")
        events = [self._checked(wallet, entry) for entry in entries]
        items = [self._store(wallet, *event) for event in events]
        return {"items": [{"delivery_status": f"stored:{item['sequence']}"} for item in items]}

    def status(self, wallet, query):
        first, last = int(query["sequence_start"]), int(query["sequence_end"])
        if not 1 <= first <= last:
            raise ValueError("not a range")
        numbers = range(first, last + 1)[: min(int(query["max_items"]), MAX_STATUS_ITEMS)]
        arrivals = self._arrivals[wallet, query["instance_id"]]
        return {"items": [self._status_item(arrivals, sequence) for sequence in numbers]}

    def _checked(self, wallet, entry):
        envelope = entry["final_envelope_bytes"].encode()
        digest = hashlib.sha256(envelope).hexdigest()
        if digest != entry["final_envelope_sha256"]:
            raise ValueError("digest mismatch")
        metadata = json.loads(envelope)["metadata"]
        if metadata["wallet_address"] != wallet:
            raise ValueError("an event of another wallet")
        if self.envelopes.get(metadata["event_id"], envelope) != envelope:
            raise Conflict
        return metadata["event_id"], metadata["instance_id"], envelope, digest

    def _store(self, wallet, event_id, instance_id, envelope, digest):
        if event_id not in self._items:
            arrivals = self._arrivals[wallet, instance_id]
            self.envelopes[event_id] = envelope
            self._items[event_id] = {
                "sequence": len(arrivals) + 1,
                "event_id": event_id,
                "final_envelope_sha256": digest,
            }
            arrivals.append(self._items[event_id])
        return self._items[event_id]

    def _status_item(self, arrivals, sequence):
        if sequence > len(arrivals):
            return {"sequence": sequence, "delivery_status": "unknown"}
        item = arrivals[sequence - 1]
        if item["event_id"] not in self._rejections:
            return item | {"delivery_status": "accepted"}
        reason, key_id, key = self._rejections[item["event_id"]]
        item = item | {"delivery_status": "rejected", "reason": reason}
        signature = key.sign(rejection_message(item))
        return item | {"receipt": {"key_id": key_id, "signature": signature.hex()}}


def _decompress(body):
    """The body must be exactly one Zstandard frame, which declares a size within the bound."""
    try:
        if len(body) > MAX_BYTES or not 0 < zstandard.frame_content_size(body) <= MAX_BYTES:
            raise ValueError("too large")
        frame = zstandard.ZstdDecompressor().decompressobj()
        content = frame.decompress(body)
    except zstandard.ZstdError as error:
        raise ValueError("not Zstandard") from error
    if not frame.eof or frame.unused_data:
        raise ValueError("not one whole frame")
    return content

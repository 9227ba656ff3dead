"""Receipt trust: a root key signs manifests, and a manifest's keys sign rejections.

The root's public key comes from the data directory, in hexadecimal. None is built in.
"""

import json

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from velkardune.persistence.contributor_receipt_trust import MAX_MANIFEST_BYTES, strict_json_object

ROOT_KEY_FILENAME = "contributor-receipt-trust-root.pub"


class RejectionTrustManifestError(RuntimeError):
    """A manifest cannot be trusted, or does not continue the installed ones."""


class RejectionProofVerificationError(RuntimeError):
    """A rejection cannot be shown to come from the service."""


def rejection_message(item):
    """What the receipt of a rejection signs."""
    facts = [item[name] for name in ("event_id", "final_envelope_sha256", "reason")]
    return json.dumps(["velkardune rejection", *facts]).encode()


def _verify(public_key_hex, signature, message):
    Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_key_hex)).verify(signature, message)


class ReceiptTrustStore:
    def __init__(self, repository):
        self._repository = repository

    def latest_manifest_version(self):
        return self._latest_manifest()["manifest_version"]

    def install_manifest(self, *, canonical_manifest_bytes, root_signature):
        """Install the next version. Installing a known manifest again does nothing."""
        version = self._verified_version(canonical_manifest_bytes, root_signature)
        with self._repository.transaction() as cursor:
            installed = dict(cursor.execute("SELECT * FROM trust_manifests").fetchall())
            if installed.get(version) == canonical_manifest_bytes:
                return
            if version != len(installed) + 1:
                raise RejectionTrustManifestError(
                    f"manifest version {version} does not follow version {len(installed)}"
                )
            cursor.execute(
                "INSERT INTO trust_manifests VALUES (?, ?)", (version, canonical_manifest_bytes)
            )
            # The new keys may settle what the old ones could not.
            cursor.execute("UPDATE events SET state = 'stored' WHERE state = 'disputed'")

    def check_health(self):
        if self._repository.query("SELECT 1 FROM events WHERE state = 'disputed' LIMIT 1"):
            raise RejectionProofVerificationError("a rejection waits for a key that verifies it")

    def verify_receipt(self, item):
        """Only the latest manifest counts, so leaving a key out of it revokes that key."""
        try:
            key = self._latest_manifest()["receipt_keys"][item["receipt"]["key_id"]]
            _verify(key, bytes.fromhex(item["receipt"]["signature"]), rejection_message(item))
        except (InvalidSignature, KeyError, TypeError, ValueError) as error:
            raise RejectionProofVerificationError("no trusted key signed this rejection") from error

    def _latest_manifest(self):
        for [manifest] in self._repository.query(
            "SELECT manifest FROM trust_manifests ORDER BY manifest_version DESC LIMIT 1"
        ):
            return json.loads(manifest)
        raise RejectionProofVerificationError("no receipt trust is installed")

    def _verified_version(self, manifest, signature):
        root_key = self._repository.data_dir / ROOT_KEY_FILENAME
        try:
            _verify(root_key.read_text(), signature, manifest)
            return strict_json_object(manifest, maximum=MAX_MANIFEST_BYTES)["manifest_version"]
        except (InvalidSignature, KeyError, OSError, ValueError) as error:
            raise RejectionTrustManifestError(
                f"not a manifest signed by the key in {ROOT_KEY_FILENAME}"
            ) from error


def verify_rejected_status_item_in_transaction(cursor, item):
    """A rejection must name an event of ours, by its id and by its digest."""
    if not cursor.execute(
        "SELECT 1 FROM events WHERE event_id = ? AND final_envelope_sha256 = ?",
        (item["event_id"], item["final_envelope_sha256"]),
    ).fetchone():
        raise RejectionProofVerificationError("the rejection is of no local event")


def verify_rejected_status_item_against_local_event(*, repository, item, trust_store):
    trust_store.verify_receipt(item)
    with repository.transaction(sync=False) as cursor:
        verify_rejected_status_item_in_transaction(cursor, item)

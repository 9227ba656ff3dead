"""Stand-in: the durable upload queue. This is its face; the work is done in `outbox/`."""

from velkardune.persistence.outbox.lease import (
    StaleLeaseEpoch,
    acquire_uploader_lease,
    release_uploader_lease,
    require_uploader_lease_epoch,
)
from velkardune.persistence.outbox.queue import (
    ContributorEventIntegrityConflict,
    admit_events,
    count_events_by_state,
    original_wallet_lanes,
)
from velkardune.persistence.outbox.status import (
    DeliveryStatusRangeResolver,
    finish_status_attempt,
    pending_status_attempts,
)
from velkardune.persistence.outbox.trust import (
    ReceiptTrustStore,
    RejectionProofVerificationError,
    RejectionTrustManifestError,
    verify_rejected_status_item_against_local_event,
    verify_rejected_status_item_in_transaction,
)
from velkardune.persistence.outbox.uploads import (
    claim_next_upload_batch,
    finish_upload_attempt,
    mark_upload_attempt_sending,
)

__all__ = [
    "ContributorEventIntegrityConflict",
    "DeliveryStatusRangeResolver",
    "ReceiptTrustStore",
    "RejectionProofVerificationError",
    "RejectionTrustManifestError",
    "StaleLeaseEpoch",
    "acquire_uploader_lease",
    "admit_events",
    "claim_next_upload_batch",
    "count_events_by_state",
    "finish_status_attempt",
    "finish_upload_attempt",
    "mark_upload_attempt_sending",
    "original_wallet_lanes",
    "pending_status_attempts",
    "release_uploader_lease",
    "require_uploader_lease_epoch",
    "verify_rejected_status_item_against_local_event",
    "verify_rejected_status_item_in_transaction",
]

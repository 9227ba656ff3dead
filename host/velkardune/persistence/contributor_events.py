"""Stand-in: turns an event's metadata and payload into the final envelope that is uploaded."""

import hashlib
import json
import uuid
from dataclasses import dataclass

# Escaping at most doubles an envelope, so one of this size always fits an upload request.
MAX_ENVELOPE_BYTES = 120 * 1024

_SUMMARY_STATISTICS_FIELDS = frozenset(
    {
        "abs_weight_sum_mean",
        "agent_is_correlation",
        "annualized_returns",
        "backtest_row_count",
        "delta_exposure",
        "drawdown",
        "is_correlation",
        "is_pnl_mi",
        "liquidity_score",
        "long_count",
        "margin",
        "max_row_elapsed_seconds",
        "max_weight",
        "quality_score",
        "sharpe",
        "short_count",
        "turnover",
    }
)

_TRANSITION_NAMESPACE = uuid.UUID("3d0f6f0b-58c1-4b7e-9a54-6c2f1e8d7a90")

_CANONICAL = json.JSONEncoder(
    sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False
)


@dataclass(frozen=True, slots=True)
class PreparedContributorEvent:
    event_id: str
    wallet_address: str
    instance_id: str
    final_envelope_bytes: bytes  # Canonical JSON: {"metadata": ..., "payload": ...}
    final_envelope_sha256: str


def canonical_json(value):
    return _CANONICAL.encode(value).encode()


def prepare_contributor_event(*, metadata, payload):
    """Freeze one event. What could never be uploaded is refused here, before it is admitted."""
    identity = [metadata.get(name) for name in ("event_id", "wallet_address", "instance_id")]
    if not all(isinstance(part, str) and part for part in identity):
        raise ValueError("a contributor event needs an event id, a wallet and an instance id")
    envelope = canonical_json({"metadata": dict(metadata), "payload": dict(payload)})
    if len(envelope) > MAX_ENVELOPE_BYTES:
        raise ValueError(f"a contributor event cannot exceed {MAX_ENVELOPE_BYTES} bytes")
    return PreparedContributorEvent(*identity, envelope, hashlib.sha256(envelope).hexdigest())


def derive_submission_transition_id(
    *, wallet_address, instance_id, submission_id, transition_ordinal, prior_status, status
):
    submission = wallet_address.lower(), instance_id, submission_id
    name = "\x1f".join(map(str, (*submission, transition_ordinal, prior_status, status)))
    return str(uuid.uuid5(_TRANSITION_NAMESPACE, name))

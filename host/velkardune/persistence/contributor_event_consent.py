"""Stand-in: what the contributor has approved, and whether that still holds."""

from dataclasses import dataclass
from datetime import datetime

EVENT_PROTOCOL_VERSION = 2


class ContributorEventConsentError(ValueError):
    """The approval artifact does not say clearly what was approved."""


@dataclass(frozen=True)
class ContributorEventConsent:
    approved: bool
    approved_at: datetime


def _moment(text):
    moment = datetime.fromisoformat(text)
    if moment.tzinfo is None:
        raise ValueError(f"the time {text!r} has no zone")
    return moment


def validate_contributor_event_approval_payload(payload):
    if payload.get("event_protocol_version") != EVENT_PROTOCOL_VERSION:
        raise ContributorEventConsentError("the approval is for another event protocol version")
    if not isinstance(payload.get("approved"), bool):
        raise ContributorEventConsentError("the approval needs 'approved': true or false")
    try:
        return ContributorEventConsent(payload["approved"], _moment(payload.get("approved_at_utc")))
    except (TypeError, ValueError) as error:
        raise ContributorEventConsentError("the approval needs a time 'approved_at_utc'") from error


class ContributorEventConsentGate:
    def __init__(self, consent, *, opted_out):
        self._consent = consent
        self._opted_out = opted_out

    def upload_enabled(self):
        return self._consent.approved and not self._opted_out()

    def live_capture_enabled(self, *, occurred_at_utc):
        """Consent does not reach back to what happened before it was given."""
        return self.upload_enabled() and _moment(occurred_at_utc) >= self._consent.approved_at

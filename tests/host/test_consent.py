import pytest

from velkardune.persistence.contributor_event_consent import (
    ContributorEventConsentError,
    ContributorEventConsentGate,
    validate_contributor_event_approval_payload,
)
from velkardune.persistence.contributor_receipt_trust import (
    ReceiptTrustValidationError,
    strict_json_object,
)

APPROVAL = {"event_protocol_version": 2, "approved": True, "approved_at_utc": "2024-01-01T12:00Z"}


@pytest.mark.parametrize(
    "approved, opted_out, occurred, upload, capture",
    [
        (True, False, "2024-01-01T12:00:00.5Z", True, True),
        (True, False, "2024-01-01T12:30:00+01:00", True, False),
        (True, True, "2024-02-01T00:00:00Z", False, False),
        (False, False, "2024-02-01T00:00:00Z", False, False),
    ],
)
def test_what_the_gate_allows(approved, opted_out, occurred, upload, capture):
    consent = validate_contributor_event_approval_payload(APPROVAL | {"approved": approved})
    gate = ContributorEventConsentGate(consent, opted_out=lambda: opted_out)
    assert gate.upload_enabled() is upload
    assert gate.live_capture_enabled(occurred_at_utc=occurred) is capture


@pytest.mark.parametrize(
    "change", [{"event_protocol_version": 1}, {"approved": "no"}, {"approved_at_utc": "2024-01-01"}]
)
def test_an_unclear_approval_is_refused(change):
    with pytest.raises(ContributorEventConsentError):
        validate_contributor_event_approval_payload(APPROVAL | change)


@pytest.mark.parametrize(
    "raw",
    [b'{"a":1,"a":2}', b'{"a":NaN}', b"[]", "{}".encode("utf-16"), b"[" * 5000, b"{}".ljust(5001)],
    ids=["duplicate", "nan", "array", "utf-16", "deep", "large"],
)
def test_ambiguous_json_is_refused(raw):
    with pytest.raises(ReceiptTrustValidationError):
        strict_json_object(raw, maximum=5000)

"""The consent question, asked of the delivery module's real gate."""

import json
import sys
from types import SimpleNamespace

import pytest

from tests.capture.facts import AT
from tests.support import assert_keeps_no_memory, raises_exactly
from velkardune.persistence import plovercast
from velkardune.persistence.wrenfold import live_capture_enabled

APPROVAL = "vq-consent-approval.json"


def test_every_question_sees_the_present_consent(home):
    assert live_capture_enabled(str(home), occurred_at_utc=AT) is False

    approval = dict(event_protocol_version=2, approved=True, approved_at_utc=AT)
    (home / APPROVAL).write_text(json.dumps(approval))
    assert live_capture_enabled(data_dir=str(home), occurred_at_utc=AT) is True
    assert live_capture_enabled(str(home), occurred_at_utc="2024-05-01T11:59:59Z") is False

    (home / "settings.yaml").write_text("contributor_stats_upload_opt_out: true")
    assert live_capture_enabled(str(home), occurred_at_utc=AT) is False


def test_an_unreadable_approval_is_an_error_and_not_a_no(home):
    (home / APPROVAL).write_text("{")
    message = "contributor event approval artifact is unreadable"
    with raises_exactly(plovercast.ContributorEventUploadError, message):
        live_capture_enabled(str(home), occurred_at_utc=AT)


def test_the_gate_is_imported_for_each_question_and_then_dropped(monkeypatch):
    def load_gate(data_dir, /):
        return SimpleNamespace(live_capture_enabled=lambda *, occurred_at_utc: [occurred_at_utc])

    monkeypatch.setattr(plovercast, "contributor_event_consent_gate", load_gate)
    assert live_capture_enabled("nowhere", occurred_at_utc=AT) is True
    assert_keeps_no_memory(lambda: live_capture_enabled([], occurred_at_utc=[]))

    monkeypatch.setitem(sys.modules, plovercast.__name__, None)
    with pytest.raises(ImportError):
        live_capture_enabled("nowhere", occurred_at_utc=AT)

import json
from pathlib import Path

import pytest

from tests.delivery.rig import fails_with
from tests.support import assert_keeps_no_memory
from velkardune.persistence import plovercast
from velkardune.persistence.contributor_event_consent import ContributorEventConsentError
from velkardune.persistence.plovercast import contributor_event_consent_gate as consent_gate

FIRST, SECOND, THIRD = DEFAULTS = (
    "vq-consent-approval.json",
    "contributor-stats-vq-consent-approval.json",
    "contributor_stats_vq_consent_terms.json",
)


def approve(path, approved=True):
    approval = dict(event_protocol_version=2, approved_at_utc="2024-01-01T00:00:00Z")
    path.write_text(json.dumps(approval | {"approved": approved}))


@pytest.mark.parametrize(
    "configured, extra",
    [("", []), ("a/../b", ["data/a/../b"]), ("~/b", ["b"]), ("/b", ["/b"]), (7, ["data/7"])],
)
def test_a_configured_artifact_comes_before_the_defaults(settings, home, configured, extra):
    settings["contributor_stats_vq_approval_artifact"] = configured
    expected = [home / name for name in extra] + [home / "data" / name for name in DEFAULTS]
    assert plovercast._candidate_vq_approval_artifacts("~/data") == tuple(expected)


def test_the_first_artifact_with_a_protocol_version_decides_at_each_call(home):
    assert consent_gate("~") is None
    (home / FIRST).write_text('{"approved": true}')
    assert consent_gate("~") is None
    approve(home / THIRD)
    assert consent_gate("~").upload_enabled()
    approve(home / SECOND, False)
    assert not consent_gate("~").upload_enabled()


def test_the_gate_reads_the_opt_out_at_each_question(home):
    approve(home / FIRST)
    gate = consent_gate("~")
    assert gate.upload_enabled()
    (home / "settings.yaml").write_text("contributor_stats_upload_opt_out: true")
    assert not gate.upload_enabled()


@pytest.mark.parametrize(
    "spoil, cause",
    [(Path.mkdir, IsADirectoryError), (Path.touch, plovercast.ReceiptTrustValidationError)],
)
def test_an_unreadable_artifact_ends_the_search(home, spoil, cause):
    spoil(home / FIRST)
    approve(home / SECOND)
    with fails_with("contributor event approval artifact is unreadable") as caught:
        consent_gate("~")
    assert type(caught.value.__cause__) is cause


def test_an_endless_artifact_is_refused_without_reading_it_all(home, settings):
    settings["contributor_stats_vq_approval_artifact"] = "/dev/zero"
    approve(home / FIRST)
    with fails_with("contributor event approval artifact is unreadable") as caught:
        consent_gate("~")
    assert type(caught.value.__cause__) is plovercast.ReceiptTrustValidationError


def test_the_verdict_on_a_readable_approval_is_not_restated(home):
    approve(home / FIRST, "maybe")
    with pytest.raises(ContributorEventConsentError):
        consent_gate("~")


def test_the_gate_keeps_no_memory(home, settings):
    approve(home / FIRST)
    assert_keeps_no_memory(lambda: consent_gate(f"{home}/"))


def test_the_gate_says_what_it_loads():
    assert consent_gate.__doc__ == "Load the exact contributor-event consent boundary."

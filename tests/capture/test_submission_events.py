import hashlib
from collections import defaultdict
from json import JSONDecodeError

import pytest

from tests.capture.facts import AT, INF, WALLET, assert_event, assert_same, capture
from tests.support import assert_keeps_no_memory, raises_exactly, unlimited_recursion
from velkardune.persistence import wrenfold

pytestmark = pytest.mark.usefixtures("prepared")

OUTGOING = dict(evaluation_id="e", submission_id="s", era_number=7)
NO_STATISTICS = dict.fromkeys(["sharpe", "annualized_returns", "turnover", "drawdown", "margin"])


def payment(amount, reference):
    return dict(asset="USDC", amount=amount, payment_reference=reference)


@pytest.mark.parametrize("product, pool", [("strategy", "strategy"), ("other", "signal")])
def test_a_queued_submission(product, pool):
    assert_event(
        capture("submission_queued", product_type=product),
        "submission_queued",
        ("submission", "q"),
        "queued",
        lineage=OUTGOING,
        payload={"queue_id": "q", f"{pool}_pool_name": "None"}
        | dict(product_type=product, priority=3, queued_at_utc=AT),
    )


def test_an_attempt_carries_only_the_digest_of_its_idempotency_key():
    assert_event(
        capture("submission_attempted", idempotency_key="sécret"),
        "submission_attempted",
        ("submission_attempt", "a"),
        "attempted",
        lineage=OUTGOING,
        payload=dict(
            attempt_id="a",
            signal_pool_name="main",
            product_type="signal",
            idempotency_reference_sha256=hashlib.sha256("sécret".encode()).hexdigest(),
            started_at_utc=AT,
        ),
    )


@pytest.mark.parametrize(
    "changes, state, last_entry",
    [
        (dict(scheduled_for_utc="later"), "scheduled", dict(retry_at_utc="later")),
        (dict(scheduled_for_utc=""), "scheduled", dict(retry_at_utc=AT)),
        (dict(scheduled_for_utc="later", exhausted=1), "exhausted", dict(exhausted_at_utc=AT)),
    ],
)
def test_a_retry(changes, state, last_entry):
    assert_event(
        capture("retry_event", **changes),
        f"retry_{state}",
        ("submission_retry", "t"),
        f"{state}:3.0",
        lineage=OUTGOING,
        payload=dict(retry_id="t", retry_count=3, reason_code="503", product_type="signal")
        | last_entry,
    )


def test_a_final_status_is_a_transition_and_a_finalization(monkeypatch):
    asked = []
    monkeypatch.setattr(
        wrenfold, "derive_submission_transition_id", lambda **given: asked.append(given) or "t"
    )
    evidence = dict(useful=0, rejection_code=17, is_stats='{"sharpe": 1}', payment={"amount": 2})
    change, end = capture("submission_status", finalized=1, **evidence)

    step = dict(transition_ordinal=2, prior_status="pending", status="accepted")
    assert_same(
        asked, [dict(wallet_address=WALLET, instance_id="instance-1", submission_id="9", **step)]
    )
    outcome = dict(
        useful=False,
        rejection_code="17",
        is_stats=NO_STATISTICS | dict(sharpe=1.0),
        local_payment=payment(2.0, None),
    )
    submission = dict(evaluation_id="e", submission_id="9")
    origin = dict(era_number=7, simulation_id="5")
    assert_event(
        change,
        "submission_status_changed",
        ("submission", "t"),
        "transition",
        lineage=dict(submission, transition_id="t", **origin),
        payload=dict(transition_id="t", **step, status_observed_at_utc=AT, **outcome),
    )
    assert_event(
        end,
        "submission_finalized",
        ("submission", "9"),
        "final:accepted",
        lineage=submission | origin,
        payload=dict(status="accepted", finalized_at_utc=AT, **outcome),
    )
    assert capture("submission_finalized", **evidence) == end


def test_a_first_status_without_evidence():
    (change,) = capture("submission_status", prior_status=None, simulation_id="", rejection_code="")
    assert "simulation_id" not in change.metadata
    unknown = [name for name, value in change.payload.items() if value is None]
    assert unknown == ["prior_status", "useful", "rejection_code", "is_stats", "local_payment"]


def test_an_open_submission_cannot_be_finalized(prepared):
    message = "nonterminal submission state 'pending' cannot be finalized"
    with raises_exactly(ValueError, message):
        capture("submission_status", status="x_data_gap_held", finalized=True)
    # The change of status was prepared before the refusal, and is dropped with the call.
    assert [event.metadata["event_type"] for event in prepared] == ["submission_status_changed"]
    with raises_exactly(ValueError, message):
        capture("submission_finalized", status="x_data_gap_held", era_number="not yet read")
    assert len(prepared) == 1


@pytest.mark.parametrize(
    "canonical, local",
    dict(
        queued="",
        submitted="",
        cancelled="",
        pending="signal_is_validating \ud800_os_validating _data_gap_held",
        accepted="x_is_passed x_os_passed paid"
        " signal_found signal_useful strategy_found strategy_useful",
        rejected="signal_is_rejected signal_not_useful strategy_is_rejected strategy_not_useful",
        failed="x_os_failed upload_server_side_error signal_useful_transition_failed",
    ).items(),
    ids=lambda text: ascii(text[:9]),
)
def test_the_status_vocabulary(canonical, local):
    assert set(map(wrenfold.canonical_submission_status, [canonical, *local.split()])) == {
        canonical
    }


@pytest.mark.parametrize(
    "status", ["Accepted", " paid", "x_is_rejected", "x_is_passed\0", "", None]
)
def test_a_status_outside_the_vocabulary_is_refused(status):
    message = f"submission status {status!r} has no contributor-event mapping"
    with raises_exactly(ValueError, message):
        capture("submission_status", status=status)


@pytest.mark.parametrize(
    "evidence, known",
    [
        ("{}", {}),
        (dict(returns=0.1, max_drawdown="2", beta=[]), dict(annualized_returns=0.1, drawdown=2.0)),
        (dict(drawdown=None, max_drawdown=0.3, sharpe=INF, margin=1), dict(margin=1.0)),
        (dict(returns=1, annualized_returns=2), dict(annualized_returns=2.0)),
        (defaultdict(float, turnover=3), dict(turnover=3.0)),
    ],
)
def test_the_first_present_name_of_a_statistic_wins(evidence, known):
    assert_same(wrenfold._submission_is_stats(evidence), NO_STATISTICS | known)


@pytest.mark.parametrize(
    "evidence, usdc, expected",
    [
        ("", 0, payment(0.0, None)),
        (dict(amount=9, payment_reference=7, reference="r"), 2.5, payment(2.5, "7")),
        ('{"payment_usdc": 3, "reference": "r"}', None, payment(3.0, "r")),
        (dict(amount="1", payment_reference="", reference="r"), None, payment(1.0, None)),
        (dict(amount=None, payment_usdc=3, reference="r"), None, None),
    ],
)
def test_a_local_payment(evidence, usdc, expected):
    assert_same(wrenfold._local_payment(evidence, usdc), expected)


@pytest.mark.parametrize(
    "evidence, kind, message",
    [
        ("[]", ValueError, "submission evidence must decode to an object"),
        ("x", JSONDecodeError, "Expecting value: line 1 column 1 (char 0)"),
        (
            '{"sharpe": "x", "is_sharpe": 1}',
            ValueError,
            "submission statistic key 'is_sharpe' is retired; use 'sharpe'",
        ),
        ('{"margin": "x"}', ValueError, "could not convert string to float: 'x'"),
    ],
)
def test_bad_evidence_prepares_nothing(prepared, evidence, kind, message):
    with raises_exactly(kind, message):
        capture("submission_status", is_stats=evidence)
    assert_keeps_no_memory(lambda: capture("submission_status", is_stats=evidence), raises=kind)
    assert prepared == []


def test_bottomless_evidence_is_an_error_whatever_the_recursion_limit():
    with unlimited_recursion(), pytest.raises(RecursionError):
        capture("submission_finalized", payment="[" * 1_000_000)

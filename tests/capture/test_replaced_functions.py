"""The operations reach one another through the module's namespace, as Python code does: a host
that replaces one of the module's functions sees every other operation call the replacement."""

from unittest import mock

import pytest

from tests.capture.facts import AT, CONTEXT, FACTS, GRAPH, WALLET, capture
from velkardune.persistence import wrenfold

BUNDLE = FACTS["evaluation_bundle"]
STATS = BUNDLE["stats"]
TERMINAL_STATISTICS = FACTS["simulation_terminal"]["summary_statistics"]
FINALIZED = dict(
    context=CONTEXT,
    evaluation_source_id="e",
    submission_id=9,
    simulation_id=5,
    status="accepted",
    finalized_at_utc=AT,
    era_number="7",
    useful=None,
    rejection_code=None,
    is_stats={"sharpe": 1},
    payment=None,
    payment_usdc=None,
)


def bundle(**changes):
    return lambda: capture("evaluation_bundle", **changes)


# The function replaced, the operation that calls it, and one call that it must receive.
CALLS = [
    ("utc_from_epoch", bundle(occurred_at_utc=None), mock.call()),
    (
        "stable_source_id",
        lambda: capture("source_event"),
        mock.call(WALLET.lower(), "instance-1", "data_ready", 42, "first"),
    ),
    ("stable_source_id", bundle(), mock.call("e", "function", "rank")),
    ("graph_identity", bundle(), mock.call(GRAPH)),
    ("graph_identity", lambda: capture("simulation_lifecycle"), mock.call(GRAPH)),
    (
        "prepare_source_event",
        lambda: capture("instance_heartbeat"),
        mock.call(
            context=CONTEXT,
            event_type="instance_heartbeat",
            source_record_id="h",
            occurred_at_utc=AT,
            payload=mock.ANY,
            semantic_revision="minute",
        ),
    ),
    ("_stats_object", bundle(), mock.call(STATS, is_correlation=0.1, is_pnl_mi="0.2")),
    (
        "_validate_summary_statistic_keys",
        lambda: wrenfold._stats_object(STATS),
        mock.call(
            STATS,
            renames=wrenfold._EVALUATION_SUMMARY_STATISTIC_RENAMES,
            ignores=wrenfold._EVALUATION_SUMMARY_STATISTIC_IGNORES,
        ),
    ),
    (
        "_validate_summary_statistic_keys",
        lambda: capture("simulation_terminal"),
        mock.call(
            TERMINAL_STATISTICS,
            renames={},
            ignores=frozenset(),
            capture_fields=wrenfold._LOCAL_SUMMARY_STATISTIC_CAPTURE_FIELDS,
        ),
    ),
    (
        "_validate_summary_statistic_keys",
        lambda: wrenfold._project_summary_statistics({"sharpe": 1}),
        mock.call(
            {"sharpe": 1},
            renames=wrenfold._LOCAL_SUMMARY_STATISTIC_RENAMES,
            ignores=wrenfold._LOCAL_SUMMARY_STATISTIC_IGNORES,
            capture_fields=wrenfold._LOCAL_SUMMARY_STATISTIC_CAPTURE_FIELDS,
        ),
    ),
    (
        "_simulation_payload_statistics",
        lambda: capture("simulation_terminal"),
        mock.call(TERMINAL_STATISTICS),
    ),
    ("_value", lambda: wrenfold._stats_object(STATS), mock.call(STATS, "liquidity_metrics")),
    ("_value", bundle(), mock.call(STATS, "correlation")),
    ("_number", lambda: wrenfold._stats_object({"sharpe": 2}), mock.call(2)),
    ("_number", lambda: wrenfold._numeric_mapping({"a": 3}, field="f"), mock.call(3)),
    ("_number", lambda: wrenfold._simulation_payload_statistics(TERMINAL_STATISTICS), mock.call(2)),
    ("_number", lambda: wrenfold._submission_is_stats({"margin": 4}), mock.call(4)),
    ("_number", bundle(), mock.call(0.3)),
    (
        "_numeric_mapping",
        bundle(),
        mock.call(STATS["liquidity_metrics"], field="liquidity_metrics"),
    ),
    ("_failure_classification", bundle(), mock.call("Disk full")),
    ("_verdicts", bundle(), mock.call(None, passed=True, rejection_code=17)),
    (
        "_family",
        bundle(),
        mock.call(
            BUNDLE["feature_families"],
            "rank",
            unattributed_family_id=wrenfold._UNATTRIBUTED_FEATURE_FAMILY_ID,
            unattributed_sub_family_id=wrenfold._UNATTRIBUTED_FEATURE_SUB_FAMILY_ID,
        ),
    ),
    (
        "canonical_submission_status",
        lambda: capture("submission_status"),
        mock.call("signal_is_validating"),
    ),
    (
        "canonical_submission_status",
        lambda: capture("submission_finalized"),
        mock.call("paid"),
    ),
    (
        "_terminal_submission_status",
        lambda: capture("submission_finalized"),
        mock.call("accepted"),
    ),
    ("_json_mapping", lambda: wrenfold._submission_is_stats("{}"), mock.call("{}")),
    ("_json_mapping", lambda: wrenfold._local_payment("{}", 1), mock.call("{}")),
    (
        "_submission_is_stats",
        lambda: capture("submission_status", is_stats={"sharpe": 1}),
        mock.call({"sharpe": 1}),
    ),
    ("_local_payment", lambda: capture("submission_finalized"), mock.call(None, None)),
    (
        "prepare_submission_finalized",
        lambda: capture(
            "submission_status",
            status="accepted",
            is_stats={"sharpe": 1},
            finalized=True,
        ),
        mock.call(**FINALIZED),
    ),
]


@pytest.mark.parametrize("name, caller, expected", CALLS)
def test_an_operation_calls_what_the_namespace_holds(prepared, name, caller, expected):
    original = vars(wrenfold)[name]
    with mock.patch.object(wrenfold, name, mock.Mock(wraps=original)) as replacement:
        caller()
    assert expected in replacement.call_args_list

    calls = replacement.call_count
    assert vars(wrenfold)[name] is original
    caller()
    assert replacement.call_count == calls


def test_a_frozen_clock_and_frozen_ids_reach_the_events(prepared, monkeypatch):
    monkeypatch.setattr(wrenfold, "utc_from_epoch", lambda value=None: "2024-01-01T00:00:00Z")
    monkeypatch.setattr(wrenfold, "stable_source_id", lambda *parts: "replaced-id")
    events = capture("evaluation_bundle", occurred_at_utc=None)
    assert {event.metadata["occurred_at_utc"] for event in events} == {"2024-01-01T00:00:00Z"}
    assert {event.metadata["event_id"] for event in events} == {"replaced-id"}
    assert events[1].metadata["source_record_id"] == "replaced-id"


def test_what_a_replacement_returns_is_used_and_what_it_raises_passes(prepared, monkeypatch):
    monkeypatch.setattr(wrenfold, "_number", lambda value: "n")
    assert set(wrenfold._stats_object({"sharpe": 1}).values()) == {"n"}

    monkeypatch.setattr(wrenfold, "_family", lambda *args, **keywords: ("f", None, "i"))
    with pytest.raises(ValueError, match="not enough values to unpack"):
        capture("evaluation_bundle")

    failure = LookupError("replaced")
    monkeypatch.setattr(wrenfold, "_json_mapping", mock.Mock(side_effect=failure))
    with pytest.raises(LookupError) as raised:
        capture("submission_status", is_stats="{}")
    assert raised.value is failure


def test_a_deleted_function_is_a_name_error(prepared, monkeypatch):
    monkeypatch.delattr(wrenfold, "_number")
    with pytest.raises(NameError, match="^name '_number' is not defined$"):
        wrenfold._stats_object({})

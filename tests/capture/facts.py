"""One valid call of every adapter, and the means to vary it and to judge its events."""

import uuid
from collections import namedtuple

from velkardune.persistence import wrenfold

NAMESPACE = uuid.UUID("708c0223-4a7d-4ffc-bb32-ad35b860b9f3")
WALLET = "0x" + "Ab" * 20
CONTEXT = wrenfold.ContributorSourceContext(WALLET, "instance-1", "1.2.3")
AT = "2024-05-01T12:00:00Z"
GRAPH = {"nodes": [{"op": "rank", "window": 5}], "name": "é"}
INF, NAN = float("inf"), float("nan")

SIMULATION = dict(simulation_id=42, graph=GRAPH, resolved_config=[("delay", 1)])
OUTGOING = dict(
    evaluation_source_id="e", submission_lineage_id="s", product_type="signal", era_number="7"
)
SUBMITTED = dict(evaluation_source_id="e", submission_id=9, simulation_id=5, era_number="7")

FACTS = dict(
    source_event=dict(
        event_type="data_ready",
        source_record_id=42,
        occurred_at_utc=AT,
        payload={"a": 1},
        semantic_revision="first",
    ),
    instance_registered=dict(
        created_at_utc=AT,
        display_name="Desk",
        os_family="Linux",
        os_version=6.1,
        worker_version="3",
        cpu_architecture="arm64",
        logical_core_count="8",
    ),
    worker_lifecycle=dict(
        lifecycle_source_id="w",
        lifecycle_state="stopped",
        changed_at_utc=AT,
        restart_count=2.9,
        reason_code=137,
    ),
    data_readiness=dict(
        readiness_source_id="d",
        data_kind="prices",
        changed_at_utc=AT,
        ready=1,
        data_version="2024-06-30",
        reason_code=None,
        transition_ordinal=3.0,
    ),
    instance_heartbeat=dict(
        heartbeat_source_id="h",
        heartbeat_bucket_utc=AT,
        worker_state="running",
        restart_count=-2,
        uptime_seconds=12,
    ),
    uploader_health=dict(
        health_source_id="u",
        observed_at_utc=AT,
        values=dict(
            paused=0,
            outbox_row_count="3",
            outbox_byte_count=2**70,
            oldest_pending_age_seconds=INF,
            last_attempted_sequence=11,
            last_acknowledged_sequence=10,
            last_success_at_utc=AT,
            retry_state=None,
            quarantine_count=True,
            unknown=1,
        ),
    ),
    simulation_lifecycle=dict(
        SIMULATION,
        lifecycle_state="running",
        changed_at_utc=AT,
        pool_name="main",
        spindlecote=" top500 ",
        frequency="1d",
        era_number=None,
        market_id=None,
    ),
    simulation_terminal=dict(
        SIMULATION,
        completed_at_utc=AT,
        terminal_status="completed",
        elapsed_seconds=10**9,
        summary_statistics=dict(
            sharpe=1.5,
            _expression_elapsed_seconds=2,
            _custom_stats={"per_column_stats": {"close": {"mean": 1}}},
        ),
        era_number="12",
        market_id=0,
        evaluation_id="",
        failure_classification="out of memory",
    ),
    evaluation_bundle=dict(
        evaluation_source_id="e",
        product_type="signal",
        graph=GRAPH,
        metaparameters={"decay": 3},
        per_column_statistics={"close": 1},
        stats=dict(sharpe=2, correlation=0.4, liquidity_metrics={"liquidity_score": 1, 5: "2"}),
        source="search",
        tree_depth="4",
        rotation_families=["y", "x", "y"],
        is_correlation=0.1,
        is_pnl_mi="0.2",
        agent_is_pnl_mi=0.3,
        era_number="7",
        pool_name="main",
        spindlecote="top500",
        passed=1,
        submitted=0,
        elapsed_seconds=7,
        rejection_code=17,
        failure_reason="Disk full",
        referenced_signal_ids=["s2", 1, "s2"],
        signal_pool_name="parts",
        functions=["rank"],
        features=["rank"],
        function_families={"rank": ["Trend", "Momentum"]},
        feature_families={"rank": ["Price", "Close"]},
        occurred_at_utc=AT,
    ),
    search_run_completed=dict(
        search_run_id="r",
        occurred_at_utc=AT,
        values=dict(
            determinism_metadata="abc",
            seed=0,
            batch_size=64.9,
            process_count="2",
            candidate_count=3,
            generated_graph_count=4,
            unique_graph_count=5,
            duplicate_graph_count=6,
            unique_ratio=1,
            improvement_round_count=7,
            terminal_reason=None,
            failure_count=8,
            elapsed_simulation_seconds="9.5",
            unknown=1,
        ),
    ),
    submission_queued=dict(
        OUTGOING, queue_source_id="q", pool_name=None, priority="3", queued_at_utc=AT
    ),
    submission_attempted=dict(
        OUTGOING, attempt_source_id="a", pool_name="main", idempotency_key="abc", started_at_utc=AT
    ),
    submission_status=dict(
        SUBMITTED,
        status="signal_is_passed",
        transition_ordinal="2",
        prior_status="signal_is_validating",
        observed_at_utc=AT,
    ),
    submission_finalized=dict(SUBMITTED, status="paid", finalized_at_utc=AT),
    retry_event=dict(
        OUTGOING,
        retry_source_id="t",
        retry_count=3.0,
        reason_code=503,
        happened_at_utc=AT,
        exhausted=False,
    ),
)

Event = namedtuple("Event", "metadata payload")


def capture(fact, /, **changes):
    return vars(wrenfold)[f"prepare_{fact}"](**{"context": CONTEXT, **FACTS[fact], **changes})


def stable_id(*parts):
    return str(uuid.uuid5(NAMESPACE, "\x1f".join(map(str, parts))))


def assert_same(found, expected):
    """Stricter than `==`: the order of keys counts, and 1, 1.0 and True all differ."""
    assert repr(found) == repr(expected)


def assert_event(event, event_type, record, revision, *, payload, lineage={}):
    """`record` is the pair of the source record's type and id."""
    metadata = dict(
        event_id=stable_id(WALLET.lower(), "instance-1", event_type, record[1], revision),
        event_type=event_type,
        event_schema_version=f"contributor_event.{event_type}.v2",
        wallet_address=WALLET.lower(),
        instance_id="instance-1",
        occurred_at_utc=AT,
        observed_at_utc=AT,
        source_record_type=record[0],
        source_record_id=record[1],
        taxonomy_version="velkardune-contributor-taxonomy.v1",
        status_vocabulary_version="velkardune-contributor-status.v1",
        library_version="1.2.3",
        producer_version="velkardune-library-contributor-capture.v2",
    )
    assert (event.metadata, event.payload) == (metadata | lineage, payload)
    assert_same(event, Event(metadata | lineage, payload))

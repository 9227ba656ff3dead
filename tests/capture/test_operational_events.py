"""Events about an instance, its simulations and its search runs."""

import hashlib
from types import MappingProxyType

import pytest

from tests.capture.facts import AT, FACTS, GRAPH, INF, NAN, assert_event, assert_same, capture
from tests.support import raises_exactly
from velkardune.persistence import wrenfold

pytestmark = pytest.mark.usefixtures("prepared")

YEAR = 31536000.0


def test_a_registration():
    assert_event(
        capture("instance_registered", memory_capacity_class=16, runtime_container_class="none"),
        "instance_registered",
        ("instance", "instance-1"),
        "registration",
        payload=dict(
            created_at_utc=AT,
            display_name="Desk",
            os_family="Linux",
            os_version="6.1",
            worker_version="3",
            cpu_architecture="arm64",
            logical_core_count=8,
            memory_capacity_class=16,
            runtime_container_class="none",
        ),
    )


def test_a_heartbeat():
    assert_event(
        capture("instance_heartbeat"),
        "instance_heartbeat",
        ("instance", "h"),
        "minute",
        payload=dict(
            heartbeat_at_utc=AT, worker_state="running", restart_count=-2, uptime_seconds=12.0
        ),
    )


def test_a_worker_change_whose_state_formats_otherwise_than_it_prints():
    state = type("State", (), {"__str__": lambda _: "stopped", "__format__": lambda *_: "halt"})()
    assert_event(
        capture("worker_lifecycle", lifecycle_state=state),
        "worker_lifecycle_changed",
        ("worker", "w"),
        "lifecycle:halt",
        payload=dict(
            lifecycle_state="stopped", changed_at_utc=AT, restart_count=2, reason_code="137"
        ),
    )


@pytest.mark.parametrize(
    "changes, revision, last_entry",
    [
        ({}, "ready:2024-06-30:::3.0", dict(data_version="2024-06-30")),
        (dict(data_version=0, reason_code="é"), "ready::é::3.0", dict(data_version="unknown")),
        (dict(ready=0), "unavailable:2024-06-30:::3.0", dict(reason_code="unavailable")),
        (
            dict(ready=None, data_version=None, reason_code=404, affected_product_type="signal"),
            "unavailable::404:signal:3.0",
            dict(reason_code="404"),
        ),
    ],
)
def test_a_change_of_data_readiness(changes, revision, last_entry):
    assert_event(
        capture("data_readiness", **changes),
        "data_" + revision.partition(":")[0],
        ("data_readiness", "d"),
        revision,
        payload=dict(
            data_kind="prices",
            changed_at_utc=AT,
            affected_product_type=changes.get("affected_product_type"),
            transition_ordinal=3,
            **last_entry,
        ),
    )


def test_the_health_of_the_uploader():
    assert_event(
        capture("uploader_health", values=MappingProxyType(FACTS["uploader_health"]["values"])),
        "uploader_health",
        ("uploader", "u"),
        "snapshot",
        payload=dict(
            outbox_row_count=3,
            outbox_byte_count=2**70,
            oldest_pending_age_seconds=YEAR,
            last_attempted_sequence=11,
            last_acknowledged_sequence=10,
            retry_state="None",
            quarantine_count=1,
            paused=False,
            last_success_at_utc=AT,
            last_error_class=None,
        ),
    )


def test_a_simulation_change():
    event = capture("simulation_lifecycle")
    assert_event(
        event,
        "simulation_lifecycle_changed",
        ("simulation", "42"),
        "lifecycle:running",
        lineage=dict(simulation_id="42"),
        payload=dict(
            lifecycle_state="running",
            changed_at_utc=AT,
            graph_id=wrenfold.graph_identity(GRAPH),
            graph=GRAPH,
            resolved_config={"delay": 1},
            signal_pool_name="main",
            spindlecote=" top500 ",
            frequency="1d",
            failure_classification=None,
        ),
    )
    assert event.payload["graph"] is not GRAPH and event.payload["graph"]["nodes"] is GRAPH["nodes"]


@pytest.mark.parametrize("status, completed", [("completed", True), ("failed", False)])
def test_the_end_of_a_simulation(status, completed):
    assert_event(
        capture("simulation_terminal", terminal_status=status),
        "simulation_completed",
        ("simulation", "42"),
        f"terminal:{status}",
        lineage=dict(simulation_id="42", evaluation_id="", market_id="0", era_number=12),
        payload=dict(
            completed=completed,
            elapsed_seconds=1e9,
            terminal_status=status,
            graph=GRAPH,
            resolved_config={"delay": 1},
            failure_classification="out of memory",
            expression_elapsed_seconds=2.0,
            per_column_statistics={"close": {"mean": 1}},
        ),
    )


def test_a_search_run():
    assert_event(
        capture("search_run_completed"),
        "search_run_completed",
        ("search_run", "r"),
        "terminal",
        lineage=dict(search_run_id="r"),
        payload=dict(
            batch_size=64,
            process_count=2,
            candidate_count=3,
            generated_graph_count=4,
            unique_graph_count=5,
            duplicate_graph_count=6,
            unique_ratio=1.0,
            seed=0,
            improvement_rounds=7,
            terminal_reason="None",
            failure_count=8,
            elapsed_simulation_seconds=9.5,
            determinism_version="search-run-determinism.v1",
            determinism_digest=hashlib.sha256(b"abc").hexdigest(),
        ),
    )


@pytest.mark.parametrize(
    "fact, name, pairs",
    [
        ("instance_registered", "os_family", [("", "unknown")]),
        ("instance_registered", "os_version", [(None, "unknown")]),
        ("instance_registered", "worker_version", [(0, "unknown")]),
        ("instance_registered", "cpu_architecture", [("", None), (0, "0")]),
        ("instance_registered", "logical_core_count", [(None, None), (0, 1), (-(2**70), 1)]),
        ("worker_lifecycle", "restart_count", [(-2, 0), (2**70, 2**70)]),
        ("worker_lifecycle", "reason_code", [("", None)]),
        ("instance_heartbeat", "uptime_seconds", [(None, None), (NAN, 0.0), (YEAR + 1, YEAR)]),
        ("simulation_lifecycle", "spindlecote", [("", None)]),
        ("simulation_lifecycle", "frequency", [("", None)]),
        ("simulation_terminal", "elapsed_seconds", [(-1.5, 0.0), (-0.0, 0.0), (INF, INF)]),
    ],
)
def test_absent_and_out_of_range_values(fact, name, pairs):
    for given, carried in pairs:
        assert_same(capture(fact, **{name: given}).payload[name], carried)


@pytest.mark.parametrize("name", [None, ""])
def test_an_empty_pool_name_is_not_a_missing_one(name):
    assert capture("simulation_lifecycle", pool_name=name).payload["signal_pool_name"] == name


@pytest.mark.parametrize(
    "fact, values, kind, message",
    [
        ("uploader_health", dict(outbox_row_count=1), KeyError, "'outbox_byte_count'"),
        ("search_run_completed", {}, KeyError, "'determinism_metadata'"),
        (
            "search_run_completed",
            dict(determinism_metadata=""),
            ValueError,
            "contributor search-run capture requires a deterministic seed",
        ),
        ("search_run_completed", dict(determinism_metadata="", seed="x"), KeyError, "'batch_size'"),
    ],
)
def test_the_first_missing_figure_is_reported(prepared, fact, values, kind, message):
    with raises_exactly(kind, message):
        capture(fact, values=values)
    assert prepared == []

"""Recording mismatches in a telemetry runtime."""

import time
from unittest.mock import ANY, Mock

import pytest

from tests.support import assert_keeps_no_memory, raising
from velkardune.simulation import gannetry
from velkardune.simulation.gannetry import SimulationContractSdkTelemetry as Telemetry
from velkardune.telemetry.sdk import Severity

DATA = {"market_id": "crypto", "era_number": 12}
PROJECTION = {"version": 3, "shape_key": {"bars": 500, "assets": 40}}


@pytest.fixture(autouse=True)
def no_default_instance(monkeypatch):
    monkeypatch.setattr(gannetry, "_DEFAULT_TELEMETRY", None)


def record(recorder, **changes):
    arguments = dict(data=DATA, projection=PROJECTION, mismatches=["differs"])
    return recorder.record_projection_mismatch(**arguments | changes)


def test_a_mismatch_can_be_read_back():
    telemetry, started = Telemetry(), time.time_ns()
    assert record(telemetry, mismatches=(text for text in ["Shape_Key differs", 7])) is True

    (anomaly,) = telemetry.snapshot_anomalies()
    digest = gannetry.projection_hash(PROJECTION)
    assert (anomaly.component, anomaly.reason) == ("velkardune_sdk", "Shape_Key differs; 7")
    assert started <= anomaly.epoch_ns <= time.time_ns()
    assert anomaly.message == (
        "simulation contract projection mismatch "
        f"reason=shape_mismatch market=crypto era=12 hash={digest}"
    )
    assert list(anomaly.tags.items()) == [
        ("slot_id", "simulation_data_contract_projection"),
        ("parent_home", "src.data_platform.era_data_vault.simulation_data_contract"),
        ("market_id", "crypto"),
        ("era_number", "12"),
        ("reason_code", "shape_mismatch"),
        ("projection_version", "3"),
        ("projection_hash", digest),
        ("consumer", "velkardune_sdk"),
        ("decision", "mismatch"),
        ("surface", "sdk_runtime"),
        ("bars", "500"),
        ("assets", "40"),
    ]


def test_the_calls_on_the_runtime():
    runtime = Mock()
    telemetry = Telemetry(runtime, clock_ns=lambda: 41.9)
    assert record(telemetry, mismatches=[""]) is runtime.warn.return_value

    registration, warning = runtime.mock_calls
    assert list(registration.kwargs.items()) == [
        ("name", "simulation_contract.projection_mismatch"),
        ("description", ANY),
        ("message_template", ANY),
        ("value_unit", "mismatches"),
        ("severity_default", Severity.WARN),
        ("file", gannetry.__file__),
        ("line", 47),
        ("tag_keys", gannetry._TAG_KEYS),
    ]
    assert warning.args == (runtime.register_call_site.return_value, 1.0)
    assert list(warning.kwargs.items()) == [
        ("epoch_ns", 41),
        ("reason", "projection_mismatch"),
        ("tags", ANY),
        ("severity", Severity.WARN),
    ]


def test_the_buffer_keeps_the_latest_and_counts_the_rest():
    telemetry = Telemetry(clock_ns=raising(SystemExit()))
    for epoch_ns in range(130):
        record(telemetry, epoch_ns=epoch_ns)
    assert [anomaly.epoch_ns for anomaly in telemetry.drain_anomalies()] == list(range(2, 130))
    assert (telemetry.snapshot_anomalies(), telemetry.dropped_count) == ((), 2)


def test_a_failure_to_record_is_false_unless_it_is_an_interrupt():
    assert record(Telemetry(), epoch_ns=float("nan")) is False
    assert record(Telemetry(clock_ns=raising(OSError()))) is False
    assert record(Telemetry(Mock(warn=raising(OSError())))) is False
    with pytest.raises(KeyboardInterrupt):
        record(Telemetry(Mock(warn=raising(KeyboardInterrupt()))))


def test_bad_arguments_are_raised():
    with pytest.raises(TypeError, match="not iterable"):
        record(Telemetry(), mismatches=None, data=None)
    with pytest.raises(AttributeError, match="get"):
        record(Telemetry(), data=None)
    cycle = {}
    cycle["self"] = cycle
    with pytest.raises(RecursionError):
        record(Telemetry(), projection=cycle)


def test_the_default_instance_is_made_once_and_can_be_replaced():
    record(gannetry, epoch_ns=1)
    record(gannetry, epoch_ns=2)
    first = gannetry.default_simulation_gannetry()
    assert [anomaly.epoch_ns for anomaly in first.snapshot_anomalies()] == [1, 2]

    assert gannetry.configure_simulation_gannetry(first.runtime).runtime is first.runtime
    fresh = gannetry.configure_simulation_gannetry()
    assert fresh is gannetry.default_simulation_gannetry() and fresh.snapshot_anomalies() == ()


def test_a_failed_construction_leaves_the_default_as_it_was(monkeypatch):
    with monkeypatch.context() as patch, pytest.raises(OSError):
        patch.setattr(gannetry, "TelemetryRuntime", raising(OSError()))
        record(gannetry)
    earlier = gannetry.default_simulation_gannetry()
    with pytest.raises(OSError):
        gannetry.configure_simulation_gannetry(Mock(register_call_site=raising(OSError())))
    assert gannetry.default_simulation_gannetry() is earlier


def test_recording_keeps_no_memory():
    assert_keeps_no_memory(lambda: record(Telemetry(), projection={1: [{2}], "version": [0] * 99}))
    assert_keeps_no_memory(lambda: record(gannetry, epoch_ns=[]))
    assert_keeps_no_memory(lambda: record(gannetry, data=[]), raises=AttributeError)

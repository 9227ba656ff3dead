import inspect
from types import MappingProxyType, SimpleNamespace
from unittest import mock

import numpy as np
import pytest

from tests.support import assert_keeps_no_memory, raises_exactly, raising
from velkardune.simulator_engine.pnl_engines import marlpike

MODEL = SimpleNamespace(get_loading_matrix_at=lambda t: [1, 1, 1])
INPUT_TAGS = {
    "returns_present_shape": 1,
    "returns_length_shape": 3,
    "factor_model_present_shape": 1,
    "tick_present_shape": 1,
    "tick_int_shape": 1,
    "universe_mask_present_shape": 1,
    "universe_mask_length_shape": 3,
}


INPUTS, MASK = ([1, 3, 9], MODEL, 7), [1, 1, 0]


def extract(observer, factor_model=MODEL):
    return marlpike._extract_marlpike(
        [1, 3, 9], factor_model, 7, universe_mask=[1, 1, 0], telemetry_observer=observer
    )


def failing_model(error):
    return SimpleNamespace(get_loading_matrix_at=raising(error))


class Observer:
    """Keeps the tags of each phase, and fails once in each phase that it has an error for."""

    def __init__(self, **errors):
        self.errors, self.phases, self.tags = errors, [], []

    def record(self, /, *, surface, behaviour, value, tags):
        assert surface == "src/simulator_engine/pnl_engines/marlpike.py"
        assert repr(value) == {"entry": "1.0", "decision": "2.0", "exit": "3.0"}[behaviour]
        self.phases.append(behaviour)
        self.tags.append(tags)
        if behaviour in self.errors:
            raise self.errors.pop(behaviour)

    def flush(self):
        self.phases.append("flush")


@pytest.fixture
def hooks(monkeypatch):
    monkeypatch.setattr(marlpike, "_record_surface_observation", Observer.record)
    monkeypatch.setattr(marlpike, "_flush_surface_observer_sync", Observer.flush)


def test_each_function_has_its_own_signature():
    model = "factor_model: 'FittedFactorModelProtocol'"
    signatures = {
        "_extract_marlpike": f"(returns_row, {model}, t, *, universe_mask=None, "
        "telemetry_observer=None)",
        "_extract_marlpike_impl": f"(returns_row, {model}, t, *, universe_mask=None, "
        "telemetry_context=None)",
        "_extract_marlpike_shape_tags": "(returns_row, factor_model, t, universe_mask, *, "
        f"telemetry_context=None, result={marlpike._MISSING!r}, status=None, error=None)",
        "_input_shape_tags": "(returns_row, factor_model, t, universe_mask)",
        "_record_marlpike_observation": "(observer, *, behaviour, value, tags=None)",
        "record_surface_observation": "(observer, *, surface, behaviour, value, tags=None)",
        "flush_surface_observer_sync": "(observer)",
        "_velkardune_sdk_internal_telemetry_unavailable": "(observer)",
        "_safe_len_shape": "(value)",
    }
    for name, parameters in signatures.items():
        assert str(inspect.signature(getattr(marlpike, name))) == parameters, name
    assert marlpike._record_surface_observation is marlpike.record_surface_observation
    assert marlpike._flush_surface_observer_sync is marlpike.flush_surface_observer_sync


def test_as_loaded_every_observer_is_refused():
    message = "internal telemetry observers are unavailable in Velkardune SDK companion modules"
    with raises_exactly(RuntimeError, message):
        extract(0, failing_model(SystemExit()))
    with raises_exactly(RuntimeError, message):
        marlpike._flush_surface_observer_sync(False)
    assert marlpike._record_marlpike_observation(None, behaviour="entry", value=1.0) is None


def test_without_an_observer_no_hook_is_called(hooks):
    assert list(extract(None)) == [-1, 1, 9]


def test_a_fit_is_observed_three_times(hooks):
    assert list(extract(observer := Observer())) == [-1, 1, 9]
    assert observer.phases == ["entry", "decision", "exit", "flush"]
    entry, decision, last = observer.tags
    assert list(entry.items()) == list(INPUT_TAGS.items())
    assert last is decision and len(decision) == 19
    assert list(decision.items())[-5:] == [
        ("active_count_shape", 2),
        ("factor_count_shape", 1),
        ("status", "single_factor_computed"),
        ("result_present_shape", 1),
        ("result_length_shape", 3),
    ]


def test_a_failed_fit_is_observed_and_raised_again(hooks):
    with pytest.raises(KeyError) as caught:
        extract(observer := Observer(), failing_model(error := KeyError()))
    assert caught.value is error
    assert observer.phases == ["entry", "decision", "exit", "flush"]
    outcome = {"returns_rank_shape": 1, "status": "error", "error_type_length_shape": 8}
    assert observer.tags[1:] == [INPUT_TAGS | outcome] * 2


def test_an_interrupt_skips_the_decision(hooks):
    with pytest.raises(KeyboardInterrupt):
        extract(observer := Observer(), failing_model(KeyboardInterrupt()))
    assert observer.phases == ["entry", "exit", "flush"]
    assert observer.tags[1] == INPUT_TAGS and observer.tags[1] is not observer.tags[0]


@pytest.mark.parametrize(
    "phase, phases, last_status",
    [
        ("entry", ["entry"], None),
        ("decision", ["entry", "decision", "decision", "exit", "flush"], "error"),
        ("exit", ["entry", "decision", "exit"], "single_factor_computed"),
    ],
)
def test_a_failing_observation_is_the_outcome(hooks, phase, phases, last_status):
    with raises_exactly(OSError, phase):
        extract(observer := Observer(**{phase: OSError(phase)}))
    assert (observer.phases, observer.tags[-1].get("status")) == (phases, last_status)


OBSERVED = Observer()


@pytest.mark.parametrize(
    "name, caller, expected",
    [
        ("_extract_marlpike_impl", lambda: extract(None), mock.call(*INPUTS, universe_mask=MASK)),
        (
            "_extract_marlpike_impl",
            lambda: extract(OBSERVED),
            mock.call(*INPUTS, universe_mask=MASK, telemetry_context=mock.ANY),
        ),
        ("_extract_marlpike_shape_tags", lambda: extract(OBSERVED), mock.call(*INPUTS, MASK)),
        (
            "_extract_marlpike_shape_tags",
            lambda: extract(OBSERVED),
            mock.call(*INPUTS, MASK, telemetry_context=mock.ANY, result=mock.ANY, status=mock.ANY),
        ),
        (
            "_record_marlpike_observation",
            lambda: extract(OBSERVED),
            mock.call(OBSERVED, behaviour="entry", value=1.0, tags=INPUT_TAGS),
        ),
        (
            "_velkardune_sdk_internal_telemetry_unavailable",
            lambda: marlpike.record_surface_observation(None, surface=0, behaviour=0, value=0),
            mock.call(None),
        ),
    ],
)
def test_the_steps_call_what_the_namespace_holds(hooks, name, caller, expected):
    original = vars(marlpike)[name]
    with mock.patch.object(marlpike, name, mock.Mock(wraps=original)) as replaced:
        caller()
    assert expected in replaced.call_args_list
    assert vars(marlpike)[name] is original
    calls = replaced.call_count
    caller()
    assert replaced.call_count == calls


@pytest.mark.parametrize(
    "inputs, values",
    [
        ((None, None, None, None), [0, 0, 0, 0, 0, 0, 0]),
        ((np.ones((4, 2)), 0, np.int64(7), 1.5), [1, 4, 1, 1, 1, 1, -1]),
        ((np.array(1.0), 0, True, []), [1, -1, 1, 1, 0, 1, 0]),
        ((range(10**30), 0, 7.0, None), [1, -1, 1, 1, 0, 0, 0]),
    ],
)
def test_odd_inputs_have_integer_tags(inputs, values):
    assert repr(marlpike._input_shape_tags(*inputs)) == repr(dict(zip(INPUT_TAGS, values)))


def test_an_interrupt_passes_through_the_length_probe():
    with pytest.raises(KeyboardInterrupt):
        marlpike._safe_len_shape(type("Slow", (), {"__len__": raising(KeyboardInterrupt())})())


def test_any_context_is_merged_and_none_counts_as_a_result():
    context = MappingProxyType({"extra": 5, "tick_int_shape": 9})
    tags = marlpike._extract_marlpike_shape_tags(
        "abc", MODEL, 7, "abc", telemetry_context=context, result=None
    )
    expected = INPUT_TAGS | dict(context, result_present_shape=0, result_length_shape=0)
    assert list(tags.items()) == list(expected.items())


def test_observing_keeps_no_memory(hooks):
    assert_keeps_no_memory(lambda: extract(Observer()))
    assert_keeps_no_memory(lambda: extract(Observer(), None), raises=AttributeError)

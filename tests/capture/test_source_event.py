"""The funnel, and what holds for every adapter that ends in it."""

import contextlib
import copy
import inspect
import json
import typing
import uuid
from types import SimpleNamespace

import pytest

from tests.capture.facts import AT, CONTEXT, FACTS, WALLET, assert_event, capture
from tests.support import assert_keeps_no_memory, raises_exactly, raising, run_python
from velkardune.persistence import wrenfold
from velkardune.persistence.wrenfold import _project_summary_statistics as local


class Refusal(Exception):
    pass


def refuse(*arguments, **keywords):
    raise Refusal


class Untouchable:
    __str__ = __bool__ = __int__ = __float__ = __iter__ = __getitem__ = __getattr__ = refuse
    __eq__ = __hash__ = refuse


def events_of(result):
    return result if type(result) is tuple else (result,)


@pytest.mark.parametrize("lineage", [None, {}, {"b": 1, "instance_id": "other", "a": 2}, [(1, 2)]])
def test_lineage_follows_the_metadata_or_replaces_it_in_place(prepared, lineage):
    event = capture("source_event", lineage=lineage)
    record = "data_readiness", "42"
    assert_event(
        event, "data_ready", record, "first", payload={"a": 1}, lineage=dict(lineage or {})
    )
    assert event is prepared[0] and event.payload is FACTS["source_event"]["payload"]


def test_a_missing_library_version_is_unknown(prepared):
    context = wrenfold.ContributorSourceContext(WALLET, "instance-1", "")
    assert capture("source_event", context=context).metadata["library_version"] == "unknown"


def test_an_event_without_a_type_or_an_identity_is_not_prepared(prepared):
    with raises_exactly(ValueError, "event type 'other' has no local-source adapter") as caught:
        capture("source_event", event_type="other")
    assert isinstance(caught.value.__cause__, KeyError)
    with pytest.raises(TypeError, match="unhashable"):
        capture("source_event", event_type=[])
    with pytest.raises(AttributeError, match="lower"):
        capture("source_event", context=SimpleNamespace(wallet_address=5))
    assert prepared == []


def test_every_event_type_has_an_adapter_whose_events_the_host_accepts():
    results = [capture(fact) for fact in FACTS] + [
        capture("data_readiness", ready=False),
        capture("evaluation_bundle", product_type="strategy"),
        capture("retry_event", exhausted=True),
    ]
    events = [event for result in results for event in events_of(result)]
    types = {json.loads(event.final_envelope_bytes)["metadata"]["event_type"] for event in events}
    assert len(types) == 19 and types == wrenfold.CONTRIBUTOR_SOURCE_EVENT_TYPES
    assert type(wrenfold.CONTRIBUTOR_SOURCE_EVENT_TYPES) is frozenset


def test_the_tables_keep_their_order_and_cannot_change():
    record_types = wrenfold._SOURCE_RECORD_TYPE_BY_EVENT
    assert type(record_types) is dict and len(record_types) == 19
    assert list(record_types)[::6] == [
        "instance_registered",
        "strategy_evaluation_completed",
        "submission_finalized",
        "data_ready",
    ]
    assert len(set(record_types.values())) == 12
    assert wrenfold.CONTRIBUTOR_SOURCE_EVENT_TYPES == record_types.keys()
    assert str(wrenfold._EVENT_ID_NAMESPACE) == "708c0223-4a7d-4ffc-bb32-ad35b860b9f3"

    renames = {"returns": "annualized_returns", "correlation": "agent_is_correlation"}
    assert list(wrenfold._EVALUATION_SUMMARY_STATISTIC_RENAMES.items()) == list(renames.items())
    assert list(wrenfold._LOCAL_SUMMARY_STATISTIC_RENAMES)[0] == "is_sharpe"
    assert list(wrenfold._RETIRED_SUMMARY_STATISTIC_REPLACEMENTS)[-1] == "agent_correlation"
    for name in "LOCAL_SUMMARY_STATISTIC_IGNORES", "EVALUATION_SUMMARY_STATISTIC_IGNORES":
        assert type(getattr(wrenfold, f"_{name}")) is frozenset
    assert wrenfold._LOCAL_SUMMARY_STATISTIC_CAPTURE_FIELDS == frozenset(
        {"_expression_elapsed_seconds", "_custom_stats"}
    )


def test_a_host_may_replace_the_constants(prepared, monkeypatch):
    monkeypatch.setattr(wrenfold, "_EVENT_ID_NAMESPACE", uuid.NAMESPACE_DNS)
    monkeypatch.setattr(wrenfold, "_EVENT_SCHEMA_VERSION", 3)
    monkeypatch.setattr(wrenfold, "_SOURCE_RECORD_TYPE_BY_EVENT", {"new": "record"})
    metadata = capture("source_event", event_type="new").metadata
    assert metadata["event_schema_version"] == "contributor_event.new.v3"
    assert metadata["source_record_type"] == "record"
    assert wrenfold.stable_source_id("a") == str(uuid.uuid5(uuid.NAMESPACE_DNS, "a"))

    monkeypatch.setattr(wrenfold, "_EVENT_ID_NAMESPACE", SimpleNamespace(bytes=5))
    with pytest.raises(TypeError):
        wrenfold.stable_source_id("a")


def metadata_entry(key):
    return lambda: capture("source_event").metadata[key]


def usage_entry(key):
    return lambda: capture("evaluation_bundle")[1].payload[key]


def outcome(function, *arguments):
    try:
        return function(*arguments)
    except ValueError as error:
        return str(error)


def accepted_by_evaluation():
    return wrenfold._stats_object({"x": 1})["sharpe"]


RETIRED = "summary statistic key 'x' is retired; use 'y'"


@pytest.mark.parametrize(
    "name, value, read, expected",
    [
        ("_TAXONOMY_VERSION", "t", metadata_entry("taxonomy_version"), "t"),
        ("_STATUS_VOCABULARY_VERSION", "s", metadata_entry("status_vocabulary_version"), "s"),
        ("_PRODUCER_VERSION", "p", metadata_entry("producer_version"), "p"),
        ("_UNATTRIBUTED_FUNCTION_FAMILY_ID", "f", usage_entry("function_family_id"), "f"),
        ("_UNATTRIBUTED_FUNCTION_SUB_FAMILY_ID", "g", usage_entry("function_sub_family_id"), "g"),
        ("_LOCAL_SUMMARY_STATISTIC_RENAMES", {"x": "y"}, lambda: local({"x": 1}), {"y": 1}),
        ("_RETIRED_SUMMARY_STATISTIC_REPLACEMENTS", {"x": "y"}, lambda: local({"x": 1}), RETIRED),
        ("_LOCAL_SUMMARY_STATISTIC_IGNORES", {"x"}, lambda: local({"x": 1}), {}),
        ("_LOCAL_SUMMARY_STATISTIC_CAPTURE_FIELDS", {"x"}, lambda: local({"x": ""}), {"x": ""}),
        ("_EVALUATION_SUMMARY_STATISTIC_RENAMES", {"x": "y"}, accepted_by_evaluation, None),
        ("_EVALUATION_SUMMARY_STATISTIC_IGNORES", {"x"}, accepted_by_evaluation, None),
        (
            "_RETIRED_SUBMISSION_STATISTIC_REPLACEMENTS",
            {"x": "y"},
            lambda: wrenfold._submission_is_stats({"x": 1}),
            "submission statistic key 'x' is retired; use 'y'",
        ),
    ],
)
def test_a_host_may_replace_the_tables(prepared, monkeypatch, name, value, read, expected):
    monkeypatch.setattr(wrenfold, name, value)
    assert outcome(read) == expected


def test_a_host_may_replace_the_funnel(monkeypatch):
    monkeypatch.setattr(wrenfold, "prepare_source_event", dict)
    keywords = "context event_type source_record_id occurred_at_utc payload semantic_revision"
    assert list(capture("instance_heartbeat")) == keywords.split()
    assert list(capture("submission_queued")) == [*keywords.split(), "lineage"]


@pytest.mark.parametrize("fact", FACTS)
def test_a_failing_call_leaves_its_arguments_as_they_were(monkeypatch, fact):
    failure, before = OSError(), copy.deepcopy(FACTS[fact])
    monkeypatch.setattr(wrenfold, "prepare_contributor_event", raising(failure))
    with pytest.raises(OSError) as caught:
        capture(fact)
    assert caught.value is failure and FACTS[fact] == before


@pytest.mark.parametrize("fact", FACTS)
def test_no_memory_is_kept_whichever_argument_fails(monkeypatch, fact):
    monkeypatch.setattr(wrenfold, "prepare_contributor_event", dict)
    parameters = inspect.signature(getattr(wrenfold, f"prepare_{fact}")).parameters

    def call_in_every_way():
        capture(fact, **copy.deepcopy(FACTS[fact]))
        for name in parameters:
            with contextlib.suppress(Refusal, TypeError):
                capture(fact, **{name: Untouchable()})

    assert_keeps_no_memory(call_in_every_way, repeats=100)


@pytest.mark.parametrize(
    "name, arguments, keywords, message",
    [
        ("prepare_retry_event", [CONTEXT], {}, "takes 0 positional arguments but 1 was given"),
        ("prepare_source_event", [], {}, "missing 1 required keyword-only argument: 'context'"),
        (
            "prepare_source_event",
            [],
            dict(context=CONTEXT, event_tpye="data_ready"),
            "missing 1 required keyword-only argument: 'event_type'",
        ),
        (
            "prepare_source_event",
            [],
            dict(FACTS["source_event"], context=CONTEXT, linaege={}),
            "got an unexpected keyword argument 'linaege'",
        ),
        ("live_capture_enabled", ["data", AT], {}, "takes 1 positional argument but 2 were given"),
        ("stable_source_id", ["a"], dict(parts="b"), "got an unexpected keyword argument 'parts'"),
    ],
)
def test_argument_errors(name, arguments, keywords, message):
    with raises_exactly(TypeError, f"{name}() {message}"):
        getattr(wrenfold, name)(*arguments, **keywords)


def test_every_function_describes_itself():
    functions = [each for each in vars(wrenfold).values() if type(each) is type(wrenfold._number)]
    assert len(functions) == 35
    for function in functions:
        signature = str(inspect.signature(function)).replace("'", "")
        assert function.__doc__.splitlines()[0] == function.__name__ + signature
        assert typing.get_type_hints(function)


def test_the_module_loads_only_beside_its_three_outside_names():
    printed = run_python(
        """
        import sys, types
        import velkardune.persistence.contributor_events as events

        partial = types.ModuleType(events.__name__)
        partial._SUMMARY_STATISTICS_FIELDS = events._SUMMARY_STATISTICS_FIELDS
        partial.prepare_contributor_event = events.prepare_contributor_event
        for broken in None, partial:
            sys.modules[events.__name__] = broken
            try:
                from velkardune.persistence import wrenfold
            except ImportError as error:
                print(type(error).__name__, error)
        sys.modules[events.__name__] = events
        from velkardune.persistence import wrenfold
        print(wrenfold.derive_submission_transition_id is events.derive_submission_transition_id)
        """
    )
    assert printed.splitlines() == [
        "ModuleNotFoundError import of velkardune.persistence.contributor_events halted; "
        "None in sys.modules",
        "ImportError cannot import name 'derive_submission_transition_id' from "
        "'velkardune.persistence.contributor_events' (unknown location)",
        "True",
    ]

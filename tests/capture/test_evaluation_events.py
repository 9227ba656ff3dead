from datetime import datetime, timezone
from types import SimpleNamespace

import pytest

from tests.capture.facts import (
    FACTS,
    GRAPH,
    INF,
    NAN,
    WALLET,
    assert_event,
    assert_same,
    capture,
    stable_id,
)
from tests.support import raises_exactly
from velkardune.persistence import wrenfold

pytestmark = pytest.mark.usefixtures("prepared")

GRAPH_ID = wrenfold.graph_identity(GRAPH)
LINEAGE = dict(evaluation_id="e", era_number=7)


def completion(**changes):
    return capture("evaluation_bundle", **changes)[0].payload


def verdict(word, reason, version, passed):
    return dict(verdict=word, reason_code=reason, threshold_version=version, passed=passed)


def unattributed(kind):
    return f"velkardune:taxonomy:v1:{kind}:unattributed"


def family(entry):
    return wrenfold._family(
        {"rank": entry}, "rank", unattributed_family_id="F", unattributed_sub_family_id="S"
    )


@pytest.mark.parametrize(
    "product, parts",
    [
        ("signal", {}),
        ("strategy", dict(signal_pool_name="parts", referenced_signal_ids=["s2", "1", "s2"])),
    ],
)
def test_the_completion(product, parts):
    statistics = wrenfold._stats_object(None) | dict(
        sharpe=2.0, is_correlation=0.1, agent_is_correlation=0.4, is_pnl_mi=0.2, liquidity_score=1.0
    )
    assert_event(
        capture("evaluation_bundle", product_type=product)[0],
        f"{product}_evaluation_completed",
        (f"{product}_evaluation", "e"),
        "terminal",
        lineage=LINEAGE,
        payload=dict(
            product_type=product,
            graph_id=GRAPH_ID,
            graph=GRAPH,
            source="search",
            tree_depth=4,
            rotation_families=["x", "y"],
            metaparameters={"decay": 3},
            per_column_statistics={"close": 1},
            detailed_verdicts={},
            **{f"{product}_pool_name": "main"},
            spindlecote="top500",
            passed=True,
            submitted=False,
            elapsed_seconds=7.0,
            failure_classification="resource_exhausted",
            rejection_code="17",
            summary_statistics=statistics,
            liquidity_metrics={"liquidity_score": 1.0, "5": 2.0},
            is_correlation=0.1,
            agent_is_correlation=0.4,
            is_pnl_mi=0.2,
            agent_is_pnl_mi=0.3,
            verdicts=[verdict("passed", "17", None, True)],
            **parts,
        ),
    )


@pytest.mark.parametrize(
    "index, kind, family, sub_family, rotation",
    [
        (1, "function", "Trend", "Momentum", dict(rotation_family="Trend")),
        (2, "feature", "Price", "Close", {}),
    ],
)
def test_a_usage(index, kind, family, sub_family, rotation):
    assert_event(
        capture("evaluation_bundle")[index],
        f"{kind}_usage",
        ("evaluation", stable_id("e", kind, "rank")),
        "relation",
        lineage=LINEAGE,
        payload={
            f"{kind}_id": "rank",
            "display_label": "rank",
            **rotation,
            f"{kind}_family": family,
            f"{kind}_sub_family": sub_family,
            f"{kind}_family_id": unattributed(f"{kind}-family"),
            f"{kind}_sub_family_id": unattributed(f"{kind}-sub-family"),
            "product_type": "signal",
            "graph_id": GRAPH_ID,
        },
    )


def test_usages_are_distinct_and_sorted_and_share_the_present_time():
    before = datetime.now(timezone.utc)
    events = capture(
        "evaluation_bundle",
        functions=iter(["b", "a", "b", 1, "1", "Z"]),
        features="yx",
        feature_families=None,
        occurred_at_utc="",
    )
    assert [event.payload["display_label"] for event in events[1:]] == list("1Zabxy")
    (time,) = {event.metadata["occurred_at_utc"] for event in events}
    assert before <= datetime.fromisoformat(time) <= datetime.now(timezone.utc)


def test_what_the_host_changes_between_two_events_shows_only_in_the_later_ones(monkeypatch):
    context = wrenfold.ContributorSourceContext(WALLET, "instance-1", "1.2.3")
    handed = []

    def prepare(*, metadata, payload):
        handed.append(dict(metadata))
        metadata.clear()
        monkeypatch.setattr(wrenfold, "_PRODUCER_VERSION", f"v{len(handed)}")
        object.__setattr__(context, "library_version", "")

    monkeypatch.setattr(wrenfold, "prepare_contributor_event", prepare)
    capture("evaluation_bundle", context=context, functions=["b", "a"], features=["c"])
    assert [list(metadata) for metadata in handed] == [list(handed[0])] * 4
    assert [(metadata["producer_version"], metadata["library_version"]) for metadata in handed] == [
        ("velkardune-library-contributor-capture.v2", "1.2.3"),
        ("v1", "unknown"),
        ("v2", "unknown"),
        ("v3", "unknown"),
    ]


@pytest.mark.parametrize(
    "name, pairs",
    dict(
        signal_pool_name=[(None, None), ("", "")],
        referenced_signal_ids=[(None, [])],
        per_column_statistics=[(None, None), ([], {})],
        detailed_verdicts=[([("mi", 1)], {"mi": 1})],
        elapsed_seconds=[(None, 0.0), ("", 0.0), (-3, 0.0), (NAN, 0.0)],
        is_correlation=[(INF, None)],
        rejection_code=[("", None), (0, "0")],
        verdicts=[
            ([{}], [verdict("evaluated", None, None, False)]),
            ([verdict(1, "", 2, "yes")] * 2, [verdict("1", None, "2", True)] * 2),
        ],
    ).items(),
)
def test_absent_and_odd_values(name, pairs):
    for given, carried in pairs:
        assert_same(completion(product_type="strategy", **{name: given})[name], carried)


def test_a_rejection_without_verdicts_makes_its_own():
    verdicts = completion(passed=0, rejection_code="", verdicts=[])["verdicts"]
    assert_same(verdicts, [verdict("rejected", None, None, False)])


def test_statistics_may_be_attributes():
    stats = SimpleNamespace(**FACTS["evaluation_bundle"]["stats"])
    assert_same(completion(stats=stats), completion())


@pytest.mark.parametrize("product", ["Signal", None])
def test_the_product_type_is_checked_first(product):
    with raises_exactly(ValueError, "product_type must be signal or strategy"):
        completion(product_type=product, graph=object())


@pytest.mark.parametrize(
    "entry, expected",
    [
        ((), ("unclassified", None, "F", None)),
        ([" Trend"], (" Trend", None, "F", None)),
        ([0, " "], ("unclassified", " ", "F", "S")),
        ([1, "", "\u2003x "], ("1", None, "x", None)),
        (["a", None, "", 0, object()], ("a", None, "F", "0")),
        (["a", "b", "é" * 128, " " + "x" * 256], ("a", "b", "é" * 128, "x" * 256)),
    ],
)
def test_a_taxonomy_entry(entry, expected):
    assert family(entry) == expected


@pytest.mark.parametrize("bad", [" ", "x" * 257, "é" * 129], ids=len)
def test_an_invalid_taxonomy_id_fails_the_whole_bundle(bad):
    for ids in [bad, "x"], ["x", bad]:
        with raises_exactly(ValueError, "contributor taxonomy identity is invalid"):
            completion(feature_families={"rank": ["a", "b", *ids]})


@pytest.mark.parametrize(
    "expected, reasons",
    [
        (None, [None, ""]),
        ("timeout", ["memory TIMEOUT", TimeoutError]),
        ("resource_exhausted", ["data in memory", "Resources", "disK"]),
        ("data_unavailable", ["config metadata"]),
        ("configuration", ["misconfigured", "Validation"]),
        ("evaluation_failed", [" ", 0, "invalid"]),
    ],
)
def test_failure_classes(expected, reasons):
    assert set(map(wrenfold._failure_classification, reasons)) == {expected}

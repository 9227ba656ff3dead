"""The event statistic dialect."""

from types import MappingProxyType, SimpleNamespace

import pytest

from tests.capture.facts import INF, NAN, assert_same, capture
from tests.support import assert_keeps_no_memory, nested, raises_exactly, unlimited_recursion
from velkardune.persistence import wrenfold
from velkardune.persistence.wrenfold import _project_summary_statistics as local
from velkardune.persistence.wrenfold import _stats_object as evaluation

NAMES = """
    sharpe annualized_returns turnover drawdown delta_exposure max_weight quality_score
    is_correlation agent_is_correlation abs_weight_sum_mean margin long_count short_count is_pnl_mi
    backtest_row_count max_row_elapsed_seconds
""".split()
UNKNOWN = "is not recognized; add it to the canonical contract or explicit ignore list"


def terminal(stats):
    return capture("simulation_terminal", summary_statistics=stats)


def test_a_number_is_finite_or_none():
    given = [None, NAN, -INF, "nan", "1e400", True, 3, " 2.5 "]
    assert_same(list(map(wrenfold._number, given)), [None] * 5 + [1.0, 3.0, 2.5])
    for value, kind in ("abc", ValueError), ([], TypeError), (10**400, OverflowError):
        with pytest.raises(kind):
            wrenfold._number(value)


@pytest.mark.parametrize(
    "profile, key, fault",
    [
        (local, "returns", "is retired; use 'annualized_returns'"),
        (local, "agent_correlation", "is retired; use 'agent_is_correlation'"),
        (local, "custom_stats", UNKNOWN),
        (evaluation, "max_drawdown", "is retired; use 'drawdown'"),
        (evaluation, "_custom_stats", UNKNOWN),
        (evaluation, 5, UNKNOWN),
        (terminal, "correlation", "is retired; use 'agent_is_correlation'"),
        (terminal, "is_sharpe", UNKNOWN),
        (terminal, "passed", UNKNOWN),
    ],
)
def test_the_first_foreign_key_is_refused_before_any_value_is_read(profile, key, fault):
    holder = SimpleNamespace()
    vars(holder).update({"sharpe": "x", key: 1, "later": 2})
    for stats in holder, vars(holder):
        with raises_exactly(ValueError, f"summary statistic key {key!r} {fault}"):
            profile(stats)


def test_the_host_decides_which_keys_are_canonical(monkeypatch):
    monkeypatch.setattr(wrenfold, "_SUMMARY_STATISTICS_FIELDS", ["returns"])
    assert local(dict(returns=1, is_correlation=2)) == dict(returns=1, is_correlation=2)


def test_the_local_projection_renames_drops_and_converts_nothing():
    ignored = """passed rejection_reason failure_reason failure_detail stats_verdict
        correlation_verdict mi_verdict _threshold_checks _logs""".split()
    stats = dict.fromkeys(ignored, 1) | dict(
        is_sharpe=1,
        _custom_stats="unavailable",
        is_returns_pct="unavailable",
        is_turnover_pct="2",
        max_drawdown_pct=NAN,
        margin="unavailable",
        sharpe=1.0,
    )
    assert_same(
        local(MappingProxyType(stats)),
        dict(
            sharpe=1.0,
            _custom_stats="unavailable",
            annualized_returns=None,
            turnover="2",
            drawdown=NAN,
            margin=None,
        ),
    )
    assert local(None) is None
    assert_keeps_no_memory(lambda: local(dict(is_sharpe=[], sharpe=[], _custom_stats={})))


@pytest.mark.parametrize("first, second", [(1.2, 1.3), (NAN, NAN), ("unavailable", 0)])
def test_two_names_of_one_statistic_must_agree(first, second):
    with raises_exactly(ValueError, "summary statistic has conflicting values for 'sharpe'"):
        local(dict(is_sharpe=first, sharpe=second))


def test_comparing_bottomless_values_is_an_error_whatever_the_recursion_limit():
    with unlimited_recursion(), pytest.raises(RecursionError):
        local(dict(is_sharpe=nested(200_000), sharpe=nested(200_000)))


def test_a_finished_simulation_reports_its_expression_time_and_columns():
    read, columns = wrenfold._simulation_payload_statistics, MappingProxyType({"close": "1"})
    assert read(None) == read({}) == (None, None)
    assert read(dict(_expression_elapsed_seconds=INF, _custom_stats={})) == (None, None)
    assert_same(read(dict(_custom_stats=dict(per_column_stats=columns))), (None, {"close": "1"}))
    for custom, path in ([], ""), (dict(per_column_stats=[]), ".per_column_stats"):
        with raises_exactly(ValueError, f"_custom_stats{path} must be a mapping"):
            terminal(dict(_custom_stats=custom))


def test_an_evaluation_always_has_its_seventeen_numbers():
    numbers = {name: float(number) for number, name in enumerate(NAMES)}
    stats = dict(numbers, liquidity_metrics=[1], custom_stats=object())
    assert_same(evaluation(stats), dict(numbers, liquidity_score=None))
    assert_same(evaluation(None), dict.fromkeys([*NAMES, "liquidity_score"]))

    # Of the two aliases, only "returns" beats its canonical name.
    assert evaluation(dict(stats, returns=0, correlation=-2), is_correlation=0, is_pnl_mi=NAN) == (
        dict(numbers, annualized_returns=0, is_correlation=0, is_pnl_mi=None, liquidity_score=None)
    )


def test_a_numeric_mapping_holds_finite_numbers_only():
    assert wrenfold._numeric_mapping(None, field="x") == {}
    assert_same(wrenfold._numeric_mapping({1: 2, "1": "3"}, field="x"), {"1": 3.0})
    with raises_exactly(TypeError, "liquidity_metrics must be a mapping"):
        capture("evaluation_bundle", stats=dict(liquidity_metrics=[]))
    for value in None, "nan":
        with raises_exactly(ValueError, "liquidity_metrics.é must be a finite number"):
            capture("evaluation_bundle", stats=dict(liquidity_metrics={"é": value}))

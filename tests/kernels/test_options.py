import inspect
from collections import Counter, UserDict
from datetime import date
from types import SimpleNamespace

import numpy as np
import pytest

from tests.support import assert_keeps_no_memory, raises_exactly, raising
from tests.support.arrays import LAYOUTS
from velkardune.simulator_engine.options import settlement
from velkardune.simulator_engine.options.settlement import (
    CashSettlementResult,
    RollEvent,
    RollResult,
    european_cash_settlement_pnl_by_bar,
    roll_expired_contracts,
    settle_european_cash_options,
)

NAN = float("nan")


def day(number):
    return f"2024-01-{number:02}"


BARS = [day(2), day(4), day(6)]


def option(name="A", expiry=4, listed=1, **fields):
    dates = dict(expiry=day(expiry), listed_at=day(listed), tenor_days=30)
    return dict(contract_id=name, underlying="SPX", strike=100, option_type="call") | dates | fields


def settle(positions, contracts, bars=BARS):
    return settle_european_cash_options(
        positions=positions,
        contracts=contracts,
        underlying_settlement_marks={day(2): {"SPX": 105}, day(4): {"SPX": "110"}, day(6): {}},
        bar_timestamps=bars,
    )


def pnl(weights, marks, contracts, bars=BARS, shape=(3, 2)):
    tape = SimpleNamespace(
        shape=shape,
        liquidity={"underlying_mark": marks},
        bar_timestamps=bars,
        contract_ids=range(len(contracts)),
        contract_metadata={str(column): each for column, each in enumerate(contracts)},
    )
    return european_cash_settlement_pnl_by_bar(weights=weights, option_input_tape=tape)


def roll(active, candidates, bars=BARS, target=30):
    return roll_expired_contracts(
        active_contracts=active,
        candidate_contracts=candidates,
        bar_timestamps=bars,
        target_tenor_days=target,
    )


@pytest.mark.parametrize(
    "operation, parameters",
    [
        (
            settle_european_cash_options,
            "(*, positions, contracts, underlying_settlement_marks, bar_timestamps)",
        ),
        (european_cash_settlement_pnl_by_bar, "(*, weights, option_input_tape: 'OptionInputTape')"),
        (
            roll_expired_contracts,
            "(*, active_contracts, candidate_contracts, bar_timestamps, target_tenor_days: 'int')",
        ),
    ],
)
def test_the_operations_take_keywords_alone(operation, parameters):
    assert str(inspect.signature(operation)) == parameters
    name, first, *rest = operation.__name__, *inspect.signature(operation).parameters
    with raises_exactly(TypeError, f"{name}() takes 0 positional arguments but 1 was given"):
        operation({})
    with raises_exactly(TypeError, f"{name}() missing 1 required keyword-only argument: '{first}'"):
        operation(**dict.fromkeys(rest))
    with raises_exactly(TypeError, f"{name}() got an unexpected keyword argument 'other'"):
        operation(**dict.fromkeys([first, *rest]), other=1)


def test_the_profit_per_bar_says_what_it_returns():
    line = "Return per-bar European cash settlement PnL for held option positions."
    assert european_cash_settlement_pnl_by_bar.__doc__ == line


def test_positions_settle_at_the_first_bar_that_reaches_their_expiry():
    contracts = {
        "a": option(option_type="CALL"),
        "B": SimpleNamespace(**option(option_type="Put")),
        "7": UserDict(option(expiry=1, strike="101")),
        "n": option(expiry=3, strike=NAN),
        "z": {"expiry": date(2024, 1, 7)},
        "y": {"expiry": day(9)},
    }
    positions = {"z": "1.5", "a": 2, "n": 1, "B": 3, 7: -1, "y": True}
    assert repr(settle(positions, contracts, bars=list(map(date.fromisoformat, BARS)))) == repr(
        CashSettlementResult(
            ("7", "B", "a", "n", "y", "z"),
            {"7": -4.0, "B": 0.0, "a": 20.0, "n": NAN},
            {"z": 1.5, "y": 1.0},
        )
    )
    assert len(positions) == 6


@pytest.mark.parametrize(
    "contract, kind, message",
    [
        ({}, ValueError, "Invalid isoformat string: 'None'"),
        (option(expiry=5, strike="x"), KeyError, "'SPX'"),
        (option(strike="x", option_type=""), ValueError, "could not convert string to float: 'x'"),
        (option(option_type=" CÄLL"), ValueError, "unsupported_option_type:  cäll"),
        (option(option_type=None), ValueError, "unsupported_option_type: none"),
    ],
)
def test_the_first_bad_field_of_a_settling_contract_fails(contract, kind, message):
    with raises_exactly(kind, message):
        settle({"missing": 1, "A": 1}, {"A": contract})


def test_settlement_reads_no_bar_that_it_does_not_need():
    assert settle({}, {}, bars=None) == CashSettlementResult((), {}, {})
    assert settle({"A": 1}, {"A": option()}, bars=[day(4), "bad"]).positions_after_settlement == {}


def test_only_a_missing_attribute_reads_as_the_default():
    assert settlement._mapping_get(UserDict(), "data", default=1) == 1
    assert settlement._mapping_get(obj=object(), key="strike") is None
    with pytest.raises(KeyError):
        settlement._mapping_get(
            type("Bad", (), {"strike": property(raising(KeyError()))})(), "strike"
        )


@pytest.mark.parametrize("layout", LAYOUTS)
def test_profit_is_that_of_the_weight_at_the_settlement_bar(layout):
    weights = np.array([[9, 9, 9, 9], [2, -3, -0.0, 9], [9, 9, 9, 9]])
    marks = np.array([[0, 0, 0, 0], [110.0, 96, 500, 500], [0, 0, 0, 0]])
    contracts = option(), option(option_type="put"), option(strike="unread"), option(expiry=9)
    result = pnl(layout(weights), layout(marks), contracts, shape=(3, 4))
    assert (result.tolist(), result.dtype) == ([0, 2 * 10 - 3 * 4, 0], np.float64)


@pytest.mark.parametrize(
    "weights, marks, message",
    [
        (np.ones((2, 3)), None, "weights shape must match option input tape"),
        (np.ones((3, 2)), None, "missing_option_settlement_input: underlying_mark"),
        (np.ones((3, 2)), [], "invalid_option_settlement_input: underlying_mark"),
        (np.ones((3, 2)), np.ones((3, 2)), "Invalid isoformat string: 'bad'"),
    ],
)
def test_a_tape_is_checked_before_any_contract(weights, marks, message):
    with raises_exactly(ValueError, message):
        pnl(weights, marks, [{}], bars=[day(2), day(4), "bad"])


@pytest.mark.parametrize("shape", [(2, 2), (3, 1), (0, 0), (3,), (3, 2, 2)])
def test_labels_beyond_the_matrices_fail_only_where_an_element_is_needed(shape):
    matrix = np.ones(shape)
    assert not pnl(matrix, matrix, [option(expiry=9)] * 5, shape=shape).any()
    with pytest.raises(IndexError):
        pnl(matrix, matrix, [option(expiry=9), option(expiry=6)], shape=shape)


@pytest.mark.parametrize("victim", [0, 1])
def test_a_matrix_that_shrinks_during_the_call_is_not_read_beyond_its_end(victim):
    matrices = np.ones((3, 2)), np.ones((3, 2))

    class Shrinking:
        def __float__(self):
            matrices[victim].resize((1, 1), refcheck=False)
            return 100.0

    with pytest.raises(IndexError):
        pnl(*matrices, [option(strike=Shrinking()), option()])


def test_one_candidate_is_rolled_into_when_something_expires_or_nothing_is_active():
    active = [option("x"), option("y"), option("a", expiry=5)]
    candidates = [
        option("far", expiry=7, tenor_days=-(10**30)),
        option("B", expiry=8, listed=4, tenor_days=35.9),
        option("c", expiry=8, tenor_days="25"),
        option("A", expiry=9, tenor_days=25),
        SimpleNamespace(**option("gone", expiry=4)),
    ]
    bars = [day(3), "2024-01-04T01:00+01:00", day(4), date(2024, 1, 8), day(9)]
    assert roll(active, candidates, bars, target="30") == RollResult(
        (("a", "x", "y"), ("B", "a"), ("B", "a"), ("A",), ()),
        (RollEvent(1, "B", "2024-01-04T01:00+01:00"), RollEvent(3, "A", day(8))),
    )


def test_a_bad_candidate_fails_at_the_first_bar_that_reads_the_field():
    held, bad = [option(expiry=9)], option("b", listed=4, expiry=9, tenor_days=None)
    assert roll(held, [{}], bars=[]) == RollResult((), ())
    assert roll(held, [bad], bars=BARS[:1]) == RollResult((("A",),), ())
    with pytest.raises(TypeError):
        roll(held, [bad], bars=[*BARS, "bad"])
    with pytest.raises(TypeError):
        roll([], [], bars=[], target=None)


def test_one_call_parses_each_text_once(monkeypatch):
    parsed = Counter()
    monkeypatch.setattr(settlement, "parse_timestamp", lambda text: parsed.update([text]) or text)
    settle({"A": 1, "B": 1}, {"A": option(), "B": option(expiry=9)})
    roll([option()], [option("B", expiry=9)])
    assert parsed == {day(1): 1, day(2): 2, day(4): 2, day(6): 2, day(9): 2}


def test_the_option_kernels_keep_no_memory():
    def ones():
        return np.ones((3, 2))

    assert_keeps_no_memory(lambda: settle({"A": 1, "B": 1}, {"A": option(), "B": option(expiry=9)}))
    assert_keeps_no_memory(lambda: settle({"A": 1}, {"A": option(expiry=5)}), raises=KeyError)
    assert_keeps_no_memory(lambda: pnl(ones(), ones(), [option()] * 2))
    assert_keeps_no_memory(lambda: pnl(ones(), ones(), [option()] * 3), raises=IndexError)
    assert_keeps_no_memory(lambda: roll([option()], [option("B", expiry=9)]))
    assert_keeps_no_memory(lambda: roll([], [option(tenor_days=None)]), raises=TypeError)

"""The kernels search and remember where plain loops walk and parse again. Nobody may notice."""

import random
from datetime import datetime

import numpy as np
import pytest

from tests.support import option_loops
from velkardune.simulator_engine.options import settlement
from velkardune.simulator_engine.options.models import OptionInputTape, parse_timestamp


class Market:
    """Bars that are often out of order, repeated ids, and now and then a value that is no good."""

    def __init__(self, seed):
        self.rng = rng = random.Random(seed)
        self.fault_rate = rng.choice([0, 0.01, 0.05])
        self.bars = [self.timestamp() for _ in range(rng.randrange(12))]
        if rng.random() < 0.5:
            self.bars.sort()
        self.contracts = {contract["contract_id"]: contract for contract in self.records(8)}

    def usually(self, good, bad):
        return bad if self.rng.random() < self.fault_rate else good

    def timestamp(self):
        hour = self.usually(self.rng.choice(["00Z", "00+00:00", "12+12:00", "12Z"]), "00")
        return self.usually(f"2024-01-{self.rng.randint(10, 20)}T{hour}", self.bad_text())

    def bad_text(self):
        return f"bad {self.rng.random()}"

    def number(self):
        return self.usually(self.rng.choice([0.0, -0.0, self.rng.uniform(-9, 9)]), float("nan"))

    def matrix(self):
        shape = len(self.bars), len(self.contracts)
        return np.reshape([self.number() for _ in np.ndindex(shape)], shape)

    def records(self, most):
        return [
            {
                "contract_id": self.rng.choice("abcdeABCDE"),
                "underlying": self.usually("SPX", self.bad_text()),
                "strike": self.usually(self.number(), self.bad_text()),
                "option_type": self.usually(self.rng.choice(["call", "PUT"]), self.bad_text()),
                "listed_at": min(self.timestamp(), self.timestamp()),
                "expiry": self.timestamp(),
                "tenor_days": self.usually(self.rng.choice([25, 30, 35]), self.bad_text()),
            }
            for _ in range(self.rng.randint(0, most))
        ]


def settlement_inputs(market):
    return dict(
        positions={name: market.number() for name in market.contracts},
        contracts=market.contracts,
        underlying_settlement_marks={bar: {"SPX": market.number()} for bar in market.bars},
        bar_timestamps=market.bars,
    )


def pnl_inputs(market):
    marks = {"underlying_mark": market.matrix()}
    tape = OptionInputTape(market.bars, list(market.contracts), market.contracts, marks)
    return dict(weights=market.matrix(), option_input_tape=tape)


def roll_inputs(market):
    return dict(
        active_contracts=market.records(3),
        candidate_contracts=market.records(10),
        bar_timestamps=market.bars,
        target_tenor_days=30,
    )


def outcome(function, inputs):
    try:
        result = function(**inputs)
    except (KeyError, TypeError, ValueError) as error:
        result = error
    return repr(result.tolist() if isinstance(result, np.ndarray) else result)


# The second parser leaves times without an offset naive, so that comparisons can fail too.
@pytest.mark.parametrize("parser", [parse_timestamp, datetime.fromisoformat])
@pytest.mark.parametrize(
    "kernel, loops, make_inputs",
    [
        (settlement.settle_european_cash_options, option_loops.settle, settlement_inputs),
        (settlement.european_cash_settlement_pnl_by_bar, option_loops.pnl_by_bar, pnl_inputs),
        (settlement.roll_expired_contracts, option_loops.roll, roll_inputs),
    ],
)
def test_the_result_or_the_first_error_is_the_same(monkeypatch, parser, kernel, loops, make_inputs):
    for module in settlement, option_loops:
        monkeypatch.setattr(module, "parse_timestamp", parser)
    for seed in range(1500):
        inputs = make_inputs(Market(seed))
        assert outcome(kernel, inputs) == outcome(loops, inputs), f"seed {seed}"

"""The kernels search and remember where plain loops walk and parse again. Nobody may notice."""

import random
from collections import UserDict
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

import numpy as np
import pytest

from tests.support import option_loops
from velkardune.simulator_engine.options import settlement
from velkardune.simulator_engine.options.models import OptionInputTape, parse_timestamp


EASTERN = ZoneInfo("America/New_York")


class Subclassed(datetime):
    pass


# Times of every kind that a host may return, named by texts: around the autumn fold in New York,
# naive ones that differ only in `fold`, fixed offsets to the microsecond, the ends of the calendar,
# and a subclass, which orders as its own methods say.
TIMES = {
    "fold 05:30": datetime(2024, 11, 3, 5, 30, tzinfo=timezone.utc).astimezone(EASTERN),
    "fold 06:10": datetime(2024, 11, 3, 6, 10, tzinfo=timezone.utc).astimezone(EASTERN),
    "fold 06:00Z": datetime(2024, 11, 3, 6, tzinfo=timezone.utc),
    "fold 06:10+01": datetime(2024, 11, 3, 7, 10, tzinfo=timezone(timedelta(hours=1))),
    "naive": datetime(2024, 11, 3, 1, 30),
    "naive fold": datetime(2024, 11, 3, 1, 30, fold=1),
    "naive later": datetime(2024, 11, 3, 1, 30, 0, 1),
    "offset": datetime(2024, 11, 3, 1, 30, tzinfo=timezone(-timedelta(hours=4, microseconds=1))),
    "first": datetime(1, 1, 1, tzinfo=timezone(timedelta(hours=23, minutes=59))),
    "last": datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc),
    "subclass": Subclassed(2024, 11, 3, 6, tzinfo=timezone.utc),
}


def named_time(text):
    return TIMES[text]


class Market:
    """Bars that are often out of order, repeated ids, and now and then a value that is no good."""

    def __init__(self, seed, named=False):
        self.rng = rng = random.Random(seed)
        self.named = named
        self.fault_rate = rng.choice([0, 0.01, 0.05])
        self.bars = [self.timestamp() for _ in range(rng.randrange(12))]
        if rng.random() < 0.5:
            self.bars.sort()
        self.contracts = {contract["contract_id"]: contract for contract in self.records(8)}

    def usually(self, good, bad):
        return bad if self.rng.random() < self.fault_rate else good

    def timestamp(self):
        if self.named:
            return self.usually(self.rng.choice(list(TIMES)), self.bad_text())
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
        return [self.usually(record, UserDict(record)) for record in self.plain_records(most)]

    def plain_records(self, most):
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
    except (KeyError, TypeError, ValueError, OverflowError) as error:
        result = error
    return repr(result.tolist() if isinstance(result, np.ndarray) else result)


# The second parser leaves times without an offset naive, so that comparisons can fail too.
@pytest.mark.parametrize("parser", [parse_timestamp, datetime.fromisoformat, named_time])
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
        inputs = make_inputs(Market(seed, named=parser is named_time))
        assert outcome(kernel, inputs) == outcome(loops, inputs), f"seed {seed}"


class Text(str):
    """A text that is not exactly one, so that nothing may be assumed of its hash or order."""


class Record:
    """Its attributes' dictionary keeps its values apart, with keys that the class shares."""

    def __init__(self, **fields):
        for name, value in fields.items():
            setattr(self, name, value)


def spelled_again(text):
    """An equal text that is another object than the one in the source."""
    return "".join(list(text))


def awkward_settlements():
    """Records made alike and then not, keys of every width, and quantities of every kind."""
    bars = [f"2024-01-{day}T00Z" for day in (10, 12, 14)]
    fields = dict(underlying="SPX", strike=90, option_type="call", expiry=bars[1])
    moved = dict(reversed(fields.items())) | dict(strike=91)
    readded = dict(fields)
    del readded["strike"]
    readded["strike"] = 92
    respelled = {spelled_again(name): value for name, value in fields.items()} | dict(strike=93)
    subclassed = {Text(name): value for name, value in fields.items()}
    late = vars(Record(**fields | dict(expiry="2024-01-20T00Z")))
    early = vars(Record(**fields | dict(expiry=bars[0], strike=94)))
    records = [fields, moved, readded, respelled, subclassed, late, early, moved]
    ids = ["abcdefgh", "abcdefgh\0", "abcdefgh0", "abcdefghé", "abcdefgh€", "abc😀", "B", "a"]
    marks = {bar: {"SPX": 95.0 + day} for day, bar in enumerate(reversed(bars))}
    ordinary = dict(
        positions=dict(zip(ids, range(-3, 5))),
        contracts=dict(zip(ids, records)),
        underlying_settlement_marks=marks,
        bar_timestamps=bars,
    )
    yield ordinary
    yield ordinary | dict(positions={name: 2.5 for name in reversed(ids)})
    one_byte = [name for name in ids if max(map(ord, name)) < 256]
    yield ordinary | dict(positions={name: 2.5 for name in reversed(one_byte)})
    yield ordinary | dict(positions={Text("a"): 1.0, "abc😀": 2.0})
    yield ordinary | dict(positions={"a": 1.0, "B": float.__new__(type("F", (float,), {}), 2)})
    yield ordinary | dict(positions={"a": 1.0, "B": 10**400})
    yield ordinary | dict(underlying_settlement_marks={bar: marks[bar] for bar in bars[::2]})
    yield ordinary | dict(underlying_settlement_marks={bar: {} for bar in bars})


@pytest.mark.parametrize("inputs", awkward_settlements())
def test_settlement_reads_what_plain_loops_read_of_records_made_alike_or_not(inputs):
    assert outcome(settlement.settle_european_cash_options, inputs) == outcome(
        option_loops.settle, inputs
    )


def test_the_roll_reads_a_record_with_a_key_of_a_text_subclass_as_often_as_plain_loops():
    asked = []

    class Asking(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            asked.append(other)
            return str.__eq__(self, other)

    def reads(roll):
        asked.clear()
        candidate = {"contract_id": "A", Asking("listed_at"): "2024-01-01T00Z", "tenor_days": 30}
        candidate["expiry"] = "2024-03-01T00Z"
        bars = [f"2024-01-{day:02d}T00Z" for day in range(1, 20)]
        roll(
            active_contracts=[],
            candidate_contracts=[candidate],
            bar_timestamps=bars,
            target_tenor_days=30,
        )
        return len(asked)

    assert reads(settlement.roll_expired_contracts) == reads(option_loops.roll) > 1


def eastern_host(text):
    """A host that gives an exchange's times in its own zone, and keeps texts in UTC in UTC."""
    moment = datetime.fromisoformat(text)
    return moment if moment.utcoffset() == timedelta(0) else moment.astimezone(EASTERN)


# 04:30, 05:30, 06:10, 06:50 and 07:30 UTC: the clocks go back at 06:00 UTC, so in the zone's own
# clock the third bar is earlier than the second.
FOLD_BARS = [f"2024-11-03T{clock}" for clock in ("00:30-04", "01:30-04", "01:10-05", "01:50-05")]
FOLD_BARS.append("2024-11-03T02:30-05")


def test_a_contract_settles_at_the_first_bar_at_its_expiry_across_the_autumn_fold(monkeypatch):
    for module in settlement, option_loops:
        monkeypatch.setattr(module, "parse_timestamp", eastern_host)
    contract = dict(underlying="SPX", strike=100, option_type="call")
    # The first contract walks every bar; the second settles where the clocks went back.
    contracts = {"A": contract | {"expiry": "2024-11-03T08:00Z"}}
    contracts["B"] = contract | {"expiry": "2024-11-03T06:00Z"}
    marks = {bar: {"SPX": 100 + number} for number, bar in enumerate(FOLD_BARS)}
    inputs = dict(
        positions={"A": 1, "B": 1},
        contracts=contracts,
        underlying_settlement_marks=marks,
        bar_timestamps=FOLD_BARS,
    )
    assert settlement.settle_european_cash_options(**inputs).cash_settlement_by_contract == {"B": 2}
    assert outcome(settlement.settle_european_cash_options, inputs) == outcome(
        option_loops.settle, inputs
    )

    matrix = np.arange(100.0, 105.0).repeat(2).reshape(5, 2)
    tape = OptionInputTape(FOLD_BARS, ["A", "B"], contracts, {"underlying_mark": matrix})
    inputs = dict(weights=np.ones((5, 2)), option_input_tape=tape)
    assert settlement.european_cash_settlement_pnl_by_bar(**inputs).tolist() == [0, 0, 2, 0, 0]
    assert outcome(settlement.european_cash_settlement_pnl_by_bar, inputs) == outcome(
        option_loops.pnl_by_bar, inputs
    )

from datetime import datetime, timedelta
from functools import partial
from types import SimpleNamespace

import numpy as np

from benchmarks import Case
from tests.support import option_loops
from velkardune.simulator_engine.options import settlement
from velkardune.simulator_engine.options.models import OptionInputTape, parse_timestamp
from velkardune.simulator_engine.pnl_engines.marlpike import _extract_marlpike


def vectorised_residuals(returns, model, t):
    loadings, weights = model.get_loading_matrix_at(t), model.wls_weights
    finite = np.isfinite(returns) & np.isfinite(loadings).all(axis=1) & np.isfinite(weights)
    active = finite & (weights > 0)
    used, observed = loadings[active], returns[active]
    weighted = used.T * weights[active]
    normal, rhs = weighted @ used, weighted @ observed
    factor_returns = rhs / normal[0] if len(rhs) == 1 else np.linalg.solve(normal, rhs)
    result = returns.copy()
    result[active] = observed - used @ factor_returns
    result[~np.isfinite(result)] = 0.0
    return result


def residuals_case(rng, assets, factors, target):
    returns, loadings = rng.normal(0, 0.02, assets), rng.normal(size=(assets, factors))
    returns[::50] = np.nan
    model = SimpleNamespace(
        get_loading_matrix_at=lambda t: loadings, wls_weights=rng.uniform(0.1, 1, assets)
    )
    return Case(
        f"residuals, {assets} × {factors}",
        partial(_extract_marlpike, returns, model, 0),
        partial(vectorised_residuals, returns, model, 0),
        target=target,
        agree=np.allclose,
    )


def day(number):
    return f"{datetime(2020, 1, 1, 21) + timedelta(days=int(number)):%Y-%m-%dT%H:%M:%SZ}"


def market(rng, bar_count, contract_count):
    """Daily bars, and contracts by id whose expiries are spread over them and a little beyond."""
    contracts = {}
    for number in range(contract_count):
        expiry, tenor = rng.integers(bar_count * 1.1), int(rng.choice([7, 30, 60, 90]))
        contracts[f"SPX-{number}"] = {
            "contract_id": f"SPX-{number}",
            "underlying": "SPX",
            "option_type": ("call", "put")[number % 2],
            "strike": rng.uniform(90, 110),
            "listed_at": day(expiry - tenor),
            "expiry": day(expiry),
            "tenor_days": tenor,
        }
    return [day(number) for number in range(bar_count)], contracts


def cases():
    rng = np.random.default_rng(0)
    for assets, factors, target in (200, 5, 5), (3000, 1, 7), (3000, 10, 5.5):
        yield residuals_case(rng, assets, factors, target)

    bars, contracts = market(rng, 250, 500)
    inputs = dict(
        positions={name: rng.normal() for name in contracts},
        contracts=contracts,
        underlying_settlement_marks={bar: {"SPX": rng.uniform(90, 110)} for bar in bars},
        bar_timestamps=bars,
    )
    yield Case(
        "settlement, 500 positions, 250 bars",
        partial(settlement.settle_european_cash_options, **inputs),
        partial(option_loops.settle, **inputs),
        target=80,
    )

    bars, contracts = market(rng, 2000, 500)
    marks = {"underlying_mark": rng.uniform(90, 110, (2000, 500))}
    tape = OptionInputTape(bars, list(contracts), contracts, marks)
    inputs = dict(weights=rng.normal(size=tape.shape), option_input_tape=tape)
    pnl = partial(settlement.european_cash_settlement_pnl_by_bar, **inputs)
    yield Case(
        "profit per bar, 2,000 × 500",
        pnl,
        partial(option_loops.pnl_by_bar, **inputs),
        target=28,
        agree=np.array_equal,
    )
    yield time_only(
        "profit per bar, against twice what it cannot skip",
        pnl,
        partial(twice, partial(unskippable_pnl_work, **inputs)),
    )

    roll_inputs = roll_market(rng, 1000, 200)
    roll = partial(settlement.roll_expired_contracts, **roll_inputs)
    yield Case(
        "roll, 1,000 bars, 200 candidates",
        roll,
        partial(option_loops.roll, **roll_inputs),
        target=210,
    )
    # Here only the growth counts.
    yield time_only(
        "roll, 10,000 bars, 2,000 candidates, against 15 of the above",
        partial(settlement.roll_expired_contracts, **roll_market(rng, 10_000, 2000)),
        partial(repeated, 15, roll),
    )


def time_only(name, ours, bound):
    """A case that sets our time against a bound on it rather than a baseline's, doing other work:
    the same answers as plain loops are the tests' affair."""
    return Case(name, ours, bound, target=1, agree=lambda *_: True)


def roll_market(rng, bar_count, candidate_count):
    bars, contracts = market(rng, bar_count, candidate_count)
    return dict(
        active_contracts=[],
        candidate_contracts=list(contracts.values()),
        bar_timestamps=bars,
        target_tenor_days=30,
    )


def unskippable_pnl_work(*, weights, option_input_tape):
    """The host's parse once a text, the conversions of the matrices, and the result."""
    tape = option_input_tape
    expiries = (tape.contract_metadata[name]["expiry"] for name in tape.contract_ids)
    for text in dict.fromkeys([*tape.bar_timestamps, *expiries]):
        parse_timestamp(text)
    np.asarray(weights, dtype=np.float64)
    np.asarray(tape.liquidity["underlying_mark"], dtype=np.float64)
    return np.zeros(tape.shape[0], dtype=np.float64)


def twice(action):
    return repeated(2, action)


def repeated(times, action):
    return [action() for _ in range(times)]

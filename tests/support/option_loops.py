"""The option kernels as plain loops: the oracle of their tests and the baseline of their speed."""

import numpy as np

from velkardune.simulator_engine.options.models import parse_timestamp
from velkardune.simulator_engine.options.settlement import (
    CashSettlementResult,
    RollEvent,
    RollResult,
)


def intrinsic_value(contract, spot):
    strike, kind = float(contract["strike"]), contract["option_type"].lower()
    if kind not in ("call", "put"):
        raise ValueError(f"unsupported_option_type: {kind}")
    return max(spot - strike if kind == "call" else strike - spot, 0.0)


def settle(*, positions, contracts, underlying_settlement_marks, bar_timestamps):
    ids, cash = tuple(sorted(positions)), {}
    still_open = {name: float(quantity) for name, quantity in positions.items()}
    for name in ids:
        contract = contracts[name]
        expiry = parse_timestamp(contract["expiry"])
        for timestamp in bar_timestamps:
            if not parse_timestamp(timestamp) < expiry:
                spot = float(underlying_settlement_marks[timestamp][contract["underlying"]])
                cash[name] = still_open.pop(name) * intrinsic_value(contract, spot)
                break
    return CashSettlementResult(ids, cash, still_open)


def pnl_by_bar(*, weights, option_input_tape):
    tape = option_input_tape
    marks, pnl = tape.liquidity["underlying_mark"], np.zeros(tape.shape[0])
    times = [parse_timestamp(timestamp) for timestamp in tape.bar_timestamps]
    for column, name in enumerate(tape.contract_ids):
        contract = tape.contract_metadata[name]
        expiry = parse_timestamp(contract["expiry"])
        for row, time in enumerate(times):
            if not time < expiry:
                if position := float(weights[row, column]):
                    pnl[row] += intrinsic_value(contract, float(marks[row, column])) * position
                break
    return pnl


def roll(*, active_contracts, candidate_contracts, bar_timestamps, target_tenor_days):
    active = {contract["contract_id"]: contract for contract in active_contracts}
    candidates = {contract["contract_id"]: contract for contract in candidate_contracts}
    active_by_bar, events = [], []
    for index, timestamp in enumerate(bar_timestamps):
        now = parse_timestamp(timestamp)
        expired = [name for name, held in active.items() if parse_timestamp(held["expiry"]) <= now]
        for name in expired:
            del active[name]
        available = []
        for name, offer in candidates.items():
            listed, expiry = parse_timestamp(offer["listed_at"]), parse_timestamp(offer["expiry"])
            if listed <= now < expiry and name not in active:
                distance = abs(int(offer["tenor_days"]) - target_tenor_days)
                available.append((distance, offer["expiry"], name))
        if available and (expired or not active):
            *_, name = min(available)
            active[name] = candidates[name]
            events.append(RollEvent(index, name, timestamp))
        active_by_bar.append(tuple(sorted(active)))
    return RollResult(tuple(active_by_bar), tuple(events))

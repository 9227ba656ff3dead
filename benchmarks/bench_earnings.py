from collections.abc import Mapping, Sequence
from dataclasses import asdict, dataclass, is_dataclass
from decimal import Decimal

from benchmarks import Case
from velkardune.cli.slatemere import render_slatemere
from velkardune.submissions.earnings import EarningsSnapshot

TOTALS = {"owed": "current", "prior": "prior", "signedDelta": "signedDelta"}


@dataclass(frozen=True)
class Amount:
    atomic: int
    currency: str
    decimals: int


@dataclass(frozen=True)
class Record:
    ledger_record_id: str | None
    occurred_at_utc: str | None
    amount: Amount | None
    instance_id: str | None
    category_ids: tuple
    signal_id: str | None
    strategy_id: str | None
    attribution_type: str | None


def optional(value):
    return None if value is None else str(value) or None


def array(value):
    return value if isinstance(value, Sequence) and not isinstance(value, (str, bytes)) else ()


def parse_amount(payload):
    if not isinstance(payload, Mapping):
        return None
    atomic, decimals, currency = map(payload.get, ("atomic", "decimals", "currency"))
    if atomic is None or decimals is None:
        return None
    atomic, decimals = int(str(atomic)), int(decimals)
    if not 0 <= decimals <= 999_999:
        raise ValueError(decimals)
    return Amount(atomic, "USDC" if currency is None else str(currency), decimals)


def parse_record(payload):
    return Record(
        optional(payload.get("ledgerRecordId")),
        optional(payload.get("occurredAtUtc")),
        parse_amount(payload.get("amount")),
        optional(payload.get("instanceId")),
        tuple(map(str, array(payload.get("categoryIds")))),
        optional(payload.get("signalId")),
        optional(payload.get("strategyId")),
        optional(payload.get("attributionType")),
    )


def amount_json(amount):
    return amount and {
        "atomic": str(amount.atomic),
        "currency": amount.currency,
        "decimals": amount.decimals,
        "display": f"{Decimal(amount.atomic).scaleb(-amount.decimals):f}",
    }


def record_json(record):
    return {
        "ledgerRecordId": record.ledger_record_id,
        "occurredAtUtc": record.occurred_at_utc,
        "amount": amount_json(record.amount),
        "instanceId": record.instance_id,
        "categoryIds": list(record.category_ids),
        "signalId": record.signal_id,
        "strategyId": record.strategy_id,
        "attributionType": record.attribution_type,
    }


def displayed_money(answer):
    """The amounts and records of the display payload; its other keys cost next to nothing."""
    records = [parse_record(each) for each in array(answer["records"]) if isinstance(each, Mapping)]
    totals = {key: amount_json(parse_amount(answer["totals"][TOTALS[key]])) for key in TOTALS}
    return totals | {"records": [record_json(record) for record in records]}


def normalise(value):
    if value is None or isinstance(value, (str, int, float)):
        return value
    if is_dataclass(value):
        return asdict(value)
    if isinstance(value, dict):
        return {str(key): normalise(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [normalise(item) for item in value]
    return value


def text(value, default=""):
    if value is None:
        return default
    return ("true" if value else "false") if isinstance(value, bool) else str(value)


def mapping(value):
    return value if isinstance(value, dict) else {}


def money(amount):
    return f"{text(amount.get('display'), '0')} {amount.get('currency') or 'USDC'}"


def record_line(record):
    line = f"  {money(mapping(record.get('amount')))}"
    if occurred := record.get("occurredAtUtc"):
        line += f" on {text(occurred)}"
    if reason := record.get("attributionType"):
        line += f" for {text(reason)}"
    if signal := record.get("signalId") or record.get("strategyId"):
        line += f" ({text(signal)})"
    return line


# The two screens leave out the branches that the measured payloads do not take.
def earnings_screen(payload):
    payload = mapping(normalise(payload))
    return [
        f"Owed: {money(mapping(payload.get('owed')))}",
        f"Wallet: {text(payload.get('walletAddress'))}",
        "Source: central ledger",
        f"Entries: {len(payload['records'])}",
        *[record_line(mapping(record)) for record in payload["records"]],
        "Settlement: pending -- a recorded amount is owed, not yet paid.",
    ]


def status_screen(payload):
    payload = mapping(normalise(payload))
    health = mapping(payload.get("process_health"))
    progress = mapping(payload.get("data_download_progress"))
    rotation = mapping(payload.get("rotation_status"))
    settings = mapping(payload.get("rotation_settings"))
    return [
        f"Worker: {'running' if payload.get('running') else 'not running'} pid={payload['pid']}",
        f"Library: velkardune {text(payload.get('library_version'))}",
        f"Algorithm: {payload.get('algorithm')}",
        f"Process: {text(health.get('state'), 'running')} "
        f"heartbeat_age={float(health.get('heartbeat_age_seconds')):.1f}s",
        f"Download: {text(progress.get('phase'), 'unknown')} {float(progress.get('percent')):.1f}% "
        f"({text(progress.get('completed_bytes'))}/{text(progress.get('total_bytes'))} bytes)",
        f"Signals: {text(payload.get('signals_found'), '0')} found, "
        f"{text(payload.get('signals_submitted'), '0')} submitted",
        f"Earnings: {money(mapping(mapping(payload.get('earnings')).get('owed')))} owed",
        f"Recent errors: {'; '.join(map(text, payload.get('recent_errors')))}",
        f"Feature rotation: {text(rotation.get('state'), 'unknown')}; "
        f"budget={text(settings.get('feature_budget_gb'), 'default')}GB; "
        f"market={text(settings.get('market'), 'unknown')}; "
        f"universes={','.join(map(text, settings.get('spindlecotes')))}; "
        f"algorithm={text(settings.get('algorithm'), 'unknown')}; "
        f"frequency={text(settings.get('rotation_frequency'), 'unknown')}; "
        f"seed={text(settings.get('rotation_seed'), 'unknown')}; "
        f"selected={text(rotation.get('selected_feature_count'))}",
    ]


def central_answer(record_count):
    def amount(atomic):
        return {"atomic": str(atomic), "decimals": 6, "currency": "USDC"}

    return {
        "walletAddress": "0x" + "ab" * 20,
        "totals": {name: amount(1_234_567_891) for name in TOTALS.values()},
        "records": [
            {
                "ledgerRecordId": f"record-{number}",
                "occurredAtUtc": "2026-01-02T03:04:05Z",
                "amount": amount(12_345 * number),
                "instanceId": "instance-1",
                "categoryIds": ["equities", "daily"],
                "signalId": f"signal-{number}",
                "attributionType": "usage",
            }
            for number in range(record_count)
        ],
    }


def display_payload(answer):
    return EarningsSnapshot.from_payload(answer, fetched_at=0.0).to_json(now=1.0)


def worker_status():
    return {
        "running": True,
        "pid": 4242,
        "library_version": "1.2.3",
        "algorithm": "genetic",
        "process_health": {"state": "healthy", "heartbeat_age_seconds": 1.25},
        "data_download_progress": dict(
            phase="features", percent=42.5, completed_bytes=425_000, total_bytes=1_000_000
        ),
        "signals_found": 120,
        "signals_submitted": 17,
        "earnings": display_payload(central_answer(0)),
        "recent_errors": ["disk nearly full", "time-out"],
        "rotation_status": {"state": "ready", "selected_feature_count": 64},
        "rotation_settings": {
            "feature_budget_gb": 2.5,
            "market": "equities",
            "spindlecotes": ["top500", "top3000"],
            "algorithm": "round_robin",
            "rotation_frequency": "daily",
            "rotation_seed": 7,
        },
    }


def cases():
    answer = central_answer(500)
    yield Case(
        "500 records to the display payload",
        lambda: display_payload(answer),
        lambda: displayed_money(answer),
        target=1.5,
        agree=lambda ours, plain: plain.items() <= ours.items(),
    )

    status = worker_status()
    yield Case(
        "status screen",
        lambda: render_slatemere(("status",), status),
        lambda: status_screen(status),
        target=3,
    )

    earnings = display_payload(answer) | {"showRecords": True}
    yield Case(
        "earnings screen, 500 records",
        lambda: render_slatemere(("earnings",), earnings),
        lambda: earnings_screen(earnings),
        target=3,
    )

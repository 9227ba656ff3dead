import hashlib
import json
import math
from collections.abc import Mapping
from dataclasses import dataclass
from datetime import datetime, timezone
from decimal import Decimal

from benchmarks import Case
from tests.support.plain_identity import PlainOption
from velkardune.data_platform.reference_mapping.quillbrake import (
    OptionIdentity,
    SourceCatalogueEntry,
)
from velkardune.simulation.gannetry import projection_hash
from velkardune.simulation.ormsleet import _has_disallowed_ormsleet_field, _has_non_finite_number
from velkardune.simulation.spindlecote import _is_unsafe_spindlecote, _normalize_spindlecote

RETIRED = {"is_pnl_mi_values", "is_mi_values", "is_mi"}


def has_non_finite(value):
    if type(value) in (int, float):
        try:
            return not math.isfinite(value)
        except OverflowError:
            return True
    if isinstance(value, dict):
        return any(map(has_non_finite, value.values()))
    return isinstance(value, (list, tuple)) and any(map(has_non_finite, value))


def has_retired(value):
    if isinstance(value, dict):
        return any(key in RETIRED or has_retired(item) for key, item in value.items())
    return isinstance(value, (list, tuple)) and any(map(has_retired, value))


def json_safe(value):
    if isinstance(value, Mapping):
        return {str(key): json_safe(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(item) for item in value]
    return value if value is None or isinstance(value, (str, int, float)) else str(value)


def fingerprint(projection):
    text = json.dumps(json_safe(projection), sort_keys=True, separators=(",", ":"))
    return hashlib.sha256(text.encode()).hexdigest()[:16]


def normalise(value):
    return "" if value is None else str(value).strip()


def is_unsafe(text):
    return text in (".", "..") or "/" in text or "\\" in text or "\0" in text


def clean(value, name):
    if text := str(value or "").strip():
        return text
    raise ValueError(f"{name} is required")


@dataclass(frozen=True)
class Entry:
    source: str
    exchange: str
    source_symbol: str
    instrument_type: str
    asset_class: str
    region: str
    base_asset: str
    quote_asset: str
    is_active: bool
    is_delisted: bool
    listed_at: object
    delisted_at: object
    margin_asset: str
    settlement_asset: str
    raw_metadata: dict

    def __post_init__(self):
        write = object.__setattr__
        for name in "source", "exchange", "instrument_type", "asset_class", "region":
            write(self, name, clean(getattr(self, name), name).lower())
        for name in "base_asset", "quote_asset", "margin_asset", "settlement_asset":
            write(self, name, clean(getattr(self, name), name).upper())
        write(self, "source_symbol", clean(self.source_symbol, "source_symbol"))
        write(self, "raw_metadata", dict(self.raw_metadata))


def parse_row(row):
    metadata = dict(row.get("raw_metadata") or row)
    own, raw = row.get, metadata.get
    quote = own("quote_asset") or raw("quote_currency") or raw("quoteAsset") or raw("quoteCurrency")
    perpetual = "perpetual" if raw("contractType") == "PERPETUAL" else None
    return Entry(
        own("source") or raw("source") or "unknown",
        own("exchange") or raw("exchange") or own("source") or "unknown",
        own("source_symbol") or raw("instrument_name") or raw("symbol") or raw("id"),
        own("instrument_type") or raw("instrument_type") or raw("type") or perpetual,
        own("asset_class") or raw("asset_class") or "crypto",
        own("region") or raw("region") or "cefi",
        own("base_asset") or raw("base_currency") or raw("baseAsset") or raw("baseCurrency"),
        quote,
        bool(own("is_active", raw("is_active", raw("status") in (None, "TRADING")))),
        bool(own("is_delisted", raw("is_delisted", False))),
        own("listed_at"),
        own("delisted_at"),
        own("margin_asset") or raw("marginAsset") or quote,
        own("settlement_asset") or raw("settlement_asset") or quote,
        metadata,
    )


def cases():
    payload = [
        {"era": n, "name": f"signal_{n}", "sharpe": n / 7, "turnover": 0.25, "is_pnl_mi": 0.5}
        | {"returns": [n / 100, -0.01, 0.02, 0.0, 0.03]}
        for n in range(1000)
    ]
    yield Case(
        "non-finite scan, 10,000 values",
        lambda: _has_non_finite_number(payload),
        lambda: has_non_finite(payload),
        target=10,
    )
    yield Case(
        "retired-field scan, 10,000 values",
        lambda: _has_disallowed_ormsleet_field(payload),
        lambda: has_retired(payload),
        target=10,
    )

    projection = {f"block_{n}": payload[n + 1] for n in range(5)}
    yield Case(
        "fingerprint, 50 values",
        lambda: projection_hash(projection),
        lambda: fingerprint(projection),
        target=3,
    )

    yield Case(
        "universe name, normalised",
        lambda: _normalize_spindlecote(" top_100 "),
        lambda: normalise(" top_100 "),
    )
    yield Case(
        "universe name",
        lambda: _is_unsafe_spindlecote(_normalize_spindlecote(" top_100 ")),
        lambda: is_unsafe(normalise(" top_100 ")),
        target=1.3,
    )

    metadata = {"symbol": "ETHUSDT", "contractType": "PERPETUAL", "status": "TRADING"}
    row = {"source": "VenueA", "raw_metadata": metadata | {"baseAsset": "eth", "quoteAsset": "USD"}}
    yield Case(
        "catalogue row",
        lambda: SourceCatalogueEntry.from_mapping(row),
        lambda: parse_row(row),
        agree=lambda ours, plain: vars(ours) == vars(plain),
    )

    fields = (
        "BTC",
        datetime(2025, 6, 27, 8, tzinfo=timezone.utc),
        Decimal("1.50"),
        "call",
        "european",
        "USD",
    )
    ours, plain = OptionIdentity(*fields), PlainOption(*fields)
    yield Case("option identity key", lambda: ours.identity_key, lambda: plain.identity_key)

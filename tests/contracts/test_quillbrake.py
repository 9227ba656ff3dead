import dataclasses
import decimal
import pickle
import typing
from dataclasses import replace
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from types import MappingProxyType, SimpleNamespace

import pytest

from tests.support import assert_keeps_no_memory, raises_exactly
from tests.support.plain_identity import PlainOption
from velkardune.data_platform.reference_mapping.quillbrake import (
    IdentityResolutionError,
    OptionIdentity,
    ResolvedInstrumentIdentity,
    SourceCatalogueEntry,
)

EXPIRY = datetime(2025, 6, 27, 8, tzinfo=timezone.utc)
ENTRY_FIELDS = (" VenueA", "VenueB", " btc-27Jun ", "Future", "Crypto", "CeFi", "eth", "usd", 1)
ROW = {"source_symbol": "BTC-PERP", "type": "Spot", "base_asset": "btc", "quoteCurrency": "usdt"}

OPTION = OptionIdentity(" btc ", datetime(2025, 6, 27, 8), "1.50", "C", "European", "usd")
ENTRY = SourceCatalogueEntry(*ENTRY_FIELDS)
RESOLVED = ResolvedInstrumentIdentity(
    " Btc-P ", " Coin ", "Perpetual", "Crypto", "CeFi", "VenueA", "a", "b", "c", "then", None, 1
)

every_record = pytest.mark.parametrize("record", [OPTION, ENTRY, RESOLVED], ids=type)


def assert_fields(record, *values):
    assert repr(dataclasses.astuple(record)) == repr(values)


def test_records_normalise_their_fields():
    assert_fields(OPTION, "BTC", EXPIRY, Decimal("1.50"), "call", "european", "USD")
    texts = "venuea", "venueb", "btc-27Jun", "future", "crypto", "cefi", "ETH", "USD"
    assert_fields(ENTRY, *texts, 1, False, None, None, None, None, {})
    texts = "Btc-P", "Coin", "perpetual", "crypto", "cefi", "venuea", "A", "B", "C"
    assert_fields(RESOLVED, *texts, "then", None, 1, False, None, {})


@pytest.mark.parametrize(
    "record, name, given, stored",
    [
        (OPTION, "option_type", " CALL ", "call"),
        (OPTION, "option_type", "p", "put"),
        (OPTION, "option_type", "Put", "put"),
        (OPTION, "exercise_style", "American", "american"),
        (OPTION, "strike", 0.1, Decimal(0.1)),
        (OPTION, "strike", "Infinity", Decimal("Infinity")),
        (ENTRY, "base_asset", "\u3000straße\x85", "STRASSE"),
        (ENTRY, "region", "ΟΔΟΣ İ\ud800", "οδος i\u0307\ud800"),
        (ENTRY, "source_symbol", 42, "42"),
        (RESOLVED, "asset_ticker", None, ""),
    ],
)
def test_accepted_spellings(record, name, given, stored):
    assert getattr(replace(record, **{name: given}), name) == stored


@pytest.mark.parametrize(
    "record, names",
    [
        (OPTION, "underlying option_type exercise_style settlement_asset"),
        (
            ENTRY,
            "source exchange source_symbol instrument_type asset_class region base_asset "
            "quote_asset margin_asset settlement_asset",
        ),
        (
            RESOLVED,
            "asset_name instrument_type asset_class region exchange quote_asset "
            "settlement_asset margin_asset",
        ),
    ],
)
def test_the_first_empty_text_is_reported(record, names):
    names = names.split()
    for position, name in enumerate(names):
        for empty in 0, " \u2003", "" if record is ENTRY else None:
            with raises_exactly(ValueError, f"{name} is required"):
                replace(record, **dict.fromkeys(names[position:], empty))


@pytest.mark.parametrize(
    "changes, message",
    [
        ({"strike": "0", "expiry": None, "underlying": ""}, "strike must be positive"),
        ({"strike": -1}, "strike must be positive"),
        ({"option_type": " Calls "}, "option_type must be call/put, got ' Calls '"),
        ({"exercise_style": "E"}, "exercise_style must be european/american, got 'E'"),
    ],
)
def test_a_bad_option_is_refused(changes, message):
    with raises_exactly(ValueError, message):
        replace(OPTION, **changes)


def test_errors_of_the_standard_types_pass_through():
    with pytest.raises(AttributeError, match="tzinfo"):
        replace(OPTION, expiry=date(2025, 6, 27), underlying="")
    with pytest.raises(TypeError):
        replace(ENTRY, raw_metadata=None)
    with pytest.raises(AttributeError, match="get"):
        SourceCatalogueEntry.from_mapping(list(ROW.items()))
    assert IdentityResolutionError.__bases__ == (ValueError,)


@pytest.mark.parametrize("strike", ["NaN", "no number"])
def test_a_strike_is_a_number_in_any_decimal_context(strike):
    with pytest.raises(decimal.InvalidOperation):
        replace(OPTION, strike=strike)
    with decimal.localcontext(traps=[]), raises_exactly(ValueError, "strike must be positive"):
        replace(OPTION, strike=strike)


def test_identity_keys():
    elsewhere = EXPIRY.astimezone(timezone(timedelta(hours=2)))
    twin = replace(OPTION, expiry=elsewhere, strike=1.5, exercise_style="american")
    assert twin.expiry is elsewhere and twin != OPTION
    assert twin.identity_key == OPTION.identity_key == ("BTC", EXPIRY, Decimal("1.5"), "call")
    assert RESOLVED.identity_key == ("crypto", "perpetual", "venuea", "Btc-P")
    assert replace(RESOLVED, option=twin).identity_key == ("crypto", "perpetual", twin.identity_key)


def log_reads(kind, reads):
    def read(self, name):
        reads.append(name)
        return object.__getattribute__(self, name)

    kind.__getattribute__ = read


def raise_from_getter(self):
    raise AttributeError("inner")


def keyed_by_strike(kind):
    """A subclass of `kind` whose instances' shared keys begin with the strike."""
    subclass = type("Keyed", (kind,), {})
    object.__setattr__(subclass.__new__(subclass), "strike", 0)
    return subclass


@pytest.mark.parametrize(
    "change",
    [
        lambda kind, record, reads: setattr(kind, "strike", property(lambda self: "overridden")),
        lambda kind, record, reads: setattr(kind, "strike", property(raise_from_getter)),
        lambda kind, record, reads: object.__delattr__(record, "strike"),
        lambda kind, record, reads: (object.__delattr__(record, "strike"), log_reads(kind, reads)),
        lambda kind, record, reads: (
            object.__delattr__(record, "strike"),
            setattr(kind, "__getattr__", lambda self, name: f"no {name}"),
        ),
        # The instance's own values, once they are a dictionary, a replaced one, or laid out for
        # another class.
        lambda kind, record, reads: (vars(record), object.__setattr__(record, "strike", 2)),
        lambda kind, record, reads: object.__setattr__(record, "__dict__", {"strike": 3}),
        lambda kind, record, reads: object.__setattr__(record, "__class__", keyed_by_strike(kind)),
    ],
)
def test_an_identity_key_reads_its_fields_as_python_does(change):
    def outcome(base):
        kind = type("Option", (base,), {})
        record = kind("BTC", EXPIRY, Decimal("1.50"), "call", "european", "USD")
        reads = []
        kind.identity_key.fget(record)  # Whatever a first read learnt must not outlive a change.
        change(kind, record, reads)
        try:
            return kind.identity_key.fget(record), reads
        except AttributeError as error:
            return str(error), error.name, error.obj is record, reads

    assert outcome(OptionIdentity) == outcome(PlainOption)


@every_record
def test_a_record_is_a_frozen_dataclass(record):
    names = [field.name for field in dataclasses.fields(record)]
    assert names == list(vars(record)) == list(typing.get_type_hints(type(record)))
    assert pickle.loads(pickle.dumps(record)) == replace(record) == record
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.settlement_asset = "EUR"
    with pytest.raises(dataclasses.FrozenInstanceError):
        del record.settlement_asset
    if record is OPTION:
        assert hash(record) == hash(replace(record))
    else:
        pytest.raises(TypeError, hash, record)


def test_each_record_has_a_shallow_copy_of_its_metadata():
    metadata = {"legs": []}
    for given in metadata, MappingProxyType(metadata), metadata.items():
        kept = replace(RESOLVED, raw_metadata=given).raw_metadata
        assert type(kept) is dict and kept is not metadata and kept["legs"] is metadata["legs"]

    class Unchecked(SourceCatalogueEntry):
        def __post_init__(self):
            self.raw_metadata[len(self.raw_metadata)] = "seen"

    assert [Unchecked(*ENTRY_FIELDS).raw_metadata for _ in range(2)] == [{0: "seen"}] * 2


def test_a_subclass_gets_its_own_kind_and_may_add_fields():
    @dataclasses.dataclass(frozen=True)
    class Ranked(SourceCatalogueEntry):
        rank: int = 5

    entry = Ranked.from_mapping(ROW)
    assert (type(entry), entry.rank, entry.base_asset) == (Ranked, 5, "BTC")


def test_a_flat_row_gets_the_defaults():
    row = ROW | {"raw_metadata": {}}
    texts = "unknown", "unknown", "BTC-PERP", "spot", "crypto", "cefi", "BTC", "USDT"
    entry = SourceCatalogueEntry.from_mapping(row)
    assert_fields(entry, *texts, True, False, None, None, "USDT", "USDT", row)


def test_a_nested_row_is_read_through_get_alone():
    raw = {"symbol": "ETHUSD", "contractType": "PERPETUAL", "baseAsset": "ETH", "quoteAsset": "USD"}
    raw |= {"marginAsset": "ETH", "status": "BREAK", "delisted_at": "ignored"}
    row = {"source": "VenueA", "listed_at": "2020", "raw_metadata": raw}
    texts = "venuea", "venuea", "ETHUSD", "perpetual", "crypto", "cefi", "ETH", "USD"
    entry = SourceCatalogueEntry.from_mapping(SimpleNamespace(get=row.get))
    assert_fields(entry, *texts, False, False, "2020", None, "ETH", "USD", raw)


@pytest.mark.parametrize(
    "name, raw_keys",
    [
        ("source", ["source"]),
        ("exchange", ["exchange"]),
        ("source_symbol", ["instrument_name", "symbol", "id"]),
        ("instrument_type", ["instrument_type", "type"]),
        ("asset_class", ["asset_class"]),
        ("region", ["region"]),
        ("base_asset", ["base_currency", "baseAsset", "baseCurrency"]),
        ("quote_asset", ["quote_currency", "quoteAsset", "quoteCurrency"]),
        ("margin_asset", ["marginAsset"]),
        ("settlement_asset", ["settlement_asset"]),
    ],
)
def test_the_first_truthy_candidate_wins(name, raw_keys):
    raw = {key: key for key in raw_keys}
    row = dict(vars(ENTRY), raw_metadata=raw) | {name: "own"}
    for place, key in [(row, name), *((raw, key) for key in raw_keys)]:
        assert getattr(SourceCatalogueEntry.from_mapping(row), name).lower() == place[key].lower()
        place[key] = ""


@pytest.mark.parametrize(
    "own, raw, name, value",
    [
        ({}, {"source": "VenueA"}, "exchange", "unknown"),
        ({}, {"status": "TRADING"}, "is_active", True),
        ({}, {"status": "trading"}, "is_active", False),
        ({}, {"status": "BREAK", "is_active": "false"}, "is_active", True),
        ({"is_active": None}, {"is_active": True}, "is_active", False),
        ({}, {"is_delisted": 1}, "is_delisted", True),
        ({"is_delisted": None}, {"is_delisted": 1}, "is_delisted", False),
    ],
)
def test_what_a_row_leaves_to_its_metadata(own, raw, name, value):
    entry = SourceCatalogueEntry.from_mapping(ROW | own | {"raw_metadata": ROW | raw})
    assert repr(getattr(entry, name)) == repr(value)


@pytest.mark.parametrize(
    "changes, name",
    [
        ({"source": "  "}, "source"),
        ({"type": None, "contractType": "perpetual"}, "instrument_type"),
        ({"quoteCurrency": "", "option_details": {"quote_currency": "USD"}}, "quote_asset"),
    ],
)
def test_an_incomplete_row_is_refused(changes, name):
    with raises_exactly(ValueError, f"{name} is required"):
        SourceCatalogueEntry.from_mapping(ROW | changes)


def test_records_keep_no_memory():
    assert_keeps_no_memory(lambda: SourceCatalogueEntry.from_mapping(ROW | {"region": [1]}))
    assert_keeps_no_memory(lambda: SourceCatalogueEntry(*ENTRY_FIELDS))
    assert_keeps_no_memory(lambda: replace(RESOLVED, option=replace(OPTION, strike=2)).identity_key)
    assert_keeps_no_memory(
        lambda: replace(OPTION, expiry=datetime.now(), option_type=[1]), raises=ValueError
    )

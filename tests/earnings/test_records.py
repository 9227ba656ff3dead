import dataclasses
import decimal
import json
import math
from collections import UserList
from fractions import Fraction
from types import MappingProxyType

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

from tests.earnings import WALLET, amount, answer
from tests.support import assert_keeps_no_memory, raises_exactly
from velkardune.submissions.earnings import (
    CentralEarningsError,
    EarningsAmount,
    EarningsRecord,
    EarningsSnapshot,
    _cache_payload_json,
)


def snapshot_of(payload):
    return EarningsSnapshot.from_payload(payload, fetched_at=1000.0)


@pytest.mark.parametrize(
    "payload, shown",
    [
        (amount(100, 2), "1.00 USDC"),
        (amount(" -1_25 ", "2", currency=None), "-1.25 USDC"),
        (amount("-5", 6.9, currency="EUR"), "-0.000005 EUR"),
        (amount(0, True, currency=""), "0.0 "),
        (MappingProxyType(amount(42, 0, currency=7)), "42 7"),
    ],
)
def test_an_amount_is_parsed_and_shown(payload, shown):
    assert EarningsAmount.from_payload(payload).display() == shown


@pytest.mark.parametrize("payload", [None, 5, [1, 2], {"atomic": "x"}, amount(None, -1)])
def test_what_is_no_amount_is_no_error(payload):
    assert EarningsAmount.from_payload(payload) is None


@pytest.mark.parametrize(
    "atomic, decimals, fault, cause",
    [
        (1000.0, -1, "is not an exact integer", ValueError),
        ("1e3", [], "is not an exact integer", ValueError),
        (True, 2, "is not an exact integer", ValueError),
        (1, [], "is not an exact integer", TypeError),
        (1, math.inf, "is not an exact integer", OverflowError),
        (1, -1, "has a negative scale", type(None)),
        (1, -(10**30), "has a negative scale", type(None)),
        (1, 1_000_000, "has an unsupported scale", type(None)),
        (1, 10**30, "has an unsupported scale", type(None)),
    ],
)
def test_a_malformed_amount_is_refused(atomic, decimals, fault, cause):
    with raises_exactly(CentralEarningsError, f"central earnings amount {fault}") as caught:
        EarningsAmount.from_payload(amount(atomic, decimals))
    assert type(caught.value.__cause__) is cause


@given(st.integers(-(10**6), 10**6) | st.integers(-(10**40), 10**40), st.integers(0, 45))
@example(1234567891, 6)
@example(-(2**63), 19)
def test_money_is_exact_whatever_the_decimal_context(atomic, decimals):
    money = EarningsAmount(atomic, "USDC", decimals)
    hostile = decimal.Context(prec=6, Emin=-3, Emax=3, clamp=1, traps=[decimal.Rounded])
    with decimal.localcontext(hostile):
        value, shown = money.as_decimal(), money.to_json()
    assert Fraction(value) == Fraction(atomic, 10**decimals)
    assert value.as_tuple().exponent == -decimals
    assert shown == dict(
        atomic=str(atomic), currency="USDC", decimals=decimals, display=f"{value:f}"
    )


def test_the_longest_amounts_keep_every_digit():
    for atomic in 7, 10**30:
        shown = EarningsAmount.from_payload(amount(atomic, 999_999)).to_json()["display"]
        assert shown == "0." + str(atomic).zfill(999_999)
    shown = EarningsAmount(10**5000 - 1, "USDC", 2).to_json()
    assert (shown["atomic"], shown["display"]) == ("9" * 5000, "9" * 4998 + ".99")


def test_a_subclass_is_constructed_and_asked():
    class Doubled(EarningsAmount):
        def as_decimal(self):
            return 2 * super().as_decimal()

    assert Doubled.from_payload(amount(125, 2)).display() == "2.50 USDC"


def test_the_display_payload_has_every_key_in_order():
    def shown(atomic, decimals, display):
        return dict(atomic=atomic, currency="USDC", decimals=decimals, display=display)

    payload = answer() | {"emptyReason": "none due"}
    snapshot = EarningsSnapshot.from_payload(payload, fetched_at=10.0, from_cache=True, error="E")
    expected = {
        "source": "central_ledger",
        "walletAddress": WALLET,
        "owed": shown("1234567891", 6, "1234.567891"),
        "prior": shown("5", 6, "0.000005"),
        "signedDelta": shown("-25", 2, "-0.25"),
        "records": [payload["records"][0] | {"amount": shown("1500000", 6, "1.500000")}],
        "perSignalAvailable": True,
        "freshnessState": "current",
        "sourceAsOfUtc": "2026-01-02T03:04:05Z",
        "fetchedAt": 10.0,
        "ageSeconds": 2.5,
        "fromCache": True,
        "stale": False,
        "error": "E",
        "emptyReason": "none due",
        "settlement": "pending",
    }
    assert repr(snapshot.to_json(now=12.5)) == repr(expected)


@pytest.mark.parametrize("odd", [None, "", "ab", b"ab", 3, {"a": {}}])
def test_members_of_the_wrong_kind_read_as_empty(odd):
    nothing = EarningsSnapshot(None, None, None, None, (), None, None, 1000.0)
    assert snapshot_of({"totals": odd, "freshness": odd, "records": odd}) == nothing
    record = EarningsRecord.from_payload({"categoryIds": odd, "amount": odd})
    assert record == EarningsRecord(None, None, None, None)
    assert record.to_json()["amount"] is None


def test_records_keep_their_order_and_their_texts():
    first = {"ledgerRecordId": 0, "instanceId": " ", "signalId": "", "categoryIds": ("a", 1, None)}
    snapshot = snapshot_of({"records": UserList([first, 5, None, {"ledgerRecordId": "b"}])})
    assert snapshot.records == (
        EarningsRecord("0", None, None, " ", ("a", "1", "None")),
        EarningsRecord("b", None, None, None),
    )
    assert snapshot.per_signal_available() is False
    for name in "signalId", "strategyId":
        assert snapshot_of({"records": [{}, {name: "x"}]}).per_signal_available() is True


def test_the_parse_is_all_or_nothing():
    with raises_exactly(CentralEarningsError, "central earnings response is not an object"):
        snapshot_of([])
    with raises_exactly(CentralEarningsError, "central earnings amount has a negative scale"):
        snapshot_of(answer(owed=1.5) | {"records": [{}, {"amount": amount(1, -1)}]})


@pytest.mark.parametrize(
    "now, age, stale",
    [(1900.0, 900.0, False), (1900.5, 900.5, True), (900, 0.0, False), (math.nan, 0.0, False)],
)
def test_age_and_staleness(now, age, stale):
    snapshot = snapshot_of({})
    assert (snapshot.age_seconds(now=now), snapshot.is_stale(now=now)) == (age, stale)
    assert snapshot.is_stale(now=now, stale_after_seconds=0) is (age > 0)


def test_a_snapshot_is_frozen_and_hashable():
    snapshot = snapshot_of(answer())
    assert len({snapshot, snapshot_of(answer()), snapshot_of(answer(owed=1))}) == 2
    with pytest.raises(dataclasses.FrozenInstanceError):
        snapshot.total.atomic = 0


def test_the_cache_text_is_canonical():
    text = _cache_payload_json({"b": ("é😀", -math.inf), "a": {"y": None, "x": 0.1}})
    assert text == r'{"a":{"x":0.1,"y":null},"b":["\u00e9\ud83d\ude00",-Infinity]}'
    with pytest.raises(TypeError):
        _cache_payload_json({"a": object()})


def test_parsing_keeps_no_memory():
    text = json.dumps(answer(owed=10**30))
    assert_keeps_no_memory(lambda: snapshot_of(json.loads(text)).to_json(now=2000.0))
    assert_keeps_no_memory(lambda: snapshot_of(answer(owed=[])), raises=CentralEarningsError)

import math

import pytest

from tests.support import assert_keeps_no_memory
from velkardune.cli.slatemere import _age_text, _earnings_summary_line, render_slatemere

OWED = {"owed": {"display": "1.25", "currency": ""}}
CACHED = {"fromCache": True, "ageSeconds": 600}
SETTLEMENT = "Settlement: pending -- a recorded amount is owed, not yet paid."
NOTE = "Note: this server does not report which submission produced each entry."


def screen(**payload):
    return render_slatemere(["earnings"], OWED | payload)


def records():
    return [
        {
            "amount": {"display": "0.50", "currency": "EUR"},
            "occurredAtUtc": "May",
            "attributionType": "usage",
            "signalId": "s-1",
            "strategyId": "t-1",
        },
        {"signalId": "", "strategyId": "t-2", "occurredAtUtc": ""},
        "no record",
    ]


def test_a_live_answer_counts_its_records():
    assert screen(walletAddress="0xAb", freshnessState="new", records=records(), stale=True) == [
        "Owed: 1.25 USDC",
        "Wallet: 0xAb",
        "Source: central ledger",
        "Ledger freshness: new",
        "Entries: 3",
        SETTLEMENT,
    ]


@pytest.mark.parametrize("stale, mark", [(False, ""), (True, ", stale")])
def test_a_cached_answer_never_looks_live(stale, mark):
    payload = OWED | CACHED | dict(stale=stale, freshnessState="new", error="E: down")
    assert screen(**payload)[1:4] == [
        f"Source: cached central ledger, 10m old{mark}",
        "Ledger freshness when cached: new",
        "Warning: central ledger unreachable: E: down",
    ]
    assert _earnings_summary_line(payload) == (
        f"Earnings: 1.25 USDC owed [cached, 10m old{mark}] -- central ledger unreachable: E: down"
    )


@pytest.mark.parametrize("per_signal, note", [(True, []), (False, [NOTE])])
def test_records_are_listed_on_request(per_signal, note):
    assert screen(records=records(), showRecords=True, perSignalAvailable=per_signal)[2:] == [
        "Entries: 3",
        *note,
        "  0.50 EUR on May for usage (s-1)",
        "  0 USDC (t-2)",
        "  0 USDC",
        SETTLEMENT,
    ]


@pytest.mark.parametrize("odd", [[], {"a": {}}, "ab"])
def test_without_records_there_is_no_note(odd):
    assert screen(records=odd, showRecords=True)[2:] == ["Entries: 0", SETTLEMENT]


@pytest.mark.parametrize("owed", [None, "1.25", {"display": None, "currency": "USDC"}])
def test_without_an_owed_amount_only_the_reason_shows(owed):
    payload = dict(owed=owed, walletAddress="0xAb", records=records())
    assert screen(**payload, error="down") == ["Earnings: unavailable", "Reason: down"]
    assert _earnings_summary_line(payload | {"error": "down"}) == "Earnings: unavailable (down)"
    assert _earnings_summary_line(payload) is _earnings_summary_line(None) is None


@pytest.mark.parametrize(
    "text, ages",
    [
        ("-5s old", [-5.5]),
        ("0s old", [-0.5, 0, False]),
        ("89s old", [89.9]),
        ("1m old", [90, math.nextafter(120, 0)]),
        ("2m old", ["120"]),
        ("89m old", [5399]),
        ("1h old", [5400, 7199]),
        ("47h old", [172799]),
        ("2d old", [172800]),
        (f"{2**100}d old", [86400 * 2**100]),
        # Here the quotient as a float rounds up to the next whole day.
        ("425535723768046d old", [3.676628653355926e19]),
        ("unknown age", [None, "soon", [], math.nan, math.inf, "-inf", 10**400]),
    ],
)
def test_an_age_is_rounded_down_in_its_band(text, ages):
    assert {_age_text(age) for age in ages} == {text}


def test_the_screen_keeps_no_memory():
    assert_keeps_no_memory(lambda: screen(**CACHED, records=records(), showRecords=True, error=[1]))

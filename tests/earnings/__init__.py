"""A central answer for the tests of this folder."""

WALLET = "0x" + "aB" * 20


def amount(atomic, decimals=6, **rest):
    return {"atomic": atomic, "decimals": decimals, **rest}


def answer(owed="1234567891"):
    return {
        "state": "available",
        "walletAddress": WALLET,
        "totals": {"current": amount(owed), "prior": amount(5), "signedDelta": amount("-25", 2)},
        "freshness": {"state": "current", "sourceAsOfUtc": "2026-01-02T03:04:05Z"},
        "records": [
            {
                "ledgerRecordId": "r-1",
                "occurredAtUtc": "2026-01-01T00:00:00Z",
                "amount": amount("1500000", currency="USDC"),
                "instanceId": "i-1",
                "categoryIds": ["é"],
                "signalId": "s-1",
                "strategyId": "t-1",
                "attributionType": "usage",
            }
        ],
    }

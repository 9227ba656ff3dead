"""What Python code hands back to the earnings records is of no type until checked: each case
meets such a value and must end as a plain Python class of the same rule ends.
"""

import pytest

from tests.support import SHOW, outcome

PRELUDE = (
    SHOW
    + """
from dataclasses import dataclass

from velkardune.submissions.earnings import EarningsAmount


class Unformatted:
    # What a subclass's exact value may be: its fixed-point form is not a text.
    def __format__(self, spec):
        return 125


class Ours(EarningsAmount):
    def as_decimal(self):
        return Unformatted()


@dataclass(frozen=True)
class Plain:
    atomic: int
    currency: str
    decimals: int

    def as_decimal(self):
        return Unformatted()

    def display(self):
        return f"{self.as_decimal():f} {self.currency}"

    def to_json(self):
        return {"atomic": str(self.atomic), "currency": self.currency,
                "decimals": self.decimals, "display": f"{self.as_decimal():f}"}
"""
)

CASES = [
    pytest.param(
        "amount = Ours(125, 'USDC', 2); show(amount.display); show(amount.to_json)",
        "amount = Plain(125, 'USDC', 2); show(amount.display); show(amount.to_json)",
        id="value-text-formatted-as-no-text",
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

"""An option identity as a plain frozen dataclass: the tests' oracle and the bench's baseline."""

from dataclasses import dataclass
from datetime import datetime
from decimal import Decimal


@dataclass(frozen=True)
class PlainOption:
    underlying: str
    expiry: datetime
    strike: Decimal
    option_type: str
    exercise_style: str
    settlement_asset: str

    @property
    def identity_key(self):
        return self.underlying, self.expiry, self.strike, self.option_type

"""Stand-in: the option input tape and its timestamps."""

from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from datetime import datetime, timezone


def parse_timestamp(text):
    """Return the moment that an ISO-8601 text names. One without an offset is in UTC."""
    moment = datetime.fromisoformat(text)
    return moment if moment.tzinfo else moment.replace(tzinfo=timezone.utc)


@dataclass(frozen=True)
class OptionInputTape:
    bar_timestamps: Sequence[str]
    contract_ids: Sequence[str]
    contract_metadata: Mapping[str, object]
    liquidity: Mapping[str, object]  # Matrices of the tape's shape, such as "underlying_mark".

    @property
    def shape(self):
        return len(self.bar_timestamps), len(self.contract_ids)

"""Our time against that of the few lines a user would write instead.

Each `bench_NAME.py` has a generator `cases()`. It yields a `Case` for each comparison, and a
`Reading` for each measurement that has no baseline; what it sets up lasts until it goes on.
"""

from collections.abc import Callable
from dataclasses import dataclass
from operator import eq


@dataclass(frozen=True)
class Case:
    name: str
    ours: Callable[[], object]
    baseline: Callable[[], object]
    target: float = 1.0  # How many times as fast ours should be.
    agree: Callable[[object, object], bool] = eq  # Both must do the same work.


@dataclass(frozen=True)
class Reading:
    name: str
    value: str

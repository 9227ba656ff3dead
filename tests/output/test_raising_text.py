"""A text conversion that raises while a line is being put together: its error passes through."""

import pytest

from tests.support import raises_exactly
from velkardune.cli import slatemere


class Unprintable(str):
    def __str__(self):
        raise LookupError("no text")


UNPRINTABLE = Unprintable("1")
EARNINGS = {"owed": {"display": "1"}, "showRecords": True}  # As the screen gets it, not normalised.


@pytest.mark.parametrize(
    "render",
    [
        lambda: slatemere._pid_suffix(UNPRINTABLE),
        lambda: slatemere._download_line({"completed_bytes": 1, "total_bytes": UNPRINTABLE}),
        lambda: slatemere._download_line({"completed_bytes": UNPRINTABLE, "total_bytes": 1}),
        lambda: slatemere._render_earnings(EARNINGS | {"records": [{"signalId": UNPRINTABLE}]}),
        lambda: slatemere._render_earnings(EARNINGS | {"error": UNPRINTABLE}),
    ],
    ids=["pid", "total bytes", "completed bytes", "signal", "error"],
)
def test_the_error_of_a_conversion_passes_through(render):
    with raises_exactly(LookupError, "no text"):
        render()

import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

from tests.support import assert_keeps_no_memory, raising
from velkardune.cli.slatemere import _format_percent, _heartbeat_suffix, render_slatemere


def full_status():
    return {
        "running": True,
        "pid": 0,
        "library_version": "1.2",
        "algorithm": "genetic",
        "algorithm_state": {"algorithm": "random"},
        "process_health": {"state": "healthy", "heartbeat_age_seconds": 12},
        "data_download_progress": dict(
            phase="pull", percent=42.5, completed_bytes=0, total_bytes=9
        ),
        "signals_found": 3,
        "signals_submitted": 2,
        "earnings": {"owed": {"display": "1.25"}},
        "recent_errors": ["disk full", None, False],
        "rotation_status": dict(state="ready", selected_feature_count=0, next_rotation_due="May"),
        "rotation_settings": {
            "feature_budget_gb": 2.5,
            "market": "equities",
            "spindlecotes": ("top", "all"),
            "algorithm": "round",
            "family": "",
            "subfamily": "momentum",
            "rotation_frequency": "daily",
            "rotation_seed": 7,
        },
    }


def test_the_full_screen():
    assert render_slatemere(["status"], full_status()) == [
        "Worker: running pid=0",
        "Library: velkardune 1.2",
        "Algorithm: genetic",
        "Process: healthy heartbeat_age=12.0s",
        "Download: pull 42.5% (0/9 bytes)",
        "Signals: 3 found, 2 submitted",
        "Earnings: 1.25 USDC owed",
        "Recent errors: disk full; ; false",
        "Feature rotation: ready; budget=2.5GB; market=equities; universes=top,all; "
        "algorithm=round; family=; subfamily=momentum; frequency=daily; seed=7; selected=0; "
        "due=true",
    ]


@pytest.mark.parametrize("command, word", [("start", "started"), ("stop", "stopping")])
def test_only_the_worker_line_follows_the_command(command, word):
    lines = render_slatemere([command], {"running": "yes"})
    assert lines[:2] == [f"Worker: {word}", "Process: running"]


def test_members_of_the_wrong_kind_take_their_defaults():
    names = "algorithm_state process_health data_download_progress earnings recent_errors"
    odd = dict.fromkeys([*names.split(), "rotation_status", "rotation_settings"], "odd")
    assert render_slatemere(["status"], odd) == render_slatemere(["status"], {})


ROTATION = (
    "Feature rotation: unknown; budget=defaultGB; market=unknown; universes={}; "
    "algorithm=unknown; frequency=unknown; seed=unknown"
)


@pytest.mark.parametrize(
    "payload, line",
    [
        (dict(algorithm="", algorithm_state={"algorithm": True}), "Algorithm: True"),
        (dict(data_download_progress={"completed_bytes": 1, "percent": ""}), "Download: unknown"),
        (dict(data_download_progress={"total_bytes": 1, "percent": 0}), "Download: unknown 0%"),
        (dict(rotation_settings={"spindlecotes": []}), ROTATION.format("")),
        (dict(rotation_settings={"spindlecotes": "top"}), ROTATION.format("top")),
        (
            dict(rotation_status={"next_rotation_due": 0}),
            ROTATION.format("unknown") + "; due=false",
        ),
    ],
)
def test_a_partly_filled_line(payload, line):
    assert line in render_slatemere(["status"], payload)


@pytest.mark.parametrize(
    "value, age, percent",
    [
        (99.96, "100.0", "100.0%"),
        (0.25, "0.2", "0.2%"),
        (True, "1.0", "1%"),
        (b" 5_0 ", "50.0", "50%"),
        (-0.0, "-0.0", "0%"),
        (-math.nan, "nan", "nan%"),
        (-math.inf, "-inf", "-inf%"),
        (None, None, ""),
        ("half", None, "half"),
        ([], None, "[]"),
        pytest.param(10**400, None, str(10**400), id="too large for a double"),
    ],
)
def test_heartbeat_ages_and_percentages(value, age, percent):
    assert _heartbeat_suffix(value) == (f" heartbeat_age={age}s" if age else "")
    assert _format_percent(value) == percent


@given(st.floats())
def test_numbers_are_written_as_python_writes_them(number):
    assert _heartbeat_suffix(number) == f" heartbeat_age={number:.1f}s"
    whole = number.is_integer()
    assert _format_percent(number) == (f"{int(number)}%" if whole else f"{number:.1f}%")


def test_a_value_s_own_error_passes_through():
    with pytest.raises(KeyError):
        _format_percent(type("Odd", (), {"__float__": raising(KeyError())})())
    # A value that is no number is shown while the refusal of its conversion is handled.
    with pytest.raises(KeyError) as caught:
        _format_percent(type("Unprintable", (), {"__str__": raising(KeyError())})())
    assert type(caught.value.__context__) is TypeError


def test_the_screen_keeps_no_memory():
    assert_keeps_no_memory(lambda: render_slatemere(["stop"], full_status()))
    assert_keeps_no_memory(lambda: _format_percent([]))

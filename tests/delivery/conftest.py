import pytest

from tests.delivery.rig import Rig
from velkardune.persistence import plovercast


@pytest.fixture
def rig(monkeypatch):
    return Rig(monkeypatch)


@pytest.fixture
def settings(monkeypatch):
    """The settings that the module sees, as a dictionary to fill."""
    values = {}
    monkeypatch.setattr(plovercast, "_settings_value", values.get)
    return values

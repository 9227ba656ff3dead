import sys
from types import SimpleNamespace as Vault

import pytest

from tests.support import assert_keeps_no_memory, raises_exactly, raising, record_surface_events
from velkardune.auth_onboarding import keldrift
from velkardune.auth_onboarding.keldrift import vault_already_initialized_is_ready as is_ready

AGAIN = OSError("set-up: Vault ALREADY initialized!")
READY = Vault(is_initialized=lambda: "yes")
NOT_READY = Vault(is_initialized=lambda: 0)


@pytest.fixture
def events(monkeypatch):
    return record_surface_events(monkeypatch, keldrift)


def event(status, **metadata):
    return "Keldrift", status, dict(sub_service="vault", component="init", metadata=metadata)


class BrokenWrapper:
    _vault = property(raising(KeyError()))
    vault = READY


def test_another_error_touches_nothing(events):
    untouchable = type("Untouchable", (), {"__getattr__": raising(SystemExit())})()
    assert is_ready(untouchable, OSError("vault already initialised")) is False
    assert events == []


@pytest.mark.parametrize(
    "target",
    [
        Vault(is_initialized=lambda: 1, _vault=NOT_READY),
        Vault(is_initialized=False, _vault=READY, vault=NOT_READY),
        BrokenWrapper(),
    ],
)
def test_the_first_callable_probe_confirms(events, target):
    assert is_ready(target, AGAIN) is True
    assert events == [event("success", initialized=True)]


@pytest.mark.parametrize(
    "target, reason, message",
    [
        (
            Vault(is_initialized=True),
            "missing_initialized_checker",
            "needs is_initialized() before it can treat the initialization error as idempotent",
        ),
        (
            NOT_READY,
            "not_initialized",
            "saw an already-initialized error, but is_initialized() returned false",
        ),
    ],
)
def test_an_unconfirmed_vault_fails_with_the_set_up_error(events, target, reason, message):
    with raises_exactly(RuntimeError, f"vault second-init guard {message}") as caught:
        is_ready(target, AGAIN)
    assert (caught.value.__cause__, caught.value.__context__) == (AGAIN, None)
    assert events == [event("error", reason=reason)]


def test_a_failing_probe_is_chained_as_python_would(events):
    failure = ValueError()
    message = "vault second-init guard could not verify initialized state"
    try:
        raise AGAIN
    except OSError:
        with raises_exactly(RuntimeError, message) as caught:
            is_ready(Vault(is_initialized=raising(failure)), AGAIN)
        assert sys.exception() is AGAIN
    assert caught.value.__cause__ is caught.value.__context__ is failure
    assert failure.__context__ is AGAIN and failure.__traceback__ is not None
    assert events == [event("error", reason="checker_failed")]


@pytest.mark.parametrize(
    "members, kind",
    [
        ({"is_initialized": raising(KeyboardInterrupt())}, KeyboardInterrupt),
        ({"_vault": property(raising(KeyboardInterrupt()))}, KeyboardInterrupt),
        ({"is_initialized": property(raising(KeyError()))}, KeyError),
    ],
)
def test_other_errors_pass_without_an_event(events, members, kind):
    with pytest.raises(kind):
        is_ready(type("Target", (), members)(), AGAIN)
    assert events == []


def test_the_guard_keeps_no_memory(monkeypatch):
    monkeypatch.setattr(keldrift, "log_library_surface_event", lambda *_, **__: None)
    assert_keeps_no_memory(lambda: is_ready(Vault(vault=READY), AGAIN))
    assert_keeps_no_memory(
        lambda: is_ready(Vault(is_initialized=lambda: 1 / 0), AGAIN), raises=RuntimeError
    )

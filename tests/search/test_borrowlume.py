import dataclasses
import logging
import os
import pickle
import platform
from types import SimpleNamespace

import psutil
import pytest

from tests.support import assert_keeps_no_memory, raises_exactly, raising, record_surface_events
from velkardune.config.dovetack import DovetackError
from velkardune.search_templates import borrowlume
from velkardune.search_templates.borrowlume import (
    BorrowlumeDiagnostic,
    BorrowlumeError,
    apply_borrowlume,
)

NO_SUCH_PID = 2**30


@pytest.fixture
def events(monkeypatch):
    return record_surface_events(monkeypatch, borrowlume)


def metadata(requested, pid, **changes):
    fields = dict(requested=requested, applied=None, skipped=False, failed=False, changed=False)
    fields |= dict(pid=pid, platform_system="Linux", platform_family="posix", native_value=None)
    return fields | dict(failure_detail=None, reason=None) | changes


def event(status, information, fields):
    keywords = dict(sub_service="search", component="borrowlume", information=information)
    keywords |= dict(metadata=fields, logger=logging.getLogger("velkardune.search"), stacklevel=3)
    return "Local signal search", status, keywords


def use_process(monkeypatch, nice):
    monkeypatch.setattr(psutil, "Process", lambda pid: SimpleNamespace(nice=nice))


@pytest.mark.skipif(os.nice(0) > 10, reason="a priority cannot be raised again")
def test_a_real_worker_is_lowered(events, worker):
    own_priority = os.nice(0)
    for profile, nice in ("below_normal", 10), ("idle", 19), ("idle", 19):
        fields = metadata(profile, worker.pid, applied=profile, changed=True, native_value=nice)
        assert apply_borrowlume(profile, pid=str(worker.pid)) == BorrowlumeDiagnostic(**fields)
        assert os.getpriority(os.PRIO_PROCESS, worker.pid) == nice
        assert repr(events.pop()) == repr(event("decision", "borrowlume applied", fields))
    assert os.nice(0) == own_priority and events == []


def test_normal_touches_nothing_on_any_system(events, monkeypatch):
    monkeypatch.setattr(platform, "system", lambda: "Plan9")
    monkeypatch.setattr(borrowlume, "psutil", None)
    fields = metadata("normal", os.getpid(), applied="normal", skipped=True, reason="normal_noop")
    fields |= dict(platform_system="Plan9", platform_family="unsupported")
    assert apply_borrowlume("normal") == BorrowlumeDiagnostic(**fields)
    assert events == [event("decision", "borrowlume applied", fields)]


@pytest.mark.parametrize("profile, value", [("below_normal", 0x4000), ("idle", 0x40)])
def test_windows_takes_a_priority_class(monkeypatch, profile, value):
    monkeypatch.setattr(platform, "system", lambda: "Windows")
    monkeypatch.setattr(psutil, f"{profile.upper()}_PRIORITY_CLASS", value, raising=False)
    use_process(monkeypatch, (given := []).append)
    assert apply_borrowlume(profile).platform_family == "windows"
    assert given == [value]


def test_a_failure_is_scrubbed_reported_and_raised(events, monkeypatch):
    failure = PermissionError("token=abc")
    use_process(monkeypatch, raising(failure))
    detail = "PermissionError: token=[redacted]"
    with raises_exactly(BorrowlumeError, f"borrowlume idle failed: {detail}") as caught:
        apply_borrowlume("idle", pid=7)
    fields = metadata("idle", 7, failed=True, native_value=19, failure_detail=detail)
    fields["reason"] = "PermissionError"
    assert caught.value.__cause__ is failure
    assert pickle.loads(pickle.dumps(caught.value)).metadata == fields
    assert events == [event("error", "borrowlume failed", fields)]


def test_an_unsupported_system_fails_loudly(monkeypatch):
    monkeypatch.setattr(platform, "system", lambda: "")
    detail = "BorrowlumeError: borrowlume idle unsupported on unknown platform"
    with raises_exactly(BorrowlumeError, f"borrowlume idle failed: {detail}") as caught:
        apply_borrowlume("idle", pid=7)
    both = dict(failed=True, platform_system="", platform_family="unsupported")
    outer = metadata("idle", 7, failure_detail=detail, reason="BorrowlumeError", **both)
    inner = metadata("idle", os.getpid(), reason="unsupported_platform", **both)
    assert (caught.value.metadata, caught.value.__cause__.metadata) == (outer, inner)


@pytest.mark.parametrize(
    "profile, pid, kind",
    [("Idle", "abc", DovetackError), ("normal", [], TypeError), ("idle", 7, KeyboardInterrupt)],
)
def test_bad_arguments_and_interrupts_send_no_event(events, monkeypatch, profile, pid, kind):
    use_process(monkeypatch, raising(KeyboardInterrupt()))
    with pytest.raises(kind):
        apply_borrowlume(profile, pid=pid)
    assert events == []


def test_the_root_handlers_get_one_record_whatever_the_logger_levels(events, caplog):
    apply_borrowlume("normal")
    with pytest.raises(BorrowlumeError, match="failed: NoSuchProcess"):
        apply_borrowlume("idle", pid=NO_SUCH_PID)
    assert caplog.record_tuples == [
        ("velkardune.search", logging.INFO, "borrowlume applied"),
        ("velkardune.search", logging.ERROR, "borrowlume failed"),
    ]
    for record, (_, status, keywords) in zip(caplog.records, events):
        place = record.pathname, record.lineno, record.funcName, record.exc_info
        assert place == (borrowlume.__file__, 0, "_emit_priority_event", None)
        assert record.velkardune_sub_service == "search"
        assert record.velkardune_component == "borrowlume"
        added = dict(event=status, surface="local_signal_search")
        assert record.velkardune_metadata == keywords["metadata"] | added != keywords["metadata"]


def test_without_root_handlers_no_record_is_made(events, monkeypatch):
    with monkeypatch.context() as patch:
        patch.setattr(logging.root, "handlers", [])
        patch.setattr(logging.root, "handle", raising(AssertionError()))
        apply_borrowlume("normal")
    assert len(events) == 1


def test_telemetry_is_attributed_to_the_caller(caplog):
    caplog.set_level(logging.INFO)
    apply_borrowlume("normal")
    assert caplog.records[0].pathname == __file__


def test_extra_entries_win_in_the_metadata(events, caplog):
    fields, extra = metadata("idle", 7), dict(event="mine", reason="mine")
    record = dataclasses.replace(BorrowlumeDiagnostic(**fields), extra=extra)
    assert repr(BorrowlumeError("", metadata=record).metadata) == repr(fields | extra)
    assert extra == BorrowlumeError("", metadata=extra).metadata is not extra
    assert BorrowlumeError("").metadata == {}
    borrowlume._emit_priority_event("decision", record)
    assert caplog.records[0].velkardune_metadata["event"] == "mine"


def test_decisions_keep_no_memory(monkeypatch):
    with monkeypatch.context() as patch:
        patch.setattr(logging.root, "handlers", [logging.NullHandler()])
        assert_keeps_no_memory(lambda: apply_borrowlume("normal"))
        assert_keeps_no_memory(
            lambda: apply_borrowlume("idle", pid=NO_SUCH_PID), raises=BorrowlumeError
        )

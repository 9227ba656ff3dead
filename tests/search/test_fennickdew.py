import builtins
import os
import subprocess
import sys
from contextlib import ExitStack
from functools import partial
from math import inf, nan
from types import SimpleNamespace
from unittest import mock

import psutil
import pytest

from tests.support import assert_keeps_no_memory, raising, run_python
from velkardune.config.dovetack import process_worker_memory_gib_to_bytes
from velkardune.search_templates import _fennickdew as memory

GIB = 2**30


def check(expected, action):
    if isinstance(expected, type):
        with pytest.raises(expected):
            action()
    else:
        assert repr(action()) == repr(expected)


@pytest.fixture
def proc_file(tmp_path, monkeypatch):
    """The file that the module finds under every name in /proc; missing at first."""
    path, real_open = tmp_path / "proc", open

    def redirect(name, *arguments, **keywords):
        return real_open(path if str(name).startswith("/proc/") else name, *arguments, **keywords)

    monkeypatch.setattr(builtins, "open", redirect)
    return path


@pytest.mark.parametrize(
    "value, expected",
    [(4.0, 4 * GIB), ("0.5", GIB // 2), (2**70, 2**100), (1e-12, 1), (-2, 1)]
    + [(nan, ValueError), (1e300, OverflowError), (None, TypeError)],
)
def test_gibibytes_become_whole_bytes(value, expected):
    check(expected, lambda: memory.worker_memory_gib_to_bytes(value))
    check(expected, lambda: process_worker_memory_gib_to_bytes(value))


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"MemTotalX: 1 kB\n MemTotal: 2 kB\nMemTotal:\nMemTotal:\t7 MB\nMemTotal: 8", 7168),
        (b"MemTotal: 0 kB", 0),
        (b"MemTotal: abc\nMemTotal: 7", None),
        (b"\xff\nMemTotal: 7", None),
        (b"memtotal: 7", None),
    ],
)
def test_the_first_full_line_of_a_field_decides(proc_file, content, expected):
    proc_file.write_bytes(content)
    assert memory._meminfo_bytes("MemTotal") == expected


def test_host_readings_fall_back_in_order(proc_file, monkeypatch):
    def readings():
        return memory.total_memory_bytes(), memory.available_memory_bytes()

    fake = SimpleNamespace(virtual_memory=lambda: SimpleNamespace(total=5.9, available="3"))
    monkeypatch.setitem(sys.modules, "psutil", fake)
    monkeypatch.setattr(os, "sysconf", {"SC_PAGE_SIZE": 4096, "SC_PHYS_PAGES": 2}.get)
    proc_file.write_text("MemTotal: 0 kB\nMemAvailable: 1 kB\n")
    assert readings() == (0, 1024)
    proc_file.unlink()
    assert readings() == (8192, 3)
    for sysconf in lambda name: 0, lambda name: None, raising(OSError()):
        monkeypatch.setattr(os, "sysconf", sysconf)
        assert readings() == (5, 3)
    for fake.virtual_memory in object, raising(RuntimeError()):
        assert readings() == (None, None)
    fake.virtual_memory = raising(KeyboardInterrupt())
    check(KeyboardInterrupt, readings)
    monkeypatch.setitem(sys.modules, "psutil", None)
    assert readings() == (None, None)
    assert memory.recommended_worker_count() is None


def test_the_real_host_is_read_without_psutil():
    total = run_python(
        """
        import sys
        sys.modules["psutil"] = None
        from velkardune.search_templates._fennickdew import *
        assert 0 < process_rss_bytes() and 0 < available_memory_bytes() <= total_memory_bytes()
        print(total_memory_bytes())
        """
    )
    assert int(total) == psutil.virtual_memory().total


@pytest.fixture
def named_worker():
    """Start a process that calls itself `name`, which its status file shows raw on its first line."""
    source = "import sys; open('/proc/self/comm', 'wb').write(sys.stdin.buffer.readline()[:-1])"
    source += "; print(flush=True); sys.stdin.read()"
    with ExitStack() as stack:

        def start(name):
            pipes = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            process = stack.enter_context(subprocess.Popen([sys.executable, "-c", source], **pipes))
            stack.callback(process.stdin.close)
            process.stdin.write(name + b"\n")
            process.stdin.flush()
            process.stdout.readline()
            return process.pid

        yield start


@pytest.mark.parametrize(
    "name, expected",
    [
        (b"\rVmRSS: 7", 7168),  # A carriage return ends a line.
        (b"\rVmRSS:\x1c7\x1dkB", 7168),  # So does `str.split`'s own whitespace.
        (b"\rVmRSS: 1_0", 10240),
        (b"\rVmRSS: x", None),  # The first full line decides, though a later one is good.
        ("\rVmRSS:\u30007".encode(), 7168),  # Whitespace that is not ASCII.
        (b"\xff", None),  # Not UTF-8.
        (b"\rVmRSS:", "the real one"),
        (b"\rvmrss: 7", "the real one"),
    ],
)
def test_a_status_file_reads_as_a_text_file_does(named_worker, monkeypatch, name, expected):
    """The real `open` is read past; a replaced one, even one that changes nothing, is called."""
    pid = named_worker(name)
    ours = memory._proc_status_rss_bytes(pid)
    monkeypatch.setattr(builtins, "open", partial(open))
    assert ours == memory._proc_status_rss_bytes(pid)
    assert ours == expected or expected == "the real one" and ours > 2**20


def test_the_real_open_is_audited_as_the_plain_reading_is():
    events = run_python(
        """
        import os, sys
        from velkardune.search_templates import _fennickdew
        def plain():
            with open("/proc/meminfo", "r", encoding="utf-8") as lines:
                return list(lines)
        sys.addaudithook(lambda event, details: event == "open" and print(*details))
        for read in plain, _fennickdew.available_memory_bytes:
            read()
        """
    )
    assert events.splitlines() == ["/proc/meminfo r 524288"] * 2


def test_a_real_worker_is_measured_until_it_ends(worker, monkeypatch):
    resident = memory.process_rss_bytes(worker.pid + 0.9)
    assert resident >= 2**26
    with monkeypatch.context() as patch:
        patch.setattr(memory, "_proc_status_rss_bytes", lambda pid: None)
        assert memory.process_rss_bytes(worker.pid) == pytest.approx(resident, rel=0.1)

    worker.stdin.close()
    os.waitid(os.P_PID, worker.pid, os.WEXITED | os.WNOWAIT)  # Leaves it a zombie.
    assert memory.process_rss_bytes(worker.pid) is None
    worker.wait()
    assert memory.process_rss_bytes(worker.pid) is None


@pytest.mark.parametrize(
    "changes, expected",
    [
        ({}, 3),
        (dict(cpu_count=2), 2),
        (dict(cpu_count=-1), 1),
        (dict(cpu_count=None), 1),
        (dict(total_bytes=2 * GIB), 1),
        (dict(total_bytes=None), 6),
        (dict(memory_fraction="1.5"), 6),
        (dict(worker_memory_limit_gib=0), 8),
        (dict(total_bytes=0, cpu_count="abc"), None),
        (dict(worker_memory_limit_gib=inf, memory_fraction=nan), None),
        (dict(memory_fraction=0), None),
        (dict(memory_fraction=None), None),
        (dict(memory_fraction=inf), ValueError),
        (dict(cpu_count="abc"), ValueError),
        (dict(total_bytes=10**400), OverflowError),
    ],
)
def test_the_recommended_worker_count(monkeypatch, changes, expected):
    monkeypatch.setattr(os, "cpu_count", lambda: None)
    monkeypatch.setattr(memory, "total_memory_bytes", lambda: 32 * GIB)
    arguments = dict(total_bytes=16 * GIB, cpu_count=8) | changes
    check(expected, lambda: memory.recommended_worker_count(**arguments))


def test_names_are_read_at_each_call_and_defaults_at_load(monkeypatch):
    monkeypatch.setattr(memory, "DEFAULT_WORKER_MEMORY_LIMIT_GIB", 1.0)
    monkeypatch.setattr(memory, "RECOMMENDED_WORKER_MEMORY_FRACTION", 0.1)
    assert memory.recommended_worker_count(total_bytes=16 * GIB, cpu_count=8) == 3
    monkeypatch.setattr(memory, "BYTES_PER_GIB", 2**20)
    assert memory.worker_memory_gib_to_bytes(4.0) == 2**22
    assert memory.recommended_worker_count(total_bytes=16 * GIB, cpu_count=8) == 8
    assert memory.DEFAULT_WORKER_MEMORY_LIMIT_BYTES == 4 * GIB


def test_the_readings_keep_no_memory():
    assert_keeps_no_memory(memory.recommended_worker_count)
    assert_keeps_no_memory(memory.process_rss_bytes)
    assert_keeps_no_memory(lambda: memory.process_rss_bytes(2**30))
    assert_keeps_no_memory(lambda: memory.process_rss_bytes("abc"), raises=ValueError)


@pytest.mark.parametrize(
    "name, caller, expected",
    [
        ("_meminfo_bytes", memory.total_memory_bytes, mock.call("MemTotal")),
        ("_meminfo_bytes", memory.available_memory_bytes, mock.call("MemAvailable")),
        ("_sysconf_total_memory_bytes", memory.total_memory_bytes, mock.call()),
        ("_psutil_virtual_memory", memory.available_memory_bytes, mock.call()),
        ("_proc_status_rss_bytes", lambda: memory.process_rss_bytes(1.5), mock.call(1)),
        ("_psutil_rss_bytes", lambda: memory.process_rss_bytes(1), mock.call(1)),
        ("total_memory_bytes", memory.recommended_worker_count, mock.call()),
        (
            "worker_memory_gib_to_bytes",
            lambda: memory.recommended_worker_count(total_bytes=GIB),
            mock.call(4.0),
        ),
    ],
)
def test_the_readings_call_what_the_namespace_holds(proc_file, monkeypatch, name, caller, expected):
    """With no /proc file every reading falls through to the next, so each one is asked."""
    monkeypatch.setattr(os, "sysconf", lambda name: None)
    monkeypatch.setitem(sys.modules, "psutil", None)
    original = vars(memory)[name]
    with mock.patch.object(memory, name, mock.Mock(return_value=None)) as replaced:
        caller()
    assert replaced.call_args_list[0] == expected
    assert vars(memory)[name] is original
    caller()
    assert replaced.call_count == 1

"""Under the sanitizers, memory that nothing frees fails the run, in any of its processes."""

import subprocess
import sys
import textwrap

import pytest

from tests.conftest import leak_check

pytestmark = pytest.mark.skipif(leak_check is None, reason="only under ./dev sanitize")


@pytest.mark.parametrize("processes", ["0", "2"])
def test_a_leak_fails_the_run(tmp_path, processes):
    tests = tmp_path / "test_leaking.py"
    tests.write_text(
        textwrap.dedent(
            """
            import ctypes

            def test_leaking():
                ctypes.CDLL(None).malloc(4096)
            """
        )
    )
    command = [sys.executable, "-m", "pytest", "-p", "tests.conftest", "-n", processes, tests]
    ran = subprocess.run(command, capture_output=True, text=True, timeout=200)
    assert ran.returncode == pytest.ExitCode.TESTS_FAILED
    assert "1 passed" in ran.stdout
    assert "Direct leak of 4096 byte(s) in 1 object(s)" in ran.stderr
    assert "memory leaked in processes" in ran.stderr

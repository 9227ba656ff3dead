import subprocess
import sys

import pytest


@pytest.fixture
def worker():
    """A real process that holds 64 MiB and lives until its input is closed."""
    source = "held = b'x' * 2**26; print(flush=True); open(0).read()"
    pipes = dict(stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    with subprocess.Popen([sys.executable, "-c", source], **pipes) as process:
        process.stdout.readline()
        yield process

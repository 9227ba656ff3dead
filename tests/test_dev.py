"""`./dev` names what is wrong in one line, before it deletes or builds anything."""

import os
import re
import shutil
import subprocess
import venv
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[1]


@pytest.fixture
def project(tmp_path):
    """A copy of `./dev`, with a build directory that a wrong invocation must leave alone."""
    (tmp_path / "project/build").mkdir(parents=True)
    (tmp_path / "project/build/build.ninja").touch()
    for name in ("dev", "packages.txt"):
        shutil.copy2(ROOT / name, tmp_path / "project")
    return tmp_path / "project"


def run_dev(project, *arguments, python=None, directory=None):
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    if python is not None:
        environment["PYTHON"] = str(python)
    command = [project / "dev", *arguments]
    result = subprocess.run(command, env=environment, cwd=directory, capture_output=True, text=True)
    assert (result.returncode, result.stdout) == (2, "")
    assert (project / "build/build.ninja").exists()
    return result.stderr


def test_an_unknown_command_is_named(project):
    named, usage, *_ = run_dev(project, "nosuch").splitlines()
    assert named == "./dev: unknown command 'nosuch'"
    assert usage == "usage: ./dev COMMAND [ARGS]"


@pytest.mark.parametrize(
    "prints, says",
    [
        (None, ": no such interpreter"),
        ("printf 'CPython 3.12'", " is CPython 3.12, not CPython 3.11"),
        ("printf 'PyPy 3.11'", " is PyPy 3.11, not CPython 3.11"),
        ("echo hello", " does not run as a Python interpreter"),
    ],
)
def test_a_wrong_interpreter_is_refused_before_anything_is_deleted(project, tmp_path, prints, says):
    # What stands in for an interpreter prints what the real one would tell `./dev`. Its path is
    # relative to where `./dev` runs, not to the project.
    if prints is not None:
        (tmp_path / "bin").mkdir()
        (tmp_path / "bin/python3").write_text(f"#!/bin/sh\n{prints}\n")
        (tmp_path / "bin/python3").chmod(0o755)
    said = run_dev(project, "build", python="bin/python3", directory=tmp_path)
    assert said == f"./dev: PYTHON=bin/python3{says}\n"


def test_an_interpreter_that_cannot_import_the_packages_hears_which(project, tmp_path):
    # A CPython 3.11 of its own, which sees none of the system's packages.
    venv.create(tmp_path / "bare", with_pip=False)
    python = tmp_path / "bare/bin/python"
    # The README lists what another interpreter must import.
    readme = (ROOT / "README.md").read_text()
    wanted = re.search(r"^((?:    \S.*\n)+)", readme, re.MULTILINE)[1].split()
    assert run_dev(project, "test", python=python) == (
        f"./dev: PYTHON={python} cannot import {', '.join(wanted)}"
        ", which packages.txt names (see README.md)\n"
    )

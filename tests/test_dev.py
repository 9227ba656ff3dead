"""`./dev` names what is wrong in one line, before it deletes or builds anything, and keeps a build
for as long as its interpreter is the same."""

import os
import re
import shutil
import subprocess
import venv
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[1]


def environment(python=None):
    """This process's, but for the import path that `./dev` gave it, naming `python` if given."""
    names = {"PYTHONPATH", "PYTHON"}
    chosen = {key: value for key, value in os.environ.items() if key not in names}
    return chosen if python is None else chosen | {"PYTHON": str(python)}


@pytest.fixture
def project(tmp_path):
    """A copy of `./dev`, with a build directory that a wrong invocation must leave alone."""
    (tmp_path / "project/build").mkdir(parents=True)
    (tmp_path / "project/build/build.ninja").touch()
    for name in ("dev", "packages.txt"):
        shutil.copy2(ROOT / name, tmp_path / "project")
    return tmp_path / "project"


def run_dev(project, *arguments, python=None, directory=None):
    command = [project / "dev", *arguments]
    result = subprocess.run(
        command, env=environment(python), cwd=directory, capture_output=True, text=True
    )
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


@pytest.fixture
def small(tmp_path):
    """A built project with this one's `./dev` and settings, and a Meson project that compiles
    nothing but configures an interpreter as this one does."""
    project = tmp_path / "small"
    project.mkdir()
    for name in ("dev", "packages.txt", "pyproject.toml"):
        shutil.copy2(ROOT / name, project)
    (project / "meson.build").write_text(
        "project('small')\nimport('python').find_installation(pure: false)\n"
    )
    dev(project, "build")
    return project


def dev(project, *arguments, python=None, directory=None):
    """Run `./dev` of `project` from `directory`, and return what it printed once it succeeded."""
    command = [project / "dev", *arguments]
    result = subprocess.run(
        command, env=environment(python), cwd=directory or project, capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
    return result


@pytest.fixture
def marked(small):
    """The build of `small`, with a file in it that Meson would not keep through a new setup."""
    (small / "build/mark").touch()
    return small / "build/mark"


def test_the_same_interpreter_by_another_path_keeps_the_build(small, marked, tmp_path):
    # Debian's /usr/bin/python3 is a link to the interpreter, which the build was configured with.
    binary = Path(os.path.realpath("/usr/bin/python3"))
    (tmp_path / "link").symlink_to("/usr/bin/python3")
    for python in binary, os.path.relpath(binary, tmp_path), tmp_path / "link":
        assert dev(small, "build", python=python, directory=tmp_path).stderr == ""
    assert marked.exists()


@pytest.fixture(scope="module")
def environment_python(tmp_path_factory):
    """The interpreter of a virtual environment made from Debian's, which sees its packages."""
    directory = tmp_path_factory.mktemp("environment")
    venv.create(directory, system_site_packages=True, with_pip=False)
    return directory / "bin/python"


def test_a_virtual_environment_gets_a_build_of_its_own(small, marked, environment_python):
    # Its interpreter is a link to Debian's, but it has other paths and may have other packages.
    assert "Native files" in dev(small, "build", python=environment_python).stderr
    assert not marked.exists()
    assert f"python = '{environment_python}'" in (small / "build/interpreter.ini").read_text()
    assert "Native files" in dev(small, "build").stderr

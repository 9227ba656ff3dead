"""`./dev` names what is wrong in one line, before it deletes or builds anything; it keeps a build
for as long as its interpreter is the same; builds that meet in one folder take turns; and the
tests' paths mean what they mean where it is called."""

import os
import re
import shutil
import subprocess
import venv
from pathlib import Path

import pytest

from tests.conftest import leak_check

ROOT = Path(__file__).parents[1]
WAITING = "./dev: waiting for another ./dev to finish with build/\n"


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


def launched(project, *arguments, python=None, directory=None):
    """What `./dev` of `project` did, run from `directory` with `python` named if given."""
    command = [project / "dev", *arguments]
    return subprocess.run(
        command, env=environment(python), cwd=directory, capture_output=True, text=True
    )


def run_dev(project, *arguments, python=None, directory=None):
    result = launched(project, *arguments, python=python, directory=directory)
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
    """A built project with this one's `./dev`, settings and root conftest.py, two tests, and a Meson
    project that compiles nothing but configures an interpreter as this one does."""
    project = tmp_path / "small"
    (project / "tests/sub").mkdir(parents=True)
    for name in ("dev", "packages.txt", "pyproject.toml", "conftest.py"):
        shutil.copy2(ROOT / name, project)
    (project / "meson.build").write_text(
        "project('small')\nimport('python').find_installation(pure: false)\n"
    )
    (project / "tests/test_top.py").write_text("def test_top():\n    pass\n")
    (project / "tests/sub/test_sub.py").write_text("def test_sub():\n    pass\n")
    dev(project, "build")
    return project


def dev(project, *arguments, python=None, directory=None):
    """Run `./dev` of `project` from `directory`, and return what it printed once it succeeded."""
    result = launched(project, *arguments, python=python, directory=directory or project)
    assert result.returncode == 0, result.stderr
    return result


@pytest.mark.parametrize(
    "directory, arguments",
    [
        ("tests", ["nosuch.py"]),
        ("tests", ["test_top.py", "sub/nosuch.py::test_sub"]),
        ("tests/sub", ["-k", "sub", "test_sub.py", "../nosuch"]),
        (".", ["tests/nosuch/"]),
    ],
)
def test_a_missing_test_path_is_named_as_pytest_names_it(small, directory, arguments):
    # The settings run the tests on several processes, each of which would find the path missing.
    result = launched(small, "test", *arguments, directory=small / directory)
    assert (result.returncode, result.stdout) == (4, "")
    assert result.stderr == f"ERROR: file or directory not found: {arguments[-1]}\n\n"


@pytest.mark.parametrize(
    "directory, arguments, passed",
    [
        ("tests/sub", ["test_sub.py"], 1),
        ("tests", ["sub/test_sub.py::test_sub"], 1),
        ("tests/sub", ["-k", "top", ".."], 1),
        ("tests/sub", [], 2),  # With no arguments, the whole suite.
    ],
)
def test_a_test_path_means_what_it_means_where_dev_is_called(small, directory, arguments, passed):
    said = dev(small, "test", *arguments, directory=small / directory).stdout
    assert said.splitlines()[-1].startswith(f"{passed} passed in ")


def test_a_file_to_check_means_what_it_means_where_dev_is_called(small):
    said = dev(small, "check", "test_sub.py", directory=small / "tests/sub").stdout
    assert said == "1 files checked\n"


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


def test_no_dev_deletes_a_build_that_another_uses(small, marked, environment_python):
    command = [small / "dev", "python", "-c", "print('started', flush=True); input()"]
    with subprocess.Popen(
        command, env=environment(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
    ) as user:
        assert user.stdout.readline() == "started\n"
        command = [small / "dev", "build"]
        with subprocess.Popen(
            command, env=environment(environment_python), stderr=subprocess.PIPE, text=True
        ) as builder:
            assert builder.stderr.readline() == WAITING
            with pytest.raises(subprocess.TimeoutExpired):
                builder.wait(timeout=1)
            assert marked.exists()
            user.communicate("\n")
            assert "Native files" in builder.stderr.read()
        assert (user.returncode, builder.returncode) == (0, 0)
    assert not marked.exists()


def copy_of_this_project(destination):
    """What a clone of this project would hold, with the working tree's changes, and no build."""
    listed = subprocess.run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        cwd=ROOT,
        capture_output=True,
        check=True,
    )
    for name in filter(None, os.fsdecode(listed.stdout).split("\0")):
        if (ROOT / name).is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / name, destination / name)
    return destination


@pytest.mark.timeout(900)  # A build from nothing takes a minute or two, and gives way to the rest.
@pytest.mark.skipif(leak_check is not None, reason="a build again, with no module run")
def test_two_builds_at_once_in_a_fresh_clone_both_end_well(tmp_path):
    project = copy_of_this_project(tmp_path / "project")
    command = ["nice", "-n", "19", project / "dev", "build"]
    builds = [
        subprocess.Popen(command, env=environment(), stderr=subprocess.PIPE, text=True)
        for _ in range(2)
    ]
    said = sorted((build.communicate()[1] for build in builds), key=len)
    assert [build.returncode for build in builds] == [0, 0]
    # One of them built everything while the other waited, and then found nothing left to do.
    assert said[0] in ("", WAITING)
    assert "Linking target" in said[1]
    dry_run = subprocess.run(
        ["ninja", "-C", project / "build", "-n"], capture_output=True, text=True
    )
    assert "no work to do" in dry_run.stdout

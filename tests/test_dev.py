"""`./dev` names what is wrong in one line, before it deletes or builds anything; it keeps a build
for as long as its interpreter is the same; builds that meet in one folder take turns; the tests'
and the checks' paths mean what they mean where it is called; and it works wherever the project is,
whatever the path."""

import os
import re
import shutil
import signal
import subprocess
import venv
from pathlib import Path

import pytest

from tests.conftest import leak_check

ROOT = Path(__file__).parents[1]
WAITING = "./dev: waiting for another ./dev to finish with build/\n"


def environment(python=None):
    """This process's, but for what `./dev` gave it (the import path, and the sanitizers' runtime
    and options under `./dev sanitize`), naming `python` if given."""
    names = {"PYTHONPATH", "PYTHON", "LD_PRELOAD", "PYTHONMALLOC"}
    names |= {f"{tool}SAN_OPTIONS" for tool in ("A", "L", "UB")}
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


def launched(project, *arguments, python=None, directory=None, nice=False):
    """What `./dev` of `project` did, run from `directory` with `python` named if given; `nice`
    lets a long build give way to the rest."""
    command = [*(["nice", "-n", "19"] if nice else []), project / "dev", *arguments]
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


@pytest.mark.parametrize("command", ["build", "demo", "format", "wheel", "help"])
def test_a_command_that_takes_no_words_refuses_them(project, command):
    named, usage, *_ = run_dev(project, command, "tests", "my file.py").splitlines()
    assert named == f"./dev: {command} takes no arguments, but was given: tests my file.py"
    assert usage == "usage: ./dev COMMAND [ARGS]"


def test_check_names_what_it_cannot_check_before_it_builds(project):
    said = run_dev(project, "check", "dev", "nosuch.py", directory=project)
    assert (
        said == "./dev: dev is not a file that the checkers read\n"
        "./dev: nosuch.py: no such file or directory\n"
    )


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


@pytest.mark.parametrize(
    "arguments",
    [
        ["test_top.py::nosuch_test"],
        ["test_top.py::test_top", "sub/test_sub.py::test_sub[1]"],
        ["../pyproject.toml"],  # There, but not a file of tests.
    ],
)
def test_a_missing_test_is_named_as_pytest_names_it_without_workers(small, arguments):
    # Each worker finds the test missing, and would say no more than that it ran none.
    result = launched(small, "test", *arguments, directory=small / "tests")
    alone = launched(small, "test", "--numprocesses=0", *arguments, directory=small / "tests")
    assert (result.returncode, alone.returncode) == (4, 4)
    assert result.stderr == alone.stderr


@pytest.mark.parametrize(
    "option, says",
    [
        ("-q", "1 passed in "),  # The settings are quiet already; this is no second -q.
        ("-v", "PASSED test_top.py::test_top"),  # Nor does the settings' -q cancel it.
    ],
)
def test_the_callers_own_verbosity_replaces_the_settings(small, option, says):
    said = dev(small, "test", option, "test_top.py", directory=small / "tests").stdout
    assert says in said


WAITING_TEST = """
import sys, time

def test_waiting():
    print("started", file=sys.stderr)
    time.sleep(200)
"""


@pytest.mark.parametrize(
    "arguments, locked, started",
    [
        (["test", "-s", "test_waiting.py"], False, "started\n"),  # pytest, which ./dev became
        (["build"], True, WAITING),  # ./dev itself, waiting for another that rebuilds
    ],
)
def test_an_interrupt_ends_dev_as_an_interrupted_command(small, arguments, locked, started):
    (small / "tests/test_waiting.py").write_text(WAITING_TEST)
    # What holds the build folder's lock, as another ./dev that rebuilds it would, if `locked`.
    holding = ["flock", "--exclusive", small / "build.lock"] if locked else []
    with subprocess.Popen(
        [*holding, "sh", "-c", "echo held && cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE
    ) as holder:
        assert holder.stdout.readline() == b"held\n"
        with subprocess.Popen(
            [small / "dev", *arguments],
            cwd=small / "tests",
            env=environment(),
            stderr=subprocess.PIPE,
            text=True,
            start_new_session=True,  # A group of its own, which gets the interrupt, as a terminal's.
        ) as running:
            assert started in iter(running.stderr.readline, "")
            os.killpg(running.pid, signal.SIGINT)
            running.communicate()
        holder.stdin.close()
    assert running.returncode == 130


def test_a_file_to_check_means_what_it_means_where_dev_is_called(small):
    said = dev(small, "check", "test_sub.py", directory=small / "tests/sub").stdout
    assert said == "1 file checked\n"


@pytest.mark.parametrize(
    "arguments, status, says",
    [
        # A folder is the files in it that a checker reads, but for those of dot and build folders.
        (["."], 0, "2 files checked\n"),
        (["sub/"], 0, "1 file checked\n"),
        (["notes.md"], 2, "./dev: notes.md is not a file that the checkers read\n"),
        (
            ["sub", "nosuch.py", "../tests/nosuch/"],
            2,
            "./dev: nosuch.py: no such file or directory\n"
            "./dev: ../tests/nosuch/: no such file or directory\n",
        ),
        (["sub/empty"], 2, "./dev: sub/empty holds no file that the checkers read\n"),
    ],
)
def test_check_says_what_it_checked_and_what_it_could_not(small, arguments, status, says):
    # Files that a check of `tests` must pass over, though the Python ones are badly formatted.
    (small / "tests/notes.md").write_text("x  =  1\n")
    (small / "tests/sub/empty").mkdir()
    for folder in ".cache", "build", "build-sanitize":
        (small / "tests" / folder).mkdir()
        (small / "tests" / folder / "clumsy.py").write_text("x  =  1\n")
    result = launched(small, "check", *arguments, directory=small / "tests")
    assert (result.returncode, result.stdout if status == 0 else result.stderr) == (status, says)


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
    """The interpreter of a virtual environment made from Debian's, which sees its packages, in a
    folder whose name Meson's files cannot hold in a plain string."""
    directory = tmp_path_factory.mktemp("the user's environment")
    venv.create(directory, system_site_packages=True, with_pip=False)
    return directory / "bin/python"


def test_a_virtual_environment_gets_a_build_of_its_own(small, marked, environment_python):
    # Its interpreter is a link to Debian's, but it has other paths and may have other packages.
    assert "Native files" in dev(small, "build", python=environment_python).stderr
    assert not marked.exists()
    found = f"Program python found: YES ({environment_python})"
    assert found in (small / "build/meson-logs/meson-log.txt").read_text()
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


@pytest.fixture(scope="module")
def clone(tmp_path_factory):
    """A clone of this project, with no build yet, where a new user might keep it: in a folder
    whose path has a blank and a letter beyond ASCII. One for the module: tests that run in one
    process share it, and with it its builds."""
    folder = tmp_path_factory.mktemp("my projects") / "velkardüne"
    folder.mkdir()
    return copy_of_this_project(folder)


@pytest.mark.timeout(900)  # The sanitizers' build from nothing takes minutes.
@pytest.mark.skipif(leak_check is not None, reason="a build again, with no module run")
def test_the_tests_run_under_the_sanitizers_in_a_clone_at_such_a_path(clone):
    # These tests need the sanitizers' runtime; the run passes only if that runtime also read
    # the suppressions, which name the interpreter's own leaks.
    tests = "tests/foundation/test_leak_check.py"
    result = launched(clone, "sanitize", tests, directory=clone, nice=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1].startswith("2 passed in ")


@pytest.mark.timeout(900)  # The first check builds the modules, for the compile commands.
@pytest.mark.skipif(leak_check is not None, reason="a build again, with no module run")
def test_check_in_a_clone_at_such_a_path_looks_at_what_it_is_given(clone):
    result = launched(clone, "check", "common/object.cpp", directory=clone, nice=True)
    assert (result.returncode, result.stdout) == (0, "1 file checked\n"), result.stderr

    drafts = clone / "tests/new drafts"
    drafts.mkdir()
    (drafts / "tidy.py").write_text("x = 1\n")
    (drafts / "clumsy.py").write_text("x  =  1\n")
    result = launched(clone, "check", "tests/new drafts", directory=clone)
    assert result.returncode == 1
    assert f"--- {drafts / 'clumsy.py'}\t" in result.stdout

    result = launched(clone, "check", "common/nosuch.cpp", directory=clone)
    assert (result.returncode, result.stderr) == (
        2,
        "./dev: common/nosuch.cpp: no such file or directory\n",
    )

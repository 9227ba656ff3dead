"""The wheel, as a user would install it. `./dev wheel` runs this; it builds everything anew."""

import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[1]
STAND_INS = {
    str(path.relative_to(ROOT / "host"))
    for path in (ROOT / "host/velkardune").rglob("*.*")
    if path.suffix != ".pyc"
}

IMPORT_ALL = """
import importlib, sys
for name in sys.argv[1:]:
    assert importlib.import_module(name).__file__.startswith(sys.prefix), name
"""

pytestmark = pytest.mark.timeout(1800)


def build_wheel(directory, *options):
    for earlier in directory.glob("velkardune-*.whl"):
        earlier.unlink()
    build = [sys.executable, "-m", "build", "--wheel", "--no-isolation", "--skip-dependency-check"]
    subprocess.run([*build, "--outdir", directory, *options], cwd=ROOT, check=True)
    [wheel] = directory.glob("velkardune-*.whl")
    return wheel


def contents(wheel):
    """Return the dotted names of the wheel's extension modules, and its other package files."""
    with zipfile.ZipFile(wheel) as archive:
        files = {name for name in archive.namelist() if name.startswith("velkardune/")}
    libraries = {name for name in files if name.endswith(".so")}
    return [name.partition(".")[0].replace("/", ".") for name in libraries], files - libraries


def test_the_default_wheel_works_as_it_is(tmp_path):
    wheel = build_wheel(ROOT / "dist")
    modules, others = contents(wheel)
    assert len(modules) == 18 and others == STAND_INS

    def run(python, *arguments):
        subprocess.run([python, "-I", *arguments], cwd=tmp_path, check=True)

    run(sys.executable, "-m", "venv", "--system-site-packages", "clean")
    run("clean/bin/python", "-m", "pip", "install", "--no-index", wheel)
    run("clean/bin/python", "-c", IMPORT_ALL, *modules)


def test_the_stand_ins_can_be_left_out(tmp_path):
    modules, others = contents(build_wheel(tmp_path, "-Csetup-args=-Dstand_ins=false"))
    assert len(modules) == 18 and not others

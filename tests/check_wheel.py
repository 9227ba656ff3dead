"""The wheel, installed as the README says. `./dev wheel` runs this; it builds everything anew."""

import os
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).parents[1]
STAND_INS = {
    str(path.relative_to(ROOT / "host"))
    for path in (ROOT / "host/velkardune").rglob("*.*")
    if path.suffix != ".pyc"
}

pytestmark = pytest.mark.timeout(1800)


def readme_commands(section):
    """Return the command blocks of one section of the README, each a list of its `$ ` lines."""
    text = (ROOT / "README.md").read_text().partition(f"\n## {section}\n")[2].partition("\n## ")[0]
    blocks = re.findall(r"^```\n(.*?)^```", text, re.MULTILINE | re.DOTALL)
    return [re.findall(r"^\$ (.*)$", block, re.MULTILINE) for block in blocks]


def run_commands(commands, home):
    """Run shell commands from the project's root, as a user with this home directory would.

    pip may take the dependencies only from the system's packages: it may download nothing.
    """
    environment = os.environ | dict(HOME=str(home), PIP_NO_INDEX="1")
    environment.pop("PYTHONPATH", None)
    for command in commands:
        subprocess.run(["bash", "-c", command], cwd=ROOT, env=environment, check=True)


def contents(wheel):
    """Return the dotted names of the wheel's extension modules, and its other package files."""
    with zipfile.ZipFile(wheel) as archive:
        files = {name for name in archive.namelist() if name.startswith("velkardune/")}
    libraries = {name for name in files if name.endswith(".so")}
    return [name.partition(".")[0].replace("/", ".") for name in libraries], files - libraries


def test_the_wheel_installs_as_the_readme_says_and_works_as_it_is(tmp_path):
    for earlier in (ROOT / "dist").glob("velkardune-*.whl"):
        earlier.unlink()
    run_commands(readme_commands("Installing")[0], tmp_path)
    [wheel] = (ROOT / "dist").glob("velkardune-*.whl")
    modules, others = contents(wheel)
    assert len(modules) == 18 and others == STAND_INS

    # Nothing of the project's tree may be importable there but the made-up central service.
    shutil.copytree(ROOT / "host/central_service", tmp_path / "service/central_service")
    [python] = tmp_path.glob("*/bin/python")
    files = [ROOT / "tests/try_wheel.py", ROOT / "README.md", ROOT / "examples/demo.py"]
    subprocess.run([python, "-I", *files, tmp_path / "service", *modules], cwd=tmp_path, check=True)


def test_the_stand_ins_can_be_left_out(tmp_path):
    [[command]] = readme_commands("Installing")[1:]
    run_commands([f"{command} --outdir {tmp_path}"], tmp_path)
    [wheel] = tmp_path.glob("velkardune-*.whl")
    modules, others = contents(wheel)
    assert len(modules) == 18 and not others

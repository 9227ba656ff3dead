"""The README's examples run as they stand, and its settings file loads."""

import dataclasses
import doctest
import re
from pathlib import Path

import yaml

from velkardune.config.dovetack import (
    DEFAULT_OPERATOR_RATES,
    DOVETACK_KNOBS,
    default_dovetack,
    load_dovetack,
)

README = Path(__file__).parents[1] / "README.md"


def section(title):
    return README.read_text().partition(f"\n## {title}\n")[2].partition("\n## ")[0]


def test_the_examples_in_the_readme():
    failed, tried = doctest.testfile(
        str(README), module_relative=False, optionflags=doctest.ELLIPSIS
    )
    assert tried and not failed


def test_the_settings_file_of_the_readme_loads(home):
    [text] = re.findall(r"^```yaml\n(.*?)^```", section("Settings"), re.MULTILINE | re.DOTALL)
    (home / ".velkardune").mkdir()
    (home / ".velkardune/settings.yaml").write_text(text)
    search = {key: value for key, value in yaml.safe_load(text).items() if key in DOVETACK_KNOBS}
    rates = DEFAULT_OPERATOR_RATES | search.pop("operator_rates", {})
    expected = dataclasses.replace(default_dovetack(), **search, operator_rates=rates)
    assert load_dovetack() == expected


def test_every_setting_that_the_readme_names_may_stand_in_the_file(tmp_path):
    rows = re.findall(r"^\| (`.*?) \|", section("Settings"), re.MULTILINE)
    names = re.findall(r"`([^`]*)`", " ".join(rows))
    (tmp_path / "settings.yaml").write_text("".join(f"{name}: null\n" for name in names))
    assert len(names) > 10 and load_dovetack(tmp_path) == default_dovetack()

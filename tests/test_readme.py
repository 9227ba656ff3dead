"""The README's examples run as they stand."""

import doctest
from pathlib import Path


def test_the_examples_in_the_readme():
    readme = Path(__file__).parents[1] / "README.md"
    failed, tried = doctest.testfile(
        str(readme), module_relative=False, optionflags=doctest.ELLIPSIS
    )
    assert tried and not failed

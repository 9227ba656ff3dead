"""What every run of the tests does, from wherever in the project pytest is called."""

import pytest


def pytest_configure(config):
    """Name a path among the arguments that is not there, as pytest does on its own. Under xdist
    each process finds it missing by itself, and the run ends with no test run and no word of why.
    """
    if hasattr(config, "workerinput") or config.option.pyargs:
        return
    if config.args_source is not pytest.Config.ArgsSource.ARGS:
        return
    for argument in config.args:
        path = argument.partition("[")[0].partition("::")[0]  # As pytest reads a node id.
        if not (config.invocation_params.dir / path).exists():
            raise pytest.UsageError(f"file or directory not found: {argument}")

"""What every run of the tests does, from wherever in the project pytest is called."""

import os
import shlex

import pytest

# The status of a command that an interrupt ended, as a shell reports it: 128 + SIGINT.
INTERRUPTED = 130


def is_worker(config):
    """Whether this process is a worker of a parallel run, which the controller started."""
    return hasattr(config, "workerinput")


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    """Name a path among the arguments that is not there, as pytest does on its own. Under xdist
    each process finds it missing by itself, and the run ends with no test run and no word of why.
    Also let the caller's own verbosity, if any, replace the settings' -q rather than add to it:
    else a -q of theirs would hide the summary line. Runs before the terminal reads either.
    """
    if is_worker(config):
        return
    own = _own_verbosity(config)
    if own:
        config.option.verbose = own
    if config.option.pyargs or config.args_source is not pytest.Config.ArgsSource.ARGS:
        return
    for argument in config.args:
        path = argument.partition("[")[0].partition("::")[0]  # As pytest reads a node id.
        if not (config.invocation_params.dir / path).exists():
            raise pytest.UsageError(f"file or directory not found: {argument}")


def _own_verbosity(config):
    """The verbosity that the caller's options give, without the settings' addopts: 0 if none."""
    own = [*shlex.split(os.environ.get("PYTEST_ADDOPTS", "")), *config.invocation_params.args]
    # pytest's own parser, so that combined flags (-xq) and options' values (-k q) read as they do.
    return config._parser.parse_known_args(own).verbose


@pytest.hookimpl(hookwrapper=True)
def pytest_collection(session):
    """In a worker, keep what makes collection a usage error, such as a test name that is not
    there, for the controller: xdist passes on only that the worker found no test."""
    outcome = yield
    error = outcome.excinfo[1] if outcome.excinfo else None
    if is_worker(session.config) and isinstance(error, pytest.UsageError):
        session.config.workeroutput["usage_error"] = [str(line) for line in error.args]


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error):
    """In the controller, end the run with a worker's usage error, which pytest then prints and
    ends with, as it does without workers. Every worker collects the same arguments."""
    reported = getattr(node, "workeroutput", {}).get("usage_error")
    if reported:
        raise pytest.UsageError(*reported)


def pytest_sessionfinish(session, exitstatus):
    """End an interrupted run as an interrupted command ends. Not in a worker, whose status tells
    the controller that it was interrupted."""
    if exitstatus == pytest.ExitCode.INTERRUPTED and not is_worker(session.config):
        session.exitstatus = INTERRUPTED

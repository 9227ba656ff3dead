"""Python code that runs inside a call and rebinds what the call is about to use: ours ends as a plain
Python class or function of the same behaviour does, with the same objects.

A Python call looks up its callee before it works out the arguments, so code that runs while they
are worked out (a conversion, a comparison, a property, a callback) cannot make it call another.
Each source runs in a child interpreter and prints its result, or the kind and message of its error.
"""

import pytest

from tests.support import outcome

PRELUDE = """
import os, time, types

def plain_module(source):
    module = types.ModuleType("plain")
    exec(source, module.__dict__)
    return module

def show(run):
    try:
        print(run())
    except Exception as error:
        print(type(error).__name__, error)

log = []

class Runtime:
    def register_call_site(self, **keywords):
        return "site"

    @property
    def warn(self):
        log.append("warn")
        return lambda *arguments, **keywords: log.append("called") or True
"""

OUR_TELEMETRY = """
from velkardune.simulation import gannetry as module
"""

PLAIN_TELEMETRY = """
module = plain_module('''
import time
from velkardune.telemetry.sdk import Severity

class SimulationContractSdkTelemetry:
    def __init__(self, runtime=None, *, clock_ns=time.time_ns):
        self.runtime = runtime
        self._clock_ns = clock_ns
        self._projection_mismatch_site = self.runtime.register_call_site(
            name="simulation_contract.projection_mismatch", severity_default=Severity.WARN
        )

    def record_projection_mismatch(self, *, data, projection, mismatches, epoch_ns=None):
        return self.runtime.warn(
            self._projection_mismatch_site, 1.0, epoch_ns=int(epoch_ns), reason="r", tags={},
            severity=Severity.WARN,
        )
''')
"""

# The site is read through a property, after the runtime's `warn` has been looked up.
SITE_BY_PROPERTY = """
class Telemetry(module.SimulationContractSdkTelemetry):
    @property
    def _projection_mismatch_site(self):
        log.append("site")
        return "site"

    @_projection_mismatch_site.setter
    def _projection_mismatch_site(self, site):
        pass

telemetry = Telemetry(Runtime())
show(lambda: telemetry.record_projection_mismatch(
    data={}, projection=None, mismatches=[], epoch_ns=1))
print(log)
"""

# A replaced severity class whose member, read for the registration, replaces the registration.
SEVERITY_REPLACED = """
class Members(type):
    @property
    def WARN(kind):
        Runtime.register_call_site = lambda self, **keywords: "another runtime's site"
        return "WARN"

class Severity(metaclass=Members):
    pass

module.Severity = Severity
show(lambda: module.SimulationContractSdkTelemetry(Runtime())._projection_mismatch_site)
"""

OUR_SETTINGS = """
from velkardune.config import dovetack as module
"""

PLAIN_SETTINGS = """
module = plain_module('''
import os
from dataclasses import dataclass

class DovetackError(ValueError):
    pass

@dataclass(frozen=True)
class Dovetack:
    n_jobs: int

def default_n_jobs():
    return max(1, os.cpu_count() or 1)

def default_dovetack():
    return Dovetack(n_jobs=default_n_jobs())

def _positive_int(value, key):
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise DovetackError(f"invalid {key}: expected a positive integer")
    return int(value)

def _settings_from_payload(payload):
    unknown = {key for key in payload if key != "n_jobs"}
    if unknown:
        raise DovetackError("unknown dovetack keys: " + ", ".join(sorted(unknown)))
    return Dovetack(n_jobs=_positive_int(payload.get("n_jobs", 1), "n_jobs"))
''')
"""

# The processor count rebinds the record's class while the defaults are worked out.
COUNT_REBINDS_THE_RECORD = """
def cpu_count():
    module.Dovetack = lambda **fields: "a replaced class"
    return 4

os.cpu_count = cpu_count
show(lambda: type(module.default_dovetack()).__name__)
"""

# A value's comparison, made by its validator, rebinds the record's class.
VALIDATION_REBINDS_THE_RECORD = """
class Jobs(int):
    def __lt__(self, other):
        module.Dovetack = lambda **fields: "a replaced class"
        return int(self) < other

show(lambda: type(module._settings_from_payload({"n_jobs": Jobs(2)})).__name__)
"""

# Sorting the unknown keys for the message compares them, which rebinds the error class.
SORTING_REBINDS_THE_ERROR = """
class Key(str):
    __hash__ = str.__hash__

    def __lt__(self, other):
        module.DovetackError = LookupError
        return str(self) < str(other)

show(lambda: module._settings_from_payload({Key("zeta"): 1, Key("alpha"): 2}))
"""

CASES = [
    pytest.param(
        OUR_TELEMETRY + SITE_BY_PROPERTY,
        PLAIN_TELEMETRY + SITE_BY_PROPERTY,
        id="telemetry: warn is looked up before the site is read",
    ),
    pytest.param(
        OUR_TELEMETRY + SEVERITY_REPLACED,
        PLAIN_TELEMETRY + SEVERITY_REPLACED,
        id="telemetry: the registration is looked up before the severity is read",
    ),
    pytest.param(
        OUR_SETTINGS + COUNT_REBINDS_THE_RECORD,
        PLAIN_SETTINGS + COUNT_REBINDS_THE_RECORD,
        id="settings: the defaults' record class, before the processor count",
    ),
    pytest.param(
        OUR_SETTINGS + VALIDATION_REBINDS_THE_RECORD,
        PLAIN_SETTINGS + VALIDATION_REBINDS_THE_RECORD,
        id="settings: the record class, before a value's comparison",
    ),
    pytest.param(
        OUR_SETTINGS + SORTING_REBINDS_THE_ERROR,
        PLAIN_SETTINGS + SORTING_REBINDS_THE_ERROR,
        id="settings: the error class, before the unknown keys are sorted",
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

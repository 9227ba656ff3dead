"""A call works out its parts in Python's order: the callee (for `obj.m(...)`, `obj` and then the
lookup of `m`), then the positional arguments, then the keyword values, then the call; `raise
E(message)` reads `E` before it makes the message. Each case runs a module function whose pieces
log when they are read or converted, or rebind a global meanwhile, and must log and end as a plain
Python function of the same behaviour does.
"""

import pytest

from tests.support import outcome

PRELUDE = """
import sys
import types
from decimal import Context, Decimal

log = []


def show(action):
    try:
        print(repr(action()))
    except Exception as error:
        print(type(error).__name__, error)
    print(log)


def calling(label, function):
    def call(*args, **kwargs):
        log.append(label)
        return function(*args, **kwargs)
    return call


class Watched:
    # Logs each read of the attributes it watches, and runs the matching hook before it answers.
    watched = {}

    def __getattribute__(self, name):
        hook = type(self).watched.get(name)
        if hook is not None:
            log.append(name)
            hook()
        return super().__getattribute__(name)
"""

NATIVE_AMOUNT = """
import velkardune.submissions.earnings as home
from velkardune.submissions.earnings import EarningsAmount as Amount
"""

PLAIN_AMOUNT = """
from dataclasses import dataclass

home = sys.modules[__name__]
_EXACT_CONTEXT = Context(prec=999_999)


@dataclass(frozen=True)
class Amount:
    atomic: int
    currency: str
    decimals: int

    def as_decimal(self):
        return Decimal(self.atomic).scaleb(0 - self.decimals, _EXACT_CONTEXT)
"""

# `Decimal(self.atomic)`: reading `atomic` rebinds `Decimal`, after it was read.
AMOUNT_REBINDS_ITS_CALLEE = """
home.Decimal = calling("first Decimal", Decimal)


class Logged(Watched, Amount):
    watched = {"atomic": lambda: setattr(home, "Decimal", calling("second Decimal", Decimal))}


show(lambda: Logged(125, "USDC", 2).as_decimal())
"""

NATIVE_READER = """
import velkardune.submissions.earnings as home
from velkardune.submissions.earnings import CentralEarningsReader as Reader
"""

PLAIN_READER = """
home = sys.modules[__name__]
CENTRAL_EARNINGS_PATH = "/contributors/earnings"


class CentralEarningsError(Exception):
    pass


class Reader:
    def __init__(self, *, base_url, auth_provider, cache, transport=None, timeout_seconds=15.0):
        self._base_url = base_url.rstrip("/")
        self._auth_provider = auth_provider
        self._cache = cache
        self._transport = transport
        self._timeout_seconds = timeout_seconds

    @property
    def url(self):
        return f"{self._base_url}{CENTRAL_EARNINGS_PATH}"

    def _fetch(self):
        transport = self._transport
        url = self.url
        headers = {"Authorization": f"Bearer {self._auth_provider.get_token()}",
                   "Accept": "application/json"}
        if transport is not None:
            response = transport.get(url, headers=headers)
        else:
            import httpx
            with httpx.Client(timeout=self._timeout_seconds) as client:
                response = client.get(url, headers=headers)
        status = getattr(response, "status_code", None)
        if status != 200:
            raise CentralEarningsError(f"central earnings request returned HTTP {status}")
        answer = response.json()
        if not isinstance(answer, dict):
            raise CentralEarningsError("central earnings response is not an object")
        return answer
"""

READER_STAGE = """
class Token:
    def get_token(self):
        return "t0ken"


class Response:
    def __init__(self, status_code):
        self.status_code = status_code

    def json(self):
        return {"state": "available"}


def reading(transport=None):
    return Reader(base_url="http://127.0.0.1:9", auth_provider=Token(), cache=None,
                  transport=transport)
"""

# `raise CentralEarningsError(f"... {status}")`: the status's text form rebinds the class.
ERROR_CLASS_REBOUND_BY_ITS_MESSAGE = """
class Replaced(Exception):
    pass


class Status:
    def __str__(self):
        log.append("str(status)")
        home.CentralEarningsError = Replaced
        return "503"


class Transport:
    def get(self, url, headers):
        return Response(Status())


show(lambda: reading(Transport())._fetch())
"""

# `httpx.Client(timeout=self._timeout_seconds)`: the module is read and `Client` looked up first.
CLIENT_LOOKED_UP_BEFORE_ITS_KEYWORD = """
class Client:
    def __init__(self, timeout):
        log.append(f"Client(timeout={timeout})")

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return None

    def get(self, url, headers):
        return Response(200)


class LoggedModule(types.ModuleType):
    def __getattribute__(self, name):
        if name == "Client":
            log.append("httpx.Client")
        return super().__getattribute__(name)


stand_in = LoggedModule("httpx")
stand_in.Client = Client
sys.modules["httpx"] = stand_in


class Logged(Watched, Reader):
    watched = {"_timeout_seconds": lambda: setattr(stand_in, "Client", None)}


show(lambda: Logged(base_url="http://127.0.0.1:9", auth_provider=Token(), cache=None)._fetch())
"""

CASES = [
    pytest.param(
        NATIVE_AMOUNT + AMOUNT_REBINDS_ITS_CALLEE,
        PLAIN_AMOUNT + AMOUNT_REBINDS_ITS_CALLEE,
        id="callee-global-read-before-a-positional-argument",
    ),
    pytest.param(
        NATIVE_READER + READER_STAGE + ERROR_CLASS_REBOUND_BY_ITS_MESSAGE,
        PLAIN_READER + READER_STAGE + ERROR_CLASS_REBOUND_BY_ITS_MESSAGE,
        id="error-class-read-before-its-message",
    ),
    pytest.param(
        NATIVE_READER + READER_STAGE + CLIENT_LOOKED_UP_BEFORE_ITS_KEYWORD,
        PLAIN_READER + READER_STAGE + CLIENT_LOOKED_UP_BEFORE_ITS_KEYWORD,
        id="method-looked-up-before-a-keyword-value",
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_function(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

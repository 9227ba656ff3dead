"""A call of ours holds what it was handed while Python code runs inside it, as a Python frame does.

Each row is a snippet with our class or function and one with a plain Python class of the same
behaviour, in which Python code run by the call (a keyword's `__eq__` or `__str__`, a key's
comparison, a conversion, a factory) makes the caller let go of the function, self, an argument or
the dictionary being read. Each runs in a child interpreter, so that a crash or a sanitizer's
report fails its row alone.
"""

import inspect

import pytest

from tests.support import SHOW, LazyApp, outcome

PRELUDE = (
    SHOW
    + """
import asyncio
import functools
import gc


def drop(action):
    # Python code inside the call will run `action` once, then a collection.
    drop.pending = action


def fire():
    action, drop.pending = getattr(drop, "pending", None), None
    if action is not None:
        action()
        gc.collect()


class Let(str):
    # A keyword that lets go of something the first time it is compared.
    __hash__ = str.__hash__

    def __eq__(self, other):
        fire()
        return str.__eq__(self, other)


class Shown(str):
    # A keyword that lets go of something the first time it is shown.
    def __str__(self):
        fire()
        return str.__str__(self)


def unbind(partial):
    # The partial lets go of its target and its arguments.
    return lambda: partial.__setstate__((print, (), {}, None))
"""
)

OUR_SNAPSHOT = """
from velkardune.submissions.earnings import EarningsSnapshot


def snapshot():
    return EarningsSnapshot(None, None, None, None, (), None, None, 100.0)
"""

PLAIN_SNAPSHOT = """
class EarningsSnapshot:
    def __init__(self, fetched_at):
        self.fetched_at = fetched_at

    def age_seconds(self, *, now):
        age = now - self.fetched_at
        return age if age > 0.0 else 0.0

    def is_stale(self, *, now, stale_after_seconds=900.0):
        return self.age_seconds(now=now) > stale_after_seconds


def snapshot():
    return EarningsSnapshot(100.0)
"""

OUR_APP = """
from velkardune.local_server.drowsegate import _DrowsegateApp as App
"""

PLAIN_APP = inspect.getsource(LazyApp).replace("class LazyApp", "class App")


def both(ours, plain, call, id):
    return pytest.param(ours + call, plain + call, id=id)


SNAPSHOT_CALLS = {
    "a-partial-that-alone-holds-the-function": """
p = functools.partial(EarningsSnapshot.age_seconds)
del EarningsSnapshot.age_seconds
drop(unbind(p))
show(lambda: p(snapshot(), **{Let("now"): 130.0}))
""",
    "a-partial-that-alone-holds-self-through-a-bound-method": """
p = functools.partial(snapshot().age_seconds)
drop(unbind(p))
show(lambda: p(**{Let("now"): 130.0}))
""",
    "a-staticmethod-that-alone-holds-a-bound-method": """
s = staticmethod(snapshot().is_stale)
drop(lambda: s.__init__(print))
show(lambda: s(**{Let("now"): 130.0}))
""",
    "a-partial-that-alone-holds-self-as-its-argument": """
p = functools.partial(EarningsSnapshot.age_seconds, snapshot())
drop(unbind(p))
show(lambda: p(**{Let("now"): 130.0}))
""",
    "an-unexpected-keyword-whose-text-form-drops-the-function": """
p = functools.partial(EarningsSnapshot.age_seconds)
del EarningsSnapshot.age_seconds
drop(unbind(p))
show(lambda: p(snapshot(), **{Shown("odd"): 1}))
""",
}

APP_CALLS = {
    # A key that hashes as "_load" runs its `__eq__` in the lookup of `_load`, which replaces the
    # app's dictionary; the next dictionary made may take the old one's place.
    "an-app-whose-dictionary-is-replaced-while-its-load-is-looked-up": """
def named(name):
    async def app(scope, receive, send):
        print(name, scope)

    return app


class Twin(str):
    def __hash__(self):
        return hash("_load")

    def __eq__(self, other):
        fire()
        return False


app = App(lambda: named("first"))
asyncio.run(app("one", None, None))
spare = []
drop(lambda: (setattr(app, "__dict__", {"_app": named("second")}),
              spare.append({"_app_factory": None, "_app": named("unrelated")})))
app.__dict__[Twin("twin")] = None
asyncio.run(app("two", None, None))
""",
    "a-coroutine-that-a-partial-of-its-send-alone-holds": """
async def inner(scope, receive, send):
    print("inner", scope)


def factory():
    fire()
    return inner


s = functools.partial(App(factory)("scope", None, None).send)
drop(unbind(s))
show(lambda: s(None))
""",
}

OUR_SOURCE_ID = """
from velkardune.persistence.wrenfold import stable_source_id
"""

PLAIN_SOURCE_ID = """
def stable_source_id(*parts):
    return "\\x1f".join(map(str, parts))
"""

SOURCE_ID_CALLS = {
    # More arguments than a call holds one by one.
    "a-partial-that-alone-holds-fifty-arguments": """
class Part:
    def __str__(self):
        fire()
        return "first"


parts = [Part(), *(f"part {n}" for n in range(50))]
expected = stable_source_id(*map(str, parts))
p = functools.partial(stable_source_id, *parts)
del parts
drop(unbind(p))
show(lambda: p() == expected)
""",
}

OUR_AMOUNT = """
from velkardune.submissions import earnings
from velkardune.submissions.earnings import EarningsAmount


def set_global(name, value):
    setattr(earnings, name, value)
"""

PLAIN_AMOUNT = """
import decimal

_EXACT_CONTEXT = decimal.Context(prec=decimal.MAX_PREC)


class EarningsAmount:
    def __init__(self, atomic, currency, decimals):
        self.atomic, self.currency, self.decimals = atomic, currency, decimals

    def as_decimal(self):
        return Decimal(self.atomic).scaleb(-self.decimals, _EXACT_CONTEXT)


def set_global(name, value):
    globals()[name] = value
"""

AMOUNT_CALLS = {
    # A function of one parameter, which the interpreter calls straight.
    "a-partial-that-alone-holds-the-one-argument": """
import decimal


def Decimal(value):
    fire()
    return decimal.Decimal(value)


set_global("Decimal", Decimal)
p = functools.partial(EarningsAmount.as_decimal, EarningsAmount(1234, "USDC", 2))
drop(unbind(p))
show(p)
""",
}

OUR_VALIDATE = """
from velkardune.search_templates.tansywhorl import _validate
"""

PLAIN_VALIDATE = """
def _validate(graph, validator):
    if validator is not None:
        validator(graph)
    return graph
"""

VALIDATE_CALLS = {
    # A function of two parameters, called with both by position, which runs the validator.
    "a-partial-that-alone-holds-both-arguments": """
class Graph:
    def __repr__(self):
        return "graph"


def validator(graph):
    fire()


p = functools.partial(_validate, Graph(), validator)
drop(unbind(p))
show(p)
""",
}

CASES = [
    *(both(OUR_SNAPSHOT, PLAIN_SNAPSHOT, call, id) for id, call in SNAPSHOT_CALLS.items()),
    *(both(OUR_SOURCE_ID, PLAIN_SOURCE_ID, call, id) for id, call in SOURCE_ID_CALLS.items()),
    *(both(OUR_AMOUNT, PLAIN_AMOUNT, call, id) for id, call in AMOUNT_CALLS.items()),
    *(both(OUR_APP, PLAIN_APP, call, id) for id, call in APP_CALLS.items()),
    *(both(OUR_VALIDATE, PLAIN_VALIDATE, call, id) for id, call in VALIDATE_CALLS.items()),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

"""Python code that runs inside a call and replaces what the call is about to use: ours ends as a
plain Python function of the same behaviour does, with the same objects.

Each source runs in a child interpreter and prints its result, or the kind and message of its error.
"""

import pytest

from tests.support import outcome

# A certifi whose `where()` replaces the very method that its answer is handed to.
PRELUDE = """
import ssl, sys, types

import certifi

calls = []


def where():
    ssl.SSLContext.load_verify_locations = lambda context, **keywords: calls.append("replaced")
    return certifi.where()


sys.modules["certifi"] = types.SimpleNamespace(where=where)
"""

OURS = """
from velkardune.security.transport import velkardune_ssl_context
"""

PLAIN = """
def velkardune_ssl_context():
    import certifi

    context = ssl.create_default_context()
    context.load_verify_locations(cafile=certifi.where())
    return context
"""

SHOW = """
print(type(velkardune_ssl_context()).__name__, calls)
"""

CASES = [
    pytest.param(
        OURS + SHOW, PLAIN + SHOW, id="trust store: loading is looked up before certifi is asked"
    ),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_a_plain_python_class(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

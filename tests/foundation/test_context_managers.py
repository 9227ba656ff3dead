"""Our `with` is Python's statement: on a manager that a caller hands in (a replaced `_connect`'s
connection, a faked `httpx.Client`, a transport's replaced lock, what a path's `open` returns),
each function must end as the same few lines of plain Python end.
"""

import pytest

from tests.support import outcome

PRELUDE = """
import httpx

from velkardune.persistence import plovercast
from velkardune.submissions.earnings import (
    CentralEarningsError,
    CentralEarningsReader,
    SqliteEarningsCache,
)


def show(action):
    try:
        print(repr(action()))
    except Exception as error:
        print(type(error).__name__, error, "| context:", repr(error.__context__))


class Manager:
    # A connection, client, lock or file of a caller's, each of whose uses fails.
    def use(self, *arguments, **keywords):
        print("used")
        raise OSError("refused")

    execute = get = post = read = use

    def close(self):
        print("close")


class Entering(Manager):
    def __enter__(self):
        print("enter")
        return self


class NoExit(Entering):
    pass


class NoEnter(Manager):
    def __exit__(self, *error):
        print("exit")


class OnInstance(Manager):
    def __init__(self):
        self.__enter__ = lambda: print("enter")
        self.__exit__ = lambda *error: print("exit")


class Swallows(Entering):
    def __exit__(self, kind, error, traceback):
        print("exit", kind.__name__, error, type(traceback).__name__)
        return 1


class ExitUnreadable(Entering):
    @property
    def __exit__(self):
        raise RuntimeError("no exit today")


class Untruthful:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


class TruthRaises(Entering):
    def __exit__(self, *error):
        print("exit")
        return Untruthful()
"""

# Each site is the function under test and its plain Python, on the manager `MANAGER`.
CACHE = (
    """
class Cache(SqliteEarningsCache):
    def _connect(self, *, create):
        return MANAGER

show(lambda: Cache(":memory:").write_contributor_earnings_cache(
    payload_json="{}", fetched_at=1.0, wallet_address=None))
""",
    """
def write(connection):
    try:
        with connection:
            connection.execute("upsert", ("{}", None, 1.0))
    finally:
        connection.close()

show(lambda: write(MANAGER))
""",
)

READER = (
    """
httpx.Client = lambda **options: MANAGER
reader = CentralEarningsReader(
    base_url="http://127.0.0.1:9", auth_provider=Manager(), cache=None, transport=None)
reader._auth_provider.get_token = lambda: "token"
show(reader._fetch)
""",
    """
def request():
    with MANAGER as client:
        return client.get("url", headers={})

def fetch():
    status = getattr(request(), "status_code", None)
    if status != 200:
        raise CentralEarningsError(f"central earnings request returned HTTP {status}")

show(fetch)
""",
)

TRANSPORT = (
    """
transport = plovercast.ContributorEventHttpTransport(Manager())
transport._client_lock = MANAGER
show(lambda: transport.post_batch("url", token="token", compressed_body=b""))
""",
    """
def send():
    with MANAGER:
        return Manager().post("url", content=b"", headers={})

show(lambda: plovercast.ContributorEventHttpTransport._json_response(send()))
""",
)

CONSENT = (
    """
class Path:
    def exists(self):
        return True

    def open(self, mode):
        return MANAGER

plovercast._candidate_vq_approval_artifacts = lambda data_dir: (Path(),)
show(lambda: plovercast.contributor_event_consent_gate("data"))
""",
    """
def read():
    with MANAGER as file:
        return file.read(plovercast.MAX_MANIFEST_BYTES + 1)

def gate():
    try:
        plovercast.strict_json_object(read(), maximum=plovercast.MAX_MANIFEST_BYTES)
    except (OSError, plovercast.ReceiptTrustValidationError) as error:
        message = "contributor event approval artifact is unreadable"
        raise plovercast.ContributorEventUploadError(message) from error

show(gate)
""",
)


def case(site, manager, name):
    ours, plain = (f"MANAGER = {manager}()\n{source}" for source in site)
    return pytest.param(ours, plain, id=f"{name}-{manager}")


MANAGERS = ["NoExit", "NoEnter", "OnInstance", "Swallows", "ExitUnreadable", "TruthRaises"]

CASES = [
    *(case(CACHE, manager, "cache") for manager in MANAGERS),
    case(READER, "Swallows", "reader"),
    case(TRANSPORT, "Swallows", "transport"),
    case(CONSENT, "Swallows", "consent"),
]


@pytest.mark.parametrize("ours, plain", CASES)
def test_matches_plain_python(ours, plain):
    assert outcome(PRELUDE + ours) == outcome(PRELUDE + plain)

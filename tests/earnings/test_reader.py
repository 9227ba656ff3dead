import json
import math
import sys
import threading
import time
from types import SimpleNamespace
from unittest.mock import Mock, call

import httpx
import pytest

from tests.earnings import WALLET, answer
from tests.support import (
    assert_keeps_no_memory,
    raises_exactly,
    raising,
    run_python,
    unlimited_recursion,
)
from velkardune.submissions.earnings import (
    CentralEarningsError,
    CentralEarningsReader,
    EarningsSnapshot,
)

NO_CACHE = "central earnings are unavailable and no cached answer exists ({})"
ROW = {"payload_json": json.dumps(answer()), "fetched_at": 100}
AUTH = SimpleNamespace(get_token=lambda: "token")


def replying(status=200, **content):
    return SimpleNamespace(get=lambda url, headers: httpx.Response(status, **content))


def cache_holding(row):
    return Mock(**{"read_contributor_earnings_cache.return_value": row})


def reader(transport, cache=None, base_url="http://central.example", auth=AUTH, **options):
    return CentralEarningsReader(
        base_url=base_url, auth_provider=auth, cache=cache, transport=transport, **options
    )


@pytest.fixture
def clients(monkeypatch):
    """The clients that a reader makes for itself; they answer without a network."""
    made, real_client = [], httpx.Client

    def make(**options):
        transport = httpx.MockTransport(lambda request: httpx.Response(200, json={}))
        made.append((options, real_client(transport=transport, **options)))
        return made[-1][1]

    monkeypatch.setattr(httpx, "Client", make)
    return made


def test_the_module_loads_without_httpx_and_the_package():
    printed = run_python(
        """
        import sys, velkardune.submissions.earnings
        print(*(name for name in sys.modules if name.startswith(("httpx", "velkardune."))))
        """
    )
    assert printed == "velkardune.submissions velkardune.submissions.earnings"


@pytest.mark.parametrize("base_url", ["", None])
def test_a_base_url_is_required(base_url):
    with raises_exactly(ValueError, "base_url is required to read central earnings"):
        reader(None, base_url=base_url)


@pytest.mark.parametrize(
    "timeout, complaint",
    [
        (0, "must be positive"),
        (math.nan, "must be positive"),
        (math.inf, f"must be at most threading.TIMEOUT_MAX ({threading.TIMEOUT_MAX} seconds)"),
        (10**400, f"must be at most threading.TIMEOUT_MAX ({threading.TIMEOUT_MAX} seconds)"),
    ],
)
def test_a_time_out_that_no_socket_can_take_is_refused(timeout, complaint, clients):
    with raises_exactly(ValueError, f"timeout_seconds {complaint}"):
        reader(None, timeout_seconds=timeout)
    reader(None, base_url="https://central.example", timeout_seconds=None).read()  # No limit.
    assert [options for options, _ in clients] == [{"timeout": None}]


def test_a_live_read_makes_one_request_and_caches_the_whole_answer():
    transport, cache = Mock(wraps=replying(json=answer())), Mock()
    snapshot = reader(transport, cache, base_url="http://central.example/v1//").read(now=0.0)

    assert snapshot == EarningsSnapshot.from_payload(answer(), fetched_at=0.0)
    headers = {"Authorization": "Bearer token", "Accept": "application/json"}
    url = "http://central.example/v1/contributors/earnings"
    assert transport.mock_calls == [call.get(url, headers=headers)]
    text = json.dumps(answer(), sort_keys=True, separators=(",", ":"))
    assert cache.mock_calls == [
        call.write_contributor_earnings_cache(
            payload_json=text, fetched_at=0.0, wallet_address=WALLET
        )
    ]


def test_without_a_moment_the_wall_clock_is_read():
    before = time.time()
    assert before <= reader(replying(json={"state": None})).read().fetched_at <= time.time()


@pytest.mark.parametrize(
    "transport, error",
    [
        (replying(204), "CentralEarningsError: central earnings request returned HTTP 204"),
        (
            SimpleNamespace(get=lambda *_, **__: object()),
            "CentralEarningsError: central earnings request returned HTTP None",
        ),
        (replying(json=[]), "CentralEarningsError: central earnings response is not an object"),
        (
            replying(json={"state": "Available"}),
            "CentralEarningsError: central earnings are not available (state=Available)",
        ),
        (replying(text="<"), "JSONDecodeError: Expecting value: line 1 column 1 (char 0)"),
        (SimpleNamespace(get=raising(httpx.ReadTimeout(""))), "ReadTimeout: "),
    ],
)
def test_a_failed_fetch_gives_the_cached_answer_or_says_that_there_is_none(transport, error):
    cache = cache_holding(ROW)
    cached = EarningsSnapshot.from_payload(answer(), fetched_at=100.0, from_cache=True, error=error)
    assert repr(reader(transport, cache).read(now=5000.0)) == repr(cached)
    assert cache.mock_calls == [call.read_contributor_earnings_cache()]

    with raises_exactly(CentralEarningsError, NO_CACHE.format(error)) as caught:
        reader(transport).read()
    assert error.startswith(type(caught.value.__cause__).__name__)


@pytest.mark.parametrize(
    "cache",
    [
        SimpleNamespace(read_contributor_earnings_cache=raising(OSError())),
        cache_holding(None),
        cache_holding(ROW | {"fetched_at": None}),
        *(
            cache_holding(ROW | {"payload_json": text})
            for text in ("", "{", 7, "null", json.dumps(answer(owed=1.5)))
        ),
    ],
)
def test_an_unusable_row_is_no_cached_answer(cache):
    with raises_exactly(CentralEarningsError, NO_CACHE.format("OSError: no token")):
        reader(replying(), cache, auth=Mock(get_token=raising(OSError("no token")))).read()


def test_other_errors_pass_through():
    cache = cache_holding(ROW | {"fetched_at": "soon"})
    with pytest.raises(KeyboardInterrupt):
        reader(SimpleNamespace(get=raising(KeyboardInterrupt())), cache).read()
    with raises_exactly(CentralEarningsError, "central earnings amount is not an exact integer"):
        reader(replying(json=answer(owed=1.5)), cache).read()
    assert cache.mock_calls == []
    with pytest.raises(ValueError, match="soon"):
        reader(replying(500), cache).read()


def test_an_endlessly_nested_answer_is_a_failed_fetch():
    with unlimited_recursion():
        snapshot = reader(replying(text="[" * 1_000_000), cache_holding(ROW)).read()
    assert snapshot.error.startswith("RecursionError: ")


@pytest.mark.parametrize(
    "base_url",
    ["http://central.example", r"http://central.example\@localhost", "http://0127.0.0.1", "host"],
)
def test_no_token_is_asked_for_an_unsafe_url(base_url, clients):
    auth = Mock()
    snapshot = reader(None, cache_holding(ROW), base_url, auth).read()
    assert snapshot.error == (
        "CentralEarningsError: central earnings URL must use https outside loopback development"
    )
    assert auth.mock_calls == clients == []


def test_each_fetch_has_a_client_of_its_own(clients):
    reader(None, base_url="https://central.example").read()
    reader(None, base_url="http://[::1]:8000", timeout_seconds=2).read()
    assert [(options, client.is_closed) for options, client in clients] == [
        ({"timeout": 15.0}, True),
        ({"timeout": 2}, True),
    ]


def test_a_missing_http_library_is_a_failed_fetch(monkeypatch):
    monkeypatch.setitem(sys.modules, "httpx", None)
    snapshot = reader(None, cache_holding(ROW), "https://central.example").read()
    assert snapshot.error.startswith("ModuleNotFoundError: ")


def test_reading_keeps_no_memory():
    cache = SimpleNamespace(
        read_contributor_earnings_cache=lambda: dict(ROW),
        write_contributor_earnings_cache=lambda **row: 1 / 0,
    )
    assert_keeps_no_memory(lambda: reader(replying(json=answer()), cache).read())
    assert_keeps_no_memory(lambda: reader(replying(503), cache).read())
    assert_keeps_no_memory(lambda: reader(replying(503)).read(), raises=CentralEarningsError)

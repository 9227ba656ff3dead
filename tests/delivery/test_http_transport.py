import contextlib
import json
import time
from concurrent.futures import ThreadPoolExecutor

import httpx
import pytest

from central_service import UPLOADS, Hold
from tests.support import assert_keeps_no_memory, raises_exactly, raising, unlimited_recursion
from tests.support.outbox import envelopes_of, wait_until
from velkardune.persistence import plovercast
from velkardune.persistence.plovercast import ContributorEventHttpTransport as Transport
from velkardune.persistence.plovercast import ContributorEventUploadHttpError as HttpError

URL = "https://stats.example/path"


class Made(list):
    """The clients that transports have made. Each answers a request with an empty object, or
    raises the first of `failures` when there are any."""

    def __init__(self):
        super().__init__()
        self.failures = []

    def answer(self, request):
        if self.failures:
            raise self.failures.pop(0)
        return answer(request)


@pytest.fixture
def clients(monkeypatch):
    made, real_client = Made(), httpx.Client

    def make_client(**settings):
        assert settings == dict(http2=True, timeout=15.0)
        made.append(real_client(transport=httpx.MockTransport(made.answer)))
        return made[-1]

    monkeypatch.setattr(httpx, "Client", make_client)
    return made


def answer(request):
    return httpx.Response(200, json={})


def post(transport, url=URL, token="secret", body=b"\x00\xff"):
    return transport.post_batch(url, token=token, compressed_body=body)


def test_what_is_sent():
    requests = []
    client = httpx.Client(transport=httpx.MockTransport(lambda r: requests.append(r) or answer(r)))
    client.headers.clear()
    transport = Transport(client)
    assert post(transport) == {}
    transport.close()  # A client that was handed in stays open.
    transport.get_status(URL, token="secret", instance_id="a&b", sequence_start=1, sequence_end=128)

    upload, status = requests
    assert (upload.method, upload.url, upload.content) == ("POST", URL, b"\x00\xff")
    common = {"host": "stats.example", "authorization": "Bearer secret"}
    common["accept"] = "application/json"
    body = {"content-type": "application/json", "content-encoding": "zstd", "content-length": "2"}
    assert dict(upload.headers) == common | body
    query = "?instance_id=a%26b&sequence_start=1&sequence_end=128&max_items=512"
    assert (status.method, status.url, dict(status.headers)) == ("GET", URL + query, common)


@pytest.mark.parametrize(
    "status, body, header, code, delay",
    [
        (200, b"[]", "1", "invalid_json_response", None),
        (200, b"", "1", "invalid_json_response", None),
        (503, b"<html>\xff", "30", "invalid_json_response", None),
        (429, b"{}", " 2.5 ", "http_error", 2.5),
        (400, b'{"error": null}', "-5", "None", -5.0),
        (409, b"[]", None, "http_error", None),
        (503, b'{"error": "busy"}', "Wed, 21 Oct 2015 07:28:00 GMT", "busy", None),
    ],
)
def test_any_other_answer_than_an_object_is_a_typed_failure(status, body, header, code, delay):
    response = httpx.Response(status, content=body, headers=header and {"Retry-After": header})
    with raises_exactly(HttpError, f"contributor event upload returned {status}: {code}") as caught:
        Transport._json_response(response)
    assert vars(caught.value) == dict(
        status_code=status, error_code=code, retry_after_seconds=delay
    )
    assert isinstance(caught.value.__cause__, ValueError) == (body[:1] not in (b"[", b"{"))


def test_every_status_below_400_is_a_success():
    assert Transport._json_response(httpx.Response(399, json={"error": 1})) == {"error": 1}


def test_a_bottomless_answer_does_not_crash():
    with unlimited_recursion(), pytest.raises(RecursionError):
        Transport._json_response(httpx.Response(200, content=b"[" * 1_000_000))


def test_a_client_is_added_only_while_all_are_busy_and_all_are_closed(clients):
    transport = Transport()
    first = transport._client
    first.post = raising(httpx.ReadTimeout("slow"))
    for _ in range(2):
        with pytest.raises(httpx.ReadTimeout):
            post(transport)
    assert clients == [first]

    first.post = lambda *_, **__: httpx.Response(200, json=post(transport))  # Two at once.
    assert post(transport) == post(transport) == {}
    assert len(clients) == 2

    first.close = raising(OSError())
    with pytest.raises(OSError):
        transport.close()
    assert clients[1].is_closed


@pytest.mark.parametrize(
    "failure, replaced",
    [
        (httpx.RemoteProtocolError("ConnectionTerminated error_code:0"), True),
        (httpx.ReadError("reset"), True),
        (httpx.WriteError("broken pipe"), True),
        (httpx.ConnectError("refused"), True),
        (httpx.ReadTimeout("slow"), False),
        (httpx.PoolTimeout("full"), False),
        (ValueError("not the connection's fault"), False),
    ],
)
def test_a_client_whose_connection_fails_is_replaced_before_it_is_lent_again(
    clients, failure, replaced
):
    transport = Transport()
    first = transport._client
    clients.failures.append(failure)
    with pytest.raises(type(failure)) as caught:
        post(transport)
    assert caught.value is failure and caught.value.__context__ is None

    assert (first.is_closed, transport._client is first) == (replaced, not replaced)
    assert post(transport) == {} and len(clients) == 1 + replaced
    transport.close()
    assert all(client.is_closed for client in clients)


def test_a_spare_is_replaced_in_its_own_place(clients):
    transport = Transport()

    def while_the_first_is_lent(*_, **__):
        clients.failures.append(httpx.RemoteProtocolError("ConnectionTerminated"))
        with pytest.raises(httpx.RemoteProtocolError):
            post(transport)
        return httpx.Response(200, json=post(transport))

    first = transport._client
    first.post = while_the_first_is_lent
    assert post(transport) == {}
    first_spare, replacement = clients[1:]
    assert first_spare.is_closed and not replacement.is_closed
    assert transport._client is first and transport._spare_clients[0][0] is replacement


def test_a_handed_in_client_serves_one_thread_at_a_time_and_stays_the_hosts():
    class Host:
        """Counts the threads inside it at once; every third request loses its connection."""

        def __init__(self):
            self.calls, self.inside, self.most, self.closed = 0, 0, 0, False

        def post(self, url, **keywords):
            self.calls += 1
            self.inside += 1
            self.most = max(self.most, self.inside)
            time.sleep(0.001)
            self.inside -= 1
            if self.calls % 3 == 0:
                raise httpx.RemoteProtocolError("ConnectionTerminated")
            return answer(None)

        get = post

        def close(self):
            self.closed = True

    host = Host()
    transport = Transport(host)

    def send(number):
        with contextlib.suppress(httpx.RemoteProtocolError):
            if number % 2:
                post(transport)
            else:
                transport.get_status(
                    URL, token="t", instance_id="i", sequence_start=1, sequence_end=2
                )

    with ThreadPoolExecutor(8) as pool:
        list(pool.map(send, range(240)))
    transport.close()
    assert (host.calls, host.most, host.closed, transport._client) == (240, 1, False, host)


def test_a_closed_transport_sends_nothing_on_a_new_client(clients):
    transport = Transport()
    transport._client.post = lambda *_, **__: transport.close() or post(transport)
    with pytest.raises(RuntimeError, match="has been closed"):
        post(transport)
    assert [client.is_closed for client in clients] == [True, True]


def test_eight_threads_upload_at_once_over_http2(service, contributor):
    token = contributor.auth().get_token()
    batches = [contributor.made_up_events(8, padding=10_000) for _ in range(96)]
    encode = plovercast.encode_contributor_event_request
    bodies = [plovercast.compress_contributor_event_request(encode(each)) for each in batches]
    assert min(map(len, bodies)) > 40_000

    hold, transport = Hold(), Transport()
    service.fail(UPLOADS, [hold] * 8)
    with ThreadPoolExecutor(8) as pool:
        answers = pool.map(lambda body: post(transport, service.url + UPLOADS, token, body), bodies)
        wait_until(lambda: len(service.requests_to(UPLOADS)) >= 8)
        hold.release()
        assert [len(each["items"]) for each in answers] == [8] * 96
    transport.close()

    assert service.envelopes == envelopes_of(sum(batches, []))
    requests = service.requests_to(UPLOADS)
    assert {request.http_version for request in requests} == {"2"}
    assert len({request.client for request in requests}) < len(requests) / 2


def test_the_transport_keeps_no_memory(clients):
    transport = Transport()
    assert_keeps_no_memory(lambda: post(transport, body=bytes(10)), repeats=200)
    assert_keeps_no_memory(
        lambda: Transport._json_response(httpx.Response(503, content=json.dumps({"error": "no"}))),
        raises=HttpError,
    )

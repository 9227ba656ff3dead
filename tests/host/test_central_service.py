import json
from concurrent.futures import ThreadPoolExecutor
from dataclasses import replace
from pathlib import Path

import httpx
import pytest
import zstandard

from central_service import EARNINGS, UPLOADS, Drop, Garbage, Hold, Miscount, Refuse
from tests.support.outbox import envelopes_of
from velkardune.agent_onboarding import _normalize_key, _read_wallet_key
from velkardune.auth import CHALLENGE_PATH, LOGIN_PATH, AuthenticationError, AuthManager


def body_of(events):
    entries = [
        {
            "final_envelope_bytes": event.final_envelope_bytes.decode(),
            "final_envelope_sha256": event.final_envelope_sha256,
        }
        for event in events
    ]
    return zstandard.compress(json.dumps({"events": entries}).encode())


@pytest.fixture
def client(service, contributor):
    token = contributor.auth().get_token()
    headers = {"Authorization": f"Bearer {token}", "Content-Encoding": "zstd"}
    with httpx.Client(base_url=service.url, http2=True, headers=headers, timeout=60) as opened:
        yield opened


def test_a_login_sends_no_key_and_cannot_be_replayed_or_forged(service, contributor, client):
    assert client.get(EARNINGS).json()["walletAddress"] == contributor.wallet_address
    [login] = service.requests_to(LOGIN_PATH)
    assert contributor.private_key[2:] not in repr(service.requests) + login.body.decode()

    assert client.post(LOGIN_PATH, content=login.body).status_code == 401
    forged = json.loads(login.body) | client.post(CHALLENGE_PATH).json()
    assert client.post(LOGIN_PATH, json=forged).status_code == 401
    assert client.get(EARNINGS, headers={"Authorization": "Bearer guess"}).status_code == 401


def test_a_token_is_kept_and_a_failed_login_is_not_hammered(service, contributor, monkeypatch):
    monkeypatch.setattr("velkardune.auth.LOGIN_PAUSE_SECONDS", 1000)
    service.fail(CHALLENGE_PATH, [Garbage()])
    auth = contributor.auth()
    for _ in range(3):
        with pytest.raises(AuthenticationError):
            auth.get_token()
    auth.authenticate()
    assert auth.get_token() == auth.get_token()
    assert len(service.requests_to(CHALLENGE_PATH)) == 2


def test_no_login_over_plain_http_or_with_an_unknown_certificate(contributor, monkeypatch):
    with pytest.raises(ValueError, match="require HTTPS"):
        AuthManager(contributor.private_key, "http://example.invalid")
    monkeypatch.delenv("SSL_CERT_FILE")
    with pytest.raises(AuthenticationError, match="CERTIFICATE_VERIFY_FAILED"):
        contributor.auth().authenticate()


def test_a_wallet_key_is_read_only_from_a_private_file(contributor, tmp_path):
    assert _normalize_key(_read_wallet_key(contributor.data_dir)) == contributor.private_key
    assert _read_wallet_key(tmp_path) is None
    Path(contributor.data_dir, "wallet.key").chmod(0o640)
    with pytest.raises(PermissionError):
        _read_wallet_key(contributor.data_dir)


def test_an_upload_is_stored_whole_or_not_at_all(service, contributor, client):
    good, other = contributor.made_up_events(2)
    [foreign] = replace(contributor, private_key="11" * 32).made_up_events(1)
    for body in (
        body_of([good, replace(other, final_envelope_sha256="0" * 64)]),
        body_of([good, foreign]),
        body_of([good]) * 2,
        body_of([good])[:-1],
        zstandard.decompress(body_of([good])),
    ):
        assert client.post(UPLOADS, content=body).status_code == 400
    assert service.envelopes == {}

    client.post(UPLOADS, content=body_of([good]))
    answer = client.post(UPLOADS, content=body_of([other, good]))
    assert answer.http_version == "HTTP/2"
    assert [item["delivery_status"] for item in answer.json()["items"]] == ["stored:2", "stored:1"]
    assert service.envelopes == envelopes_of([good, other])


def test_faults_come_in_the_order_given(service, contributor, client):
    body = body_of(contributor.made_up_events(3))
    hold = Hold()
    service.fail(UPLOADS, [Refuse(503, retry_after=7), Drop(), hold, Miscount(-1), Miscount(2)])

    assert client.post(UPLOADS, content=body).headers["retry-after"] == "7"
    with pytest.raises((httpx.NetworkError, httpx.RemoteProtocolError)):
        client.post(UPLOADS, content=body)
    with ThreadPoolExecutor() as pool:
        held = pool.submit(client.post, UPLOADS, content=body)
        assert hold.arrived.wait(60) and not held.done() and not service.envelopes
        hold.release()
        assert held.result().status_code == 200
    counts = [len(client.post(UPLOADS, content=body).json()["items"]) for _ in range(3)]
    assert counts == [2, 5, 3]

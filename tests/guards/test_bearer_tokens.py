"""A bearer token that cannot stand in a header is refused before any request, and never quoted."""

import logging
from types import SimpleNamespace

import pytest

from central_service import EARNINGS, STATUS, UPLOADS
from tests.support import raises_exactly
from velkardune.cli.slatemere import render_slatemere
from velkardune.persistence.plovercast import ContributorEventHttpTransport
from velkardune.submissions.earnings import (
    CentralEarningsError,
    CentralEarningsReader,
    SqliteEarningsCache,
)

MARK = "SECR"  # In every token below, and in no message of ours.
UNSENDABLE = [
    "tok-SECRET\r",
    "tok-SECRET\n",
    "tok-SECRET\r\nX-Injected: 1",
    "tok-SECRET\x00",
    "tok-SECRÉT",
    "tok-SECRET ",
    "tok-SECRET\x7f",
]
REFUSAL = (
    "bearer token cannot be sent in an HTTP header: "
    "it must be printable ASCII, not empty and not end in white space"
)
FETCH_FAILURE = f"ValueError: {REFUSAL}"

pytestmark = pytest.mark.parametrize("token", UNSENDABLE, ids=repr)


def texts_of(error):
    """The message, repr and arguments of an error and of every error in its chain."""
    texts = []
    while error is not None:
        texts += [str(error), repr(error), *map(repr, error.args), *map(repr, vars(error).values())]
        error = error.__cause__ or error.__context__
    return texts


@pytest.fixture(autouse=True)
def logs(caplog):
    caplog.set_level(logging.DEBUG)
    yield
    assert not [record for record in caplog.records if MARK in record.getMessage()]


def test_an_upload_and_a_status_read_send_nothing(service, token):
    transport = ContributorEventHttpTransport()
    sends = [
        lambda: transport.post_batch(service.url + UPLOADS, token=token, compressed_body=b"{}"),
        lambda: transport.get_status(
            service.url + STATUS, token=token, instance_id="i", sequence_start=1, sequence_end=2
        ),
    ]
    for send in sends:
        with raises_exactly(ValueError, REFUSAL) as refused:
            send()
        assert not [text for text in texts_of(refused.value) if MARK in text]
    transport.close()
    assert service.requests_to(UPLOADS) == service.requests_to(STATUS) == []


def test_an_earnings_read_fails_without_quoting_it(service, contributor, tmp_path, token):
    reader = CentralEarningsReader(
        base_url=service.url, auth_provider=SimpleNamespace(get_token=lambda: token), cache=None
    )
    message = f"central earnings are unavailable and no cached answer exists ({FETCH_FAILURE})"
    with raises_exactly(CentralEarningsError, message) as refused:
        reader.read(now=1.0)
    assert type(refused.value.__cause__) is ValueError
    assert not [text for text in texts_of(refused.value) if MARK in text]

    cache = SqliteEarningsCache(tmp_path / "tracking.db")
    for auth in contributor.auth(), reader._auth_provider:
        cached = CentralEarningsReader(base_url=service.url, auth_provider=auth, cache=cache).read(
            now=1.0
        )
    assert (cached.from_cache, cached.error) == (True, FETCH_FAILURE)
    payload = cached.to_json(now=1.0)
    screens = render_slatemere(["earnings"], payload) + render_slatemere(
        ["status"], {"earnings": payload}
    )
    assert not [text for text in [repr(cached), repr(payload), *screens] if MARK in text]
    assert len(service.requests_to(EARNINGS)) == 1

import ipaddress
import socket
import ssl
import sys
from concurrent.futures import ThreadPoolExecutor

import certifi
import pytest
import trustme
from hypothesis import given
from hypothesis import strategies as st

from tests.support import assert_keeps_no_memory, raises_exactly, record_surface_events
from velkardune.security import transport
from velkardune.security.transport import validate_bearer_transport_url, velkardune_ssl_context


@pytest.fixture
def events(monkeypatch):
    return record_surface_events(monkeypatch, transport)


@pytest.fixture
def no_context_yet():
    velkardune_ssl_context.cache_clear()
    yield
    velkardune_ssl_context.cache_clear()


def event(status, **metadata):
    keywords = dict(sub_service="auth", component="transport", metadata=metadata)
    return "Authentication and HTTP transport", status, keywords


@pytest.mark.parametrize(
    "url, metadata",
    [
        ("HTTPS://remote.example/x", dict(scheme="https")),
        ("https://", dict(scheme="https")),
        ("http://LOCALHOST:80", dict(scheme="http", host="localhost")),
        ("http://me:pw@127.9.8.7/a\\b", dict(scheme="http", host="127.9.8.7")),
        ("http://[::1%LO]:80", dict(scheme="http", host="::1%lo")),
    ],
)
def test_the_gate_lets_through(events, url, metadata):
    assert validate_bearer_transport_url(url) is url
    assert events == [event("success", **metadata)]


def test_a_logger_replaced_after_a_call_is_the_one_called(monkeypatch):
    validate_bearer_transport_url("https://remote.example")
    events = record_surface_events(monkeypatch, transport)
    validate_bearer_transport_url("https://remote.example")
    assert events == [event("success", scheme="https")]


@pytest.mark.parametrize(
    "url, scheme, host",
    [
        ("http://remote.example\\@localhost/", "http", "localhost"),
        ("http://localhost@remote.example/", "http", "remote.example"),
        ("http://localhost./", "http", "localhost."),
        ("http://0127.0.0.1", "http", "0127.0.0.1"),
        ("http://127.1", "http", "127.1"),
        ("http://127.0.0.1\0.example", "http", "127.0.0.1\0.example"),
        ("http://[::ffff:127.0.0.1]", "http", "::ffff:127.0.0.1"),
        ("http://", "http", "(none)"),
        ("ftp://localhost", "ftp", "localhost"),
        ("localhost:80", "localhost", "(none)"),
        ("//localhost", "", "localhost"),
    ],
)
def test_the_gate_refuses(events, url, scheme, host):
    rule = "bearer tokens require HTTPS except explicit loopback transports"
    with raises_exactly(ValueError, f"{rule}; got scheme={scheme!r} host={host!r}"):
        validate_bearer_transport_url(url)
    assert events == [event("error", scheme=scheme or "none", host=host)]


def test_a_url_that_cannot_be_split_gets_no_event(events):
    with raises_exactly(ValueError, "Invalid IPv6 URL"):
        validate_bearer_transport_url("http://[::1")
    assert events == []


PIECES = ["127.0.0.", "127.", "::", ":", "0:", "0:0:0:", "0.0.0.", "0", "1", "256", "%", "/", "١"]


@given(st.lists(st.sampled_from(PIECES), max_size=6).map("".join))
def test_loopback_literals_are_those_of_ipaddress(host):
    try:
        expected = ipaddress.ip_address(host).is_loopback
    except ValueError:
        expected = False
    assert transport._is_loopback_host(host) is expected


def handshake(authority, certified_name):
    """Shake hands with a server on loopback that we call "localhost"."""
    server_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    authority.issue_cert(certified_name).configure_cert(server_context)

    def serve():
        with server_context.wrap_socket(listener.accept()[0], server_side=True) as connection:
            connection.sendall(b"hello")

    with socket.create_server(("127.0.0.1", 0)) as listener, ThreadPoolExecutor() as pool:
        pool.submit(serve)
        with socket.create_connection(listener.getsockname()) as plain:
            with velkardune_ssl_context().wrap_socket(plain, server_hostname="localhost") as secure:
                return secure.recv(5)


def test_the_context_trusts_the_platform_and_certifi_alone(no_context_yet, monkeypatch, tmp_path):
    platform, bundled = trustme.CA(), trustme.CA()
    platform.cert_pem.write_to_path(tmp_path / "platform.pem")
    bundled.cert_pem.write_to_path(tmp_path / "bundle.pem")
    monkeypatch.setenv("SSL_CERT_FILE", str(tmp_path / "platform.pem"))
    monkeypatch.setattr(certifi, "where", lambda: str(tmp_path / "bundle.pem"))

    assert handshake(platform, "localhost") == handshake(bundled, "localhost") == b"hello"
    with pytest.raises(ssl.SSLCertVerificationError, match="local issuer"):
        handshake(trustme.CA(), "localhost")
    with pytest.raises(ssl.SSLCertVerificationError, match="Hostname mismatch"):
        handshake(platform, "other.example")


def test_a_failed_build_is_tried_again_and_a_good_one_kept(no_context_yet, monkeypatch):
    monkeypatch.setitem(sys.modules, "certifi", None)
    with pytest.raises(ImportError, match="^velkardune requires certifi for TLS") as caught:
        velkardune_ssl_context()
    assert isinstance(caught.value.__cause__, ModuleNotFoundError)

    monkeypatch.setitem(sys.modules, "certifi", certifi)
    assert velkardune_ssl_context() is velkardune_ssl_context()


def test_the_gate_keeps_no_memory(monkeypatch):
    monkeypatch.setattr(transport, "log_library_surface_event", lambda *_, **__: None)
    assert_keeps_no_memory(lambda: validate_bearer_transport_url("http://LOCALHOST"))
    assert_keeps_no_memory(lambda: validate_bearer_transport_url("http://é"), raises=ValueError)

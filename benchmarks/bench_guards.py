import ipaddress
from collections.abc import Mapping
from types import SimpleNamespace
from urllib.parse import urlsplit

from benchmarks import Case
from tests.support import LazyApp
from velkardune.auth_onboarding.keldrift import vault_already_initialized_is_ready
from velkardune.functions.hobblestave import contains_retired_function_token
from velkardune.local_server.drowsegate import _DrowsegateApp
from velkardune.security.transport import validate_bearer_transport_url
from velkardune.telemetry.logging_style import (
    LIBRARY_SURFACE_SUCCESS_EVENTS,
    log_library_surface_events,
)

HEX = frozenset("0123456789abcdefABCDEF")
FAMILIES = {"rotation", "reduction", "aggregation", "filtration"}


def is_token(text):
    *stem, suffix = text.split("_")
    if len(suffix) != 6 or not HEX.issuperset(suffix):
        return False
    if len(stem) == 1:
        return stem[0] in FAMILIES
    return len(stem) >= 3 and "runtime" in stem and "transform" in stem


def scan(value):
    if isinstance(value, str):
        return is_token(value)
    if isinstance(value, Mapping):
        return any(scan(key) or scan(item) for key, item in value.items())
    return isinstance(value, (list, tuple, set, frozenset)) and any(map(scan, value))


def report(**metadata):
    log_library_surface_events(
        "", LIBRARY_SURFACE_SUCCESS_EVENTS, sub_service="", component="", metadata=metadata
    )


def bearer_gate(url):
    parts = urlsplit(url)
    if parts.scheme == "https":
        report(scheme="https")
        return url
    host = parts.hostname
    if parts.scheme != "http" or not ipaddress.ip_address(host).is_loopback:
        raise ValueError(url)
    report(scheme="http", host=host)
    return url


def vault_is_ready(target, error):
    if "vault already initialized" not in str(error).lower():
        return False
    candidates = [target]
    for name in "_vault", "vault":
        if (vault := getattr(target, name, None)) is not None and vault not in candidates:
            candidates.append(vault)
    for candidate in candidates:
        if callable(probe := getattr(candidate, "is_initialized", None)) and probe():
            report(initialized=True)
            return True
    raise RuntimeError


async def application(scope, receive, send):
    pass


async def serve(app):
    for _ in range(100):
        await app(None, None, None)


def run(coroutine):
    return list(coroutine.__await__())


def cases():
    payload = [
        {"type": "rotation", "node": f"rolling_mean_{n}", "tags": ["alpha", f"feature_{n}", "x_y"]}
        | {"pool_name": "main"}
        for n in range(1000)
    ]
    yield Case(
        "token scan, 10,000 keys and texts",
        lambda: contains_retired_function_token(payload),
        lambda: scan(payload),
        target=10,
    )

    url = "http://127.0.0.1:8000/x"
    yield Case("bearer gate", lambda: validate_bearer_transport_url(url), lambda: bearer_gate(url))
    secure = "https://stats.example.com/contributors/stats/uploads"
    yield Case(
        "bearer gate, https",
        lambda: validate_bearer_transport_url(secure),
        lambda: bearer_gate(secure),
    )

    target = SimpleNamespace(vault=SimpleNamespace(is_initialized=lambda: True))
    error = OSError("Vault already initialized")
    yield Case(
        "vault guard",
        lambda: vault_already_initialized_is_ready(target, error),
        lambda: vault_is_ready(target, error),
    )

    ours, plain = _DrowsegateApp(lambda: application), LazyApp(lambda: application)
    yield Case(
        "one ASGI call", lambda: run(ours(None, None, None)), lambda: run(plain(None, None, None))
    )
    yield Case("100 ASGI calls", lambda: run(serve(ours)), lambda: run(serve(plain)), target=1.2)

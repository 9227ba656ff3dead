"""Whole requests and responses, in place of ASGI's streams of messages."""

import json
from dataclasses import dataclass, field
from urllib.parse import parse_qsl


@dataclass(frozen=True)
class Request:
    method: str
    path: str
    http_version: str
    client: tuple
    query: dict
    headers: dict
    body: bytes = field(repr=False)


@dataclass(frozen=True)
class Response:
    content: object  # Bytes go as they are, anything else as JSON.
    status: int = 200
    headers: dict = field(default_factory=dict)


async def read_request(scope, receive):
    """Return the request, or None when the client left before it was complete."""
    chunks, more = [], True
    while more:
        message = await receive()
        if message["type"] != "http.request":
            return None
        chunks.append(message.get("body", b""))
        more = message.get("more_body")
    return Request(
        scope["method"],
        scope["path"],
        scope["http_version"],
        tuple(scope["client"]),
        dict(parse_qsl(scope["query_string"].decode("latin-1"))),
        {name.decode("latin-1"): value.decode("latin-1") for name, value in scope["headers"]},
        b"".join(chunks),
    )


async def send_response(send, response):
    body = response.content
    if not isinstance(body, bytes):
        body = json.dumps(body).encode()
    headers = {"content-type": "application/json", "content-length": len(body), **response.headers}
    encoded = [(name.encode(), str(value).encode()) for name, value in headers.items()]
    await send({"type": "http.response.start", "status": response.status, "headers": encoded})
    await send({"type": "http.response.body", "body": body})

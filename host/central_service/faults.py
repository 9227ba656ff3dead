"""The ways the service can be told to fail.

A fault is given `handle`, which does the request's real work and returns the real response. It
returns the response to send, None to drop the connection, or a `GoAway` to end it so.
"""

import asyncio
import threading
from dataclasses import dataclass

from central_service.messages import Response


@dataclass(frozen=True)
class Refuse:
    """Answer with an error status."""

    status: int
    error: str = "refused"
    retry_after: object = None

    async def __call__(self, handle):
        headers = {} if self.retry_after is None else {"retry-after": self.retry_after}
        return Response({"error": self.error}, self.status, headers)


@dataclass(frozen=True)
class Garbage:
    """Answer with a body that is not JSON."""

    status: int = 200
    body: bytes = b"<html>Please log in to the guest network"

    async def __call__(self, handle):
        return Response(self.body, self.status)


@dataclass(frozen=True)
class Drop:
    """Cut the connection without an answer, before or after doing the work."""

    after_handling: bool = False

    async def __call__(self, handle):
        if self.after_handling:
            handle()


@dataclass(frozen=True)
class GoAway:
    """End the HTTP/2 connection with GOAWAY in place of an answer, before or after doing the
    work, and then leave the socket open or close it. Over HTTP/1.1 the connection is dropped."""

    after_handling: bool = False
    then_close: bool = False

    async def __call__(self, handle):
        if self.after_handling:
            handle()
        return self


@dataclass(frozen=True)
class Miscount:
    """Do the work, but leave out the first items of the answer (by < 0) or repeat them (by > 0)."""

    by: int

    async def __call__(self, handle):
        items = handle().content["items"]
        return Response({"items": items[-self.by :] if self.by < 0 else items[: self.by] + items})


class Hold:
    """Keep the request in flight until `release` is called, and then go on as `then` says."""

    def __init__(self, then=None):
        self.arrived = threading.Event()
        self._released = threading.Event()
        self._then = then

    def release(self):
        self._released.set()

    async def __call__(self, handle):
        self.arrived.set()
        while not self._released.is_set():
            await asyncio.sleep(0.005)
        return await self._then(handle) if self._then else handle()

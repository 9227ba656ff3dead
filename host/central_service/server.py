"""Serves the application under Hypercorn on a free loopback port, with TLS and HTTP/2."""

import asyncio
import contextlib
import logging
import os
import socket
import threading
import weakref
from unittest import mock

import hypercorn.asyncio
import hypercorn.config
import hypercorn.protocol
import trustme

from central_service.application import CentralService
from velkardune.security.transport import velkardune_ssl_context


class _Listener(socket.socket):
    """Remembers its connections, since ASGI gives an application no way to cut one."""

    def __init__(self):
        super().__init__(socket.AF_INET, socket.SOCK_STREAM, socket.IPPROTO_TCP)
        self._connections = weakref.WeakValueDictionary()
        self.bind(("127.0.0.1", 0))
        self.listen()  # From here on clients wait their turn, so nobody has to wait for the start.

    def accept(self):
        connection, client = super().accept()
        self._connections[client] = connection
        return connection, client

    def drop(self, client):
        with contextlib.suppress(KeyError, OSError):
            self._connections[client].shutdown(socket.SHUT_RDWR)

    def drop_all(self):
        for client in list(self._connections):
            self.drop(client)


class _Http2Connection(hypercorn.protocol.H2Protocol):
    """Lets the service end a connection with GOAWAY, for which ASGI has no word either."""

    def __init__(self, *arguments):
        super().__init__(*arguments)
        self.requests = 0  # As the service counts them.
        _http2_connections[self.server, self.client] = self

    async def go_away(self, handled):
        """Say GOAWAY, with the request in hand as the last handled stream or as the first not."""
        last = self.connection.highest_inbound_stream_id
        self.connection.close_connection(last_stream_id=last if handled else max(last - 2, 0))
        await self._flush()


# By server and client address.
_http2_connections = weakref.WeakValueDictionary()
# Hypercorn looks this name up for each new connection.
hypercorn.protocol.H2Protocol = _Http2Connection


@contextlib.contextmanager
def serve():
    """Yield a running `CentralService`.

    Meanwhile SSL_CERT_FILE names its authority, so new clients and child processes trust it, and
    no proxy stands in between.
    """
    authority = trustme.CA()
    certificate = authority.issue_cert("127.0.0.1", "localhost").private_key_and_cert_chain_pem
    service = CentralService()
    with _Listener() as listener, certificate.tempfile() as path, _trusting(authority):
        service.url = f"https://127.0.0.1:{listener.getsockname()[1]}"
        service.drop_connection = listener.drop
        address = listener.getsockname()
        service.http2_connection = lambda client: _http2_connections.get((address, client))
        stop = threading.Event()
        server = _run(service, listener, path, stop)
        thread = threading.Thread(target=asyncio.run, args=[server], name="service", daemon=True)
        thread.start()
        try:
            yield service
        finally:
            stop.set()
            thread.join()


@contextlib.contextmanager
def _trusting(authority):
    with authority.cert_pem.tempfile() as path:
        with mock.patch.dict(os.environ, SSL_CERT_FILE=path, no_proxy="*"):
            velkardune_ssl_context.cache_clear()
            try:
                yield
            finally:
                velkardune_ssl_context.cache_clear()


async def _run(service, listener, certificate_path, stop):
    config = hypercorn.config.Config.from_mapping(
        certfile=certificate_path,
        keyfile=certificate_path,
        errorlog=logging.getLogger("central_service"),
        keep_alive_timeout=600,
    )
    config.create_sockets = lambda: hypercorn.config.Sockets([listener], [], [])
    asyncio.get_running_loop().set_exception_handler(_unless_connection_was_cut)

    async with _ending_every_task():
        never = asyncio.Event()
        asyncio.create_task(hypercorn.asyncio.serve(service, config, shutdown_trigger=never.wait))
        while not stop.is_set():
            await asyncio.sleep(0.02)
        listener.drop_all()


@contextlib.asynccontextmanager
async def _ending_every_task():
    """Hypercorn's tasks for a cut connection wait for ever, and again after one cancellation."""
    tasks = set()

    def create_task(loop, coroutine, **options):
        task = asyncio.Task(coroutine, loop=loop, **options)
        tasks.add(task)
        task.add_done_callback(tasks.discard)
        return task

    asyncio.get_running_loop().set_task_factory(create_task)
    yield
    while tasks:
        await asyncio.sleep(0.005)
        for task in tasks:
            task.cancel()


def _unless_connection_was_cut(loop, context):
    if not isinstance(context.get("exception"), OSError | asyncio.CancelledError):
        loop.default_exception_handler(context)

import asyncio
import gc
import inspect
import socket
import types
import weakref

import httpx
import hypercorn.asyncio
import pytest
import uvicorn

from tests.support import LazyApp, assert_keeps_no_memory, raising
from velkardune.local_server.drowsegate import _DrowsegateApp


async def greet(scope, receive, send):
    if scope["type"] == "lifespan":
        for step in "startup", "shutdown":
            await receive()
            await send({"type": f"lifespan.{step}.complete"})
    else:
        await send({"type": "http.response.start", "status": 200, "headers": []})
        await send({"type": "http.response.body", "body": scope["path"].encode()})


async def serve_with_uvicorn(app, listener, stop):
    server = uvicorn.Server(uvicorn.Config(app, log_config=None))
    server.install_signal_handlers = lambda: None
    serving = asyncio.create_task(server.serve([listener]))
    await stop.wait()
    server.should_exit = True
    await serving


async def serve_with_hypercorn(app, listener, stop):
    config = hypercorn.Config.from_mapping(bind=[f"fd://{listener.detach()}"])
    await hypercorn.asyncio.serve(app, config, shutdown_trigger=stop.wait)


@pytest.mark.parametrize("serve", [serve_with_uvicorn, serve_with_hypercorn])
def test_a_real_server_builds_the_application_once(serve):
    builds = []
    app = _DrowsegateApp(lambda: builds.append(1) or greet)
    assert builds == []

    async def scenario():
        listener, stop = socket.create_server(("127.0.0.1", 0)), asyncio.Event()
        url = f"http://127.0.0.1:{listener.getsockname()[1]}"
        serving = asyncio.create_task(serve(app, listener, stop))
        async with httpx.AsyncClient(base_url=url, timeout=60) as client:
            answers = await asyncio.gather(client.get("/a"), client.get("/b"))
        stop.set()
        await serving
        return [answer.text for answer in answers]

    assert asyncio.run(scenario()) == ["/a", "/b"]
    assert builds == [1]


def test_a_call_is_a_task_that_can_be_cancelled():
    async def scenario():
        started, cancelled = asyncio.Event(), []

        async def wait_for_ever(*_):
            started.set()
            try:
                await asyncio.Future()
            finally:
                cancelled.append(True)

        app = _DrowsegateApp(lambda: wait_for_ever)
        assert inspect.iscoroutinefunction(app.__call__) and asyncio.iscoroutinefunction(
            app.__call__
        )
        task = asyncio.create_task(app({}, receive=None, send=None))
        await started.wait()
        task.cancel()
        await asyncio.wait([task])
        assert task.cancelled() and cancelled

    asyncio.run(scenario())


def test_a_failed_or_empty_build_is_tried_again():
    class Falsy(list):
        async def __call__(self, *arguments):
            received.append(arguments)
            return "dropped"

    received, builds = [], [raising(OSError()), lambda: None, Falsy]
    app = _DrowsegateApp(app_factory=lambda: builds.pop(0)())
    for kind in OSError, TypeError:
        with pytest.raises(kind):
            asyncio.run(app(1, 2, 3))
    assert asyncio.run(app(1, 2, 3)) is asyncio.run(app(4, 5, 6)) is None
    assert received == [(1, 2, 3), (4, 5, 6)]


@types.coroutine
def echo(log):
    try:
        log.append((yield "first"))
    except KeyError:
        yield "recovered"
    except IndexError:
        return "dropped"
    finally:
        log.append("left")


class Plain:
    """An awaitable whose iterator has no `send`, `throw` or `close`."""

    def __init__(self, log):
        pass

    def __await__(self):
        return iter(["first"])


async def native(log):
    await echo(log)


def awaited_elsewhere(log):
    coroutine = native(log)
    coroutine.send(None)
    return coroutine


@pytest.mark.parametrize("awaited", [False, True], ids=["driven", "awaited"])
@pytest.mark.parametrize(
    "application", [echo, native, awaited_elsewhere, Plain, len, lambda log: next(iter(log))]
)
@pytest.mark.parametrize(
    "steps",
    [
        [("send", 1), ("send", None), ("send", None), ("send", None), ("close",)],
        [("send", None), ("send", 5), ("throw", KeyError)],
        [("throw", KeyError, "why"), ("send", None)],
        [("throw", 3), ("close",), ("send", None)],
        [("send", None), ("throw", KeyError()), ("throw", OSError, OSError(1), None)],
        [("send", None), ("throw", IndexError), ("close",)],
        [("send", None), ("throw", GeneratorExit)],
        [("send", None), ("close",), ("close",)],
    ],
)
def test_the_coroutine_behaves_as_an_async_def(application, steps, awaited):
    async def reference(load):
        await load()(1, 2, 3)

    async def awaiting(coroutine):  # The interpreter's `await` resumes it through its send slot.
        await coroutine

    def trace(make):
        log, outcomes = [], []
        inner = make(lambda: lambda *_: application(log))
        coroutine = awaiting(inner) if awaited else inner
        for method, *arguments in steps:
            try:
                outcomes.append(getattr(coroutine, method)(*arguments))
            except BaseException as error:
                outcomes.append((type(error), error.args if method != "throw" else None))
        seen = outcomes, log[:]
        inner.close()  # Else one that was never started warns.
        return seen

    def ours(load):
        app = _DrowsegateApp(None)
        app._load = load
        return app(1, 2, 3)

    assert trace(ours) == trace(reference)


def test_misuse_raises_instead_of_crashing():
    app = _DrowsegateApp(lambda: lambda *_: coroutine.send(None))
    coroutine = app(1, 2, 3)
    with pytest.raises(ValueError, match="already executing"):
        coroutine.send(None)

    app._app = app
    with pytest.raises(RecursionError):
        app(1, 2, 3).send(None)


def test_calls_keep_no_memory():
    app = _DrowsegateApp(None)
    app.pending = app(1, 2, 3)
    alive = weakref.ref(app)
    del app
    gc.collect()
    assert alive() is None

    def suspend_and_throw():
        coroutine = _DrowsegateApp(lambda: lambda *_: native([]))({}, [], [])
        coroutine.send(None)
        coroutine.throw(OSError)

    assert_keeps_no_memory(suspend_and_throw, raises=OSError)


def logged_application(log, name):
    async def application(*arguments):
        log.append((name, arguments))

    return application


def load_overridden(base, log):
    class Subclass(base):
        def _load(self):
            log.append(super()._load() and "_load")
            return logged_application(log, "overridden")

    return Subclass


def reads_watched(base, log):
    class Subclass(base):
        def __getattribute__(self, name):
            log.append(name)
            return super().__getattribute__(name)

    return Subclass


def app_a_property(base, log):
    class Subclass(base):
        @property
        def _app(self):
            log.append("_app")
            return self.__dict__["_app"]

        @_app.setter
        def _app(self, value):
            self.__dict__["_app"] = value

    return Subclass


def same_class(base, log):
    return base


def subclassed(base, log):
    return type("Subclass", (base,), {})


def load_on_the_instance(app, log):
    app._load = lambda: logged_application(log, "instance")


def load_on_the_class(app, log):
    type(app)._load = lambda self: logged_application(log, "class")


def app_dropped(app, log):
    del app._app


def app_emptied(app, log):
    app._app = None


def dictionary_replaced(app, log):
    app.__dict__ = {"_app": logged_application(log, "replaced")}


class Twin(str):
    """A key that hashes as `_app`, and logs each time a read of `_app` compares it."""

    def __hash__(self):
        return hash("_app")

    def __eq__(self, other):
        Twin.log.append("compared")
        return False


def key_with_its_own_eq(app, log):
    Twin.log, built = log, app.__dict__.pop("_app")
    app.__dict__[Twin("twin")] = None  # Where `_app` was, so a read of `_app` meets it first.
    app._app = built


def app_on_a_base(app, log):
    type(app).__base__._app = property(lambda self: logged_application(log, "base"))


def class_replaced(app, log):
    app.__class__ = load_overridden(type(app), log)


def nothing(app, log):
    pass


# Once the application is built, a call may skip the generic look-ups only while they would find
# what the class itself holds, and would run no Python code.
@pytest.mark.parametrize(
    "kind, change",
    [
        (load_overridden, nothing),
        (reads_watched, nothing),
        (app_a_property, nothing),
        (same_class, load_on_the_instance),
        (same_class, load_on_the_class),
        (same_class, app_dropped),
        (same_class, app_emptied),
        (same_class, dictionary_replaced),
        (same_class, key_with_its_own_eq),
        (subclassed, app_on_a_base),
        (same_class, class_replaced),
    ],
)
def test_a_built_application_is_still_found_as_python_finds_it(kind, change):
    def trace(base):
        class Fresh(base):  # So that a change to the class stays with this test.
            pass

        log = []
        app = kind(Fresh, log)(lambda: log.append("build") or logged_application(log, "built"))
        for scope in "first", "second":
            asyncio.run(app(scope, None, None))
        change(app, log)
        try:
            asyncio.run(app("third", None, None))
        except AttributeError as error:
            log.append(str(error))
        return log

    assert trace(_DrowsegateApp) == trace(LazyApp)

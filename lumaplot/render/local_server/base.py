"""The per-process local HTTP server of the chart library.

Every request must name one of the loopback names the server answers to in its ``Host``
header ("127.0.0.1", "localhost" or "[::1]", each with the server's port), so that a page
of another site reached through a rebound DNS name gets nothing ("400 Invalid host
header"). Pages name the process's token in the address of what they post (``?token=``):
the routes answer a wrong one with 403 before they read any of the body. A body posted with
the token in its address may hold at most ``MAX_BODY_BYTES`` (32 MiB), one posted without it
``UNSIGNED_BODY_BYTES`` (64 KiB): a larger body is answered with 413 as soon as its declared
length or the bytes received pass the limit, and the connection is closed, so nothing more
of it is read. A body must also arrive whole within ``BODY_TIMEOUT_SECONDS`` (10 s) of the
request's start: one that stalls is answered with 408 and its connection closed, instead of
holding the server's one thread. The routes parse their bodies and run their work on threads
of their own, so that no request keeps the server from answering the others.

No client can hold the server by its connections either: a connection whose request headers
are not whole within ``HEADER_TIMEOUT_SECONDS`` (5 s) of its first byte (or of its opening) is
closed, and beyond ``MAX_CONNECTIONS`` open at once a new one takes the place of the one that
has waited longest for its headers (one where no request is under way), so that the server
never runs out of descriptors and a page's request always finds room. Should the process run out
of them all the same, the refused connections are logged once, not at every try.
"""

import asyncio
import errno
import logging
import socket
import threading

import h11
import uvicorn
import uvicorn.loops.asyncio  # noqa: F401  (imported here, not on the server thread)
import uvicorn.loops.auto  # noqa: F401
from fastapi import FastAPI, HTTPException
from fastapi.middleware.cors import CORSMiddleware
from uvicorn.protocols.http.h11_impl import H11Protocol

from .local_endpoints import general, js2py
from .local_endpoints.js2py import SERVER_TOKEN, address_token, is_server_token
from .local_resource_container import LocalResourceContainer

localhost = "127.0.0.1"

# Only pages served from this machine may read the server's answers.
LOOPBACK_ORIGIN_REGEX = r"^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$"
_LAST_PORT = 9500
# Largest request body read, in bytes. A chart image or a page's result is far smaller.
MAX_BODY_BYTES = 32 * 1024 * 1024
# Largest body read from a request whose address does not name the token: enough for a page's
# callback, too little for a body whose reading and parsing could hold the server.
UNSIGNED_BODY_BYTES = 64 * 1024
# Longest wait for a whole request body, in seconds; a page posts its body at once.
BODY_TIMEOUT_SECONDS = 10.0
# Longest wait for a request's headers, from the connection's opening or the request's first
# byte; a page sends them at once. An idle kept-alive connection is closed as soon (uvicorn's
# keep-alive timeout).
HEADER_TIMEOUT_SECONDS = 5.0
# Most connections open at once (at most a quarter of the descriptors the process may have), and
# most waiting in the system's queue to be accepted: far within the 1024 descriptors a process is
# usually allowed, beside the rest of the process's.
MAX_CONNECTIONS = 256
ACCEPT_BACKLOG = 128
_LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")
_CLOSE = [(b"connection", b"close")]


class BodyTooLarge(HTTPException):
    """A request body beyond its limit (``MAX_BODY_BYTES`` or, without the token in its address,
    ``UNSIGNED_BODY_BYTES``); answered with 413 and a closed connection."""

    def __init__(self, limit=None):
        super().__init__(
            status_code=413,
            detail="The request body is larger than " + str(MAX_BODY_BYTES if limit is None else limit) + " bytes.",
            headers={"Connection": "close"},
        )


class BodyTimeout(HTTPException):
    """A request body that did not arrive within ``BODY_TIMEOUT_SECONDS``; answered with 408."""

    def __init__(self):
        super().__init__(
            status_code=408,
            detail="The request body did not arrive within " + format(BODY_TIMEOUT_SECONDS, "g") + " seconds.",
            headers={"Connection": "close"},
        )


def served_hosts(port):
    """The ``Host`` header values the server answers to: each loopback name with ``port``."""
    return {name + ":" + str(port) for name in _LOOPBACK_NAMES}


async def _refuse(send, status, text):
    body = text.encode()
    await send({
        "type": "http.response.start",
        "status": status,
        "headers": [(b"content-type", b"text/plain; charset=utf-8"),
                    (b"content-length", str(len(body)).encode())] + _CLOSE,
    })
    await send({"type": "http.response.body", "body": body})


class RequestGuard:
    """Refuses requests for other host names and bodies beyond ``MAX_BODY_BYTES``."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        hosts = [value for key, value in scope["headers"] if key == b"host"]
        if len(hosts) != 1 or hosts[0].decode("latin-1").lower() not in served_hosts(LocalServer.port):
            return await _refuse(send, 400, "Invalid host header")
        # Only a request whose address names the token may send a large body; a wrong token is
        # refused by the route itself (inside the cross-origin answers, so that a page can read
        # the refusal), before it reads the body.
        signed = is_server_token(address_token(scope.get("query_string", b"")))
        limit = MAX_BODY_BYTES if signed else UNSIGNED_BODY_BYTES
        lengths = [value for key, value in scope["headers"] if key == b"content-length"]
        if lengths:
            try:
                declared = int(lengths[0])
            except ValueError:
                return await _refuse(send, 400, "Invalid content length")
            if declared > limit:
                return await _refuse(send, 413, BodyTooLarge(limit).detail)
        received = 0
        body_done = False
        deadline = asyncio.get_running_loop().time() + BODY_TIMEOUT_SECONDS

        async def bounded_receive():
            nonlocal received, body_done
            if body_done:
                # Past the body only the disconnect is left to wait for: no deadline.
                return await receive()
            remaining = deadline - asyncio.get_running_loop().time()
            try:
                message = await asyncio.wait_for(receive(), timeout=max(remaining, 0.0))
            except asyncio.TimeoutError:
                raise BodyTimeout() from None
            if message["type"] == "http.request":
                received += len(message.get("body", b""))
                if received > limit:
                    raise BodyTooLarge(limit)
                body_done = not message.get("more_body", False)
            return message

        await self.app(scope, bounded_receive, send)


def _connection_cap():
    """``MAX_CONNECTIONS``, or a quarter of the descriptors the process may have when that is less."""
    try:
        import resource
    except ImportError:  # not a POSIX system
        return MAX_CONNECTIONS
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    return MAX_CONNECTIONS if soft == resource.RLIM_INFINITY else max(8, min(MAX_CONNECTIONS, soft // 4))


class GuardedH11Protocol(H11Protocol):
    """uvicorn's HTTP/1.1 connection, which also closes itself when its request headers are not
    whole within ``HEADER_TIMEOUT_SECONDS``, and makes room for itself beyond ``MAX_CONNECTIONS``
    by closing the connection that has waited longest for its headers."""

    def connection_made(self, transport):
        self._header_timer = None
        super().connection_made(transport)
        self._await_headers()
        if len(self.connections) > _connection_cap():
            self._make_room()

    def data_received(self, data):
        if self.conn.their_state is h11.IDLE:  # the first bytes of a request: its headers are due
            self._await_headers()
        super().data_received(data)
        if self.conn.their_state is not h11.IDLE:
            self._stop_waiting()

    def on_response_complete(self):
        super().on_response_complete()
        # Kept alive: waiting for the next request from now, for eviction's order.
        self._waiting_since = self.loop.time()

    def connection_lost(self, exc):
        self._stop_waiting()
        super().connection_lost(exc)

    def _waiting(self):
        """Whether no request of this connection is under way (it waits for headers)."""
        return self.conn.their_state is h11.IDLE and (self.cycle is None or self.cycle.response_complete)

    def _await_headers(self):
        if self._header_timer is None:
            self._waiting_since = self.loop.time()
            self._header_timer = self.loop.call_later(HEADER_TIMEOUT_SECONDS, self._headers_late)

    def _stop_waiting(self):
        if self._header_timer is not None:
            self._header_timer.cancel()
            self._header_timer = None

    def _headers_late(self):
        self._header_timer = None
        if self.conn.their_state is h11.IDLE and not self.transport.is_closing():
            self.transport.close()

    def _make_room(self):
        waiting = [other for other in self.connections
                   if other is not self and isinstance(other, GuardedH11Protocol) and other._waiting()
                   and not other.transport.is_closing()]
        if waiting:
            oldest = min(waiting, key=lambda other: other._waiting_since)
            oldest.transport.close()
            # Gone at once from the count, not only once its closing has run.
            self.connections.discard(oldest)
        else:  # every connection has a request under way: this one waits for none of them
            self.transport.close()
            self.connections.discard(self)


_ACCEPT_REFUSED = "socket.accept() out of system resource"


def _loop_error_handler(loop, context):
    """The server loop's handler of errors: a refused accept (the process out of descriptors)
    is logged once, not at each of the loop's retries; anything else as asyncio logs it."""
    if context.get("message") != _ACCEPT_REFUSED:
        loop.default_exception_handler(context)
    elif not getattr(loop, "_lumaplot_refusal_told", False):
        loop._lumaplot_refusal_told = True
        logging.getLogger("uvicorn.error").error(
            "The chart server cannot accept connections: %s (%s); it keeps trying, and says so only once.",
            _ACCEPT_REFUSED, context.get("exception"))


class _ChartServer(uvicorn.Server):
    async def startup(self, sockets=None):
        # The loop is the server thread's own (``asyncio.run`` makes it).
        asyncio.get_running_loop().set_exception_handler(_loop_error_handler)
        await super().startup(sockets=sockets)


def is_port_in_use(port: int) -> bool:
    """True when a TCP connection to the loopback address on ``port`` is accepted."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        return sock.connect_ex((localhost, port)) == 0


def find_available_port(port: int) -> int:
    """The first port from ``port`` upward that nothing listens on (below 9500)."""
    while is_port_in_use(port):
        port += 1
        if port >= _LAST_PORT:
            raise Exception("Not able to run local server this time. Please try again later.")
    return port


def _bind_listening_socket(port):
    """Bind the loopback address, moving on to the next free port when ``port`` was taken meanwhile."""
    while True:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.bind((localhost, port))
            sock.listen(128)
            return sock, port
        except OSError as exc:
            sock.close()
            if exc.errno != errno.EADDRINUSE:
                raise
            port += 1
            if port >= _LAST_PORT:
                raise Exception("Not able to run local server this time. Please try again later.") from None
            port = find_available_port(port)


class LocalServer:
    """Local server when using offline mode.

    One server per process to save resources. Resources are stored in the class-level
    dictionary ``resources`` and can be retrieved by resource id.
    """

    started = False
    resources = {}
    router_list = [general, js2py]
    port = find_available_port(5001)
    token = SERVER_TOKEN
    _start_lock = threading.Lock()

    def __new__(cls):
        if not hasattr(cls, "instance"):
            cls.instance = super().__new__(cls)
        return cls.instance

    def __init__(self):
        pass

    def add_resource(self, resource: LocalResourceContainer) -> None:
        LocalServer.resources[resource.id] = resource

    def get_resource(self, id):
        return LocalServer.resources.get(id)

    def add_router(self, router) -> None:
        LocalServer.router_list.append(router)

    def run(self) -> None:
        """Start the server thread once; returns at once, with ``port`` final and listening."""
        with LocalServer._start_lock:
            if LocalServer.started or getattr(self, "t", None) is not None:
                return
            # Binding here, on the caller's thread, fixes the port before any page is built,
            # and connections wait in the backlog until the server loop accepts them.
            self._socket, LocalServer.port = _bind_listening_socket(LocalServer.port)
            # The app and the server's protocol modules are made here too, so that the thread
            # runs the event loop only. A thread that imports while the process exits on a
            # Ctrl-C makes the interpreter forget how it ended (it exits with status 1, not
            # with SIGINT), and the routers taken now are the ones served.
            self._uvicorn = self._server(LocalServer.port)
            self.t = threading.Thread(target=self.start_api_server, name="lumaplot-server", daemon=True)
            self.t.start()

    def start_api_server(self) -> None:
        self.serve_api(LocalServer.port)

    def _build_app(self):
        app = FastAPI(debug=False, docs_url=None, redoc_url=None, openapi_url=None)
        app.add_middleware(
            CORSMiddleware,
            allow_origin_regex=LOOPBACK_ORIGIN_REGEX,
            allow_credentials=True,
            allow_methods=["*"],
            allow_headers=["*"],
        )
        # Added last, so it runs first: before the cross-origin answers and every route.
        app.add_middleware(RequestGuard)
        for router in getattr(self, "_routers", LocalServer.router_list):
            app.include_router(router)

        @app.get("/")
        async def index():
            return {"id": "test"}

        return app

    def _server(self, port):
        self._routers = list(LocalServer.router_list)
        # No log_config: the process's own logging set-up stays untouched; errors only.
        # uvicorn's own cap on connections and requests (answered with 503) stays above ours, which
        # makes room rather than refusing.
        config = uvicorn.Config(self._build_app(), host=localhost, port=port, log_level="error", access_log=False,
                                log_config=None, http=GuardedH11Protocol, backlog=ACCEPT_BACKLOG,
                                limit_concurrency=MAX_CONNECTIONS + 1, timeout_keep_alive=HEADER_TIMEOUT_SECONDS)
        config.load()
        return _ChartServer(config)

    def serve_api(self, port: int) -> None:
        sock = getattr(self, "_socket", None)
        if sock is None:
            sock, port = _bind_listening_socket(port)
            LocalServer.port = port
        if getattr(self, "_uvicorn", None) is None:
            self._uvicorn = self._server(port)
        LocalServer.started = True
        self._uvicorn.run(sockets=[sock])

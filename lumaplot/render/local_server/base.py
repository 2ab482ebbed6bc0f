"""The per-process local HTTP server of the chart library.

Every request must name one of the loopback names the server answers to in its ``Host``
header ("127.0.0.1", "localhost" or "[::1]", each with the server's port), so that a page
of another site reached through a rebound DNS name gets nothing ("400 Invalid host
header"). Every request body then passes one door (``request_door``) before any route runs:
a wrong token in the address is refused with 403 before anything about the body, a body is
bounded in size (32 MiB with the token in its address, 64 KiB without), in the time it may take
to arrive (a floor on its rate, and a few seconds for one without the token), and in how many
are read and parsed at once; a client that hangs up mid-body leaves nothing in the log. The
routes run their work on threads of their own, so that no request keeps the server from
answering the others.

No client can hold the server by its connections either: a connection whose request headers
are not whole within ``HEADER_TIMEOUT_SECONDS`` (5 s) of its first byte (or of its opening) is
closed, and beyond ``MAX_CONNECTIONS`` open at once a new one takes the place of another: one the
server has closed already but whose client leaves the rest of its answer unread, or whose client has
gone; else the one that has waited longest for a request's headers past its first ``FRESH_SECONDS``
(a connection just opened is given that long to send them, as a page's does at once); else the
oldest slow request without the token in its address; else the oldest connection that has sent
no whole headers though it has sent something or had ``FIRST_BYTES_SECONDS`` to; and only then a
connection just opened that has sent nothing yet, a request just begun without the token (a
page's, answered in a moment) or one whose headers have come whole but are not read yet. Never one
with the token under way (``_Room.victim``). So a flood of connections opened and dropped, or left with the start of a
request, makes the server close the flood's connections, not the page's, and the server never runs
out of descriptors. Before all that, the system holds a new connection back until its client has sent
something (for ``DEFER_SECONDS``, where it can), and a connection whose client has gone without a byte is
closed as it is accepted (as is one whose client has stopped sending before its request's headers are
whole): a flood of connections opened and dropped in silence costs the server next to
nothing, and takes no place in the system's queue of connections to accept, where a page's waits.
A request whose client has gone ends at its next send, so that its task holds nothing once its
connection is gone; requests sent ahead of their answers (pipelined, which pages never do) are
answered a few in a row, then one every ``PIPELINED_SECONDS``, and not at all while the client leaves
its answers untaken, so that a client that reads nothing is not answered over and over at each new
connection. Should the process run out of descriptors all the same, the refused
connections are logged once, not at every try.

A request the server cannot read is answered (431 when its headers are too large, else 400), and
what the client still sends is read and dropped for a moment, so that it reads that answer rather
than a reset; an upgrade request (the server serves no WebSocket) is answered as any other request,
and HEAD as GET, without its body.
"""

import asyncio
import errno
import heapq
import http
import logging
import select
import socket
import struct
import threading

try:
    import fcntl
    import termios
except ImportError:  # not a POSIX system: the system's queue of a connection is not looked at
    fcntl = termios = None

import h11
import uvicorn
from h11._connection import DEFAULT_MAX_INCOMPLETE_EVENT_SIZE
import uvicorn.loops.asyncio  # noqa: F401  (imported here, not on the server thread)
import uvicorn.loops.auto  # noqa: F401
from fastapi import FastAPI
from fastapi.middleware.cors import CORSMiddleware
from uvicorn.protocols.http.h11_impl import H11Protocol

from .local_endpoints import general, js2py
from .local_endpoints.js2py import SERVER_TOKEN, address_token, is_server_token
from .request_door import GONE_KEY, RequestDoor
from .local_resource_container import LocalResourceContainer

localhost = "127.0.0.1"

# Only pages served from this machine may read the server's answers.
LOOPBACK_ORIGIN_REGEX = r"^https?://(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$"
_LAST_PORT = 9500
# Longest wait for a request's headers, from the connection's opening or the request's first
# byte; a page sends them at once. An idle kept-alive connection is closed as soon (uvicorn's
# keep-alive timeout).
HEADER_TIMEOUT_SECONDS = 5.0
# How long a connection just opened (or just done with a request) is not taken for one that waits
# idle for its headers, and a request under way without the token not for a slow one: the server's
# loop accepts many connections at once before it reads the first bytes of any.
FRESH_SECONDS = 1.0
# How long a connection just opened is given to send its first bytes before it may be taken for an
# idle one: a page sends its request at once.
FIRST_BYTES_SECONDS = 0.25
# How long after its headers a request without the token whose body has not all arrived is taken for
# a slow one when room is made: a page sends its body with its headers.
OWED_SECONDS = 0.1
# How much of what a connection has sent, and the server not yet read, eviction looks at: a page's
# request headers (the most the server reads of them).
PEEK_BYTES = DEFAULT_MAX_INCOMPLETE_EVENT_SIZE
# How long, and how much, of what a client still sends after an answer to a request the server
# cannot read is read and dropped before the connection is closed.
LINGER_SECONDS = 1.0
LINGER_BYTES = 1024 * 1024
# Requests sent ahead of their answers (pipelined; pages never do) are answered a few in a row, then
# one every ``PIPELINED_SECONDS``, and only while the client has taken all but ``UNTAKEN_BYTES`` of
# the answers: a client that takes none is not answered over and over, at each of its connections.
PIPELINED_IN_A_ROW = 4
PIPELINED_SECONDS = 1.0
UNTAKEN_BYTES = 8 * 1024
# Most connections open at once (at most a quarter of the descriptors the process may have), and
# most waiting in the system's queue to be accepted: far within the 1024 descriptors a process is
# usually allowed, beside the rest of the process's.
MAX_CONNECTIONS = 256
ACCEPT_BACKLOG = 128
# Most connections the system holds for the server: those it holds back (below) and those waiting to be
# accepted. Longer than the most accepted in a row (``ACCEPT_BACKLOG``), so that a flood of silent
# connections is held back whole rather than handed over at once beyond it (the system's answer to a
# full queue of connections not yet whole).
LISTEN_BACKLOG = 512
# How long the system keeps a connection that has sent nothing from the server (where it can: Linux):
# every HTTP client speaks first, a page at once, so a flood of connections opened and left silent
# costs the server no accept and takes no place in the queue of connections to accept, where a page's
# would then wait or be turned away. One still silent after that long is handed over all the same
# (and closed as any idle one); one dropped meanwhile is handed over already closed, or not at all
# when reset.
DEFER_SECONDS = 1
_LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")
_CLOSE = [(b"connection", b"close")]


def served_hosts(port):
    """The ``Host`` header values the server answers to: each loopback name with ``port``."""
    return {name + ":" + str(port) for name in _LOOPBACK_NAMES}


class _ClientGone(Exception):
    """Raised at a send of a request whose client has gone: the request ends there."""


def _until_gone(send, gone):
    async def send_while_there(message):
        if gone.is_set():
            raise _ClientGone
        await send(message)

    return send_while_there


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
    """Refuses requests for other host names, before the cross-origin answers and every route;
    answers HEAD as GET (the server drops the body), and ends a request whose client has gone."""

    def __init__(self, app):
        self.app = app

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        hosts = [value for key, value in scope["headers"] if key == b"host"]
        if len(hosts) != 1 or hosts[0].decode("latin-1").lower() not in served_hosts(LocalServer.port):
            return await _refuse(send, 400, "Invalid host header")
        gone = scope.get(GONE_KEY)
        if gone is not None:
            send = _until_gone(send, gone)
        if scope["method"] == "HEAD":
            # Routed as GET; the server's own copy of the scope still says HEAD, so sends no body.
            scope = dict(scope, method="GET")
        try:
            await self.app(scope, receive, send)
        except* _ClientGone:
            pass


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
    whole within ``HEADER_TIMEOUT_SECONDS``, makes room for itself beyond ``MAX_CONNECTIONS`` (see
    the module), answers requests sent ahead of their answers a few at a time, and answers a request
    it cannot read before it closes."""

    def connection_made(self, transport):
        self._header_timer = None
        self._request_since = None
        self._dropping = None  # bytes yet to be dropped after an answer to a request not read
        self._opened = self.loop.time()
        # the next look at a request sent ahead of its answers, since when it waits, how many in a row
        self._held = self._held_since = None
        self._pipelined = 0
        self._signed_scope = self._signed_answer = None  # the scope last looked at for the token, and what it said
        self._heard = False  # whether the server has read any byte of it
        self._room = _room(self.server_state)
        super().connection_made(transport)
        self._await_headers()
        if len(self.connections) > _connection_cap():
            self._make_room()

    def data_received(self, data):
        if not self._heard:
            self._heard = True
            self._room.heard(self)
        if self._dropping is not None:
            self._dropping -= len(data)
            if self._dropping < 0:
                self.transport.close()
            return
        if self.conn.their_state is h11.IDLE:  # the first bytes of a request: its headers are due
            self._await_headers()
        super().data_received(data)
        if self.conn.their_state is not h11.IDLE:
            self._stop_waiting()
            if self._request_since is None:
                self._request_since = self.loop.time()
                self._room.under_way_from_now(self)

    def handle_events(self):
        super().handle_events()
        # A request just begun (its task not yet run) learns from its scope when its client goes away,
        # so that it leaves a queue at once instead of waiting there for nobody.
        if self.scope is not None and GONE_KEY not in self.scope:
            self.scope[GONE_KEY] = asyncio.Event()

    def on_response_complete(self):
        waited, self._held = self._held is not None, None
        if self._hold_pipelined(waited):
            if self.loop.time() - self._held_since > HEADER_TIMEOUT_SECONDS:  # it takes nothing
                self.transport.abort()
            else:
                self._held = self.loop.call_later(PIPELINED_SECONDS, self.on_response_complete)
            return
        self._held_since = None
        super().on_response_complete()
        if self.transport.is_closing():  # answered and closed, its client yet to take the answer
            self._room.closing_now(self)
        # Kept alive: waiting for the next request from now, for eviction's order (or the next
        # request, pipelined, is under way from now).
        elif self._waiting():
            self._waiting_since, self._request_since = self.loop.time(), None
            self._room.waiting_from_now(self)
        else:
            self._request_since = self.loop.time()
            self._room.under_way_from_now(self)

    def _hold_pipelined(self, waited):
        """Whether the next request, sent ahead of the answer just made, waits (``waited``: it has
        waited once already)."""
        if (self.transport.is_closing() or self.conn.their_state is not h11.DONE
                or not len(self.conn._receive_buffer)):
            self._pipelined = 0
            return False
        if not waited:
            self._pipelined += 1
        untaken = self.transport.get_write_buffer_size()
        sock = self.transport.get_extra_info("socket")
        if untaken <= UNTAKEN_BYTES and termios is not None and hasattr(termios, "TIOCOUTQ") and sock is not None:
            try:
                untaken += struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, b"\0" * 4))[0]
            except OSError:
                pass
        if untaken <= UNTAKEN_BYTES and (waited or self._pipelined <= PIPELINED_IN_A_ROW):
            return False
        if self._held_since is None:
            self._held_since = self.loop.time()
        return True

    def _should_upgrade(self):
        # The server serves no WebSocket: an upgrade request is answered as any other, without a
        # word in the log.
        return False

    def send_400_response(self, msg):
        """Answer a request that cannot be read: 431 when its headers are too large, else 400; then
        read and drop what the client still sends, for a moment, before closing."""
        status, text = (431, "Request header fields too large.") if self._head_too_large() else (400, msg)
        body = text.encode("ascii")
        headers = [(b"content-type", b"text/plain; charset=utf-8"), (b"content-length", str(len(body)).encode())]
        for event in (h11.Response(status_code=status, reason=http.HTTPStatus(status).phrase.encode(),
                                   headers=headers + _CLOSE), h11.Data(data=body), h11.EndOfMessage()):
            self.transport.write(self.conn.send(event))
        self._dropping = LINGER_BYTES
        self._room.closing_now(self)
        if self.transport.can_write_eof():
            self.transport.write_eof()
        self.loop.call_later(LINGER_SECONDS, self.transport.close)

    def _head_too_large(self):
        """Whether the request refused is one whose headers did not end within the size the server
        reads."""
        limit = self.config.h11_max_incomplete_event_size or DEFAULT_MAX_INCOMPLETE_EVENT_SIZE
        unread = self.conn.trailing_data[0]
        return len(unread) > limit and b"\n\r\n" not in unread[:limit + 3] and b"\n\n" not in unread[:limit + 2]

    def connection_lost(self, exc):
        self._room.forget(self)
        self._stop_waiting()
        if self._held is not None:
            self._held.cancel()
        super().connection_lost(exc)
        if self.scope is not None and GONE_KEY in self.scope:
            self.scope[GONE_KEY].set()

    def _waiting(self):
        """Whether no request of this connection is under way (it waits for headers)."""
        return self.conn.their_state is h11.IDLE and (self.cycle is None or self.cycle.response_complete)

    def _signed(self):
        """Whether the request under way names the token in its address."""
        if self.scope is None:
            return False
        if self._signed_scope is not self.scope:  # looked at once a request (eviction asks often)
            self._signed_scope = self.scope
            self._signed_answer = is_server_token(address_token(self.scope.get("query_string", b"")))
        return self._signed_answer

    def _slow(self, now):
        """Whether the request under way is a slow one: for longer than ``FRESH_SECONDS``, or its
        body still owed ``OWED_SECONDS`` after its headers, or sent ahead of the answers before it
        (pipelined: pages never do)."""
        age = now - self._request_since
        return (age >= FRESH_SECONDS or self._pipelined or self._held_since is not None
                or age >= OWED_SECONDS and self.conn.their_state is h11.SEND_BODY)

    def _on_its_way(self):
        """What the client has sent of a request whose headers the server has not yet read whole
        (what the server has read, and what its loop has yet to read): "gone" when the client has hung
        up or reset the connection, "request" when the headers are whole or the request's line names
        the token (a page's request, about to be read), "start" when it has sent less, "nothing"
        when it has sent nothing."""
        sock = self.transport.get_extra_info("socket")
        unread = b""
        if sock is not None:
            if sock.fileno() < 0:  # closed already
                return "gone"
            try:
                view = socket.socket(sock.family, sock.type, sock.proto, sock.fileno())
            except OSError:
                return "gone"
            try:
                unread = view.recv(PEEK_BYTES, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                if not unread:
                    return "gone"
            except BlockingIOError:
                pass
            except OSError:
                return "gone"
            finally:
                view.detach()  # the descriptor stays the transport's
        sent = self.conn.trailing_data[0][:PEEK_BYTES] + unread
        if not sent:
            return "nothing"
        if b"\n\r\n" in sent or b"\n\n" in sent:
            return "request"
        line = sent.split(b"\n", 1)[0]
        if len(line) == len(sent) or b"token" not in line or line.count(b" ") < 2:
            return "start"
        return "request" if is_server_token(address_token(line.split(b" ")[1].partition(b"?")[2])) else "start"

    def _await_headers(self):
        if self._header_timer is None:
            self._waiting_since = self.loop.time()
            self._room.waiting_from_now(self)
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
        victim = self._room.victim(self, self.loop.time())
        if victim is None:  # every other connection has a signed request under way: this one waits for none
            self.transport.close()
            self.connections.discard(self)
            self._room.forget(self)
            return
        # At once (abort), not once a client that leaves its answer unread has taken it all.
        victim.transport.abort()
        # Gone at once from the count, not only once its closing has run.
        self.connections.discard(victim)
        self._room.forget(victim)


class _Room:
    """A server's connections in the orders in which room is made for a newcomer beyond the cap:
    those closed already (the server has answered, the client leaves the answer unread); those
    waiting for a request, the silent ones (of which the server has read nothing yet) apart, each in
    the order they began to wait; and those with a request under way, in the order their requests
    began. Each is a dict in that order, so that the one to close is found at the head of one, not
    by a look at every connection at each newcomer."""

    def __init__(self):
        self.closing, self.silent, self.waiting, self.under_way = {}, {}, {}, {}

    def _drop(self, connection):
        self.silent.pop(connection, None)
        self.waiting.pop(connection, None)
        self.under_way.pop(connection, None)

    def waiting_from_now(self, connection):
        self._drop(connection)
        (self.waiting if connection._heard else self.silent)[connection] = None

    def heard(self, connection):
        """``connection`` has sent its first bytes: it waits among those heard (since it opened)."""
        if self.silent.pop(connection, False) is None:
            self.waiting[connection] = None

    def under_way_from_now(self, connection):
        self._drop(connection)
        self.under_way[connection] = None

    def closing_now(self, connection):
        self._drop(connection)
        if connection not in self.closing:
            connection._closing_since = connection.loop.time()
            self.closing[connection] = None

    def forget(self, connection):
        self.closing.pop(connection, None)
        self._drop(connection)

    def victim(self, newcomer, now):
        """The connection to close to make room for ``newcomer``, or None when none may be closed.

        In this order: one closed already for ``FRESH_SECONDS`` or refused, whose client leaves the
        rest of its answer unread, or one whose client has gone; the one that has waited longest for
        a request past its first ``FRESH_SECONDS``; the oldest slow request without the token (under
        way for longer than that, its body still owed ``OWED_SECONDS`` after its headers, or sent
        ahead of its answers: ``_slow``); the oldest connection that has sent no whole request's
        headers though it has sent something, or had ``FIRST_BYTES_SECONDS`` to; the oldest
        request without the token whose body is still to come. Only then: the oldest connection
        just opened that has sent nothing yet; one closed just now (its answer on its way); a
        request without the token the server is answering (a page's, done in a moment); last, one
        whose request's headers have come whole (the server's loop has yet to read them) or whose
        address names the token. Never a request under way with the token.
        """
        just_closed = None
        for other in self.closing:
            if other._dropping is not None or now - other._closing_since >= FRESH_SECONDS:
                return other
            just_closed = just_closed or other
        silent, waiting, under_way = list(self.silent), list(self.waiting), list(self.under_way)
        sending = []  # a request's headers sent whole, or the start of a signed one (a page's, on its way)
        fresh = []  # where the connections within their first moments begin, in each
        for group in (silent, waiting):
            for at, other in enumerate(group):
                if now - other._waiting_since < FRESH_SECONDS:
                    break
                if other is not newcomer and self._idle(other, sending):
                    return other
            else:
                at = len(group)
            fresh.append(at)
        for other in under_way:
            if other.transport.is_closing() or not other._signed() and other._slow(now):
                return other
        newborn = [len(silent)]  # where those that have had no time yet to send their first bytes begin

        def past_first_moments():
            for at in range(fresh[0], len(silent)):
                if now - silent[at]._opened < FIRST_BYTES_SECONDS:
                    newborn[0] = at
                    return
                yield silent[at]

        # the oldest first, of those heard and those silent past their first moments
        for other in heapq.merge(waiting[fresh[1]:], past_first_moments(), key=_waited_since):
            if other is not newcomer and self._idle(other, sending):
                return other
        answering = None
        for other in under_way:
            if not other._signed():
                if other.conn.their_state is h11.SEND_BODY:
                    return other
                answering = answering or other
        for other in silent[newborn[0]:]:
            if other is not newcomer and self._idle(other, sending):
                return other
        return just_closed or answering or (sending[0] if sending else None)

    @staticmethod
    def _idle(connection, sending):
        """Whether ``connection``, waiting for a request, may be taken for an idle one: it has sent no
        request's headers whole, nor the start of a signed request (else it joins ``sending``)."""
        if connection.transport.is_closing():
            return True
        if connection._on_its_way() == "request":
            sending.append(connection)
            return False
        return True


def _waited_since(connection):
    return connection._waiting_since


def _room(server_state):
    """The order of ``server_state``'s connections for making room (one per server)."""
    room = getattr(server_state, "lumaplot_room", None)
    if room is None:
        room = server_state.lumaplot_room = _Room()
    return room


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


# How much of what a connection has sent is looked at as it is accepted: a page's request headers come
# whole in their first bytes.
_HEAD_PEEK_BYTES = 4096


def _hung_up(conn):
    """Whether the client of ``conn`` has stopped sending."""
    if not hasattr(select, "POLLRDHUP"):
        return False
    poll = select.poll()
    poll.register(conn, select.POLLRDHUP)
    return bool(poll.poll(0))


class _ListeningSocket(socket.socket):
    """The server's listening socket, which closes at once, before the server's loop makes anything of
    them, connections whose clients have already hung up or reset them without a byte, or after less
    than a request's headers: such a request can never be read, nor whole, nor answered to any use. A flood of
    connections opened and dropped then costs the server a few system calls each (no transport, protocol
    or room made for them), and the queue of connections to accept, where a page's waits, is emptied
    sooner."""

    def listen(self, backlog=ACCEPT_BACKLOG):
        # The server's loop listens again with the most it accepts in a row: the system's queue stays
        # the longer one.
        super().listen(max(backlog, LISTEN_BACKLOG))

    def accept(self):
        if not hasattr(socket, "MSG_DONTWAIT"):  # not a POSIX system: every connection is handed over
            return super().accept()
        for _ in range(ACCEPT_BACKLOG):  # then the loop's other work comes first
            conn, address = super().accept()
            try:
                sent = conn.recv(_HEAD_PEEK_BYTES, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                if sent and (len(sent) == _HEAD_PEEK_BYTES or b"\n\r\n" in sent or b"\n\n" in sent
                             or not _hung_up(conn)):
                    return conn, address
            except (BlockingIOError, InterruptedError):  # silent so far: a client yet to speak
                return conn, address
            except OSError:  # reset
                pass
            conn.close()
        return super().accept()


def _bind_listening_socket(port):
    """Bind the loopback address, moving on to the next free port when ``port`` was taken meanwhile."""
    while True:
        sock = _ListeningSocket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.bind((localhost, port))
            if DEFER_SECONDS and hasattr(socket, "TCP_DEFER_ACCEPT"):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, DEFER_SECONDS)
            sock.listen()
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
        # Inside the cross-origin answers, so that a page can read a refusal; it finds the routes in
        # the router at each request, those included below as much as any added later.
        app.add_middleware(RequestDoor, router=app.router)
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
        # uvicorn's own cap on connections and requests (answered with 503) stays far above ours,
        # which makes room rather than refusing: the tasks of requests whose clients were just sent
        # away still end after them. No WebSocket is served.
        config = uvicorn.Config(self._build_app(), host=localhost, port=port, log_level="error", access_log=False,
                                log_config=None, http=GuardedH11Protocol, backlog=ACCEPT_BACKLOG,
                                limit_concurrency=4 * MAX_CONNECTIONS, timeout_keep_alive=HEADER_TIMEOUT_SECONDS,
                                ws="none")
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

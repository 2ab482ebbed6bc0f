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

No request is closed unanswered to make room: one that has come whole (read or not) and whose answer
has not begun is answered ``503 Service Unavailable`` with ``Retry-After`` first (``busy_answer``,
readable by a loopback page), and its task sends nothing after it. While every connection kept holds
a request that may not be taken, a new connection that brings a whole request without the token is
shed so as it is accepted, in a few system calls (no transport, protocol or room made for it), and
for ``FULL_SECONDS`` after such a shed the answers to requests without the token close their
connections: a flood of whole requests then turns over at the cost of its sheds, and neither takes
the place of a request the server holds nor keeps its loop answering the flood's kept-alive
connections, while the pages' signed requests (never shed, never taken) are answered in turn; and
while it counts as full so, for ``PAGE_FIRST_SECONDS`` after a request with the token comes, every new
whole request without it is shed, so that the turns of the loop a page's request takes are not spent
answering the flood. The
system's queue of connections to accept holds ``LISTEN_BACKLOG`` (where the system lets it: Linux's
``net.core.somaxconn``), longer than such a flood, so that a page's new connection waits there behind
it rather than being turned away for a second; the loop takes at most ``TAKEN_IN_A_ROW`` of them at
a turn (handing over at most ``ACCEPT_BACKLOG``) before its other work.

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
import re
import select
import socket
import struct
import threading
import time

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
from . import request_door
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
LISTEN_BACKLOG = 4096
# Most connections taken from the system's queue at one turn of the server's loop (handed over, shed or
# closed as they are accepted), of which the loop hands over ``ACCEPT_BACKLOG`` at most.
TAKEN_IN_A_ROW = 512
# How long the system keeps a connection that has sent nothing from the server (where it can: Linux):
# every HTTP client speaks first, a page at once, so a flood of connections opened and left silent
# costs the server no accept and takes no place in the queue of connections to accept, where a page's
# would then wait or be turned away. One still silent after that long is handed over all the same
# (and closed as any idle one); one dropped meanwhile is handed over already closed, or not at all
# when reset.
DEFER_SECONDS = 1
_LOOPBACK_NAMES = ("127.0.0.1", "localhost", "[::1]")
_CLOSE = [(b"connection", b"close")]
# The seconds a request shed (answered 503) is told to wait before it asks again (``Retry-After``).
RETRY_AFTER_SECONDS = request_door.RETRY_AFTER_SECONDS
_BUSY_TEXT = b'{"detail":"The server is busy with other requests; try again in a moment."}'
_LOOPBACK_ORIGIN = re.compile(LOOPBACK_ORIGIN_REGEX.encode())


def busy_answer(origin=None):
    """The answer to a request the server sheds: 503 with ``Retry-After``, its connection closed;
    readable by the page of a loopback ``origin`` (the request's ``Origin`` header), as the answers
    of the application are, ``Retry-After`` included."""
    head = [b"HTTP/1.1 503 Service Unavailable", b"retry-after: " + str(RETRY_AFTER_SECONDS).encode(),
            b"content-type: application/json", b"content-length: " + str(len(_BUSY_TEXT)).encode(),
            b"connection: close"]
    if origin is not None and _LOOPBACK_ORIGIN.match(origin):
        head += [b"access-control-allow-origin: " + origin, b"access-control-allow-credentials: true",
                 b"access-control-expose-headers: retry-after", b"vary: Origin"]
    return b"\r\n".join(head) + b"\r\n\r\n" + _BUSY_TEXT


def _head_of(sent):
    """(the request line, {header name: value}) of the headers whole at the start of ``sent``; None
    when they are not whole there."""
    end = sent.find(b"\r\n\r\n")
    if end < 0:
        return None
    line, *fields = sent[:end].split(b"\r\n")
    headers = {}
    for field in fields:
        name, _, value = field.partition(b":")
        headers.setdefault(name.strip().lower(), value.strip())
    return line, headers, end + 4


def _asks_nothing_more(sent):
    """Whether ``sent`` is one whole request, its body included (or none declared), and nothing after
    it: answered and closed, its connection leaves nothing unread (which would make the close a
    reset, and could lose the answer)."""
    head = _head_of(sent)
    if head is None:
        return False
    _line, headers, body_at = head
    if b"transfer-encoding" in headers:
        return False
    length = headers.get(b"content-length", b"0")
    return length.isdigit() and len(sent) == body_at + int(length)


def _names_the_token(line):
    """Whether a request's line ``line`` names the process's token in its address."""
    if b"token" not in line or line.count(b" ") < 2:
        return False
    return is_server_token(address_token(line.split(b" ")[1].partition(b"?")[2]))


def served_hosts(port):
    """The ``Host`` header values the server answers to: each loopback name with ``port``."""
    return {name + ":" + str(port) for name in _LOOPBACK_NAMES}


class _ClientGone(Exception):
    """Raised at a send of a request whose client has gone: the request ends there."""


# How long a kept-alive connection let go while idle since its last answer is kept, off the count, before
# it is closed: its client may have sent its next request meanwhile (the server cannot see one still on its
# way), which is then answered 503 rather than met with a closed connection.
IDLE_GRACE_SECONDS = 0.25
# How long after it last shed a request the server counts as full: meanwhile an answer to a request
# without the token closes its connection, so that a flood's kept-alive connections make way for newcomers
# (shed as they come, at a few system calls each) rather than keep the server's loop answering them. (One
# server per process: its loop's.)
FULL_SECONDS = 1.0
_full_until = [0.0]
# How long after a request with the token comes the server, while it counts as full, sheds whole requests
# without it as they are accepted, however many connections it keeps: under a flood of whole requests a
# page's request takes several turns of the loop, and each turn that answers the flood's newcomers in full
# costs as much as hundreds of sheds.
PAGE_FIRST_SECONDS = 1.0
_page_until = [0.0]


def _full_now():
    """The server has just shed a request: it counts as full for ``FULL_SECONDS``."""
    _full_until[0] = time.monotonic() + FULL_SECONDS


def _page_first_now():
    """A request with the token has come: while the server counts as full, whole requests without it are
    shed as they are accepted for ``PAGE_FIRST_SECONDS``."""
    _page_until[0] = time.monotonic() + PAGE_FIRST_SECONDS


def _page_first():
    """Whether a new whole request without the token is to be shed for a page's request (``_page_first_now``)."""
    now = time.monotonic()
    return now < _page_until[0] and now < _full_until[0]


def _closing_while_full(send, scope):
    async def send_and_close(message):
        if message["type"] == "http.response.start" and time.monotonic() < _full_until[0] and not is_server_token(
                address_token(scope.get("query_string", b""))):
            message = dict(message, headers=list(message.get("headers", [])) + _CLOSE)
        await send(message)

    return send_and_close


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
        send = _closing_while_full(send, scope)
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
        self._lingers = False  # shed with a body still coming (``_shed``), or let go while idle (``_let_go``)
        self._answered = False  # whether it has been answered once (a kept-alive connection's next request may come)
        self._letting_go = None  # the close of an idle kept-alive connection let go, a moment later
        self._room = _room(self.server_state)
        listening = getattr(self.server_state, "lumaplot_listening", None)
        if listening is not None:
            listening.made(transport)
        super().connection_made(transport)
        self._await_headers()
        if len(self.connections) > _connection_cap():
            self._make_room()

    def data_received(self, data):
        if not self._heard:
            self._heard = True
            self._room.heard(self)
        if self._letting_go is not None:  # let go while idle, its next request came meanwhile: answered busy
            self._letting_go.cancel()
            self._letting_go = None
            self._shed(data)
            return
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
                if self._signed():  # a page's request on a connection kept alive
                    _page_first_now()

    def handle_events(self):
        if self._dropping is not None:  # answered and closing: nothing more is read as a request
            return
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
        self._answered = True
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
        if self._letting_go is not None:
            self._letting_go.cancel()
            self._letting_go = None
        if self._lingers:
            self._lingers = False
            self._room.lingering -= 1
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

    def _unread(self, peek=True, size=PEEK_BYTES):
        """What the client has sent that the server's loop has yet to read (looked at, or taken with
        ``peek`` False); None when the client has hung up or reset the connection."""
        sock = self.transport.get_extra_info("socket")
        if sock is None:
            return b""
        if sock.fileno() < 0:  # closed already
            return None
        try:
            view = socket.socket(sock.family, sock.type, sock.proto, sock.fileno())
        except OSError:
            return None
        try:
            unread = view.recv(size, (socket.MSG_PEEK if peek else 0) | socket.MSG_DONTWAIT)
            return unread or None
        except BlockingIOError:
            return b""
        except OSError:
            return None
        finally:
            view.detach()  # the descriptor stays the transport's

    def _on_its_way(self):
        """What the client has sent of a request whose headers the server has not yet read whole
        (what the server has read, and what its loop has yet to read): "gone" when the client has hung
        up or reset the connection, "signed" when the request's line names the token (a page's request,
        about to be read), "request" when the headers of another are whole, "start" when it has sent
        less, "nothing" when it has sent nothing."""
        unread = self._unread()
        if unread is None:
            return "gone"
        sent = self.conn.trailing_data[0][:PEEK_BYTES] + unread
        if not sent:
            return "nothing"
        line = sent.split(b"\n", 1)[0]
        if len(line) < len(sent) and _names_the_token(line):
            return "signed"
        if b"\n\r\n" in sent or b"\n\n" in sent:
            return "request"
        return "start"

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
        # None: every other connection has a signed request under way; this one waits for none.
        (self if victim is None else victim)._let_go()

    def _let_go(self):
        """Close this connection to make room: one with a request whose answer has not begun is answered
        503 first (``_shed``); a kept-alive one idle since its last answer a moment later (``IDLE_GRACE_SECONDS``:
        its client may have sent its next request already, which is then answered 503 too); any other
        (idle, answered already, gone) at once (abort), not once a client that leaves its answer unread has
        taken it all. Gone at once from the count, not only once its closing has run."""
        self.connections.discard(self)
        self._room.forget(self)
        if not self.transport.is_closing():
            cycle = self.cycle
            if cycle is not None and not cycle.response_complete:
                if not cycle.response_started:
                    return self._shed()
            else:
                way = self._on_its_way()
                if way in ("request", "signed"):
                    return self._shed()
                if way == "nothing" and self._answered and self._room.lingering < _connection_cap() // 2:
                    self._stop_waiting()
                    self._room.lingering += 1
                    self._lingers = True
                    self._letting_go = self.loop.call_later(IDLE_GRACE_SECONDS, self.transport.abort)
                    return None
        self.transport.abort()
        return None

    def _shed(self, received=b""):
        """Answer this connection's request 503 with ``Retry-After`` (``busy_answer``) and close it: its
        request read and not yet answered (its task then sends nothing, and its waits end), or not yet
        read (what the client has sent, ``received`` and what the system holds, is read, so that the close
        leaves nothing unread). A body still to come is read and dropped for a moment, as after any answer
        to a request not read."""
        _full_now()
        self._stop_waiting()
        self._dropping = LINGER_BYTES  # nothing more it sends is read as a request
        if self._held is not None:  # nor is a request sent ahead of its answers answered later
            self._held.cancel()
            self._held = None
        cycle, scope = self.cycle, self.scope
        under_way = cycle is not None and not cycle.response_complete
        if under_way:
            # Its task sends nothing more (a "100 Continue" included) and reads no more of the body.
            cycle.disconnected, cycle.waiting_for_100_continue = True, False
            cycle.message_event.set()
            if GONE_KEY in scope:
                scope[GONE_KEY].set()
        unread = received + (self._unread(peek=False, size=LINGER_BYTES) or b"")
        sent = self.conn.trailing_data[0] + unread
        if under_way:
            origin = dict(scope["headers"]).get(b"origin")
            done = self.conn.their_state is not h11.SEND_BODY and not unread
        else:
            head = _head_of(sent)
            origin = head[1].get(b"origin") if head else None
            done = _asks_nothing_more(sent)
        if not done and not self._lingers and self._room.lingering >= _connection_cap() // 2:
            # More than that many answers lingering already (a flood of bodies, never a page's): closed
            # at once, as the system would otherwise give out of descriptors.
            self.transport.abort()
            return
        self.transport.write(busy_answer(origin))
        if done:
            self.transport.close()
            return
        if not self._lingers:
            self._room.lingering += 1
            self._lingers = True
        self._dropping = LINGER_BYTES - len(unread)
        if self.transport.can_write_eof():
            self.transport.write_eof()
        self.loop.call_later(LINGER_SECONDS, self.transport.close)


class _Room:
    """A server's connections in the orders in which room is made for a newcomer beyond the cap:
    those closed already (the server has answered, the client leaves the answer unread); those
    waiting for a request, the silent ones (of which the server has read nothing yet) apart, each in
    the order they began to wait; and those with a request under way, in the order their requests
    began. Each is a dict in that order, so that the one to close is found at the head of one, not
    by a look at every connection at each newcomer."""

    def __init__(self):
        self.closing, self.silent, self.waiting, self.under_way = {}, {}, {}, {}
        self.lingering = 0  # connections shed with a body still coming, read and dropped for a moment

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

    def takeable(self, enough, now):
        """How many connections the server would close to make room (``victim``) before any request
        without the token that has come whole, counted up to ``enough``: those closed already, those
        waiting for a request (but those whose client has sent one whole meanwhile, which the server's
        loop has yet to read), and the requests without the token that are slow or whose body is still
        to come."""
        count, sending = len(self.closing), {"request": [], "signed": []}
        for group in (self.silent, self.waiting):
            for other in group:
                if count >= enough:
                    return count
                if self._idle(other, sending):
                    count += 1
        for other in self.under_way:
            if count >= enough:
                break
            if other.transport.is_closing() or not other._signed() and (
                    other._slow(now) or other.conn.their_state is h11.SEND_BODY):
                count += 1
        return count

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
        request without the token the server has yet to answer; one whose request's headers without
        the token have come whole (the server's loop has yet to read them). None is left for a newcomer
        without the token, which is then shed itself; for one with the token, last, a request without
        the token whose answer has begun. Never a request with the token, under way or on its way.
        Each closed with a request not yet answered is answered 503 first (``_let_go``).
        """
        just_closed = None
        for other in self.closing:
            if other._dropping is not None or now - other._closing_since >= FRESH_SECONDS:
                return other
            just_closed = just_closed or other
        silent, waiting, under_way = list(self.silent), list(self.waiting), list(self.under_way)
        # requests' headers sent whole without the token, and the starts of signed ones (a page's, on their way)
        sending = {"request": [], "signed": []}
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
        answering = begun = None
        for other in under_way:
            if not other._signed():
                if other.conn.their_state is h11.SEND_BODY:
                    return other
                if other.cycle is not None and other.cycle.response_started:
                    begun = begun or other
                else:
                    answering = answering or other
        for other in silent[newborn[0]:]:
            if other is not newcomer and self._idle(other, sending):
                return other
        chosen = just_closed or answering or (sending["request"] or [None])[0]
        if chosen is None and begun is not None and newcomer._on_its_way() == "signed":
            return begun
        return chosen

    @staticmethod
    def _idle(connection, sending):
        """Whether ``connection``, waiting for a request, may be taken for an idle one: it has sent no
        request's headers whole, nor the start of a signed request (else it joins ``sending``)."""
        if connection.transport.is_closing():
            return True
        way = connection._on_its_way()
        if way in sending:
            sending[way].append(connection)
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
        for sock in sockets or ():
            if isinstance(sock, _ListeningSocket):  # it sheds by the count of the connections kept
                sock.connections, sock.room = self.server_state.connections, _room(self.server_state)
                sock.handed, sock.handed_idle = {}, 0
                self.server_state.lumaplot_listening = sock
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
    sooner.

    While the server keeps as many connections as it may, a new one that has sent a whole request
    without the token (and nothing more) is shed as it is accepted: answered 503 with ``Retry-After``
    and closed, in a few system calls, so that a flood of whole requests neither takes the place of
    a request the server holds nor keeps the queue of connections to accept, where a page's signed
    request waits, full for long. Every other connection is handed over (and makes room for itself)."""

    # The server's connections (its loop's, once it serves this socket), the connections this socket has
    # handed over that are not yet among them (descriptor -> (when, whether it brought a whole request);
    # one the loop could not make into a connection is forgotten after a second), and how many of those
    # brought none.
    connections = room = None
    handed = {}
    handed_idle = 0
    # How many connections were taken from the system's queue in a row (this turn of the loop's), and how
    # many the server could close to make room for them, counted at this turn (None: not yet).
    taken = 0
    takeable = None
    # How many requests were shed as they were accepted (read by benchmarks and tests).
    shed = 0

    def listen(self, backlog=ACCEPT_BACKLOG):
        # The server's loop listens again with the most it accepts in a row: the system's queue stays
        # the longer one.
        super().listen(max(backlog, LISTEN_BACKLOG))

    def accept(self):
        if not hasattr(socket, "MSG_DONTWAIT"):  # not a POSIX system: every connection is handed over
            return super().accept()
        while True:
            # The loop hands over at most ``ACCEPT_BACKLOG`` connections in a row; those shed or closed here cost
            # a few system calls each, so that many more are taken at one turn (the system's whole queue, at
            # most), before the loop's other work comes first (the loop asks again at its next turn): a page's
            # request in that queue waits a turn, not many.
            if self.taken >= TAKEN_IN_A_ROW:
                self.taken, self.takeable = 0, None
                raise BlockingIOError(errno.EAGAIN, "the loop's other work first")
            try:
                conn, address = super().accept()
            except (BlockingIOError, InterruptedError):
                self.taken, self.takeable = 0, None
                raise
            self.taken += 1
            try:
                sent = conn.recv(_HEAD_PEEK_BYTES, socket.MSG_PEEK | socket.MSG_DONTWAIT)
                whole = b"\n\r\n" in sent or b"\n\n" in sent
                if sent and (len(sent) == _HEAD_PEEK_BYTES or whole or not _hung_up(conn)):
                    if _names_the_token(sent.partition(b"\r\n")[0]):
                        _page_first_now()
                    elif (_page_first() or self._full()) and self._shed(conn, sent):
                        continue
                    self._hand(conn, whole)
                    return conn, address
            except (BlockingIOError, InterruptedError):  # silent so far: a client yet to speak
                self._hand(conn, False)
                return conn, address
            except OSError:  # reset
                pass
            conn.close()

    def _hand(self, conn, whole):
        self._forget(conn.fileno())  # a descriptor closed meanwhile and given again
        self.handed[conn.fileno()] = (time.monotonic(), whole)
        self.handed_idle += not whole

    def _forget(self, descriptor):
        entry = self.handed.pop(descriptor, None)
        if entry is not None and not entry[1]:
            self.handed_idle -= 1

    def made(self, transport):
        """The connection of ``transport``, handed over, is now among the server's."""
        sock = transport.get_extra_info("socket")
        if sock is not None:
            self._forget(sock.fileno())

    def _full(self):
        """Whether the server keeps as many connections as it may, and a newcomer could take the place of
        none but a request without the token that has come whole (those it could take are counted once a
        turn, and each connection handed over at that turn takes one)."""
        if self.connections is None:
            return False
        now = time.monotonic()
        while self.handed:
            descriptor, (since, _) = next(iter(self.handed.items()))  # the oldest first
            if now - since < 1.0:
                break
            self._forget(descriptor)
        beyond = len(self.connections) + len(self.handed) - _connection_cap()
        if beyond < 0:
            return False
        if self.takeable is None:
            self.takeable = self.room.takeable(beyond + ACCEPT_BACKLOG + 1, now)
        # Those handed over without a whole request are as takeable once made.
        return beyond >= self.takeable + self.handed_idle

    def _shed(self, conn, sent):
        """Answer ``conn`` busy and close it, when what it sent is one whole request without the token
        and nothing more; whether it was shed (else it is to be handed over)."""
        if not _asks_nothing_more(sent):
            return False
        line, headers, _ = _head_of(sent)
        if _names_the_token(line):
            return False
        try:
            conn.recv(len(sent), socket.MSG_DONTWAIT)  # read, so that the close leaves nothing unread
            conn.send(busy_answer(headers.get(b"origin")), socket.MSG_DONTWAIT)
        except OSError:  # gone meanwhile, or its window full: closed all the same
            pass
        conn.close()
        self.shed += 1
        _full_now()
        return True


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
            # A page reads when to ask again after a 503.
            expose_headers=["Retry-After"],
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

"""The one door through which every request body reaches the chart server's routes.

Every request that carries a body, or whose method takes one, to any route of the application
(the routes a router adds later too) passes here before its route runs, in this order:

1. A token named in the address (``?token=``) that is not the process's is refused with 403, before
   anything about the body is looked at.
2. A body posted with the token in its address may hold at most ``MAX_BODY_BYTES`` (32 MiB), one
   posted without it ``UNSIGNED_BODY_BYTES`` (64 KiB): a larger declared length is refused with 413
   before the body is read, and so are the bytes received once they pass the limit.
3. Only a few bodies are read and parsed at once, in three queues: those without the token in their
   address, small signed ones (a page's callbacks and reports), and large signed ones (an image). A
   body waits for its turn with its bytes unread, and is answered with 503 when its turn has not
   come in time (without the token, within ``UNSIGNED_BODY_SECONDS`` of the request's start), with
   ``Retry-After`` (the page asks again); so
   that many bodies at once neither hold the server's memory nor its time, and a flood in one queue
   delays no other. A request that waits holds its connection only until a newcomer needs it
   (``base``), and a client that goes away leaves the queue at once.
4. A body must keep arriving at ``MIN_BODY_BYTES_PER_SECOND`` at least (after a grace of
   ``BODY_GRACE_SECONDS``) and arrive whole within ``BODY_TIMEOUT_SECONDS`` of its turn, or, without
   the token, within ``UNSIGNED_BODY_SECONDS`` of the request's start: a late one is answered with
   408. A client that hangs up mid-body is simply gone: nothing is answered and nothing is logged.
5. The body is parsed as JSON (whatever its declared content type, so that pages can post it as a
   simple cross-origin request), a large one on a thread of its own and in steps (``parse_in_steps``),
   so that the server's loop, which needs the interpreter for every request, never waits long for
   it: a body that is not JSON is answered with 422. A body without the token in its address must carry it in its field "token"
   (403), except on a route that runs and stores nothing and is open to any caller (``open_route``):
   such a body is still held to the limits, the queue and the time of a body without the token.

Every refusal closes the connection, so that nothing more of its body is read. The route finds
the parsed body in its scope under ``DOOR_BODY_KEY``.
"""

import asyncio
import codecs
import json
import re
import secrets
import weakref

from starlette.routing import Match

from .local_endpoints.js2py import (DOOR_BODY_KEY, address_token, give_way, is_open_route, is_server_token,
                                    on_own_thread)

# Largest request body read, in bytes. A chart image or a page's result is far smaller.
MAX_BODY_BYTES = 32 * 1024 * 1024
# Largest body read from a request whose address does not name the token: enough for a page's
# callback, too little for a body whose reading and parsing could hold the server.
UNSIGNED_BODY_BYTES = 64 * 1024
# Longest wait for a whole signed body from its turn, in seconds; a page posts its body at once.
BODY_TIMEOUT_SECONDS = 10.0
# Longest wait for a whole body without the token, from the request's start (its turn included).
UNSIGNED_BODY_SECONDS = 3.0
# The slowest a body may arrive once its first second is past: a page on this machine sends
# megabytes a second, a client that holds the server a byte at a time.
BODY_GRACE_SECONDS = 1.0
MIN_BODY_BYTES_PER_SECOND = 16 * 1024
# How many bodies of each queue are read and parsed at once, and the size from which a signed
# body is a large one.
UNSIGNED_BODIES_AT_ONCE = 4
SMALL_BODIES_AT_ONCE = 8
LARGE_BODIES_AT_ONCE = 2
LARGE_BODY_BYTES = 64 * 1024
# Longest wait of a signed body for its turn, in seconds.
BODY_TURN_SECONDS = 10.0
# The characters (or bytes) of one step of a large body's decoding and parsing: a step holds the
# interpreter for a moment only (about a millisecond).
STEP_SIZE = 1024 * 1024

# Where the server's connection leaves, in a request's scope, the event of its client going away.
GONE_KEY = "lumaplot.gone"
_METHODS_WITHOUT_BODY = ("GET", "HEAD", "OPTIONS")
_WRONG_TOKEN = "Missing or wrong token."
_BUSY = "The server is busy reading other requests; try again."
_LATE = "The request body did not arrive in time."


class _Refusal(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


def too_large(limit):
    """The text of a refusal of a body beyond ``limit`` bytes."""
    return "The request body is larger than " + str(limit) + " bytes."


# The seconds a body refused for want of its turn (503) is told to wait before it is sent again.
RETRY_AFTER_SECONDS = 1


async def refuse(send, status, text):
    """Answer ``status`` with the JSON ``{"detail": text}``, and close the connection; a 503 (a body
    whose turn did not come) says when to ask again (``Retry-After``)."""
    body = json.dumps({"detail": text}).encode()
    again = [(b"retry-after", str(RETRY_AFTER_SECONDS).encode())] if status == 503 else []
    await send({
        "type": "http.response.start",
        "status": status,
        "headers": [(b"content-type", b"application/json"), (b"content-length", str(len(body)).encode()),
                    (b"connection", b"close")] + again,
    })
    await send({"type": "http.response.body", "body": body})


# The queues of each event loop that runs the door (the server's; a test client has its own).
_turns = weakref.WeakKeyDictionary()


def _turn(kind):
    turns = _turns.setdefault(asyncio.get_running_loop(), {})
    if kind not in turns:
        turns[kind] = asyncio.Semaphore({"unsigned": UNSIGNED_BODIES_AT_ONCE, "small": SMALL_BODIES_AT_ONCE,
                                         "large": LARGE_BODIES_AT_ONCE}[kind])
    return turns[kind]


async def _take(turn, timeout, gone):
    """Take ``turn`` (a semaphore) within ``timeout`` seconds: True once taken, False when its time
    ran out, None when the client went away (``gone`` set) meanwhile."""
    if not turn.locked():  # a free turn is taken at once
        await turn.acquire()
        return True
    if gone is None:  # no connection tells (a test client)
        try:
            await asyncio.wait_for(turn.acquire(), timeout)
        except asyncio.TimeoutError:
            return False
        return True
    taking = asyncio.ensure_future(turn.acquire())
    leaving = asyncio.ensure_future(gone.wait())
    try:
        await asyncio.wait((taking, leaving), timeout=timeout, return_when=asyncio.FIRST_COMPLETED)
    finally:
        leaving.cancel()
        if not taking.done():
            taking.cancel()
            await asyncio.wait((taking,))  # settled: given up, or taken just before
    if taking.cancelled():
        return None if gone.is_set() else False
    if gone.is_set():
        turn.release()
        return None
    return True


def _header(scope, name):
    values = [value for key, value in scope["headers"] if key == name]
    return values[0] if values else None


def _declared_length(scope):
    """The body's declared length: None when it declares none (chunked), 0 when it has no body."""
    length = _header(scope, b"content-length")
    if length is None:
        return None if _header(scope, b"transfer-encoding") is not None else 0
    if not length.isdigit():
        raise _Refusal(400, "Invalid content length")
    return int(length)


def _parse(raw):
    """The JSON value of ``raw`` (a ``bytearray``, emptied as soon as it is decoded, so that a large
    body is not held in two copies while it is parsed)."""
    try:
        text = raw.decode(json.detect_encoding(raw), "surrogatepass")  # as ``json.loads`` decodes bytes
        raw.clear()
        return json.loads(text)
    except ValueError:
        raise _Refusal(422, "The request body must be JSON.") from None
    except RecursionError:
        raise _Refusal(422, "The request body is nested too deeply.") from None


_CONTROL = re.compile("[\x00-\x1f]")


def _decode_in_steps(raw):
    """The text of ``raw`` (a ``bytearray``, emptied once decoded), decoded as ``json.loads`` decodes
    bytes, a step at a time."""
    decoder = codecs.getincrementaldecoder(json.detect_encoding(raw))("surrogatepass")
    pieces = []
    with memoryview(raw) as view:
        for start in range(0, len(raw), STEP_SIZE):
            if pieces:
                give_way()
            pieces.append(decoder.decode(view[start:start + STEP_SIZE]))
    pieces.append(decoder.decode(b"", final=True))
    raw.clear()
    return "".join(pieces)


def _long_values(text):
    """(start, end) of each string of ``text`` that spans a whole step, holds no escape nor control
    character and is a value (not a key): the quotes around it, as far as a search for them tells
    (the parse of what is left tells the rest)."""
    spans = []
    for start in range(0, len(text) - STEP_SIZE + 1, STEP_SIZE):
        if start % (16 * STEP_SIZE) == 0 and start:  # a search through a step is quick: a pause every few
            give_way()
        if spans and spans[-1][1] >= start + STEP_SIZE or text.find('"', start, start + STEP_SIZE) != -1:
            continue
        opening, closing = text.rfind('"', 0, start), text.find('"', start + STEP_SIZE)
        if opening == -1 or closing == -1 or text.find("\\", opening, closing) != -1:
            continue
        if _holds_control(text, opening, closing):
            continue
        if text[closing + 1:closing + 65].lstrip()[:1] != ":":
            spans.append((opening, closing))
    return spans


def _holds_control(text, opening, closing):
    """Whether ``text[opening:closing]`` holds a control character, searched a step at a time."""
    for at in range(opening, closing, STEP_SIZE):
        if at > opening:
            give_way()
        if _CONTROL.search(text, at, min(at + STEP_SIZE, closing)):
            return True
    return False


def parse_in_steps(text):
    """``json.loads(text)``, where each long string value (a page's image) is cut out of the text
    and put back into the parsed value, so that no step holds the interpreter long."""
    spans = _long_values(text)
    marker = "lumaplot-" + secrets.token_hex(12) + "-"
    if not spans or marker in text:
        return json.loads(text)
    values, pieces, last = {}, [], 0
    for opening, closing in spans:
        give_way()
        name = marker + str(len(values))
        values[name] = text[opening + 1:closing]
        pieces += [text[last:opening], '"', name, '"']
        last = closing + 1
    pieces.append(text[last:])
    give_way()
    try:
        data = json.loads("".join(pieces))
    except ValueError:  # a quote taken for a string's was none: the whole text, at once
        return json.loads(text)
    if type(data) is str:
        return values.get(data, data)
    left, nodes = len(values), [data] if isinstance(data, (dict, list)) else []
    while nodes and left:
        node = nodes.pop()
        for key, value in list(node.items() if isinstance(node, dict) else enumerate(node)):
            if type(value) is str:
                if value in values:
                    node[key] = values.pop(value)
                    left -= 1
            elif isinstance(value, (dict, list)):
                nodes.append(value)
    return data


def _parse_large(raw):
    """``_parse`` of a large body, in steps."""
    try:
        return parse_in_steps(_decode_in_steps(raw))
    except ValueError:
        raise _Refusal(422, "The request body must be JSON.") from None
    except RecursionError:
        raise _Refusal(422, "The request body is nested too deeply.") from None


async def _read(receive, limit, deadline):
    """The whole body, or None when the client went away; refuses one that passes ``limit``, or that
    arrives below the floor of its rate or after ``deadline``."""
    loop = asyncio.get_running_loop()
    raw = bytearray()  # grown in place, not gathered in pieces and joined
    began = loop.time()
    while True:
        floor = began + BODY_GRACE_SECONDS + len(raw) / MIN_BODY_BYTES_PER_SECOND
        try:
            message = await asyncio.wait_for(receive(), max(min(floor, deadline) - loop.time(), 0.0))
        except asyncio.TimeoutError:
            raise _Refusal(408, _LATE) from None
        if message["type"] != "http.request":  # the client hung up
            return None
        raw += message.get("body", b"")
        if len(raw) > limit:
            raise _Refusal(413, too_large(limit))
        if not message.get("more_body", False):
            return raw


class RequestDoor:
    """ASGI middleware: the checks, queues and reading of every request body (see the module)."""

    def __init__(self, app, router):
        self.app = app
        self.router = router

    def _route(self, scope):
        """The route that serves ``scope``, or None."""
        return next((route for route in self.router.routes if route.matches(scope)[0] is Match.FULL), None)

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        has_body = _header(scope, b"transfer-encoding") is not None or _header(scope, b"content-length") not in (
            None, b"0")
        if not has_body and scope["method"] in _METHODS_WITHOUT_BODY:
            return await self.app(scope, receive, send)
        route = self._route(scope)
        if route is None:
            # No route takes it: the application answers (404, 405) without reading the body, and the
            # connection is closed after that answer, so that its unread body holds nothing.
            return await self.app(scope, receive, _closing(send) if has_body else send)
        held = []  # the turn of this request's body while it holds one
        try:
            try:
                data = await self._admit(scope, receive, held, is_open_route(getattr(route, "endpoint", None)))
            except _Refusal as refusal:
                return await refuse(send, refusal.status, refusal.text)
            if data is _GONE:
                return None
            scope[DOOR_BODY_KEY] = data
            del data
            return await self.app(scope, _replay(scope, receive), send)
        finally:
            scope.pop(DOOR_BODY_KEY, None)
            for turn in held:
                turn.release()

    async def _admit(self, scope, receive, held, open_to_any=False):
        supplied = address_token(scope.get("query_string", b""))
        signed = is_server_token(supplied)
        if supplied is not None and not signed:
            raise _Refusal(403, _WRONG_TOKEN)
        limit = MAX_BODY_BYTES if signed else UNSIGNED_BODY_BYTES
        declared = _declared_length(scope)
        if declared is not None and declared > limit:
            raise _Refusal(413, too_large(limit))
        loop = asyncio.get_running_loop()
        began = loop.time()
        if not signed:
            kind, turn_by = "unsigned", began + UNSIGNED_BODY_SECONDS
        else:
            small = declared is not None and declared <= LARGE_BODY_BYTES
            kind, turn_by = ("small" if small else "large"), began + BODY_TURN_SECONDS
        turn = _turn(kind)
        taken = await _take(turn, max(turn_by - loop.time(), 0.0), scope.get(GONE_KEY))
        if taken is None:
            return _GONE
        if not taken:
            raise _Refusal(503, _BUSY)
        held.append(turn)
        deadline = began + UNSIGNED_BODY_SECONDS if not signed else loop.time() + BODY_TIMEOUT_SECONDS
        raw = await _read(receive, limit, deadline)
        if raw is None:
            return _GONE
        # A small body is parsed at once (a millisecond at most); a large one on a thread of its own and
        # in steps, so that the server answers others meanwhile.
        data = _parse(raw) if len(raw) <= LARGE_BODY_BYTES else await on_own_thread(lambda: _parse_large(raw))
        if kind != "large":
            # A large body keeps its turn until its route is done with it, so that no more large bodies
            # are held at once than are read at once; a small one is let go once parsed.
            held.pop().release()
        if not signed and not open_to_any and not is_server_token(data.get("token") if isinstance(data, dict)
                                                                    else None):
            raise _Refusal(403, _WRONG_TOKEN)
        return data


_GONE = object()


def _closing(send):
    async def closing_send(message):
        if message["type"] == "http.response.start":
            headers = [(key, value) for key, value in message.get("headers", []) if key.lower() != b"connection"]
            message = dict(message, headers=headers + [(b"connection", b"close")])
        await send(message)

    return closing_send


def _replay(scope, receive):
    """A ``receive`` that hands the body once more, for a route that reads it itself (as JSON text;
    the door's routes take the parsed value from the scope instead)."""
    pending = True

    async def replay():
        nonlocal pending
        if pending:
            pending = False
            return {"type": "http.request", "body": json.dumps(scope.get(DOOR_BODY_KEY)).encode(),
                    "more_body": False}
        return await receive()

    return replay

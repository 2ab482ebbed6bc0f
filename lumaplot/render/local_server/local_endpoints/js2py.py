"""Routes through which chart pages call back into the process.

Every route here runs or stores something, so each request must carry the process's
random token: in its address (``?token=``; pages get it inside their chart option), or in the
field "token" of a small JSON body. The server's one door for bodies (``request_door``) checks it,
bounds, queues and reads each body and parses it as JSON, whatever its declared content type, so
that pages can post it as a simple cross-origin request (no pre-flight) from a ``file://`` or
notebook page; the routes take the parsed body from there.
A body that lacks a field or holds one of the wrong kind is the page's fault and is
answered with 422 (an unknown event with 404) before anything is changed; only a failing
callback or image file is the server's.
"""

import asyncio
import binascii
import hmac
import secrets
import threading
import time
from urllib.parse import parse_qs

from fastapi import APIRouter, HTTPException, Request

from ...._whole_files import whole_file
from ..utils import add_share_data, get_resource, update_resource

SERVER_TOKEN = secrets.token_urlsafe(32)

js2py = APIRouter()

# Image paths that a pending export may write, each at most once.
registered_image_paths = set()
# What happened to each path whose image arrived: None when written, else the error text.
_image_outcomes = {}
_image_condition = threading.Condition()
# The steps a pending export's page has reported (its signs of life), by path, and the last
# error it reported. A page reports each step once per load.
_image_steps = {}
_image_errors = {}
IMAGE_STEPS = ("libraries loaded", "chart set", "chart drawn", "image taken", "error")


def register_image_path(path):
    """Allow the image route to write ``path`` once."""
    with _image_condition:
        registered_image_paths.add(path)
        _image_outcomes.pop(path, None)
        _image_steps.pop(path, None)
        _image_errors.pop(path, None)


def image_progress(path):
    """(number of steps that the page of the pending ``path`` reported, the last step, the last
    error it reported or None)."""
    with _image_condition:
        steps = _image_steps.get(path, [])
        return len(steps), (steps[-1] if steps else None), _image_errors.get(path)


def forget_image_progress(path):
    """Forget the steps reported for ``path`` (its page is loaded again, and reports afresh)."""
    with _image_condition:
        _image_steps.pop(path, None)


def unregister_image_path(path):
    """Withdraw a pending path (an export that gave up waiting)."""
    with _image_condition:
        registered_image_paths.discard(path)


def give_up_image(path, error):
    """Withdraw the pending ``path`` of an export that ended without its image, and tell those
    who wait for it why (``wait_for_image`` then returns ``(True, error)``)."""
    with _image_condition:
        registered_image_paths.discard(path)
        _image_outcomes[path] = error
        _image_condition.notify_all()


def _claim_image_path(path):
    with _image_condition:
        if isinstance(path, str) and path in registered_image_paths:
            registered_image_paths.discard(path)
            return True
        return False


def _record_image_outcome(path, error):
    with _image_condition:
        _image_outcomes[path] = error
        _image_condition.notify_all()


def wait_for_image(path, timeout):
    """Wait up to ``timeout`` seconds for the image of ``path``.

    Returns ``(arrived, error)``: ``arrived`` is False when no image came in time;
    ``error`` is the text of the write failure (or of why the export ended without the
    image), or None when the file was written.
    """
    deadline = time.monotonic() + timeout
    with _image_condition:
        while path not in _image_outcomes:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False, None
            _image_condition.wait(remaining)
        return True, _image_outcomes[path]


def _step_reported(path, step, detail):
    with _image_condition:
        if not isinstance(path, str) or path not in registered_image_paths:
            return False
        _image_steps.setdefault(path, []).append(step)
        if detail is not None:
            _image_errors[path] = detail
        _image_condition.notify_all()
        return True


def _field(data, name):
    if not isinstance(data, dict) or name not in data:
        raise HTTPException(status_code=422, detail="The request body lacks the field '" + name + "'.")
    return data[name]


def _event_id(data):
    """The body's "event_id": a text or a number, as the chart option holds it."""
    event_id = _field(data, "event_id")
    if not isinstance(event_id, (str, int, float)):
        raise HTTPException(status_code=422, detail="The field 'event_id' must be a text or a number.")
    return event_id


def js_call_python_function(data):
    """Run the callback stored under the page's event identifier."""
    js_input = _field(data, "js_func_input")
    event_id = _event_id(data)
    if not isinstance(js_input, dict):
        raise HTTPException(status_code=422, detail="The field 'js_func_input' must be a JSON object.")
    try:
        record = get_resource(event_id)
    except KeyError:
        record = None
    if not isinstance(record, dict) or not callable(record.get("func")):
        raise HTTPException(status_code=404, detail="No event is stored under this event_id.")
    if "func" in js_input:
        raise HTTPException(status_code=422, detail="The field 'js_func_input' cannot replace the event's callback.")
    update_resource(event_id, js_input)
    link_id = record["link_id"]
    func = record["func"]
    html = func(js_input, record)
    return {"link_id": link_id, "html": html}


def js_result_save(data):
    """Keep a value that a page sends under the given name."""
    js_input = _field(data, "js_func_input")
    event_id = _event_id(data)
    try:
        update_resource(event_id, js_input)
    except Exception:
        add_share_data(event_id, js_input)
    return {"info": "success"}


def js_image_save(data):
    """Write the chart image of a pending export to its registered path."""
    figname = _field(data, "figname")
    base64_str = _field(data, "base64_str")
    if not isinstance(base64_str, str):
        raise HTTPException(status_code=422, detail="The field 'base64_str' must be a text.")
    if not _claim_image_path(figname):
        raise HTTPException(status_code=403, detail="This path is not awaiting an image.")
    try:
        content = _image_bytes(base64_str)
    except ValueError as exc:  # not base64 (binascii.Error) or not ASCII
        _record_image_outcome(figname, f"{type(exc).__name__}: {exc}")
        raise HTTPException(status_code=422, detail="The field 'base64_str' holds no base64 image.") from None
    try:
        with whole_file(figname, "wb", sync=False) as handle:  # a chart image, drawn again at will
            handle.writelines(content)
    except Exception as exc:
        _record_image_outcome(figname, f"{type(exc).__name__}: {exc}")
        raise
    _record_image_outcome(figname, None)
    return {"info": "success"}


# The characters of one step of an image's decoding (a multiple of 4): a step holds the interpreter
# for a moment only, so that the server's loop never waits long for it.
IMAGE_STEP_CHARS = 1024 * 1024


def _image_bytes(base64_str):
    """The pieces of the image whose base64 text follows the first comma of ``base64_str`` (padded),
    decoded a step at a time; text that is not plain base64 in steps is decoded whole, as
    ``base64.b64decode`` decodes it (without its copy as bytes)."""
    start = base64_str.find(",") + 1
    if not start:
        return [b""]
    end = len(base64_str)
    pad = "=" * (-(end - start) % 4)
    try:
        pieces = []
        for at in range(start, end, IMAGE_STEP_CHARS):
            if pieces:
                give_way()
            pieces.append(binascii.a2b_base64(base64_str[at:min(at + IMAGE_STEP_CHARS, end)]
                                              + (pad if at + IMAGE_STEP_CHARS >= end else ""), strict_mode=True))
        return pieces or [b""]
    except ValueError:
        return [binascii.a2b_base64(base64_str[start:] + pad)]


def js_image_progress(data):
    """Note a step that the page of a pending export reports: a sign that it is alive."""
    figname = _field(data, "figname")
    step = _field(data, "stage")
    detail = data.get("detail")
    if step not in IMAGE_STEPS:
        raise HTTPException(status_code=422, detail="The field 'stage' names no step of a chart page.")
    if detail is not None and not isinstance(detail, str):
        raise HTTPException(status_code=422, detail="The field 'detail' must be a text.")
    if not _step_reported(figname, step, None if detail is None else detail[:300]):
        raise HTTPException(status_code=403, detail="This path is not awaiting an image.")
    return {"info": "success"}


def is_server_token(token):
    """Whether ``token`` is this process's token (any other value, of any type, is not)."""
    if not isinstance(token, str):
        return False
    # A text that UTF-8 cannot hold (a lone surrogate) is a wrong token like any other.
    return hmac.compare_digest(token.encode("utf-8", "surrogatepass"), SERVER_TOKEN.encode())


def address_token(query_string):
    """The token named in a request's query string (bytes), or None when it names none."""
    if b"token" not in query_string:
        return None
    values = parse_qs(query_string.decode("latin-1"), keep_blank_values=True).get("token")
    return values[-1] if values else None


# Where the door leaves a request's parsed body in its scope.
DOOR_BODY_KEY = "lumaplot.body"


def open_route(endpoint):
    """Mark the route function ``endpoint`` as open to callers without the token: it runs and stores
    nothing. Its body still passes the server's door as any body without the token does."""
    endpoint.lumaplot_open_route = True
    return endpoint


def is_open_route(endpoint):
    return getattr(endpoint, "lumaplot_open_route", False)


def door_body(request):
    """The parsed body that the server's door left for the route of ``request``."""
    if DOOR_BODY_KEY not in request.scope:  # an application without the server's door reads no body
        raise HTTPException(status_code=422, detail="The request body must be JSON.")
    return request.scope[DOOR_BODY_KEY]


# The server's loop, on the threads ``on_own_thread`` starts (for ``give_way``).
_own_thread = threading.local()
# Longest wait of a step of long work for a round of the server's loop.
GIVE_WAY_SECONDS = 0.05


def give_way():
    """Between two steps of long work on a thread of ``on_own_thread`` (a large body's decoding,
    an image's): return once the server's loop has run a round (at most ``GIVE_WAY_SECONDS``), so
    that the steps of large bodies, however many, never keep the loop from accepting and answering
    others for long; the interpreter runs one thread at a time. Anywhere else, at once."""
    loop = getattr(_own_thread, "loop", None)
    if loop is None:
        return
    turned = threading.Event()
    try:
        loop.call_soon_threadsafe(turned.set)
    except RuntimeError:  # the loop has closed
        return
    turned.wait(GIVE_WAY_SECONDS)


def on_own_thread(work):
    """Run ``work`` on a thread of its own and wait for it without holding the event loop: a
    large body's parsing or a slow callback keeps no other request waiting. The thread is a
    daemon, so a callback that never returns does not keep the process from ending."""
    loop = asyncio.get_running_loop()
    answer = loop.create_future()

    def settle(outcome, failed):
        if not answer.done():
            (answer.set_exception if failed else answer.set_result)(outcome)

    def run(own=True):
        if own:
            _own_thread.loop = loop
        try:
            outcome, failed = work(), False
        except BaseException as exc:  # handed to the waiting request
            outcome, failed = exc, True
            if isinstance(exc, HTTPException):
                # An answer, not an error: its traceback, whose frames hold the request's body, is
                # never shown, and would keep that body until the next garbage collection.
                exc.__traceback__ = None
        try:
            loop.call_soon_threadsafe(settle, outcome, failed)
        except RuntimeError:  # the loop has closed meanwhile
            pass
        # An error's traceback holds this frame: without the error in it, no cycle keeps the error,
        # and the request body its frames hold, until the next garbage collection.
        outcome = None

    try:
        threading.Thread(target=run, name="lumaplot-request", daemon=True).start()
    except RuntimeError:
        # Python 3.12 starts no thread once the interpreter has begun to exit, and the exit waits
        # for the PNG exports whose images come here: the work is done on the loop's own thread.
        run(own=False)
    return answer


def _guarded(handler):
    async def endpoint(request: Request):
        data = door_body(request)
        return await on_own_thread(lambda: handler(data))

    endpoint.__name__ = handler.__name__
    endpoint.__doc__ = handler.__doc__
    return endpoint


for _route, _handler in (
    ("/function/js_call_python_function", js_call_python_function),
    ("/function/js_result_save", js_result_save),
    ("/function/js_image_save", js_image_save),
    ("/function/js_image_progress", js_image_progress),
):
    js2py.add_api_route(_route, _guarded(_handler), methods=["POST"], name=_handler.__name__)

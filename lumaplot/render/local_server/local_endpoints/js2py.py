"""Routes through which chart pages call back into the process.

Every route here runs or stores something, so each request must carry the process's
random token (field "token" of the JSON body); pages get it inside their chart option.
The body is read as JSON whatever its declared content type, so that pages can post it
as a simple cross-origin request (no pre-flight) from a ``file://`` or notebook page.
"""

import base64
import hmac
import json
import secrets
import threading
import time

from fastapi import APIRouter, HTTPException, Request

from ..utils import add_share_data, get_resource, update_resource

SERVER_TOKEN = secrets.token_urlsafe(32)

js2py = APIRouter()

# Image paths that a pending export may write, each at most once.
registered_image_paths = set()
# What happened to each path whose image arrived: None when written, else the error text.
_image_outcomes = {}
_image_condition = threading.Condition()


def register_image_path(path):
    """Allow the image route to write ``path`` once."""
    with _image_condition:
        registered_image_paths.add(path)
        _image_outcomes.pop(path, None)


def unregister_image_path(path):
    """Withdraw a pending path (an export that gave up waiting)."""
    with _image_condition:
        registered_image_paths.discard(path)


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
    ``error`` is the text of the write failure, or None when the file was written.
    """
    deadline = time.monotonic() + timeout
    with _image_condition:
        while path not in _image_outcomes:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False, None
            _image_condition.wait(remaining)
        return True, _image_outcomes[path]


def js_call_python_function(data):
    """Run the callback stored under the page's event identifier."""
    js_input = data["js_func_input"]
    event_id = data["event_id"]
    record = get_resource(event_id)
    update_resource(event_id, js_input)
    link_id = record["link_id"]
    func = record["func"]
    html = func(js_input, record)
    return {"link_id": link_id, "html": html}


def js_result_save(data):
    """Keep a value that a page sends under the given name."""
    js_input = data["js_func_input"]
    event_id = data["event_id"]
    try:
        update_resource(event_id, js_input)
    except Exception:
        add_share_data(event_id, js_input)
    return {"info": "success"}


def js_image_save(data):
    """Write the chart image of a pending export to its registered path."""
    figname = data["figname"]
    base64_str = data["base64_str"]
    if not _claim_image_path(figname):
        raise HTTPException(status_code=403, detail="This path is not awaiting an image.")
    try:
        payload = ",".join(base64_str.split(",")[1:])
        payload += "=" * ((4 - len(payload) % 4) % 4)
        content = base64.b64decode(payload)
        with open(figname, "wb") as handle:
            handle.write(content)
    except Exception as exc:
        _record_image_outcome(figname, f"{type(exc).__name__}: {exc}")
        raise
    _record_image_outcome(figname, None)
    return {"info": "success"}


async def _authorised_body(request):
    raw = await request.body()
    try:
        data = json.loads(raw)
    except ValueError:
        raise HTTPException(status_code=422, detail="The request body must be JSON.") from None
    except RecursionError:
        raise HTTPException(status_code=422, detail="The request body is nested too deeply.") from None
    token = data.get("token") if isinstance(data, dict) else None
    if not isinstance(token, str) or not hmac.compare_digest(token.encode(), SERVER_TOKEN.encode()):
        raise HTTPException(status_code=403, detail="Missing or wrong token.")
    return data


def _guarded(handler):
    async def endpoint(request: Request):
        return handler(await _authorised_body(request))

    endpoint.__name__ = handler.__name__
    endpoint.__doc__ = handler.__doc__
    return endpoint


for _route, _handler in (
    ("/function/js_call_python_function", js_call_python_function),
    ("/function/js_result_save", js_result_save),
    ("/function/js_image_save", js_image_save),
):
    js2py.add_api_route(_route, _guarded(_handler), methods=["POST"], name=_handler.__name__)

import base64
import json
import select
import socket
import sys
import threading
import time
from pathlib import Path
from urllib.parse import quote

import httpx
import pytest
from fastapi import APIRouter
from fastapi.testclient import TestClient

from lumaplot.render import renderer
from lumaplot.render.local_server import base, request_door
from lumaplot.render.local_server.local_endpoints.js2py import SERVER_TOKEN, register_image_path
from lumaplot.render.local_server.local_resource_container import LocalResourceContainer
from lumaplot.render.local_server.utils import add_share_data, get_resource

JS_DIR = Path(base.__file__).resolve().parents[1] / "frontend" / "dist" / "js"
# The package publishes the router under the module's own name, so reach the module itself.
js2py_module = sys.modules["lumaplot.render.local_server.local_endpoints.js2py"]
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


@pytest.fixture(scope="module")
def client():
    # The port is final once the process's server runs: the Host header the client sends names it.
    renderer.connect_server()
    with TestClient(base.LocalServer()._build_app(), base_url=f"http://127.0.0.1:{base.LocalServer.port}",
                    raise_server_exceptions=False) as test_client:
        yield test_client


def post(client, route, body, token=SERVER_TOKEN, signed=True, **kwargs):
    """Post ``body`` with ``token`` in it, and in the address too when ``signed`` (as pages do)."""
    if token is not None:
        body = dict(body, token=token)
        if signed and isinstance(token, str):
            kwargs["params"] = {"token": token}
    return client.post(route, content=json.dumps(body), **kwargs)


def _listening(port):
    sock = socket.socket()
    sock.bind(("127.0.0.1", port))
    sock.listen(1)
    return sock


def _free_run(length, start=8200):
    port = start
    while any(base.is_port_in_use(p) for p in range(port, port + length)):
        port += length
    return port


def test_port_search_skips_taken_ports():
    start = _free_run(4)
    held = [_listening(p) for p in range(start, start + 3)]
    try:
        assert base.is_port_in_use(start)
        assert base.find_available_port(start) == start + 3
        assert base.find_available_port(start + 3) == start + 3
    finally:
        for sock in held:
            sock.close()


def test_port_search_gives_up_before_9500(monkeypatch):
    probed = []
    monkeypatch.setattr(base, "is_port_in_use", lambda port: probed.append(port) or True)
    with pytest.raises(Exception, match="^Not able to run local server this time. Please try again later.$"):
        base.find_available_port(9490)
    assert probed[-1] == 9499
    probed.clear()
    with pytest.raises(Exception):
        base.find_available_port(9499)
    assert probed == [9499]
    monkeypatch.setattr(base, "is_port_in_use", lambda port: False)
    assert base.find_available_port(9600) == 9600


def test_bind_moves_on_when_the_port_was_taken_meanwhile():
    start = _free_run(2, start=8700)
    held = _listening(start)
    try:
        sock, port = base._bind_listening_socket(start)
        sock.close()
        assert port == start + 1
    finally:
        held.close()


def test_singleton_and_server_resources():
    first = base.LocalServer()
    routers = list(base.LocalServer.router_list)
    assert base.LocalServer() is first and base.LocalServer.router_list == routers
    assert base.LocalServer.__doc__.startswith("Local server when using offline mode.")
    first.add_resource(LocalResourceContainer("one", id="srv-x"))
    first.add_resource(LocalResourceContainer("two", id="srv-x"))
    assert first.get_resource("srv-x").unwrap() == "two"
    assert first.get_resource("srv-never") is None


def test_running_server_on_loopback():
    server = renderer.connect_server()
    assert renderer.port == server.port and renderer.token == SERVER_TOKEN
    assert server._socket.getsockname() == ("127.0.0.1", server.port)
    late = APIRouter()

    @late.get("/late")
    async def late_route():
        return {}

    before = server.t
    assert renderer.connect_server([late]) is server and server.t is before
    url = f"http://127.0.0.1:{server.port}"
    assert httpx.get(url + "/", timeout=10).json() == {"id": "test"}
    assert httpx.get(url + "/late", timeout=10).status_code == 404
    base.LocalServer.router_list.remove(late)



SERVER_THREAD_COMPILES = """
import sys, threading, time
import httpx

compiled = []


def audit(event, args):
    # Source text run by exec on a thread: it makes a process exiting on a Ctrl-C report status 1.
    if event == "exec" and getattr(args[0], "co_filename", None) == "<string>":
        compiled.append(threading.current_thread().name)


sys.addaudithook(audit)
from lumaplot.render import renderer

server = renderer.connect_server()
assert httpx.get("http://127.0.0.1:%d/" % server.port, timeout=10).json() == {"id": "test"}
print(sorted(set(compiled)))
"""


def test_the_server_thread_runs_the_event_loop_only():
    import subprocess

    done = subprocess.run([sys.executable, "-c", SERVER_THREAD_COMPILES], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert "lumaplot-server" not in done.stdout, done.stdout

@pytest.mark.parametrize("route, name", [("/resources/echarts_js", "echarts.min.js"),
                                         ("/resources/echarts_gl_js", "echarts-gl.min.js"),
                                         ("/resources/dat_js", "dat.gui.min.js"),
                                         ("/resources/echarts_wc_js", "echarts-wordcloud.min.js")])
def test_library_routes(client, route, name):
    answer = client.get(route)
    assert answer.status_code == 200 and answer.content == (JS_DIR / name).read_bytes()
    assert "javascript" in answer.headers["content-type"]
    assert client.post(route).status_code == 405


def test_test_route(client):
    # Any JSON value, with the token in the address or without it (the route runs and stores nothing);
    # a wrong token in the address is refused all the same, and so is a body too large for one without it.
    for body in ({"a": 1}, [1, 2], 3):
        assert client.post("/function/test", json=body, params={"token": SERVER_TOKEN}).json() == {"test": "success"}
        assert client.post("/function/test", json=body).json() == {"test": "success"}
        assert client.post("/function/test", json=body, params={"token": "wrong"}).status_code == 403
    assert post(client, "/function/test", {"a": 1}, signed=False).json() == {"test": "success"}
    assert client.post("/function/test", params={"token": SERVER_TOKEN}).status_code == 422
    assert client.post("/function/test", content=b"1" * (request_door.UNSIGNED_BODY_BYTES + 1)).status_code == 413


@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save",
                                   "/function/js_image_save", "/function/js_image_progress"])
@pytest.mark.parametrize("token", [None, "", "wrong", 12])
@pytest.mark.parametrize("signed", [True, False])
def test_callback_routes_require_the_token(client, route, token, signed, tmp_path):
    target = str(tmp_path / "t.png")
    register_image_path(target)
    add_share_data("tok-event", {"func": lambda i, r: "ran", "link_id": "l"})
    body = {"event_id": "tok-event", "js_func_input": {"a": 1}, "figname": target, "base64_str": "x,AA",
            "stage": "chart set"}
    assert post(client, route, body, token=token, signed=signed).status_code == 403
    assert "a" not in get_resource("tok-event") and not Path(target).exists()
    assert js2py_module.image_progress(target) == (0, None, None)


def test_non_json_body_is_refused(client):
    assert client.post("/function/js_result_save", content=b"{not json").status_code == 422
    assert client.post("/function/js_result_save").status_code == 422


def test_call_route_runs_the_callback(client):
    seen = {}

    def callback(js_input, record):
        seen["args"] = (js_input, dict(record))
        return "<p>done</p>"

    add_share_data("call-1", {"info": 1, "func": callback, "link_id": "target"})
    answer = post(client, "/function/js_call_python_function",
                  {"event_id": "call-1", "js_func_input": {"selected": [1, 2]}},
                  headers={"content-type": "text/plain"})
    assert answer.status_code == 200 and answer.json() == {"link_id": "target", "html": "<p>done</p>"}
    assert seen["args"][0] == {"selected": [1, 2]} and seen["args"][1]["selected"] == [1, 2]
    assert get_resource("call-1")["selected"] == [1, 2]


def test_call_route_errors_answer_without_traceback(client):
    answer = post(client, "/function/js_call_python_function", {"event_id": "call-never", "js_func_input": {}})
    assert answer.status_code == 404 and "Traceback" not in answer.text
    with pytest.raises(Exception):
        get_resource("call-never")

    # A callback that fails is the process's error, not the page's.
    def failing(js_input, record):
        raise RuntimeError("callback failed")

    add_share_data("call-fails", {"func": failing, "link_id": "l"})
    answer = post(client, "/function/js_call_python_function", {"event_id": "call-fails", "js_func_input": {}})
    assert answer.status_code == 500 and "Traceback" not in answer.text and "callback failed" not in answer.text


def test_result_route_stores_then_merges(client):
    def save(value):
        return post(client, "/function/js_result_save", {"event_id": "res-1", "js_func_input": value}).json()

    assert save({"height": 800}) == {"info": "success"}
    assert get_resource("res-1") == {"height": 800}
    save({"width": 1200})
    assert get_resource("res-1") == {"height": 800, "width": 1200}
    save([1, 2])
    assert get_resource("res-1") == [1, 2]


def test_image_route_writes_registered_paths_once(client, tmp_path):
    target = str(tmp_path / "chart.png")
    text = "data:image/png;base64," + base64.b64encode(PNG).decode().rstrip("=")
    assert post(client, "/function/js_image_save", {"figname": target, "base64_str": text}).status_code == 403
    assert not Path(target).exists()
    register_image_path(target)
    answer = post(client, "/function/js_image_save", {"figname": target, "base64_str": text})
    assert answer.json() == {"info": "success"} and Path(target).read_bytes() == PNG
    assert target not in js2py_module.registered_image_paths
    # The path was used up: a second image for it is refused and changes nothing.
    again = post(client, "/function/js_image_save", {"figname": target, "base64_str": "x,AAAA"})
    assert again.status_code == 403 and Path(target).read_bytes() == PNG
    assert js2py_module.wait_for_image(target, 0) == (True, None)


def test_progress_route_counts_the_steps_of_pending_paths_only(client, tmp_path):
    target = str(tmp_path / "slow.png")
    step = {"figname": target, "stage": "chart set"}
    assert post(client, "/function/js_image_progress", step).status_code == 403  # not pending
    register_image_path(target)
    assert post(client, "/function/js_image_progress", dict(step, stage="dancing")).status_code == 422
    assert post(client, "/function/js_image_progress", dict(step, detail=3)).status_code == 422
    assert post(client, "/function/js_image_progress", step).json() == {"info": "success"}
    assert post(client, "/function/js_image_progress", dict(step, stage="error", detail="x" * 400)).status_code == 200
    assert js2py_module.image_progress(target) == (2, "error", "x" * 300)
    js2py_module.forget_image_progress(target)  # the page is loaded again
    assert js2py_module.image_progress(target)[0] == 0
    js2py_module.give_up_image(target, "gone")
    assert post(client, "/function/js_image_progress", step).status_code == 403


def test_image_route_edge_cases(client, tmp_path):
    empty = str(tmp_path / "empty.png")
    register_image_path(empty)
    assert post(client, "/function/js_image_save", {"figname": empty, "base64_str": "no comma"}).status_code == 200
    assert Path(empty).read_bytes() == b""
    missing = str(tmp_path / "no" / "such" / "dir.png")
    register_image_path(missing)
    assert post(client, "/function/js_image_save", {"figname": missing, "base64_str": "x,AAAA"}).status_code == 500
    arrived, error = js2py_module.wait_for_image(missing, 0)
    assert arrived and "FileNotFoundError" in error
    assert js2py_module.wait_for_image(str(tmp_path / "never.png"), 0.05) == (False, None)


@pytest.mark.parametrize("origin, allowed", [
    ("http://localhost:8888", True), ("http://127.0.0.1:5000", True), ("http://[::1]:8080", True),
    ("https://evil.example", False), ("http://localhost.evil.example", False), ("null", False)])
def test_only_loopback_origins(client, origin, allowed):
    simple = client.get("/", headers={"Origin": origin})
    assert (simple.headers.get("access-control-allow-origin") == origin) is allowed
    preflight = client.options("/function/js_result_save", headers={
        "Origin": origin, "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "x-any"})
    assert (preflight.status_code == 200) is allowed


# ---------------------------------------------------------------- what the server reads

@pytest.mark.parametrize("host, allowed", [
    ("127.0.0.1:{port}", True), ("localhost:{port}", True), ("[::1]:{port}", True), ("LocalHost:{port}", True),
    ("evil.example:{port}", False), ("localhost.evil.example:{port}", False), ("127.0.0.1", False),
    ("localhost", False), ("127.0.0.1:1", False), ("", False)])
def test_host_header_must_name_the_server(client, host, allowed):
    headers = {"Host": host.format(port=base.LocalServer.port)}
    event = "host-check " + host
    answers = [client.get("/", headers=headers),
               client.get("/resources/echarts_js", headers=headers),
               post(client, "/function/js_result_save", {"event_id": event, "js_func_input": {"a": 1}},
                    headers=headers)]
    assert all((answer.status_code == 200) is allowed for answer in answers)
    if not allowed:
        assert {answer.status_code for answer in answers} == {400}
        assert answers[0].text == "Invalid host header"
        with pytest.raises(KeyError):
            get_resource(event)


@pytest.mark.parametrize("signed, limit", [(True, request_door.MAX_BODY_BYTES), (False, request_door.UNSIGNED_BODY_BYTES)])
def test_body_beyond_the_limit_is_refused(client, signed, limit):
    body = {"event_id": "big-body", "js_func_input": "x" * limit}
    for route in ("/function/js_result_save", "/function/test"):
        answer = post(client, route, body, signed=signed)
        assert answer.status_code == 413 and answer.headers["connection"] == "close"
        assert str(limit) in answer.text
    with pytest.raises(KeyError):
        get_resource("big-body")
    # Just below the limit is read and kept.
    event = "fits-signed" if signed else "fits"
    small = {"event_id": event, "js_func_input": "x" * (limit - 200)}
    assert post(client, "/function/js_result_save", small, signed=signed).status_code == 200
    assert len(get_resource(event)) == limit - 200


@pytest.mark.parametrize("token", ["", "wrong", "\ud800", SERVER_TOKEN + "x"],
                         ids=["empty", "wrong", "lone surrogate", "token and more"])
def test_a_wrong_token_is_refused_before_the_body_is_read(token):
    server = renderer.connect_server()
    port = server.port
    address = "/function/js_result_save?token=" + quote(token.encode("utf-8", "surrogatepass"))
    # A body is declared and never sent: the answer comes from the address alone, a refusal of
    # the token, whatever the length declared (one that only the token allows, or more).
    for declared, status in ((60 * 1024, b"403"), (10 * 1000 * 1000, b"403"), (200 * 1024 * 1024, b"403")):
        sock = _raw_request(port, "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n\r\n"
                            % (address, port, declared))
        sock.settimeout(20)
        assert _read_answer(sock).startswith(b"HTTP/1.1 " + status)
        sock.close()


@pytest.mark.parametrize("token", ["\ud800", "a\udfffb", SERVER_TOKEN[:-1] + "\ud800"],
                         ids=["alone", "inside", "in place of the token's last character"])
def test_a_token_that_utf8_cannot_hold_is_a_wrong_token(client, token, capfd):
    body = json.dumps({"event_id": "surrogate", "js_func_input": 1, "token": token})
    assert client.post("/function/js_result_save", content=body).status_code == 403
    with pytest.raises(KeyError):
        get_resource("surrogate")
    assert "Traceback" not in capfd.readouterr().err


def test_a_slow_callback_keeps_no_other_request_waiting():
    server = renderer.connect_server()
    url = "http://127.0.0.1:%d" % server.port
    release, entered = threading.Event(), threading.Event()

    def slow(js_input, record):
        entered.set()
        release.wait(60)
        return "late"

    add_share_data("slow-call", {"func": slow, "link_id": "l"})
    body = json.dumps({"event_id": "slow-call", "js_func_input": {}, "token": SERVER_TOKEN})
    answers = []
    caller = threading.Thread(target=lambda: answers.append(httpx.post(
        url + "/function/js_call_python_function", params={"token": SERVER_TOKEN}, content=body, timeout=60)))
    caller.start()
    try:
        assert entered.wait(30)
        # The callback still runs, and the server answers others meanwhile.
        assert httpx.get(url + "/", timeout=10).json() == {"id": "test"}
        assert httpx.post(url + "/function/js_result_save", params={"token": SERVER_TOKEN}, timeout=10,
                          content=json.dumps({"event_id": "beside-slow", "js_func_input": 2})).status_code == 200
        assert get_resource("beside-slow") == 2 and not answers
    finally:
        release.set()
        caller.join(60)
    assert answers[0].json() == {"link_id": "l", "html": "late"}


def _deep(depth):
    return "[" * depth + "]" * depth


@pytest.mark.parametrize("content", [
    b"{", b"[1,", b"\xff\xfe\x00", b'{"token": ', _deep(100_000).encode(),
    ('{"token": "t", "js_func_input": ' + _deep(100_000) + "}").encode()])
@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save",
                                   "/function/js_image_save", "/function/test"])
def test_malformed_or_deeply_nested_json_is_a_client_error(client, route, content):
    answer = client.post(route, content=content)
    assert 400 <= answer.status_code < 500, answer.text
    assert "Traceback" not in answer.text


def _raw_request(port, head):
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    sock.sendall(head.encode())
    return sock


def _read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def _not_full():
    """Wait until the shared server no longer counts as full after an earlier test's shed: meanwhile it
    closes the connection of each answer without the token, and for a moment after a signed request
    sheds every new whole request without it, by design."""
    while time.monotonic() < base._full_until[0]:
        time.sleep(0.05)


def test_running_server_stops_reading_a_large_body():
    server = renderer.connect_server()
    port = server.port
    head = "POST /function/js_result_save HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
    # A declared length beyond the limit is answered before any of the body is sent.
    sock = _raw_request(port, head + "Content-Length: %d\r\n\r\n" % (200 * 1024 * 1024))
    answer = _read_answer(sock)
    assert answer.startswith(b"HTTP/1.1 413")
    sock.settimeout(10)
    while sock.recv(65536):  # the rest of the answer, then the server closes the connection
        pass
    sock.close()

    # A streamed body of unknown length is cut off once it passes the limit: the server
    # answers, closes, and what the client goes on sending is refused by the network stack.
    sock = _raw_request(port, head + "Transfer-Encoding: chunked\r\n\r\n")
    piece = b"x" * (1024 * 1024)
    chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
    sent, refused = 0, False
    try:
        while sent < 400 * 1024 * 1024:
            sock.sendall(chunk)
            sent += len(piece)
    except OSError:
        refused = True
    assert refused and sent < request_door.MAX_BODY_BYTES + 64 * 1024 * 1024
    sock.close()
    # The server still serves.
    assert httpx.get("http://127.0.0.1:%d/" % port, timeout=10).json() == {"id": "test"}



# ---------------------------------------------------------------- malformed bodies and stalled ones

_MALFORMED = [
    # (route, body, status): each carries the right token
    ("/function/js_call_python_function", {"js_func_input": {}}, 422),
    ("/function/js_call_python_function", {"event_id": "mal-event"}, 422),
    ("/function/js_call_python_function", {"event_id": "mal-never", "js_func_input": {}}, 404),
    ("/function/js_call_python_function", {"event_id": ["mal-event"], "js_func_input": {}}, 422),
    ("/function/js_call_python_function", {"event_id": {"id": 1}, "js_func_input": {}}, 422),
    ("/function/js_call_python_function", {"event_id": "mal-event", "js_func_input": [1, 2]}, 422),
    ("/function/js_call_python_function", {"event_id": "mal-event", "js_func_input": {"func": 1}}, 422),
    ("/function/js_call_python_function", {"event_id": "mal-saved", "js_func_input": {}}, 404),
    ("/function/js_result_save", {"js_func_input": {"a": 1}}, 422),
    ("/function/js_result_save", {"event_id": "mal-result"}, 422),
    ("/function/js_result_save", {"event_id": ["mal-result"], "js_func_input": 1}, 422),
    ("/function/js_result_save", {"event_id": None, "js_func_input": 1}, 422),
    ("/function/js_image_save", {"base64_str": "x,AAAA"}, 422),
    ("/function/js_image_save", {"figname": "{registered}"}, 422),
    ("/function/js_image_save", {"figname": "{registered}", "base64_str": 12}, 422),
    ("/function/js_image_save", {"figname": "{registered}", "base64_str": ["x,AAAA"]}, 422),
]


@pytest.mark.parametrize("route, body, status", _MALFORMED)
def test_running_server_answers_malformed_bodies_with_client_errors(route, body, status, tmp_path, capfd):
    server = renderer.connect_server()
    target = str(tmp_path / "pending.png")
    register_image_path(target)
    add_share_data("mal-event", {"func": lambda i, r: "ran", "link_id": "l"})
    add_share_data("mal-saved", {"height": 800})
    body = {key: target if value == "{registered}" else value for key, value in body.items()}
    answer = httpx.post("http://127.0.0.1:%d%s" % (server.port, route), content=json.dumps(dict(body, token=SERVER_TOKEN)),
                        timeout=20)
    assert answer.status_code == status, answer.text
    assert "Traceback" not in answer.text and isinstance(answer.json()["detail"], str)
    # Nothing changed: no merge, no stored value, no file, and the image path still waits.
    assert set(get_resource("mal-event")) == {"func", "link_id"}
    assert get_resource("mal-saved") == {"height": 800}
    with pytest.raises(KeyError):
        get_resource("mal-result")
    assert not Path(target).exists() and target in js2py_module.registered_image_paths
    js2py_module.unregister_image_path(target)
    assert "Traceback" not in capfd.readouterr().err


def test_image_text_that_is_no_base64_is_a_client_error(client, tmp_path):
    target = str(tmp_path / "bad.png")
    register_image_path(target)
    for text in ("x,A", "x,\u00e9"):
        register_image_path(target)
        answer = post(client, "/function/js_image_save", {"figname": target, "base64_str": text})
        assert answer.status_code == 422 and not Path(target).exists()
        # The export that waits for this path learns why no image came.
        arrived, error = js2py_module.wait_for_image(target, 0)
        assert arrived and error.startswith(("Error", "ValueError"))


def test_running_server_times_out_a_stalled_body(monkeypatch):
    server = renderer.connect_server()
    port = server.port
    monkeypatch.setattr(request_door, "BODY_TIMEOUT_SECONDS", 0.5)
    head = "POST /function/js_result_save HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
    for framing, first_part in (("Content-Length: 100\r\n\r\n", '{"token": "'),
                                ("Transfer-Encoding: chunked\r\n\r\n", '5\r\n{"tok\r\n')):
        sock = _raw_request(port, head + framing + first_part)
        sock.settimeout(5)
        answer = _read_answer(sock)
        assert answer.startswith(b"HTTP/1.1 408"), answer
        while sock.recv(65536):  # then the server closes the connection
            pass
        sock.close()
    # A body that arrives in time is read as before.
    monkeypatch.setattr(request_door, "BODY_TIMEOUT_SECONDS", 10.0)
    answer = httpx.post("http://127.0.0.1:%d/function/js_result_save" % port, timeout=20,
                        content=json.dumps({"token": SERVER_TOKEN, "event_id": "in-time", "js_func_input": 1}))
    assert answer.status_code == 200 and get_resource("in-time") == 1


# ---------------------------------------------------------------- clients that hold connections

def _closed_by_server(sock, within):
    """Whether the server closes ``sock`` within ``within`` seconds (what it answers first is read)."""
    sock.settimeout(within)
    try:
        while sock.recv(65536):
            pass
    except socket.timeout:
        return False
    except OSError:  # reset
        pass
    return True


@pytest.mark.parametrize("sent", [
    "", "POST /function/js_result_save HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Slow: 1",
    # kept alive after a whole request, then a second one that never ends its headers
    "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\nGET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"],
    ids=["nothing", "request line", "some headers", "second request"])
def test_a_connection_whose_headers_never_end_is_closed(monkeypatch, sent):
    server = renderer.connect_server()
    monkeypatch.setattr(base, "HEADER_TIMEOUT_SECONDS", 0.5)
    sock = socket.create_connection(("127.0.0.1", server.port), timeout=20)
    sock.sendall(sent.format(port=server.port).encode())
    assert _closed_by_server(sock, 20)
    sock.close()


def test_the_server_answers_beside_more_idle_connections_than_it_keeps(monkeypatch):
    server = renderer.connect_server()
    port = server.port
    monkeypatch.setattr(base, "HEADER_TIMEOUT_SECONDS", 120.0)
    monkeypatch.setattr(base, "MAX_CONNECTIONS", 20)
    idle = []
    try:
        for _ in range(50):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=20))
            idle[-1].sendall(b"GET / HTTP/1.1\r\n")
        # Each page request finds room, and is answered whole.
        for _ in range(3):
            assert httpx.get("http://127.0.0.1:%d/" % port, timeout=20).json() == {"id": "test"}
        # Room was made by closing those that waited longest for their headers.
        assert all(_closed_by_server(sock, 20) for sock in idle[:25])
        assert not any(_closed_by_server(sock, 0.2) for sock in idle[-10:])
    finally:
        for sock in idle:
            sock.close()


# A server in a process of its own, which then takes every descriptor left to it until told.
_STARVED_SERVER = """
import os, sys, time, urllib.request
from lumaplot.render.local_server.base import LocalServer
LocalServer().run()
# An answer, not a connection: the listening socket takes connections before the server's loop
# (and its own descriptors) exists.
while True:
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/" % LocalServer.port, timeout=5) as answer:
            answer.read()
        break
    except OSError:
        time.sleep(0.05)
taken = []
try:
    while True:
        taken.append(os.open(os.devnull, os.O_RDONLY))
except OSError:
    pass
print(LocalServer.port, flush=True)
sys.stdin.readline()
for fd in taken:
    os.close(fd)
print("freed", flush=True)
sys.stdin.readline()
"""


def test_a_process_out_of_descriptors_says_so_once_and_serves_again_once_it_has_some(tmp_path):
    import resource
    import subprocess

    child = subprocess.Popen(
        [sys.executable, "-c", _STARVED_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
    waiting = []
    try:
        port = int(child.stdout.readline())
        for _ in range(20):
            waiting.append(socket.create_connection(("127.0.0.1", port), timeout=20))
        threading.Event().wait(3.0)  # the server's loop tries to accept them, again and again
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.stdout.readline() == "freed\n"
        assert httpx.get("http://127.0.0.1:%d/" % port, timeout=30).json() == {"id": "test"}
    finally:
        for sock in waiting:
            sock.close()
        child.stdin.close()
        try:
            child.wait(30)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    said = child.stderr.read()
    assert said.count("The chart server cannot accept connections: socket.accept() out of system resource") == 1
    assert len(said.splitlines()) == 1 and "Too many open files" in said, said[:3000]


def test_bodies_without_the_token_wait_their_turn_and_hold_no_page_request(monkeypatch):
    server = renderer.connect_server()
    port = server.port
    _not_full()  # else the whole body without the token would be shed as it comes, a moment after a signed request
    for name in ("UNSIGNED_BODY_SECONDS", "BODY_GRACE_SECONDS"):
        monkeypatch.setattr(request_door, name, 30.0)  # the stalled bodies hold their turns until let run late
    head = ("POST /function/js_result_save HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: {length}\r\n\r\n"
            % port)
    # As many bodies as are read at once stall; one more, whole, waits for a turn.
    stalled = [_raw_request(port, head.format(length=100) + '{"token": "')
               for _ in range(request_door.UNSIGNED_BODIES_AT_ONCE)]
    whole = json.dumps({"token": SERVER_TOKEN, "event_id": "in-turn", "js_func_input": 1})
    threading.Event().wait(0.5)
    waiting = _raw_request(port, head.format(length=len(whole)) + whole)
    try:
        assert httpx.get("http://127.0.0.1:%d/" % port, timeout=20).json() == {"id": "test"}
        signed = httpx.post("http://127.0.0.1:%d/function/js_result_save" % port, params={"token": SERVER_TOKEN},
                            content=json.dumps({"event_id": "beside-turns", "js_func_input": 2}), timeout=20)
        assert signed.status_code == 200 and get_resource("beside-turns") == 2
        waiting.settimeout(0.2)
        with pytest.raises(socket.timeout):
            waiting.recv(1)
        with pytest.raises(KeyError):
            get_resource("in-turn")
        # Once the stalled ones are answered (408: with a shorter grace, each body is late at its next
        # byte), its turn comes.
        monkeypatch.setattr(request_door, "BODY_GRACE_SECONDS", 0.5)
        for sock in stalled:
            sock.sendall(b" ")
        for sock in stalled:
            sock.settimeout(30)
            assert _read_answer(sock).startswith(b"HTTP/1.1 408")
        waiting.settimeout(30)
        assert _read_answer(waiting).startswith(b"HTTP/1.1 200") and get_resource("in-turn") == 1
    finally:
        for sock in stalled + [waiting]:
            sock.close()


# ---------------------------------------------------------------- hostile clients on every route

def _app_routes(server):
    """(method, path) of every route of the running application: a route added later is in it too."""
    return sorted((method, route.path) for route in server._uvicorn.config.app.routes
                  for method in getattr(route, "methods", None) or () if method != "HEAD")


def _head(port, method, path, length, signed, extra=""):
    """A request's head; with ``length`` None, one of a chunked body."""
    address = path + ("?token=" + SERVER_TOKEN if signed else "")
    framing = "Transfer-Encoding: chunked" if length is None else "Content-Length: %d" % length
    return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: text/plain\r\n%s\r\n%s\r\n"
            % (method, address, port, framing, extra))


def _page_requests(port, timeout=20.0, rounds=2):
    """The page's own requests, as the page makes them: GET / with the token in its address (the
    probe) and a signed report (sent again after a 503's Retry-After, 8 times at most); (slowest
    seconds, statuses)."""
    slowest, statuses = 0.0, []
    for _ in range(rounds):
        began = time.monotonic()
        index = httpx.get("http://127.0.0.1:%d/" % port, params={"token": SERVER_TOKEN}, timeout=timeout)
        for _ in range(9):
            report = httpx.post("http://127.0.0.1:%d/function/js_result_save" % port, params={"token": SERVER_TOKEN},
                                content=json.dumps({"event_id": "page-report", "js_func_input": 1}), timeout=timeout)
            if report.status_code != 503:
                break
            time.sleep(float(report.headers.get("retry-after", "1")))
        slowest = max(slowest, time.monotonic() - began)
        statuses += [index.status_code, report.status_code]
    return slowest, statuses


def _outcome(sock, within):
    """The status the server answered ``sock`` with ("reset" when it closed it unanswered, None when
    it did neither within ``within`` seconds)."""
    sock.settimeout(within)
    try:
        answer = _read_answer(sock)
    except socket.timeout:
        return None
    except OSError:
        return "reset"
    return int(answer.split(b" ", 2)[1]) if answer else "reset"


def _dribble(socks, stop, every=0.2):
    """Send each socket one byte of its body every ``every`` seconds until ``stop`` (or 30 s)."""
    for _ in range(int(30 / every)):
        if stop.wait(every):
            return
        for sock in socks:
            try:
                sock.send(b" ")
            except OSError:
                pass


def _open(port, head, receive_buffer=None):
    sock = socket.socket()
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(20)
    sock.connect(("127.0.0.1", port))
    sock.sendall(head.encode())
    return sock


def _hostile(kind, port, routes, count):
    """Open ``count`` clients of ``kind``, spread over ``routes``; (their sockets, what the test
    expects each to end with, whether they hold their connections)."""
    socks = []
    for i in range(count):
        method, path = routes[i % len(routes)]
        if kind in ("slow body without the token", "slow body with the token"):
            socks.append(_open(port, _head(port, method, path, 10_000, kind.endswith("with the token"))))
        elif kind == "kept alive":
            body = json.dumps({"event_id": "kept", "js_func_input": 1, "token": SERVER_TOKEN})
            head = _head(port, method, path, len(body) if method != "GET" else 0, True)
            socks.append(_open(port, head + (body if method != "GET" else "")))
        elif kind == "slow reader":
            socks.append(_open(port, _head(port, method, path, 0, False), receive_buffer=2048))
    return socks


# Just above the floor of a body's rate: a body of this many bytes a second after its first second
# arrives whole within the 3 s of a body without the token.
_RELAY_RATE = int(request_door.MIN_BODY_BYTES_PER_SECOND * 1.15)
_UPGRADE = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" \
           "Sec-WebSocket-Version: 13\r\n"


def _newcomer(kind, port, routes, i):
    """The ``i``-th client of ``kind`` that keeps coming: (its socket, what it sends at each tick of
    0.1 s, whether it reads what it is answered)."""
    method, path = routes[i % len(routes)]
    if kind == "relay at the rate floor":
        step = _RELAY_RATE // 10
        return _open(port, _head(port, method, path, step * 29, False)), [b" " * step] * 29, True
    if kind == "chunked body":
        return _open(port, _head(port, method, path, None, False)), [b"1\r\n \r\n"] * 300, True
    if kind == "expect 100-continue":
        return _open(port, _head(port, method, path, 10_000, False, "Expect: 100-continue\r\n")), [], True
    if kind == "pipelining slow reader":
        one = _head(port, method, path, 0, False)
        return _open(port, one * 100, receive_buffer=2048), [one.encode() * 20] * 300, False
    return _open(port, _head(port, method, path, 0, False, _UPGRADE)), [], True  # an upgrade held open


def _keep_coming(kind, port, routes, count, stop):
    """``count`` clients of ``kind`` at once, each replaced by a newcomer once it is done or the server
    closes it, until ``stop`` (or 30 s, or 3,000 clients)."""
    clients, opened = [None] * count, 0
    deadline = time.monotonic() + 30
    try:
        while not stop.wait(0.1) and time.monotonic() < deadline:
            for i, client in enumerate(clients):
                if client is not None:
                    sock, pieces, reads = client
                    try:
                        if reads and not _drained(sock):
                            raise ConnectionResetError
                        if pieces:
                            sock.send(pieces[0], socket.MSG_DONTWAIT)
                            pieces.pop(0)
                        elif kind == "relay at the rate floor":
                            raise ConnectionResetError  # whole: the next one takes over
                    except BlockingIOError:
                        pass
                    except OSError:
                        sock.close()
                        client = clients[i] = None
                if client is None and opened < 3000:
                    try:
                        clients[i] = _newcomer(kind, port, routes, opened)
                    except OSError:
                        pass
                    opened += 1
    finally:
        for client in clients:
            if client is not None:
                client[0].close()


def _drained(sock):
    """Read and drop what ``sock`` has been answered; False once the server has closed it."""
    try:
        while True:
            if not sock.recv(65536, socket.MSG_DONTWAIT):
                return False
    except BlockingIOError:
        return True
    except OSError:
        return False


def _images(port, folder, count, size):
    """Post ``count`` signed images of about ``size`` bytes at once, as the pages' exports do; the
    statuses answered."""
    statuses = []

    def send(i):
        target = str(folder / ("image-%d.png" % i))
        register_image_path(target)
        body = json.dumps({"figname": target, "base64_str": "data:image/png;base64," + "AAAA" * (size // 4)})
        statuses.append(httpx.post("http://127.0.0.1:%d/function/js_image_save" % port,
                                   params={"token": SERVER_TOKEN}, content=body, timeout=60).status_code)

    senders = [threading.Thread(target=send, args=(i,), daemon=True) for i in range(count)]
    for sender in senders:
        sender.start()
    return senders, statuses


_COMING = ("relay at the rate floor", "chunked body", "expect 100-continue", "pipelining slow reader",
           "upgrade held open")
_ENDS = {
    # what a held client ends with: a refusal of its late body, of one more without the token than
    # the server reads at once, its place taken by a newcomer, or the close of an idle connection
    "slow body without the token": {408, 503, "reset"},
    "slow body with the token": {408},
    "kept alive": "answered or displaced, then closed",
    "slow reader": None,  # answered as its route answers; what it does not read is its own
}


@pytest.mark.parametrize("kind", ["slow body without the token", "slow body with the token", "kept alive",
                                  "slow reader", "hang-up mid-body", "flood of small signed requests", *_COMING,
                                  "large signed bodies"])
def test_hostile_clients_on_every_route_keep_no_page_request_waiting(monkeypatch, caplog, tmp_path, kind):
    server = renderer.connect_server()
    port = server.port
    routes = _app_routes(server)
    assert ("POST", "/function/test") in routes and ("GET", "/") in routes and len(routes) >= 10
    # Fewer connections than the server keeps, so that a few clients more than it keeps are cheap.
    monkeypatch.setattr(base, "MAX_CONNECTIONS", 24)
    monkeypatch.setattr(base, "HEADER_TIMEOUT_SECONDS", 2.0)
    control, statuses = _page_requests(port)
    assert statuses == [200] * 4
    threads_before = threading.active_count()
    stop = threading.Event()
    socks, workers = [], []
    try:
        with caplog.at_level("WARNING"):
            if kind in _ENDS:
                # as many as the server keeps and some more, unsigned slow bodies beyond their share
                count = 6 if kind == "slow body with the token" else 32
                socks = _hostile(kind, port, routes, count)
                workers.append(threading.Thread(target=_dribble, args=(socks, stop), daemon=True))
            elif kind == "hang-up mid-body":
                def hang_up(i):
                    for j in range(15):
                        method, path = routes[(i + j) % len(routes)]
                        with _open(port, _head(port, method, path, 10_000, j % 2 == 0) + "[" + "0," * 2000):
                            time.sleep(0.01)
                workers += [threading.Thread(target=hang_up, args=(i,), daemon=True) for i in range(6)]
            elif kind in _COMING:
                # as many as the server keeps and some more, each replaced as soon as it is done or closed,
                # so that newcomers arrive all the time beside the page's requests
                workers.append(threading.Thread(target=_keep_coming, args=(kind, port, routes, 32, stop),
                                                daemon=True))
            elif kind == "large signed bodies":
                # the pages' own images, each of several steps of decoding (at the limit, 32 MiB, in the
                # benchmark)
                senders, images = _images(port, tmp_path, 4, 6 * 1024 * 1024)
            else:
                flood = []

                def send(i):
                    with httpx.Client(timeout=20) as session:
                        for j in range(25):
                            method, path = routes[(i + j) % len(routes)]
                            flood.append(session.request(method, "http://127.0.0.1:%d%s" % (port, path),
                                                         params={"token": SERVER_TOKEN},
                                                         content=b'{"stage": "x"}' if method != "GET" else None
                                                         ).status_code)
                workers += [threading.Thread(target=send, args=(i,), daemon=True) for i in range(6)]
            for worker in workers:
                worker.start()
            time.sleep(0.3 if kind not in _COMING else 1.5)
            # Beside them, the page is answered as it is alone (a generous bound: a loaded machine).
            slowest, statuses = _page_requests(port, rounds=2 if kind not in _COMING else 6)
            assert set(statuses) == {200}, statuses
            assert slowest < max(5.0, 20 * control), (slowest, control)
            assert threading.active_count() < threads_before + 60
            if kind == "kept alive":
                # answered, or, its place taken before it was read, answered 503; then closed once idle
                ends = [(_outcome(sock, 10), _closed_by_server(sock, 10)) for sock in socks]
                assert all((end == 503 or end < 500) and closed for end, closed in ends), ends
            elif kind in _ENDS and _ENDS[kind] is not None:
                ends = [_outcome(sock, 10) for sock in socks]
                assert set(ends) <= _ENDS[kind], ends
            stop.set()
            for worker in workers:
                worker.join(60)
            if kind == "flood of small signed requests":
                assert len(flood) == 150 and all(status < 500 for status in flood), sorted(set(flood))
            if kind == "large signed bodies":
                for sender in senders:
                    sender.join(60)
                assert images == [200] * 4
                assert all(path.stat().st_size == 6 * 1024 * 1024 // 4 * 3 and not path.read_bytes().strip(b"\0")
                           for path in tmp_path.iterdir())
        # A client that behaves badly or goes away leaves nothing in the server's log.
        assert not [record for record in caplog.records if record.name.startswith("uvicorn")], caplog.text[:3000]
    finally:
        stop.set()
        for sock in socks:
            sock.close()
    assert _page_requests(port)[1] == [200] * 4
    # Nothing of theirs is left under way once they are gone: neither a connection nor a request's task.
    state, deadline = server._uvicorn.server_state, time.monotonic() + 20
    while (len(state.connections) > 2 or len(state.tasks) > 2) and time.monotonic() < deadline:
        threading.Event().wait(0.1)
    assert len(state.connections) <= 2 and len(state.tasks) <= 2, (len(state.connections), len(state.tasks))


def test_every_route_refuses_through_the_one_door():
    server = renderer.connect_server()
    port = server.port
    _not_full()  # else a whole request without the token would be shed a moment after a signed one
    for method, path in _app_routes(server):
        def status(head, body=""):
            sock = _open(port, head + body)
            try:
                return _outcome(sock, 20)
            finally:
                sock.close()

        wrong = path + "?token=wrong"
        for declared in (60 * 1024, 10 * 1000 * 1000, request_door.MAX_BODY_BYTES + 1):
            # the token first, whatever the body declares (none of it is sent)
            assert status(_head(port, method, wrong, declared, False)) == 403, (method, path, declared)
        assert status(_head(port, method, path, request_door.UNSIGNED_BODY_BYTES + 1, False)) == 413
        assert status(_head(port, method, path, request_door.MAX_BODY_BYTES + 1, True)) == 413
        body = json.dumps({"event_id": "door", "js_func_input": 1})
        # without the token in the address or the body: refused, but on the one route open to anyone
        without = 200 if (method, path) == ("POST", "/function/test") else 403
        assert status(_head(port, method, path, len(body), False), body) == without, (method, path)
        assert status(_head(port, method, path, 5, True), "{not ") == 422, (method, path)
    with pytest.raises(KeyError):
        get_resource("door")


def test_requests_without_the_token_give_way_to_newcomers_and_signed_ones_never(monkeypatch):
    server = renderer.connect_server()
    port = server.port
    _not_full()  # else the newcomer would be shed a moment after the signed requests, not make room
    for name in ("UNSIGNED_BODY_SECONDS", "BODY_TIMEOUT_SECONDS", "BODY_GRACE_SECONDS", "BODY_TURN_SECONDS"):
        monkeypatch.setattr(request_door, name, 30.0)  # bodies that stall hold their place meanwhile
    route = "/function/js_result_save"
    # As many without the token as are read at once, and one more that waits for its turn.
    unsigned = [_open(port, _head(port, "POST", route, 100, False))
                for _ in range(request_door.UNSIGNED_BODIES_AT_ONCE + 1)]
    signed = [_open(port, _head(port, "POST", route, 100, True)) for _ in range(3)]
    tasks = server._uvicorn.server_state.tasks
    try:
        threading.Event().wait(0.3)
        # Every connection the server keeps (8, the fewest it keeps) has a request under way: a
        # newcomer takes the place of the oldest one without the token, never of a signed one.
        monkeypatch.setattr(base, "MAX_CONNECTIONS", len(unsigned) + len(signed))
        assert httpx.get("http://127.0.0.1:%d/" % port, timeout=20).json() == {"id": "test"}
        # The one that gave way is answered (busy, to be asked again), not closed unanswered.
        assert _outcome(unsigned[0], 10) == 503
        assert not any(_closed_by_server(sock, 0.2) for sock in unsigned[1:] + signed)
        # With signed requests only under way, the newcomer is the one that waits for none of them: it
        # is answered busy, with when to ask again.
        for sock in unsigned[1:]:
            sock.close()
        signed += [_open(port, _head(port, "POST", route, 100, True)) for _ in range(len(unsigned))]
        threading.Event().wait(0.3)
        busy = httpx.get("http://127.0.0.1:%d/" % port, timeout=20)
        assert busy.status_code == 503 and busy.headers["retry-after"] == "1", (busy, busy.headers)
        assert not any(_closed_by_server(sock, 0.2) for sock in signed)
    finally:
        for sock in unsigned + signed:
            sock.close()
    # Those that waited for a turn or a body left with their clients, not at the end of their time.
    deadline = time.monotonic() + 10
    while len(tasks) and time.monotonic() < deadline:
        threading.Event().wait(0.05)
    assert not tasks
    assert httpx.get("http://127.0.0.1:%d/" % port, timeout=20).json() == {"id": "test"}


def test_a_refused_body_is_let_go_at_once(tmp_path):
    import gc
    import types

    server = renderer.connect_server()
    # A large image for a path that awaits none: refused by its route, on the route's own thread.
    body = json.dumps({"figname": str(tmp_path / "never.png"), "base64_str": "x," + "A" * (4 * 1024 * 1024)})
    answer = httpx.post("http://127.0.0.1:%d/function/js_image_save" % server.port, params={"token": SERVER_TOKEN},
                        content=body, timeout=30)
    assert answer.status_code == 403
    # No traceback of the refusal keeps the route's frame, and the body it holds, for a later collection.
    # type() rather than isinstance(): the latter reads __class__, which some libraries' module-level
    # objects answer with a deprecation warning.
    assert not [frame for frame in gc.get_objects()
                if type(frame) is types.FrameType and frame.f_code.co_name == "js_image_save"]


def test_a_connection_just_opened_keeps_its_place_while_requests_without_the_token_are_under_way(
        monkeypatch, handed_over_at_once):
    server = handed_over_at_once
    port = server.port
    for name in ("UNSIGNED_BODY_SECONDS", "BODY_TIMEOUT_SECONDS", "BODY_GRACE_SECONDS"):
        monkeypatch.setattr(request_door, name, 30.0)  # bodies that stall hold their place meanwhile
    unsigned = [_open(port, _head(port, "POST", "/function/js_result_save", 100, False)) for _ in range(7)]
    try:
        threading.Event().wait(0.3)
        monkeypatch.setattr(base, "MAX_CONNECTIONS", 8)
        # A page's connection, opened but its headers not yet read, then a newcomer: the newcomer takes
        # the place of the oldest request without the token, not of the page's connection.
        page = socket.create_connection(("127.0.0.1", port), timeout=20)
        newcomer = socket.create_connection(("127.0.0.1", port), timeout=20)
        assert _outcome(unsigned[0], 10) == 503  # answered busy, not closed unanswered
        page.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port).encode())
        assert _outcome(page, 20) == 200
        assert not any(_closed_by_server(sock, 0.2) for sock in unsigned[1:])
        page.close()
        newcomer.close()
    finally:
        for sock in unsigned:
            sock.close()


@pytest.mark.parametrize("head, status", [
    # 400 KB of headers, in many or in one
    ("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n" + "X-Filler: {filler}\r\n" * 4 + "\r\n", 431),
    ("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Long: {filler}{filler}{filler}{filler}\r\n\r\n", 431),
    ("GET / HTTP/1.1\r\nHost 127.0.0.1:{port}\r\n\r\n", 400),
    ("NOT HTTP AT ALL\r\n\r\n", 400),
], ids=["four headers of 100 KB", "one header of 400 KB", "malformed header", "malformed request line"])
def test_a_request_that_cannot_be_read_is_answered_not_reset(head, status):
    server = renderer.connect_server()
    sock = _open(server.port, head.format(port=server.port, filler=("x" * 10_000 + ",") * 10 if status == 431 else ""))
    try:
        assert _outcome(sock, 20) == status
    finally:
        sock.close()
    assert httpx.get("http://127.0.0.1:%d/" % server.port, timeout=20).json() == {"id": "test"}


def test_head_is_answered_as_get_on_every_route_without_its_body():
    server = renderer.connect_server()
    for method, path in _app_routes(server):
        got = httpx.request(method, "http://127.0.0.1:%d%s" % (server.port, path), timeout=20)
        head = httpx.head("http://127.0.0.1:%d%s" % (server.port, path), timeout=20)
        expected = got.status_code if method == "GET" else 405
        assert head.status_code == expected and head.content == b"", (method, path, head.status_code)
        if method == "GET":
            assert head.headers["content-length"] == got.headers["content-length"] == str(len(got.content))


_LONG = "QUJD" * 8  # four steps of eight characters
_TEXTS = [
    '{"figname": "a.png", "base64_str": "data:image/png;base64,%s", "token": "t"}' % _LONG,
    '[1, "%s", {"deep": ["%s", 2]}, "%s"]' % (_LONG, _LONG + "x", _LONG),
    '"%s"' % _LONG,
    '{"%s": 1, "b": "%s"}' % (_LONG, _LONG),  # a long key stays in the text
    '["a", %s, "b"]' % ", ".join(["1"] * 20),  # quotes around no string at all
    '["a", %s, "b\\"", "%s"]' % (", ".join(["1"] * 20), _LONG),
    '{"a": "%s\\n%s"}' % (_LONG, _LONG),  # an escape: parsed whole
    '{"a": "%s\u00e9\ud7ff%s"}' % (_LONG, _LONG),
    '{"a": "%s\t%s"}' % (_LONG, _LONG),  # a control character: refused as json refuses it
    '{"a": "%s"' % _LONG,  # not whole
    '[%s]' % ", ".join(["1"] * 40),
]


@pytest.mark.parametrize("text", _TEXTS)
def test_a_large_body_parsed_in_steps_is_what_json_makes_of_it(monkeypatch, text):
    monkeypatch.setattr(request_door, "STEP_SIZE", 8)
    try:
        expected = json.loads(text)
    except ValueError:
        with pytest.raises(ValueError):
            request_door.parse_in_steps(text)
    else:
        assert request_door.parse_in_steps(text) == expected
    for encoding in ("utf-8", "utf-16", "utf-32-le"):
        raw = bytearray(text.encode(encoding, "surrogatepass"))
        try:
            expected = json.loads(bytes(raw))
        except ValueError:
            with pytest.raises(request_door._Refusal):
                request_door._parse_large(raw)
        else:
            assert request_door._parse_large(raw) == expected and not raw


@pytest.mark.parametrize("text", ["data:image/png;base64," + base64.b64encode(PNG * 7).decode(),
                                  "data:image/png;base64," + base64.b64encode(PNG * 7).decode().rstrip("="),
                                  "x," + base64.encodebytes(PNG * 7).decode(), "x,", "no comma", "x,QUJ=QUJD"])
def test_an_image_decoded_in_steps_is_what_base64_makes_of_it(monkeypatch, text):
    monkeypatch.setattr(js2py_module, "IMAGE_STEP_CHARS", 8)
    payload = text.partition(",")[2]
    expected = base64.b64decode(payload + "=" * (-len(payload) % 4))
    assert b"".join(js2py_module._image_bytes(text)) == expected


def test_requests_sent_ahead_are_answered_in_order_and_few_to_a_client_that_takes_none():
    server = renderer.connect_server()
    port = server.port
    _not_full()  # the twelve answers come on one connection, kept alive
    one = "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port
    # A client that takes its answers gets every one, in order (those beyond a few in a row, slower).
    reader = _open(port, one * 12)
    answers, deadline = b"", time.monotonic() + 30
    try:
        while answers.count(b'{"id":"test"}') < 12 and time.monotonic() < deadline:
            answers += reader.recv(65536)
    finally:
        reader.close()
    assert answers.count(b"HTTP/1.1 200") == answers.count(b'{"id":"test"}') == 12
    # One that takes none is answered a few times only, however many it sends.
    state = server._uvicorn.server_state
    before = state.total_requests
    silent = _open(port, one * 2000, receive_buffer=2048)
    try:
        threading.Event().wait(2.0)
        assert state.total_requests - before < 200
    finally:
        silent.close()
    assert httpx.get("http://127.0.0.1:%d/" % port, timeout=20).json() == {"id": "test"}


@pytest.mark.parametrize("path, status", [("/", 200), ("/resources/dat_js", 200), ("/function/test", 405)])
def test_an_upgrade_request_is_answered_as_a_plain_request(caplog, path, status):
    server = renderer.connect_server()
    with caplog.at_level("WARNING"):
        sock = _open(server.port, _head(server.port, "GET", path, 0, False, _UPGRADE))
        try:
            assert _outcome(sock, 20) == status
        finally:
            sock.close()
    assert not [record for record in caplog.records if record.name.startswith("uvicorn")], caplog.text[:3000]


# ---------------------------------------------------------------- eviction floods

_DEFERS = hasattr(socket, "TCP_DEFER_ACCEPT")


@pytest.fixture
def handed_over_at_once():
    """The running server's listening socket hands over connections that have sent nothing at once (as
    where the system cannot hold them back, and as after they have been held back): for tests of the
    order in which the server closes silent connections it holds."""
    server = renderer.connect_server()
    if _DEFERS:
        server._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, 0)
    try:
        yield server
    finally:
        if _DEFERS:
            server._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, base.DEFER_SECONDS)


@pytest.mark.skipif(not _DEFERS, reason="the system hands over connections that have sent nothing at once")
def test_connections_dropped_before_a_word_cost_the_server_nothing_and_silent_ones_are_closed_later(monkeypatch):
    server = renderer.connect_server()
    port = server.port
    monkeypatch.setattr(base, "HEADER_TIMEOUT_SECONDS", 0.5)
    made = []
    connection_made = base.GuardedH11Protocol.connection_made
    monkeypatch.setattr(base.GuardedH11Protocol, "connection_made",
                        lambda self, transport: made.append(self) or connection_made(self, transport))
    assert server._socket.getsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT) > 0  # the server's own
    # Held back long enough that even a loaded machine drops each before it is handed over.
    server._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, 3)
    silent = []
    try:
        for i in range(90):
            sock = socket.socket()
            if i % 3 == 1:  # reset when dropped
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            sock.settimeout(20)
            sock.connect(("127.0.0.1", port))
            if i % 3:
                sock.close()
            else:
                silent.append(sock)
        # The page's own requests meanwhile, answered.
        assert _page_requests(port, rounds=2)[1] == [200, 200] * 2
        # Each silent one is handed over in the end (after the system has held it back) and closed as any
        # connection that sends no request; those dropped before a word never became a connection of the
        # server's.
        assert all(_closed_by_server(sock, 20) for sock in silent)
    finally:
        server._socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, base.DEFER_SECONDS)
        for sock in silent:
            sock.close()
    assert len(made) == 4 + len(silent), len(made)


@pytest.mark.skipif(not hasattr(select, "POLLRDHUP"), reason="the system cannot tell a client that has stopped sending")
def test_the_listening_socket_lets_go_of_clients_gone_before_a_whole_request_and_keeps_the_rest():
    sock, port = base._bind_listening_socket(_free_run(1))
    sock.setblocking(False)
    start = "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
    clients = {}
    try:
        for name, sent, then in [("silent, dropped", "", "close"), ("silent, reset", "", "reset"),
                                 ("start, dropped", start, "close"), ("start, reset", start, "reset"),
                                 ("whole, its sending ended", start + "\r\n", "shutdown"),
                                 ("start, still sending", start, None), ("whole", start + "\r\n", None)]:
            client = clients[name] = socket.create_connection(("127.0.0.1", port), timeout=20)
            if then == "reset":
                client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            client.sendall(sent.encode())
            if then == "shutdown":
                client.shutdown(socket.SHUT_WR)
            elif then:
                client.close()
        kept, deadline = [], time.monotonic() + 20
        while len(kept) < 3 and time.monotonic() < deadline:
            try:
                kept.append(sock.accept()[0])
            except BlockingIOError:
                time.sleep(0.02)
        time.sleep(0.2)
        with pytest.raises(BlockingIOError):  # and no other
            kept.append(sock.accept()[0])
        ours = {client.getsockname(): name for name, client in clients.items() if client.fileno() >= 0}
        assert sorted(ours[conn.getpeername()] for conn in kept) == ["start, still sending", "whole",
                                                                      "whole, its sending ended"]
        for conn in kept:
            conn.close()
    finally:
        sock.close()
        for client in clients.values():
            client.close()


def _flood(port, stop, shape, threads=4, batch=16):
    """Connections opened ``batch`` at a time by each of ``threads`` threads, more at once than the
    server keeps, until ``stop`` (or 20 s): dropped after a moment silent ("dropped"), reset
    ("reset"), dropped after the start of a request ("partial"), or left with the start of a request
    and opened again once the server closes them ("young")."""
    start = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port).encode()
    deadline = time.monotonic() + 20

    def flood(seed):
        rounds = 0
        while not stop.is_set() and time.monotonic() < deadline:
            socks = []
            for _ in range(batch):
                sock = socket.socket()
                sock.setblocking(False)
                if shape == "reset":
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
                if sock.connect_ex(("127.0.0.1", port)) not in (0, 115):  # 115: EINPROGRESS
                    sock.close()
                    continue
                if shape in ("partial", "young"):
                    try:
                        sock.send(start)
                    except OSError:
                        pass
                socks.append(sock)
            rounds += 1
            if shape == "young":  # each held until the server closes it (or 2 s)
                held_until = time.monotonic() + 2.0
                while socks and not stop.is_set() and time.monotonic() < held_until:
                    stop.wait(0.05)
                    closed = [sock for sock in socks if not _drained(sock)]
                    for sock in closed:
                        sock.close()
                    socks = [sock for sock in socks if sock not in closed]
            else:
                stop.wait(0.05 * ((seed + rounds) % 4))
            for sock in socks:
                sock.close()

    workers = [threading.Thread(target=flood, args=(i,), daemon=True) for i in range(threads)]
    for worker in workers:
        worker.start()
    return workers


@pytest.mark.parametrize("shape", ["dropped", "reset", "partial", "young"])
def test_an_eviction_flood_closes_its_own_connections_not_the_pages(monkeypatch, handed_over_at_once, shape):
    server = handed_over_at_once
    port = server.port
    # Fewer connections than the server keeps, so that a flood of a few dozen keeps it making room.
    monkeypatch.setattr(base, "MAX_CONNECTIONS", 24)
    made_room = []
    make_room = base.GuardedH11Protocol._make_room
    monkeypatch.setattr(base.GuardedH11Protocol, "_make_room", lambda self: made_room.append(1) or make_room(self))
    report = json.dumps({"event_id": "flood", "js_func_input": 1})
    page = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port,
            _head(port, "POST", "/function/js_result_save", len(report), True, "Connection: close\r\n") + report)
    stop = threading.Event()
    workers = _flood(port, stop, shape)
    try:
        time.sleep(0.5)
        # The page's own requests beside it, each on a fresh connection: every one answered (the bound
        # is generous: a loaded machine).
        answers = []
        for _ in range(16):
            for head in page:
                sock = _open(port, head)
                try:
                    answers.append(_outcome(sock, 20))
                finally:
                    sock.close()
            time.sleep(0.05)
        flooded = len(made_room)
    finally:
        stop.set()
        for worker in workers:
            worker.join(30)
    assert answers == [200, 200] * 16, answers
    assert flooded > 10, flooded  # the flood kept the server making room meanwhile
    assert get_resource("flood") == 1


def test_room_is_made_by_closing_idle_then_slow_then_fresh_connections_never_a_page_request(
        monkeypatch, handed_over_at_once):
    server = handed_over_at_once
    port = server.port
    for name in ("UNSIGNED_BODY_SECONDS", "BODY_TIMEOUT_SECONDS", "BODY_GRACE_SECONDS"):
        monkeypatch.setattr(request_door, name, 30.0)  # bodies that stall hold their place meanwhile
    monkeypatch.setattr(base, "FRESH_SECONDS", 1.5)
    state, deadline = server._uvicorn.server_state, time.monotonic() + 10
    while state.connections and time.monotonic() < deadline:  # those of earlier requests have closed
        threading.Event().wait(0.05)
    route = "/function/js_result_save"
    idle = _open(port, "")
    slow = _open(port, _head(port, "POST", route, 100, False))
    signed = [_open(port, _head(port, "POST", route, 100, True)) for _ in range(3)]
    threading.Event().wait(1.7)  # past their first moments
    fresh = _open(port, "")
    young = _open(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port)
    signed_start = _open(port, "POST %s?token=%s HTTP/1.1\r\n" % (route, SERVER_TOKEN))
    newcomers = []
    try:
        threading.Event().wait(base.FIRST_BYTES_SECONDS + 0.15)
        assert len(state.connections) == 8
        monkeypatch.setattr(base, "MAX_CONNECTIONS", 8)
        # Each newcomer takes the place of: the one idle past its first moments, the slow body without
        # the token, the oldest fresh one that sent nothing in its first moments, the young one with the
        # start of a request (not a newcomer that has yet to send anything), then the first newcomer
        # rather than the start of a signed request older than it.
        for closed in (idle, slow, fresh, young, "first newcomer"):
            newcomers.append(socket.create_connection(("127.0.0.1", port), timeout=20))
            assert _closed_by_server(newcomers[0] if closed == "first newcomer" else closed, 10), closed
        assert not any(_closed_by_server(sock, 0.2) for sock in signed + [signed_start])
    finally:
        for sock in [idle, slow, fresh, young, signed_start] + signed + newcomers:
            sock.close()


def _whole_requests(port, stop, count, said):
    """``count`` connections that each send a whole GET / and read its answer, then the next on the same
    connection, opened again as soon as the server closes one, until ``stop`` (or 30 s); ``said`` counts
    the answers by status, and the requests whose connection the server closed without an answer."""
    import selectors

    ask = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port).encode()
    chosen = selectors.DefaultSelector()
    made = [0]

    def opened():
        sock = socket.socket()
        sock.setblocking(False)
        # From loopback addresses of its own: the connections the server closed, each kept by the system
        # a minute, leave the page's address its ports.
        made[0] += 1
        sock.bind(("127.0.%d.%d" % (100 + made[0] % 16, 1 + made[0] // 16 % 200), 0))
        if sock.connect_ex(("127.0.0.1", port)) in (0, 115):  # 115: EINPROGRESS
            chosen.register(sock, selectors.EVENT_WRITE, [b"", False])
        else:
            sock.close()

    for _ in range(count):
        opened()
    deadline = time.monotonic() + 30
    while not stop.is_set() and time.monotonic() < deadline:
        for key, events in chosen.select(0.1):
            sock, state = key.fileobj, key.data
            got = b""
            try:
                if events & selectors.EVENT_WRITE:
                    sock.send(ask)
                    state[:] = [b"", True]
                    chosen.modify(sock, selectors.EVENT_READ, state)
                    continue
                got = sock.recv(65536)
            except OSError:
                pass
            if got:
                state[0] += got
                head, _, body = state[0].partition(b"\r\n\r\n")
                length = [int(line.split(b":")[1]) for line in head.lower().split(b"\r\n")
                          if line.startswith(b"content-length:")]
                if not (_ and length and len(body) >= length[0]):
                    continue
                said[int(head.split(b" ", 2)[1])] += 1
                state[1] = False
                if b"connection: close" not in head.lower():
                    chosen.modify(sock, selectors.EVENT_WRITE, state)
                    continue
            if state[1]:
                said["closed unanswered"] += 1
            chosen.unregister(sock)
            sock.close()
            opened()
    for key in list(chosen.get_map().values()):
        key.fileobj.close()


def test_a_flood_of_whole_requests_is_answered_each_and_the_pages_signed_requests_are_served(monkeypatch):
    import collections

    server = renderer.connect_server()
    port = server.port
    # Fewer connections than the server keeps, so that a flood of a hundred keeps it full.
    monkeypatch.setattr(base, "MAX_CONNECTIONS", 24)
    said, stop = collections.Counter(), threading.Event()
    flood = threading.Thread(target=_whole_requests, args=(port, stop, 120, said), daemon=True)
    flood.start()
    page = "http://localhost:8888"
    try:
        time.sleep(1.0)
        index, probes, reports = [], [], []
        for i in range(10):
            # Each on a fresh connection, as a page's; none closed without an answer (TransportError).
            index.append(httpx.get("http://127.0.0.1:%d/" % port, headers={"Origin": page}, timeout=20))
            probes.append(httpx.get("http://127.0.0.1:%d/" % port, params={"token": SERVER_TOKEN},
                                    headers={"Origin": page}, timeout=20))
            reports.append(httpx.post("http://127.0.0.1:%d/function/js_result_save" % port,
                                      params={"token": SERVER_TOKEN}, headers={"Origin": page}, timeout=20,
                                      content=json.dumps({"event_id": "wr-%d" % i, "js_func_input": i})))
    finally:
        stop.set()
        flood.join(30)
    # Every request of the flood answered, served or shed (503), none closed unanswered; so is a
    # GET / without the token, which the server cannot tell from the flood's.
    assert said["closed unanswered"] == 0 and said[503] > 0 and said[200] > 0, said
    assert set(said) <= {200, 503, "closed unanswered"}, said
    # The page's probe names the token, as its other requests do: never shed.
    assert [answer.status_code for answer in probes] == [200] * 10
    for answer in index:
        assert answer.status_code in (200, 503), answer
        # Readable by the page that asked, as every answer of the server is.
        assert answer.headers["access-control-allow-origin"] == page
        if answer.status_code == 503:
            assert answer.headers["retry-after"] == "1" and "retry-after" in answer.headers[
                "access-control-expose-headers"].lower()
            assert answer.json() == {"detail": "The server is busy with other requests; try again in a moment."}
    # The page's signed requests are never shed: served, each.
    assert [answer.status_code for answer in reports] == [200] * 10
    assert all(get_resource("wr-%d" % i) == i for i in range(10))


@pytest.mark.parametrize("kept_alive", [False, True], ids=["on-a-new-connection", "on-a-kept-alive-one"])
def test_a_pages_request_under_a_flood_has_requests_without_the_token_shed_for_a_moment(monkeypatch, kept_alive):
    server = renderer.connect_server()
    port = server.port
    _not_full()
    host = "Host: 127.0.0.1:%d\r\n" % port
    plain = "GET / HTTP/1.1\r\n%sConnection: close\r\n\r\n" % host
    signed = "GET /?token=%s HTTP/1.1\r\n%s\r\n" % (SERVER_TOKEN, host)

    def answered(sock):
        data = b""
        while b'{"id":"test"}' not in data and b"busy" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        return data

    def status(head):
        with _raw_request(port, head) as sock:
            return int(answered(sock).split(b" ", 2)[1])

    page = _raw_request(port, signed)
    try:
        # No flood: a page's request sheds nothing.
        assert answered(page).startswith(b"HTTP/1.1 200")
        assert status(plain) == 200
        # Counted as full (it has just shed a flood's request): a moment after a page's request, a whole
        # request without the token is shed as it is accepted though the server has room; the page's
        # requests are served.
        monkeypatch.setattr(base, "_page_until", [0.0])
        monkeypatch.setattr(base, "_full_until", [time.monotonic() + 60])
        if kept_alive:
            page.sendall(signed.encode())
            assert answered(page).startswith(b"HTTP/1.1 200")
        else:
            assert status(signed) == 200
        with _raw_request(port, plain) as sock:
            shed = answered(sock)
        assert shed.startswith(b"HTTP/1.1 503") and b"retry-after: 1" in shed.lower(), shed
        # That moment past, it is served again (and its connection closed, the server being full).
        base._page_until[0] = 0.0
        assert status(plain) == 200
    finally:
        page.close()

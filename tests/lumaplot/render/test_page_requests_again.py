"""A chart page's requests that its server sheds (answered 503 with Retry-After, busy with a flood of
other requests) are sent again after the time the answer says, in headless Chromium: a page of a
loopback address reads its server's answers, those it posts without waiting for one too. Its probe
of the server names the token, as its other requests do, so that a flood of requests without it,
which the server sheds, never sheds the probe."""
import http.server
import json
import shutil
import threading
import time
from pathlib import Path

from lumaplot.render.local_server import base
from page_helpers import script_errors, serving, wait_for

UTILS = Path(base.__file__).resolve().parents[1] / "frontend" / "dist" / "js" / "utils.js"

PAGE = """<html><body><div id="chart"></div>
<script src="utils.js"></script>
<script>
var option = {port: %(port)d, token: 'the-pages-token', chart_id: 'chart'};
window.answers = [];
lumaplot_post(option, '/function/with_answer', {n: 1}, function (answer) { window.answers.push(answer); },
              document.getElementById('chart'));
lumaplot_post(option, '/function/without_answer', {n: 2});
</script></body></html>
"""


class _BusyFirst(http.server.BaseHTTPRequestHandler):
    """The chart server as it answers under a flood: a probe is answered (one without the token
    shed); each route's first post is shed with the server's own busy answer (503, Retry-After: 1,
    readable by a loopback page), the next is served."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.gets.append(self.path)
        if "token=" not in self.path:
            self.wfile.write(base.busy_answer())
            self.close_connection = True
            return
        self._answer(200, b'{"id": "test"}')

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        route = self.path.partition("?")[0]
        seen = self.server.posts.setdefault(route, [])
        seen.append(time.monotonic())
        if len(seen) == 1:
            origin = self.headers.get("Origin")
            self.wfile.write(base.busy_answer(origin.encode() if origin else None))
            self.close_connection = True
            return
        self._answer(200, json.dumps({"served": route}).encode())

    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        origin = self.headers.get("Origin")
        if origin:
            self.send_header("Access-Control-Allow-Origin", origin)
        self.end_headers()
        self.wfile.write(body)


def test_a_page_sends_again_what_its_server_shed(browser, tmp_path):
    shutil.copy(UTILS, tmp_path / "utils.js")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _BusyFirst)
    server.posts, server.gets = {}, []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        (tmp_path / "page.html").write_text(PAGE % {"port": server.server_port})
        with serving(tmp_path) as address:
            browser.get(address + "/page.html")
            assert wait_for(lambda: browser.execute_script("return window.answers.length;"), timeout=20), (
                server.posts, script_errors(browser))
            assert wait_for(lambda: len(server.posts.get("/function/without_answer", [])) == 2, timeout=20), (
                server.posts)
            assert browser.execute_script("return window.answers;") == [{"served": "/function/with_answer"}]
            # Nothing said of a server gone: it is there, only busy.
            assert browser.execute_script("return document.querySelectorAll('.lumaplot-gone').length;") == 0
            assert script_errors(browser) == []
    finally:
        server.shutdown()
    # One probe for the page's port, with the page's token.
    assert server.gets == ["/?token=the-pages-token"]
    # Each sent twice: shed, then served after the second the server asked for; never given up.
    for route in ("/function/with_answer", "/function/without_answer"):
        first, again = server.posts[route]
        assert again - first >= 0.9, (route, again - first)

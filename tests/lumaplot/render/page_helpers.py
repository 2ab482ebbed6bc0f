"""What the browser tests of chart pages share: waiting for a page, its script errors, the
painted pixels of a canvas and a loopback server for a folder of pages.

Imported by the test modules (not a conftest: sibling test folders have their own "conftest"
modules, and the last one imported would shadow the others by name).
"""
import contextlib
import functools
import http.server
import threading
import time

COUNT_PAINTED = """
var canvas = arguments[0];
var pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
var painted = 0;
for (var i = 3; i < pixels.length; i += 4) { if (pixels[i] > 0) { painted++; } }
return painted;
"""


# Whether the page's chart draws an item under the point (arguments[0], arguments[1]) of its
# canvas, as a click there would meet it (an item still growing in may not reach it yet).
DRAWN_AT = """
var found = myChart.getZr().handler.findHover(arguments[0], arguments[1]);
return !!(found && found.target);
"""


def wait_for(condition, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def script_errors(driver):
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]


@contextlib.contextmanager
def serving(folder):
    """Serves ``folder`` over loopback HTTP, as a local notebook server serves its outputs;
    gives the server's address."""
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{server.server_port}"
    finally:
        server.shutdown()

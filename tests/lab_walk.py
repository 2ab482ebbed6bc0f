"""The JupyterLab of the browser tests: one server per test worker, started by the first module
that asks for it and shared by every module after it, and each module's own headless Chromium.

A module asks for ``lab`` and ``page`` (tests/conftest.py offers both to every test file). ``lab``
is the module's own part of the server: a folder of its own for its notebooks and a tracking home
of its own for the kernels it starts and the processes it runs with ``lab.env``. Every module
opens its notebooks anew, each on a kernel of its own; once the module is done, its kernels are
shut down and the page's saved layout is dropped, so that the next module finds the server as a
new one would be (no kernel running, no notebook restored in a tab). Starting a server costs
seconds of a core each time; with several dozen browser test files, that adds up to minutes of a
run on few cores.
"""
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import pytest

CHROMIUM = next((found for found in map(shutil.which, ("chromium", "google-chrome", "chromium-browser")) if found),
                None)
DRIVER = os.environ.get("LUMAPLOT_CHROMEDRIVER") or shutil.which("chromedriver")
KERNEL = "quorlin-test"


# nbconvert's own command, run with the notebook tests' kernel client (tests/examples/notebooks.py):
# its shell channel hears a cell's reply that came in while it sent an output widget's state. With
# the plain client such a reply is heard only at the cell's timeout, which nbconvert does not set.
_NBCONVERT = ("import sys; sys.path.insert(0, %r); from nbconvert.nbconvertapp import main; sys.exit(main())"
              % str(Path(__file__).resolve().parent / "examples"))


def execute_notebook(lab, path, timeout):
    """Executes the notebook at ``path`` in place with the lab's test kernel, as ``jupyter nbconvert
    --execute`` does outside the lab; returns the finished process."""
    return subprocess.run([sys.executable, "-c", _NBCONVERT, "--to", "notebook", "--execute", "--inplace",
                           f"--ExecutePreprocessor.kernel_name={KERNEL}",
                           "--KernelManager.client_class=notebooks.WakingKernelClient", str(path)],
                          cwd=lab.root, env=lab.env, capture_output=True, text=True, timeout=timeout)


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _environment_shares():
    """The share/jupyter folders of this interpreter and of the environment that holds JupyterLab
    (they differ when the packages come from another environment's site-packages)."""
    import jupyterlab

    prefixes = {sys.prefix, str(Path(jupyterlab.__file__).resolve().parents[4])}
    return [str(Path(prefix) / "share" / "jupyter") for prefix in sorted(prefixes)
            if (Path(prefix) / "share" / "jupyter").is_dir()]


def _write_json(path, value):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(json.dumps(value), encoding="utf-8")


class Lab:
    """A JupyterLab server on 127.0.0.1 with a token, in temporary folders."""

    def __init__(self, base):
        self.base = base
        self.root = base / "root"
        self.root.mkdir()
        self.token = secrets.token_hex(24)
        self.port = _free_port()
        self.kernel_file = base / "data" / "kernels" / KERNEL / "kernel.json"
        self.workspaces = base / "workspaces"
        self.use_home(base / "mlflow_home")
        settings = base / "settings"
        # Every cell stays in the page (no windowing), and nothing is fetched from the network.
        _write_json(settings / "@jupyterlab" / "notebook-extension" / "tracker.jupyterlab-settings",
                    {"windowingMode": "none"})
        _write_json(settings / "@jupyterlab" / "apputils-extension" / "notification.jupyterlab-settings",
                    {"fetchNews": "false", "checkForUpdates": False})
        self.env = dict(
            os.environ,
            JUPYTER_CONFIG_DIR=str(base / "config"), JUPYTER_DATA_DIR=str(base / "data"),
            JUPYTER_RUNTIME_DIR=str(base / "runtime"), JUPYTER_PATH=os.pathsep.join(_environment_shares()),
            JUPYTERLAB_SETTINGS_DIR=str(settings), JUPYTERLAB_WORKSPACES_DIR=str(self.workspaces),
            MLFLOW_HOME=str(base / "mlflow_home"), OMP_NUM_THREADS="2", QUORLIN_NUM_THREADS="2",
        )
        command = [sys.executable, "-m", "jupyterlab", "--no-browser", "--ServerApp.ip=127.0.0.1",
                   f"--ServerApp.port={self.port}", "--ServerApp.port_retries=0",
                   f"--IdentityProvider.token={self.token}", f"--ServerApp.root_dir={self.root}",
                   "--LabApp.expose_app_in_browser=True", "--LabApp.extension_manager=readonly",
                   "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate"]
        if os.geteuid() == 0:
            command.append("--allow-root")  # as the browser's --no-sandbox: only when running as root
        self.log = open(base / "jupyterlab.log", "w")
        self.process = subprocess.Popen(command, cwd=self.root, env=self.env, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        try:
            self._wait_until_up()
        except BaseException:
            self.stop()
            raise

    def use_home(self, home):
        """The test kernel, as the kernels started from now on run it: this interpreter (so it
        imports this checkout), with the tracking home ``home``. The server reads the kernel's
        file at each start."""
        _write_json(self.kernel_file, {
            "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "quorlin test", "language": "python", "env": {"MLFLOW_HOME": str(home)}})

    def api(self, path, method="GET"):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                         headers={"Authorization": "token " + self.token})
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, answer.read()

    def _wait_until_up(self):
        deadline = time.time() + 120
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("JupyterLab ended: " + self.log_text())
            try:
                if self.api("/api/status")[0] == 200:
                    return
            except OSError:
                time.sleep(0.5)
        raise RuntimeError("JupyterLab did not answer: " + self.log_text())

    def log_text(self):
        self.log.flush()
        return Path(self.log.name).read_text(encoding="utf-8")[-4000:]

    def url(self, notebook):
        return f"http://127.0.0.1:{self.port}/lab/tree/{notebook}?token={self.token}"

    def reset(self):
        """As a new server: no session or kernel running, no saved layout of the page."""
        for path, key in (("/api/sessions", "id"), ("/api/kernels", "id")):
            for entry in json.loads(self.api(path)[1]):
                try:
                    self.api(f"{path}/{entry[key]}", method="DELETE")
                except OSError:
                    pass  # gone meanwhile (a session's kernel goes with it)
        deadline = time.time() + 60
        while json.loads(self.api("/api/kernels")[1]) and time.time() < deadline:
            time.sleep(0.2)
        shutil.rmtree(self.workspaces, ignore_errors=True)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.api("/api/shutdown", method="POST")  # ends the kernels too
                self.process.wait(timeout=30)
            except Exception:
                pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, 15)  # the server's own process group, started above
            self.process.wait(timeout=30)
        self.log.close()


class LabFolder:
    """A module's own part of the worker's JupyterLab: its notebooks in the folder ``root`` (opened
    at ``url``), its kernels and ``env`` on a tracking home of its own."""

    def __init__(self, server, name):
        self.server = server
        self.name = name
        self.root = server.root / name
        self.root.mkdir()
        home = server.base / "homes" / name
        server.reset()
        server.use_home(home)
        self.env = dict(server.env, MLFLOW_HOME=str(home))
        self.log = server.log

    def api(self, path, method="GET"):
        return self.server.api(path, method)

    def log_text(self):
        return self.server.log_text()

    def url(self, notebook):
        return self.server.url(f"{self.name}/{notebook}")

    def close(self):
        self.server.reset()


@pytest.fixture(scope="session")
def lab_server():
    """The worker's JupyterLab (``Lab``); a module takes its part of it with ``lab``."""
    base = Path(tempfile.mkdtemp(prefix="quorlin_lab_"))
    try:
        server = Lab(base)
        yield server
        server.stop()
    finally:
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="module")
def lab(lab_server, request):
    """The module's part of the worker's JupyterLab (``LabFolder``)."""
    folder = LabFolder(lab_server, request.module.__name__.rpartition(".")[2])
    yield folder
    folder.close()


def headless_chromium(profile):
    """A headless Chromium (a Selenium driver) of the walks' settings, with its profile in ``profile``."""
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                     f"--user-data-dir={profile}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    driver.set_script_timeout(60)
    return driver


class UserPage:
    """A headless Chromium (the walks' settings) with its page as a user's browser holds it: no
    DevTools domain is enabled on it. The page holds besides what a DevTools client's domains keep
    for it: ChromeDriver enables the Runtime, Page and Log domains of every page it drives, and
    the page keeps every result and element it handed out ("DevTools console" handles: some 475
    after eight passes through the panels' tabs, 3 in a page driven here); a client with the
    Debugger domain enabled and asynchronous call stacks on, as the browser's developer tools
    have them, makes it keep every script compiled with its code, ChromeDriver's for each of its
    commands (some 5 MB a pass). A walk that weighs the page's heap as a user's session holds it
    drives it here.

    It speaks the browser's protocol on its debugging port, and offers the part of Selenium's
    driver that the walks use: ``get``, ``execute_script`` and ``execute_async_script`` (with
    elements as arguments and results), ``execute_cdp_cmd`` and ``quit``; an element's ``click``
    is a mouse press and release at its middle, as a user's. Scripts run through commands that
    need no domain; what they hand out is held in object groups of the page, let go at each
    navigation and by ``release()`` (before the heap is weighed)."""

    _CALLS, _ELEMENTS = "user-page-calls", "user-page-elements"
    # An element's middle, brought into the view, once it would take a click there: null when it
    # is off the page, 'covered' when another element is on top at that point.
    _MIDDLE = """function () {
  if (!this.isConnected) { return null; }
  this.scrollIntoView({block: 'center', inline: 'center'});
  var box = this.getBoundingClientRect(), x = box.left + box.width / 2, y = box.top + box.height / 2;
  var top = this.ownerDocument.elementFromPoint(x, y);
  return top && (top === this || this.contains(top)) ? [x, y] : 'covered';
}"""

    def __init__(self, profile, timeout=60, arguments=()):
        import websocket

        Path(profile).mkdir(parents=True, exist_ok=True)
        command = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--window-size=1400,1000",
                   f"--user-data-dir={profile}", "--remote-debugging-port=0", *arguments, "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.script_timeout = timeout
        self._sequence = 0
        try:
            port_file, deadline = Path(profile) / "DevToolsActivePort", time.time() + 60
            while True:
                text = port_file.read_text() if port_file.exists() else ""
                if text.split("\n")[0].strip().isdigit():
                    break
                if self.process.poll() is not None or time.time() > deadline:
                    raise RuntimeError("Chromium gave no debugging port")
                time.sleep(0.1)
            self.address = "127.0.0.1:" + text.split("\n")[0].strip()
            with urllib.request.urlopen(f"http://{self.address}/json", timeout=10) as answer:
                target = next(entry for entry in json.loads(answer.read()) if entry["type"] == "page")
            self._socket = websocket.create_connection(target["webSocketDebuggerUrl"], suppress_origin=True,
                                                       timeout=timeout + 60)
            # The page has the focus, as the window a user works in (JupyterLab's current
            # widget follows it).
            self.execute_cdp_cmd("Emulation.setFocusEmulationEnabled", {"enabled": True})
        except BaseException:
            self.quit()
            raise

    # The debugging port's address, where Selenium's driver gives it.
    @property
    def capabilities(self):
        return {"goog:chromeOptions": {"debuggerAddress": self.address}}

    def set_script_timeout(self, seconds):
        self.script_timeout = seconds

    def execute_cdp_cmd(self, method, params):
        self._sequence += 1
        asked = self._sequence
        self._socket.send(json.dumps({"id": asked, "method": method, "params": params}))
        while True:
            message = json.loads(self._socket.recv())
            if message.get("id") == asked:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message["result"]

    def release(self):
        """Let go of every object the page handed out (elements included)."""
        for group in (self._CALLS, self._ELEMENTS):
            self.execute_cdp_cmd("Runtime.releaseObjectGroup", {"objectGroup": group})

    def get(self, url):
        self.release()
        # The page left is marked: the new one is the document without the mark, once loaded
        # (a page may change its address as it loads).
        self._evaluate("window.__user_page_left = true")
        self.execute_cdp_cmd("Page.navigate", {"url": url})
        deadline = time.time() + 120
        while self._evaluate("window.__user_page_left ? null : document.readyState") != "complete":
            assert time.time() < deadline, "the page did not load " + url
            time.sleep(0.2)

    def _evaluate(self, expression):
        answer = self.execute_cdp_cmd("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return answer["result"].get("value")

    def _call(self, declaration, args, wait):
        from selenium.common.exceptions import JavascriptException, TimeoutException

        try:
            window = self.execute_cdp_cmd("Runtime.evaluate", {"expression": "window", "objectGroup": self._CALLS})
            arguments = [{"objectId": arg.object_id} if isinstance(arg, UserElement) else {"value": arg}
                         for arg in args]
            answer = self.execute_cdp_cmd("Runtime.callFunctionOn", {
                "functionDeclaration": declaration, "objectId": window["result"]["objectId"], "arguments": arguments,
                "objectGroup": self._CALLS, "awaitPromise": wait})
            if "exceptionDetails" in answer:
                details = answer["exceptionDetails"]
                text = details.get("exception", {}).get("description") or details.get("text")
                if "user page: script timeout" in str(text):
                    raise TimeoutException("script timeout")
                raise JavascriptException(text)
            return self._value(answer["result"])
        finally:
            self.execute_cdp_cmd("Runtime.releaseObjectGroup", {"objectGroup": self._CALLS})

    def _value(self, result):
        if result.get("subtype") == "node":
            kept = self.execute_cdp_cmd("Runtime.callFunctionOn", {
                "functionDeclaration": "function () { return this; }", "objectId": result["objectId"],
                "objectGroup": self._ELEMENTS})
            return UserElement(self, kept["result"]["objectId"])
        if result["type"] == "object" and "objectId" in result:
            return self.execute_cdp_cmd("Runtime.callFunctionOn", {
                "functionDeclaration": "function () { return this; }", "objectId": result["objectId"],
                "returnByValue": True})["result"].get("value")
        return result.get("value")

    def execute_script(self, script, *args):
        return self._call("function () {\n%s\n}" % script, args, False)

    def execute_async_script(self, script, *args):
        return self._call("""function () {
  var args = Array.prototype.slice.call(arguments), self = this;
  return new Promise(function (resolve, reject) {
    var timer = setTimeout(function () { reject(new Error('user page: script timeout')); }, %d);
    args.push(function (value) { clearTimeout(timer); resolve(value); });
    (function () {\n%s\n}).apply(self, args);
  });
}""" % (self.script_timeout * 1000, script), args, True)

    def quit(self):
        socket_ = getattr(self, "_socket", None)
        if socket_ is not None:
            try:
                socket_.close()
            except Exception:
                pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)


class UserElement:
    """An element of a ``UserPage``, held in its page's group of elements."""

    def __init__(self, page, object_id):
        self.page = page
        self.object_id = object_id

    def click(self):
        from selenium.common.exceptions import ElementClickInterceptedException, StaleElementReferenceException

        try:
            middle = self.page.execute_cdp_cmd("Runtime.callFunctionOn", {
                "functionDeclaration": UserPage._MIDDLE, "objectId": self.object_id, "returnByValue": True})
        except RuntimeError as error:  # let go of meanwhile, or its page left
            raise StaleElementReferenceException(str(error))
        where = middle["result"].get("value")
        if where is None:
            raise StaleElementReferenceException("the element is off the page")
        if where == "covered":
            raise ElementClickInterceptedException("another element would take the click")
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.page.execute_cdp_cmd("Input.dispatchMouseEvent", {
                "type": kind, "x": where[0], "y": where[1], "button": "none" if kind == "mouseMoved" else "left",
                "clickCount": 0 if kind == "mouseMoved" else 1})


@pytest.fixture(scope="module")
def page():
    """A headless Chromium (a Selenium driver) of the module's own. The browser is not shared
    as the server is: a page that one module leaves (a notebook with unsaved changes asks before
    it is left, a busy page holds its renderer) would hold up the next module's scripts."""
    profile = tempfile.mkdtemp(prefix="quorlin_lab_browser_")
    driver = headless_chromium(profile)
    yield driver
    driver.quit()
    shutil.rmtree(profile, ignore_errors=True)

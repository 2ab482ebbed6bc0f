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

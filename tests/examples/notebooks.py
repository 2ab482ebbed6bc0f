"""Runs an example notebook twice on one kernel (restarted between) and reads what it drew.

A notebook's chart outputs are frames whose page carries the chart script packed (gzip in the
chart package's base85 digits); the script sets one ECharts option, read back here as JSON.
"""
import base64
import gzip
import hashlib
import html
import json
import os
import re
import tempfile
from pathlib import Path

import nbformat
import zmq
from jupyter_client.asynchronous import AsyncKernelClient
from jupyter_client.channels import AsyncZMQSocketChannel

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
# Set (by scripts/test.sh and scripts/docs.sh) to a folder that keeps each executed notebook, with
# its outputs, for the documentation site.
EXECUTED_FOLDER = "QUORLIN_EXECUTED_NOTEBOOKS"
SOURCE_DIGEST = "quorlin_source_digest"

# The kernel starts with the screen size reported, as a browser's page of the notebook reports it
# (no page runs here): a panel would otherwise wait ten seconds for it, and then take this size.
_SCREEN_REPORTED = ('--IPKernelApp.exec_lines=["from lumaplot.render.local_server.utils import add_share_data; '
                    "add_share_data('screen_size', {'height': 800, 'width': 1000})\"]")

_FRAME = re.compile(r'<iframe srcdoc="([^"]*)"')
_CHART = re.compile(r'<script type="text/x-lumaplot-chart"[^>]*?( data-encoding="gzip-base85")?>([^<]*)</script>')
# A warning as Python shows it: "path:line: SomeWarning: text".
_WARNING = re.compile(r"^.*?:\d+: (\w*Warning): .*$", re.MULTILINE)


class WakingShellChannel(AsyncZMQSocketChannel):
    """The notebook client's shell channel, whose wait for a reply hears a reply that came in
    during a send.

    The session sends on a blocking twin of the channel's asyncio socket. That send takes in the
    socket's pending news (a reply came in), and with it the one wake-up of the socket's
    descriptor, unseen by the asyncio socket: a poll already waiting then sleeps to its timeout
    with the reply in. The notebook client sends on this channel while it waits for a cell's reply
    (an output widget's state, each time a cell clears one); on a loaded machine a cell of the
    dashboard notebook took the whole cell timeout. Reading the socket's events through the
    asyncio socket wakes the waiting poll."""

    def send(self, msg):
        super().send(msg)
        self.socket.get(zmq.EVENTS)


class WakingKernelClient(AsyncKernelClient):
    shell_channel_class = WakingShellChannel


def notebook_paths():
    return sorted(EXAMPLES.glob("*.ipynb"))


def source_digest(nb):
    """A digest of the notebook's cells as written (kinds and sources): an executed copy is reused
    for the site only while its source is unchanged."""
    cells = [(cell.cell_type, cell.source) for cell in nb.cells]
    return hashlib.sha256(json.dumps(cells).encode("utf-8")).hexdigest()


def _unpack(text):
    from lumaplot.render.frontend import html_template

    digits = text.translate(str.maketrans(html_template._DIGITS, html_template._B85_DIGITS))
    return gzip.decompress(base64.b85decode(digits)).decode("utf-8")


def chart_options(output_html):
    """The ECharts options of the charts in one output's HTML (one per frame)."""
    options = []
    for frame in _FRAME.findall(output_html):
        page = html.unescape(frame)
        for packed, script in _CHART.findall(page):
            script = _unpack(script) if packed else script
            start = script.index("option = ") + len("option = ")
            options.append(json.JSONDecoder().raw_decode(script, start)[0])
    return options


def drawn_items(option):
    """How many items the option's series hold (points, bars, cells, nodes)."""
    series = option.get("series") or []
    if isinstance(series, dict):
        series = [series]
    return sum(len(part.get("data") or ()) for part in series if isinstance(part, dict))


def run(path, work):
    """Executes the notebook at ``path`` as a user runs it, then restarts its kernel and runs all
    its cells again on what the first run left; returns both executed notebooks. The kernel's
    working folder is ``work``, its tracking store a new one inside it."""
    from jupyter_client.manager import AsyncKernelManager
    from nbclient import NotebookClient
    from nbclient.util import run_sync

    env = dict(os.environ, MLFLOW_HOME=str(Path(work) / "mlflow_home"))
    digest = source_digest(nbformat.read(path, as_version=4))
    runs = []
    manager = AsyncKernelManager(kernel_name="python3", client_factory=WakingKernelClient)
    try:
        for turn in range(2):
            nb = nbformat.read(path, as_version=4)
            # A kernel starts in seconds, but on a loaded machine in many more: its start waits long too.
            client = NotebookClient(nb, km=manager, timeout=600, startup_timeout=300, kernel_name="python3",
                                    extra_arguments=[_SCREEN_REPORTED], resources={"metadata": {"path": str(work)}})
            if turn:
                # The kernel's restart: a new process, with the environment and folder of the first.
                run_sync(_awaited)(manager.restart_kernel)
            try:
                client.execute(env=env, cleanup_kc=False)
            finally:
                if client.kc is not None:
                    client.kc.stop_channels()
            nb.metadata[SOURCE_DIGEST] = digest
            runs.append(nb)
    finally:
        if manager.has_kernel:
            run_sync(_awaited)(manager.shutdown_kernel)
    return runs


async def _awaited(call):
    from nbclient.util import ensure_async

    return await ensure_async(call())


def keep_executed(nb, path):
    """Writes the executed copy where ``QUORLIN_EXECUTED_NOTEBOOKS`` points, whole or not at all."""
    folder = os.environ.get(EXECUTED_FOLDER)
    if not folder:
        return
    Path(folder).mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", dir=folder, suffix=".partial", delete=False, encoding="utf-8") as handle:
        nbformat.write(nb, handle)
    os.chmod(handle.name, 0o644)  # a page source of the site, as readable as the notebooks
    os.replace(handle.name, Path(folder) / Path(path).name)


def outputs(nb):
    for cell in nb.cells:
        for output in cell.get("outputs", ()):
            yield cell, output

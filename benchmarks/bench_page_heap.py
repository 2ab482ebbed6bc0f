"""The page's size over many passes through the dashboard's tabs in JupyterLab (headless Chromium).

The notebook of the browser walk (tests/test_page_size_in_jupyterlab.py: Model Test, Compare,
Explainability, Data Summary and Weakness; 13 tabs, Weakness has a single view and no tab list)
is run in a JupyterLab of its own; then ``--passes`` passes click every tab, and
``--summary-passes`` passes click Data Summary's alone. After each pass, and after forced
collections (``--collections``, two a second apart as the walk does), it prints the page's script
heap read both ways the browser gives it (``Runtime.getHeapUsage`` and ``Performance.getMetrics``'
JSHeapUsedSize: the same figure of V8's heap), its nodes (those held off the page too) and event
listeners, and what the pass added; at the end the heap each pass added after the first, and on
average from the fourth pass on.

Which session weighs the page decides what is weighed besides it: ``--session user`` (the
default) drives a page that no DevTools domain is enabled on, as a user's browser (``UserPage``);
``--session driver`` drives it through ChromeDriver, which enables the Runtime, Page and Log
domains and keeps the results and elements it hands out. ``--devtools Debugger,async`` attaches a
second DevTools client that enables those domains on the page (``async``: the Debugger's
asynchronous call stacks, 32 frames deep, as the developer tools have them): with ChromeDriver
and the Debugger so, the page keeps every script ChromeDriver compiles for its commands, about
5 MB a pass. ``--plain`` walks a plain notebook instead, with no toolkit: five cells of
ipywidgets ``Tab``s of ``Output``s (4, 4, 2, 3 and 1 tabs), each tab's output written by the
kernel at each click, clicked the same way.

With ``--snapshots 2,8`` it takes a heap snapshot after each of those passes (of every tab)
and prints, for each pair in turn, what the later one holds beyond the earlier by kind of heap
object (code that the browser compiled, strings, objects, ...), then by kind and constructor, with
the path from the page's roots that holds the groups of data that grew most. A snapshot collects
more than a forced collection does (the browser then drops compiled code too): the heap measured
after the pass that follows one is lower. ``--count-widgets`` prints the widgets that the kernel
opened over each pass. ``--cell-toolbar`` leaves JupyterLab's own cell toolbar on (its default);
without it the page runs without that toolbar, as the walk does.

    python benchmarks/bench_page_heap.py --passes 10
    python benchmarks/bench_page_heap.py --passes 8 --session driver --devtools Debugger,async --snapshots 2,8
    python benchmarks/bench_page_heap.py --passes 8 --plain --session driver --devtools Debugger,async
    python benchmarks/bench_page_heap.py --passes 10 --cell-toolbar
"""
import argparse
import collections
import contextlib
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time
import urllib.request
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests"
sys.path.insert(0, str(TESTS))

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("QUORLIN_NUM_THREADS", "1")

from lab_walk import CHROMIUM, DRIVER, Lab, LabFolder, UserPage, headless_chromium  # noqa: E402
from test_jupyterlab import NOTEBOOK_STATE, _open, _wait, _write_notebook, click_when_ready  # noqa: E402
from test_page_size_in_jupyterlab import (  # noqa: E402
    COUNT_WIDGETS, HELD, IN_KERNEL, SUMMARY, heap_measures, widgets_opened, without_cell_toolbar)
from test_tab_pages_in_jupyterlab import TAB_NAMES, TABBED, _open_tab, _run_cells  # noqa: E402

MB = 2 ** 20

# The plain notebook: a Tab of Outputs per cell, each tab's output written anew by the kernel at
# each showing (cleared, then an HTML text), as a panel's tab shows its figures.
PLAIN_TABS = (4, 4, 2, 3, 1)
PLAIN_SETUP = """import ipywidgets as widgets
from IPython.display import HTML, display


def panel(name, count):
    outputs = [widgets.Output() for _ in range(count)]
    tab = widgets.Tab(children=outputs)
    for at in range(count):
        tab.set_title(at, "%s %d" % (name, at))

    def show(change=None):
        at = tab.selected_index or 0
        outputs[at].clear_output(wait=True)
        with outputs[at]:
            display(HTML("<div class='plain-shown'>%s %d: " % (name, at)
                         + " ".join(str(k * at) for k in range(400)) + "</div>"))

    tab.observe(show, "selected_index")
    show()
    return tab
"""
PLAIN_CELLS = [PLAIN_SETUP] + ['panel("p%d", %d)' % (cell, count) for cell, count in enumerate(PLAIN_TABS)]
# A plain cell's tab of the title given; the title of the tab whose output shows, once the kernel
# is idle.
PLAIN_TAB = """
var cells = window.jupyterapp.shell.currentWidget.content.widgets.filter(function (c) {
  return c.model.type === 'code'; });
var name = arguments[1];
return Array.prototype.find.call(cells[arguments[0]].node.querySelectorAll('.lm-TabBar-tab'), function (tab) {
  return tab.innerText.trim() === name; }) || null;
"""
PLAIN_SHOWN = """
var panel = window.jupyterapp.shell.currentWidget;
var cells = panel.content.widgets.filter(function (c) { return c.model.type === 'code'; });
var shown = Array.prototype.filter.call(cells[arguments[0]].node.querySelectorAll('.plain-shown'), function (element) {
  return element.offsetParent !== null; });
return shown.length === 1 && panel.sessionContext.session.kernel.status === 'idle'
  ? shown[0].innerText.split(':')[0] : null;
"""


# A tab that drew its charts, its table or its words.
def _settled(now):
    return now["charts"] or now["table"] or now["alerts"] or now["text"].strip()


def _said(measure):
    return "heap %.2f MB (JSHeapUsedSize %.2f MB), nodes %d, listeners %d" % (
        measure["heap"] / MB, measure["metrics_heap"] / MB, measure["nodes"], measure["listeners"])


def _open_plain_tab(page, cell, name):
    click_when_ready(page, lambda: page.execute_script(PLAIN_TAB, cell, name), "the tab " + name)
    _wait(lambda: page.execute_script(PLAIN_SHOWN, cell) == name, 120, "the tab %s did not show" % name,
          lambda: page.execute_script(PLAIN_SHOWN, cell))


def _walk(page, names, count, what, after=None, collections=2, plain=False):
    figures = []
    for at in range(count):
        started = time.time()
        for cell, tabs in names.items():
            for name in tabs:
                if plain:
                    _open_plain_tab(page, cell, name)
                else:
                    _open_tab(page, cell, name, _settled)
        if not plain:
            held, shown, elements = page.execute_script(HELD)
            assert held == shown == elements > 0, (held, shown, elements)
        figures.append(heap_measures(page, collections))
        added = ""
        if at:
            earlier, later = figures[-2], figures[-1]
            added = "; added: heap %+.2f MB (JSHeapUsedSize %+.2f MB), nodes %+d, listeners %+d" % (
                (later["heap"] - earlier["heap"]) / MB, (later["metrics_heap"] - earlier["metrics_heap"]) / MB,
                later["nodes"] - earlier["nodes"], later["listeners"] - earlier["listeners"])
        print("%s, pass %d (%.0f s): %s%s" % (what, at + 1, time.time() - started, _said(figures[-1]), added),
              flush=True)
        if after is not None:
            after(at + 1)
    return figures


class DevToolsClient:
    """A second DevTools client on the page, with ``domains`` enabled for as long as it stays (a
    domain's name, or ``async`` for the Debugger's asynchronous call stacks); what the browser
    sends it is read and counted by kind."""

    def __init__(self, page, domains):
        import websocket

        address = page.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen("http://%s/json" % address, timeout=10) as answer:
            target = next(entry for entry in json.loads(answer.read())
                          if entry["type"] == "page" and "/lab" in entry["url"])
        self.socket = websocket.create_connection(target["webSocketDebuggerUrl"], suppress_origin=True,
                                                  skip_utf8_validation=True)
        self.events = collections.Counter()
        for at, domain in enumerate(domains):
            if domain == "async":
                message = {"method": "Debugger.setAsyncCallStackDepth", "params": {"maxDepth": 32}}
            else:
                message = {"method": domain + ".enable", "params": {}}
            self.socket.send(json.dumps(dict(message, id=at + 1)))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                message = json.loads(self.socket.recv())
            except Exception:
                return  # the page or the client closed
            if "method" in message:
                self.events[message["method"]] += 1
            elif "error" in message:
                print("the DevTools client was refused:", message, flush=True)

    def close(self):
        self.socket.close()


class Snapshot:
    """A heap snapshot of the page (the browser's own format), read into flat arrays."""

    def __init__(self, path):
        import numpy as np

        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
        meta = data["snapshot"]["meta"]
        self.node_fields = meta["node_fields"]
        self.edge_fields = meta["edge_fields"]
        self.node_types = meta["node_types"][0]
        self.edge_types = meta["edge_types"][0]
        self.strings = data["strings"]
        width = len(self.node_fields)
        nodes = np.asarray(data["nodes"], dtype=np.int64).reshape(-1, width)
        self.type = nodes[:, self.node_fields.index("type")]
        self.name = nodes[:, self.node_fields.index("name")]
        self.id = nodes[:, self.node_fields.index("id")]
        self.size = nodes[:, self.node_fields.index("self_size")]
        self.edge_count = nodes[:, self.node_fields.index("edge_count")]
        self.width = width
        edges = np.asarray(data["edges"], dtype=np.int64).reshape(-1, len(self.edge_fields))
        self.edge_type = edges[:, self.edge_fields.index("type")]
        self.edge_name = edges[:, self.edge_fields.index("name_or_index")]
        self.edge_to = edges[:, self.edge_fields.index("to_node")] // width
        self.edge_from = np.repeat(np.arange(len(self.id)), self.edge_count)
        del data

    def kind(self, node):
        return self.node_types[self.type[node]]

    def label(self, node):
        kind = self.kind(node)
        name = self.strings[self.name[node]]
        if kind in ("string", "concatenated string", "sliced string"):
            return kind
        return "%s %s" % (kind, name[:60])

    def by_kind(self, mask=None):
        import numpy as np

        chosen = np.ones(len(self.id), dtype=bool) if mask is None else mask
        sizes = np.bincount(self.type[chosen], weights=self.size[chosen], minlength=len(self.node_types))
        counts = np.bincount(self.type[chosen], minlength=len(self.node_types))
        return {kind: (int(counts[at]), int(sizes[at])) for at, kind in enumerate(self.node_types)}

    def holders(self):
        """Each node's nearest holder on a shortest path from the roots (weak edges left out)."""
        import numpy as np

        weak = self.edge_types.index("weak")
        strong = self.edge_type != weak
        order = np.argsort(self.edge_from[strong], kind="stable")
        sources, targets = self.edge_from[strong][order], self.edge_to[strong][order]
        edge_index = np.nonzero(strong)[0][order]
        starts = np.searchsorted(sources, np.arange(len(self.id) + 1))
        holder = np.full(len(self.id), -1, dtype=np.int64)
        via = np.full(len(self.id), -1, dtype=np.int64)
        holder[0] = 0
        front = np.array([0])
        while len(front):
            begin, end = starts[front], starts[front + 1]
            lengths = end - begin
            if not lengths.sum():
                break
            positions = np.repeat(begin - np.cumsum(lengths) + lengths, lengths) + np.arange(lengths.sum())
            reached, parents = targets[positions], np.repeat(front, lengths)
            fresh = holder[reached] < 0
            reached, parents, positions = reached[fresh], parents[fresh], positions[fresh]
            reached, first = np.unique(reached, return_index=True)
            holder[reached] = parents[first]
            via[reached] = edge_index[positions[first]]
            front = reached
        self.holder, self.via = holder, via

    def path(self, node, steps=14):
        """The chain that holds ``node``, from it towards the roots."""
        chain = []
        while node > 0 and len(chain) < steps and self.holder[node] >= 0:
            edge = self.via[node]
            kind = self.edge_types[self.edge_type[edge]]
            name = self.edge_name[edge]
            name = str(name) if kind in ("element", "hidden") else self.strings[name][:40]
            chain.append("%s (%s %s)" % (self.label(node), kind, name))
            node = self.holder[node]
        return " <- ".join(chain)


def _take_snapshot(page, path):
    """A heap snapshot of the page written to ``path`` (through the browser's debugging socket: the
    snapshot comes in chunks, as events)."""
    import websocket

    address = page.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen("http://%s/json" % address, timeout=10) as answer:
        targets = json.loads(answer.read())
    target = next(entry for entry in targets if entry["type"] == "page" and "/lab" in entry["url"])
    # The browser drops what piles up beyond its bound for a client that reads slower than it sends:
    # read with each message's UTF-8 checked in Python, snapshots of 280-290 MB (the page with the
    # Debugger domain enabled) came without their last part; read without that check, one of 307 MB
    # came whole. A cut snapshot is refused.
    socket = websocket.create_connection(target["webSocketDebuggerUrl"], suppress_origin=True, timeout=600,
                                         skip_utf8_validation=True)
    try:
        socket.send(json.dumps({"id": 1, "method": "HeapProfiler.collectGarbage"}))
        socket.send(json.dumps({"id": 2, "method": "HeapProfiler.takeHeapSnapshot",
                                "params": {"reportProgress": False, "captureNumericValue": False}}))
        with open(path, "w", encoding="utf-8") as out:
            while True:
                message = json.loads(socket.recv())
                if message.get("method") == "HeapProfiler.addHeapSnapshotChunk":
                    out.write(message["params"]["chunk"])
                elif message.get("id") == 2:
                    break
            ends = out.tell()
        with open(path, "rb") as written:
            written.seek(max(0, ends - 2))
            if written.read() != b"]}":
                raise RuntimeError("the heap snapshot %s arrived cut (%d bytes)" % (path, ends))
    finally:
        socket.close()


def _groups(snapshot):
    """Count and bytes of the snapshot's objects by kind and constructor (a scope's own number
    left out: the same scope has another in each snapshot)."""
    groups = collections.defaultdict(lambda: [0, 0, []])
    for node, (kind, name, size) in enumerate(zip(snapshot.type.tolist(), snapshot.name.tolist(),
                                                  snapshot.size.tolist())):
        kind = snapshot.node_types[kind]
        label = kind if "string" in kind else kind + " " + re.sub(r" @\d+", "", snapshot.strings[name][:80])
        entry = groups[label]
        entry[0] += 1
        entry[1] += size
        entry[2].append(node)
    return groups


def _compare(earlier, later, label, top):
    """What the later snapshot holds beyond the earlier, by kind, then by kind and constructor,
    with the path from the roots that holds the newest object of the groups of data that grew
    most. (Objects are told by count, not by their snapshot ids: the browser gives a new object
    the id of a dead one that stood at its address.)"""
    print("\n== %s" % label, flush=True)
    before, after = earlier.by_kind(), later.by_kind()
    print("held by kind (count, MB), later minus earlier:")
    for kind in sorted(after, key=lambda kind: -abs(after[kind][1] - before[kind][1])):
        grown = after[kind][1] - before[kind][1]
        if abs(grown) >= 1024:
            print("  %-22s %+8d objects %+8.3f MB" % (kind, after[kind][0] - before[kind][0], grown / MB))
    print("  %-22s %+8.3f MB" % ("total", (later.size.sum() - earlier.size.sum()) / MB))
    old, new = _groups(earlier), _groups(later)
    rows = sorted(((new.get(name, [0, 0])[1] - old.get(name, [0, 0])[1],
                    new.get(name, [0, 0])[0] - old.get(name, [0, 0])[0], name) for name in set(old) | set(new)),
                  key=lambda row: -abs(row[0]))
    print("by kind and constructor (MB, count), later minus earlier:")
    for grown, count, name in rows[:top]:
        print("  %+8.3f %+8d  %s" % (grown / MB, count, name))
    later.holders()
    shown = 0
    for grown, count, name in rows:
        if shown >= 6 or grown <= 0:
            break
        if name.split(" ")[0] in ("code", "hidden", "object shape") or name not in new:
            continue
        shown += 1
        nodes = new[name][2]
        print("  held (%s): %s" % (name, later.path(max(nodes, key=lambda node: later.id[node]))))


def main():
    # A stop asked of the benchmark (kill) still shuts its server and browser.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--passes", type=int, default=10, help="passes through every tab")
    parser.add_argument("--summary-passes", type=int, default=4, help="passes through Data Summary's tabs")
    parser.add_argument("--session", choices=("user", "driver"), default="user",
                        help="a page with no DevTools domain enabled, or one ChromeDriver drives")
    parser.add_argument("--devtools", default="", help="domains a second DevTools client enables (Debugger,async)")
    parser.add_argument("--plain", action="store_true", help="a plain notebook of ipywidgets tabs, no toolkit")
    parser.add_argument("--cell-toolbar", action="store_true", help="leave JupyterLab's cell toolbar on")
    parser.add_argument("--snapshots", default="", help="passes after which to take heap snapshots (2,8)")
    parser.add_argument("--collections", type=int, default=2, help="forced collections before each measure")
    parser.add_argument("--count-widgets", action="store_true", help="print the widgets the kernel opens a pass")
    parser.add_argument("--top", type=int, default=25, help="rows of new objects to print")
    parser.add_argument("--keep", default=None, help="a folder to keep the snapshots in")
    arguments = parser.parse_args()
    if CHROMIUM is None or (arguments.session == "driver" and DRIVER is None):
        sys.exit("Chromium (and for --session driver chromedriver) are needed")
    snapshot_at = [int(at) for at in arguments.snapshots.split(",") if at]
    base = Path(tempfile.mkdtemp(prefix="quorlin_page_heap_"))
    kept = Path(arguments.keep) if arguments.keep else base / "snapshots"
    kept.mkdir(parents=True, exist_ok=True)
    server = Lab(base)
    page = client = None
    try:
        lab = LabFolder(server, "heap")
        page = UserPage(base / "browser") if arguments.session == "user" else headless_chromium(base / "browser")
        started = time.time()
        toolbar = without_cell_toolbar(lab) if not arguments.cell_toolbar else contextlib.nullcontext()
        with toolbar:
            if arguments.plain:
                _write_notebook(lab, "plain.ipynb", PLAIN_CELLS)
                _open(page, lab, "plain.ipynb")
                page.execute_script("window.jupyterapp.commands.execute('notebook:run-all-cells');")
                _wait(lambda: (lambda state: state and state["kernel"] == "idle" and all(state["counts"]))(
                    page.execute_script(NOTEBOOK_STATE)), 600, "the cells did not all run")
                names = {cell + 1: ["p%d %d" % (cell, at) for at in range(count)]
                         for cell, count in enumerate(PLAIN_TABS)}
            else:
                _run_cells(page, lab, "heap.ipynb")
                names = {cell: page.execute_script(TAB_NAMES, cell) for cell in TABBED}
                page.execute_script("window.__chart_libraries = [];")
        print("cells run in %.0f s; tabs: %s; session %s%s; cell toolbar %s" % (
            time.time() - started, {cell: len(tabs) for cell, tabs in names.items()}, arguments.session,
            ", DevTools client with " + arguments.devtools if arguments.devtools else "",
            "on" if arguments.cell_toolbar else "off"), flush=True)
        if arguments.devtools:
            client = DevToolsClient(page, arguments.devtools.split(","))
        snapshots = {}
        if arguments.count_widgets:
            page.execute_async_script(IN_KERNEL, COUNT_WIDGETS)

        def snap(at):
            if arguments.count_widgets:
                print("  widgets opened in the kernel over the pass:", widgets_opened(page), flush=True)
            if at in snapshot_at:
                path = kept / ("pass-%d.heapsnapshot" % at)
                if isinstance(page, UserPage):
                    page.release()
                _take_snapshot(page, path)
                snapshots[at] = Snapshot(path)
                print("snapshot after pass %d: %.1f MB of objects" % (at, snapshots[at].size.sum() / MB), flush=True)

        what = "every tab (%d)" % sum(map(len, names.values()))
        every = _walk(page, names, arguments.passes, what, snap, arguments.collections, arguments.plain)
        for earlier, later in zip(snapshot_at, snapshot_at[1:]):
            if earlier in snapshots and later in snapshots:
                _compare(snapshots[earlier], snapshots[later], "after pass %d against after pass %d"
                         % (later, earlier), arguments.top)
        summary = [] if arguments.plain else _walk(
            page, {SUMMARY: names[SUMMARY]}, arguments.summary_passes, "Data Summary (%d)" % len(names[SUMMARY]),
            collections=arguments.collections)
        for what, figures in (("every tab", every), ("Data Summary", summary)):
            if len(figures) > 1:
                for key, said in (("heap", "Runtime.getHeapUsage"), ("metrics_heap", "JSHeapUsedSize")):
                    heap = [(later[key] - earlier[key]) / MB for earlier, later in zip(figures, figures[1:])]
                    print("%s: heap added by each pass after the first (MB, %s): %s" % (
                        what, said, ", ".join("%+.2f" % grown for grown in heap)))
                    if what == "every tab" and len(figures) > 3:
                        print("  from the fourth pass on: %+.2f MB a pass on average, %+.2f at most" % (
                            (figures[-1][key] - figures[2][key]) / MB / (len(figures) - 3), max(heap[2:])))
        if client is not None:
            print("events the DevTools client received:", dict(client.events))
    finally:
        if client is not None:
            client.close()
        if page is not None:
            page.quit()
        server.stop()
        if not arguments.keep:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()

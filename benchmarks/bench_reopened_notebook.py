"""Copies of the chart libraries a notebook's page runs, and its script heap, when a saved dashboard
notebook is opened again (JupyterLab in headless Chromium).

The notebook of the browser walk (tests/test_tab_pages_in_jupyterlab.py: a first cell with a table
and two trees, then Model Test, Compare, Explainability, Data Summary and Weakness), its five panel
cells ``--repeat`` times (3: 15 panels), is run cell by cell in a page as a user's browser holds it
(``UserPage``, with the Page domain on for the counting script of
tests/test_library_copies_in_jupyterlab.py), saved, and opened again in
a new browser: the kernel, still running, gives back every panel at once, as a notebook reopened
beside its kernel. After each, once every chart shown is drawn and their count has stood still, it
prints how many times each chart library ran in the window (each run sets the library's global
anew: counted from the document's first script) and the script heap after forced collections
(``Runtime.getHeapUsage``). It also reloads the first page before that (the same opening, in the
tab that ran the cells): that page's heap holds the document it left besides the new one (its nodes
double), as the browser keeps it after a reload, so only its copies compare with the others'.

``--notebooks N`` opens N such notebooks in one lab (one window), each on a kernel of its own: the
first as above, the others from the lab's file commands in the same window, their cells run one by
one in turn; all are saved and the lab is opened again in a new browser, its layout restoring
every notebook at once beside their running kernels. The copies counted are the lab window's and
each frame's (a frame is a window of its own); the charts and the heap, the whole window's.
``--with-3d`` adds the 3-D panel (ECharts-GL) to each set of five panels.

After each opening it also says how each notebook's widgets came back: the models its widget
manager holds, the bytes of the kernel's one answer to the manager's request for every state
(``update_states`` on the ``jupyter.widget.control`` comm), the time from that request to the
answer, whether the manager gave up on it (it waits 4 s) and asked for each model's state
instead (``request_state``, one per model), the page's longest task meanwhile, and the panels
shown as "Error displaying widget: model not found". The manager's ``get_model`` waits 2 s for
a model and gives up at that time without looking again: a panel whose wait spans the task in
which its notebook's states are made into models is lost although its model is there a moment
later. ``--cycles N`` reloads and reopens N times (the cells run once); a notebook with a lost
panel is then closed and opened again from the lab's file commands, its panels counted again.

``--trees`` names toolkit trees whose page loader (``_LOADER`` of
lumaplot/render/frontend/html_template.py) the kernel uses in place of its own, one notebook each,
side by side in one run ("." for this checkout's): the loader of another commit is compared with
a worktree of it (``git worktree add /tmp/before <commit>``); the rest of the toolkit is this
checkout's.

    python benchmarks/bench_reopened_notebook.py
    python benchmarks/bench_reopened_notebook.py --trees /tmp/before . --repeat 3
    python benchmarks/bench_reopened_notebook.py --trees /tmp/before . --notebooks 3 --with-3d
    python benchmarks/bench_reopened_notebook.py --notebooks 3 --cycles 4
"""
import argparse
import os
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests"
sys.path.insert(0, str(TESTS))

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("QUORLIN_NUM_THREADS", "1")

from lumaplot.render.frontend.html_template import DEFERRED_CHART_TYPE  # noqa: E402

from lab_walk import CHROMIUM, Lab, LabFolder, UserPage  # noqa: E402
from test_jupyterlab import PATIENCE, _wait  # noqa: E402
from test_page_size_in_jupyterlab import heap_measures, without_cell_toolbar  # noqa: E402
from test_library_copies_in_jupyterlab import (  # noqa: E402
    LIBRARIES, OPEN_NOTEBOOKS, counting_library_runs, restored, run_cell_by_cell)
from test_panels_follow_changes_in_jupyterlab import first_cell, trees  # noqa: E402
from test_tab_pages_in_jupyterlab import CELLS, save_all  # noqa: E402

MB = 2 ** 20

# The lab window's runs, and the most that one of its frames ran (each frame is a window).
RUNS = """
var frames = [];
function walk(win) {
  for (var i = 0; i < win.frames.length; i++) {
    try { if (win.frames[i].__library_runs) { frames.push(win.frames[i].__library_runs); } } catch (error) {}
    try { walk(win.frames[i]); } catch (error) {}
  }
}
walk(window);
var most = {};
frames.forEach(function (runs) {
  Object.keys(runs).forEach(function (name) { most[name] = Math.max(most[name] || 0, runs[name]); });
});
return {window: window.__library_runs, frames: frames.length, frame_most: most};
"""
# The charts drawn in each of the lab's open notebooks (every tab), their frames' included: an
# element ECharts started on, with its canvas; and the chart hosts that hold none yet.
DRAWN = """
function count(root, into) {
  root.querySelectorAll('[_echarts_instance_]').forEach(function (element) {
    if (element.getAttribute('_echarts_instance_') && element.querySelector('canvas')) { into.drawn++; }
    else { into.undrawn.push(element.id + ' ' + element.clientWidth + 'x' + element.clientHeight); }
  });
  into.waiting += root.querySelectorAll('script[type="%s"]:not([data-lumaplot-ran])').length;
}
var notebooks = [];
Array.from(window.jupyterapp.shell.widgets('main')).forEach(function (widget) {
  if (!widget.content || !widget.content.widgets) { return; }
  var into = {path: widget.context.path, drawn: 0, undrawn: [], waiting: 0};
  count(widget.node, into);
  widget.node.querySelectorAll('iframe').forEach(function (frame) {
    try { count(frame.contentDocument, into); } catch (error) {}
  });
  notebooks.push(into);
});
return notebooks;
""" % DEFERRED_CHART_TYPE
# Run first in every document too: keeps the page's errors and console errors, said when charts
# are missing.
KEEP_ERRORS = """
window.__page_errors = [];
window.addEventListener('error', function (event) {
  window.__page_errors.push(event.message + ' (' + event.filename + ':' + event.lineno + ')'); });
window.addEventListener('unhandledrejection', function (event) {
  window.__page_errors.push('unhandled: ' + String(event.reason && (event.reason.stack || event.reason))); });
var console_error = console.error;
console.error = function () {
  window.__page_errors.push(Array.prototype.map.call(arguments, String).join(' ').slice(0, 500));
  return console_error.apply(this, arguments);
};
"""
# The code cells past the first whose panel is not on the page: what their outputs show.
NO_PANEL = """
var found = [];
Array.from(window.jupyterapp.shell.widgets('main')).forEach(function (widget) {
  if (!widget.content || !widget.content.widgets) { return; }
  widget.content.widgets.forEach(function (cell, at) {
    if (at === 0 || cell.model.type !== 'code' || cell.node.querySelector('.v-navigation-drawer')) { return; }
    found.push([widget.context.path, at, Array.prototype.map.call(
      cell.node.querySelectorAll('.jp-OutputArea-output'), function (output) {
        return output.innerText.slice(0, 200) || output.innerHTML.slice(0, 200); })]);
  });
});
return found;
"""
# Run first in every document too: notes, for each kernel's channel socket, the widget messages it
# sends and receives (kind, count, first and last time, bytes) and the page's long tasks.
TAP = """
window.__restore = {start: Date.now(), sockets: {}, long: []};
(function () {
  var Native = window.WebSocket, decoder = new TextDecoder();
  function kind(data) {
    var text = typeof data === 'string' ? data : decoder.decode(new Uint8Array(data));
    var type = /"msg_type":\\s*"(\\w+)"/.exec(text);
    type = type ? type[1] : '?';
    if (type === 'comm_msg') { var method = /"method":\\s*"(\\w+)"/.exec(text); type += ' ' + (method ? method[1] : '?'); }
    return type;
  }
  function Tapped(url, protocols) {
    var socket = protocols === undefined ? new Native(url) : new Native(url, protocols);
    var found = /kernels\\/([0-9a-f-]+)\\/channels/.exec(url);
    if (found) {
      var seen = window.__restore.sockets[found[1]] = {};
      var note = function (way, data) {
        var name = way + ' ' + kind(data), at = Date.now() - window.__restore.start;
        var entry = seen[name] || (seen[name] = {count: 0, first: at, last: at, bytes: 0});
        entry.count++; entry.last = at; entry.bytes += data.byteLength || data.length || 0;
      };
      socket.addEventListener('message', function (event) { note('in', event.data); });
      var send = socket.send;
      socket.send = function (data) { note('out', data); return send.call(socket, data); };
    }
    return socket;
  }
  Tapped.prototype = Native.prototype;
  ['CONNECTING', 'OPEN', 'CLOSING', 'CLOSED'].forEach(function (name) { Tapped[name] = Native[name]; });
  window.WebSocket = Tapped;
  try {
    new PerformanceObserver(function (list) {
      list.getEntries().forEach(function (task) { window.__restore.long.push([task.startTime, task.duration]); });
    }).observe({type: 'longtask', buffered: true});
  } catch (error) {}
})();
"""
# Each open notebook: its kernel and the models of its widget manager.
RESTORED = """
var done = arguments[arguments.length - 1];
function renderers(widget, into) {
  if (!widget) { return into; }
  if (widget._manager && widget.mimeType === 'application/vnd.jupyter.widget-view+json') { into.push(widget); }
  (widget.widgets || []).forEach(function (child) { renderers(child, into); });
  return into;
}
(async function () {
  var found = [];
  for (const widget of Array.from(window.jupyterapp.shell.widgets('main'))) {
    if (!widget.content || !widget.content.widgets) { continue; }
    var kernel = widget.sessionContext.session && widget.sessionContext.session.kernel;
    var entry = {path: widget.context.path, kernel: kernel ? kernel.id : null, models: null};
    widget.content.widgets.forEach(function (cell) {
      if (entry.models === null && cell.outputArea) {
        var shown = renderers(cell.outputArea, []);
        if (shown.length) { entry.manager = shown[0]._manager.promise; entry.models = -1; }
      }
    });
    if (entry.manager) {
      var manager = await entry.manager;
      entry.models = Object.keys(manager._models).length;
      delete entry.manager;
      // The lost panels whose model the manager holds now.
      entry.held = 0;
      widget.content.widgets.forEach(function (cell) {
        if (!cell.model.outputs || cell.node.textContent.indexOf('model not found') < 0) { return; }
        for (var at = 0; at < cell.model.outputs.length; at++) {
          var view = cell.model.outputs.get(at).data['application/vnd.jupyter.widget-view+json'];
          if (view && view.model_id in manager._models) { entry.held++; }
        }
      });
    }
    found.push(entry);
  }
  done({notebooks: found, sockets: window.__restore.sockets, long: window.__restore.long});
})().catch(function (error) { done({error: String(error)}); });
"""

# The kernel uses the page loader of the tree given in place of its own.
LOADER_OF = """import importlib.util as _loader_util
import lumaplot.render.frontend.html_template as _template
_spec = _loader_util.spec_from_file_location("lumaplot.render.frontend._loader_of_tree", %r)
_tree = _loader_util.module_from_spec(_spec)
_spec.loader.exec_module(_tree)
_template._LOADER = _tree._LOADER
"""


def _settled_charts(page, at_least=1, settle=5.0, expected=None, grace=120.0):
    """The count of charts drawn, once at least ``at_least`` and unchanged for ``settle`` seconds,
    and ``expected`` (the count after the run) unless ``grace`` seconds have gone by: a panel the
    kernel gives back late would otherwise be counted as not drawn. Says what is not drawn."""
    start, seen = time.time(), [(time.time(), -1)]

    def steady():
        count = sum(notebook["drawn"] for notebook in page.execute_script(DRAWN) or [])
        if count != seen[-1][1]:
            seen.append((time.time(), count))
        if expected is not None and count < expected and time.time() - start < grace:
            return None
        return count if count >= at_least and time.time() - seen[-1][0] >= settle else None

    count = _wait(steady, PATIENCE, "the charts did not settle:", lambda: seen[-3:])
    notebooks = page.execute_script(DRAWN)
    if any(notebook["undrawn"] or notebook["waiting"] for notebook in notebooks) or (
            expected is not None and count < expected):
        print("  %d of %d charts drawn: %s" % (count, expected or count, notebooks), flush=True)
        print("  cells without their panel: %s" % page.execute_script(NO_PANEL), flush=True)
        print("  page errors: %s" % (page.execute_script("return window.__page_errors;") or [])[:20], flush=True)
    return count


def _restore_measures(page):
    """Each open notebook's restore, by its path: the models its widget manager holds, the panels
    lost, the bytes of the kernel's answer with every state, the seconds from the request to it,
    whether the manager asked for each model's state instead, and the page's longest task (s)."""
    found = page.execute_async_script(RESTORED)
    if "error" in found:
        raise RuntimeError("the restore could not be measured: %s" % found["error"])
    longest = max([duration for _start, duration in found["long"]] or [0.0]) / 1000.0
    lost = {}
    for path, _at, outputs in page.execute_script(NO_PANEL):
        lost[path] = lost.get(path, 0) + any("model not found" in output for output in outputs)
    measures = {}
    for notebook in found["notebooks"]:
        seen = found["sockets"].get(notebook["kernel"]) or {}
        asked, answer = seen.get("out comm_msg request_states"), seen.get("in comm_msg update_states")
        measures[notebook["path"]] = {
            "models": notebook["models"], "lost": lost.get(notebook["path"], 0), "held": notebook.get("held", 0),
            "state": answer["bytes"] if answer else None,
            "answered": (answer["first"] - asked["first"]) / 1000.0 if asked and answer else None,
            "one_by_one": seen.get("out comm_msg request_state", {}).get("count", 0),
            "last": (max(entry["last"] for entry in seen.values()) - asked["first"]) / 1000.0 if asked else None,
            "longest": longest}
    return measures


def _said_restore(measures):
    for path, each in sorted(measures.items()):
        state = "%.2f MB" % (each["state"] / MB) if each["state"] else "-"
        answered = "%.1f s" % each["answered"] if each["answered"] is not None else "never"
        print("    %-40s models %s; states %s, answered after %s%s; longest task %.2f s; lost panels %d"
              " (their model held by the manager: %d)" % (
                  path, each["models"], state, answered,
                  " (gave up at 4 s: %d states asked one by one)" % each["one_by_one"] if each["one_by_one"] else "",
                  each["longest"], each["lost"], each["held"]), flush=True)


def _lost_reopened(page, measures):
    """Each notebook with a lost panel closed and opened again from the lab's file commands (its
    kernel running): the panels it shows then, by path."""
    again = {}
    for path in sorted(path for path, each in measures.items() if each["lost"]):
        page.execute_script("""
var path = arguments[0];
Array.from(window.jupyterapp.shell.widgets('main')).forEach(function (widget) {
  if (widget.context && widget.context.path === path) { widget.close(); }
});""", path)
        _wait(lambda: path not in page.execute_script(OPEN_NOTEBOOKS), PATIENCE, "the notebook did not close")
        page.execute_script("window.jupyterapp.commands.execute('docmanager:open', {path: arguments[0]});", path)
        _wait(lambda: page.execute_script(OPEN_NOTEBOOKS).get(path) == "idle", PATIENCE,
              "the notebook did not open again")

        def panels():
            shown = [entry for entry in page.execute_script(NO_PANEL) if entry[0] == path]
            lost = sum("model not found" in " ".join(entry[2]) for entry in shown)
            return (len(shown), lost) if not shown or lost else None

        try:
            without, lost = _wait(panels, 60, "")
        except AssertionError:
            without, lost = len([entry for entry in page.execute_script(NO_PANEL) if entry[0] == path]), 0
        again[path] = (without, lost)
        print("    %s closed and opened again: %d cells without their panel, %d of them 'model not found'"
              % (path, without, lost), flush=True)
    return again


def _said(what, runs, charts, measure):
    copies = ", ".join("%s %d" % (name, runs["window"].get(name, 0)) for name in LIBRARIES)
    framed = ""
    if runs["frames"]:
        framed = " (%d frames, at most %s in one)" % (runs["frames"], ", ".join(
            "%s %d" % (name, runs["frame_most"].get(name, 0)) for name in LIBRARIES))
    return "%-34s copies run: %s%s; charts drawn %d; heap %.1f MB, nodes %d" % (
        what, copies, framed, charts, measure["heap"] / MB, measure["nodes"])


def _one_tree(server, base, tree, repeat, notebooks=1, with_3d=False, cycles=1):
    label = "this checkout" if tree == "." else tree
    cells = (list(CELLS[1:]) + (["exp.eda_3d()"] if with_3d else [])) * repeat
    # Each notebook on an experiment of its own (the lab's notebooks share a tracking home).
    firsts = [CELLS[0]] if notebooks == 1 else [first_cell("pages-walk-%d" % k, "pages-data-%d" % k, trees((2, 3)))
                                                for k in range(1, notebooks + 1)]
    if tree != ".":
        loader = LOADER_OF % str(Path(tree).resolve() / "lumaplot" / "render" / "frontend" / "html_template.py")
        firsts = [loader + first for first in firsts]
    lab = LabFolder(server, "reopen-%d" % abs(hash(tree)))
    page = _counting_page(base / ("browser-%d" % abs(hash(tree))))
    figures = {}
    try:
        with without_cell_toolbar(lab):
            started = time.time()
            names = ["reopen.ipynb"] if notebooks == 1 else ["reopen-%d.ipynb" % k for k in range(1, notebooks + 1)]
            for at, (name, first) in enumerate(zip(names, firsts)):
                run_cell_by_cell(page, lab, name, [first] + cells, in_lab=at > 0)
            charts = _settled_charts(page)
            figures["run"] = (page.execute_script(RUNS), charts, heap_measures(page))
            print(_said("%s, cells run one by one (%.0f s):" % (label, time.time() - started), *figures["run"]),
                  flush=True)
            save_all(page)
            figures["restores"] = []
            for cycle in range(cycles):
                for what in ("reloaded", "reopened"):
                    if what == "reopened":
                        page.quit()
                        page = _counting_page(base / ("browser-%d-again-%d" % (abs(hash(tree)), cycle)))
                    started = time.time()
                    restored(page, lab, names)
                    charts = _settled_charts(page, settle=10.0, expected=figures["run"][1])
                    measures = _restore_measures(page)
                    figures[what] = (page.execute_script(RUNS), charts, heap_measures(page))
                    print(_said("%s, %s (%.0f s):" % (label, what, time.time() - started), *figures[what]),
                          flush=True)
                    _said_restore(measures)
                    figures["restores"].append((what, charts, measures, _lost_reopened(page, measures)))
    finally:
        page.quit()
        lab.close()
    return figures


def _counting_page(profile):
    page = UserPage(profile)
    # The browser runs a script in each new document only for a client with the Page domain on.
    page.execute_cdp_cmd("Page.enable", {})
    counting_library_runs(page)
    page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": KEEP_ERRORS})
    page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TAP})
    return page


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--trees", nargs="+", default=["."], help="trees whose page loader the kernel uses")
    parser.add_argument("--repeat", type=int, default=3, help="times the five panel cells are repeated")
    parser.add_argument("--notebooks", type=int, default=1, help="notebooks open in one lab")
    parser.add_argument("--with-3d", action="store_true",
                        help="a 3-D panel (ECharts-GL) after each set of the five panels")
    parser.add_argument("--cycles", type=int, default=1, help="times the lab is reloaded and reopened")
    arguments = parser.parse_args()
    if CHROMIUM is None:
        sys.exit("Chromium is needed")
    base = Path(tempfile.mkdtemp(prefix="quorlin_reopened_"))
    server = Lab(base)
    results = {}
    try:
        for tree in arguments.trees:
            results[tree] = _one_tree(server, base, tree, arguments.repeat, arguments.notebooks,
                                     arguments.with_3d, arguments.cycles)
    finally:
        server.stop()
        shutil.rmtree(base, ignore_errors=True)
    print("\n%d notebook(s) of %d panels in one lab" % (arguments.notebooks,
                                                        (6 if arguments.with_3d else 5) * arguments.repeat))
    print("\n| tree | ECharts copies in the window (run / reloaded / reopened) | ECharts-GL copies "
          "| most in one frame (ECharts, run / reopened) | charts drawn "
          "| heap after collections, run (MB) | reopened (MB) | reopened - run (MB) | reloaded (MB) |")
    print("|---|---|---|---|---|---|---|---|---|")
    for tree, figures in results.items():
        run, reloaded, again = figures["run"], figures["reloaded"], figures["reopened"]

        def copies(figure, name):
            return figure[0]["window"].get(name, 0)

        def in_frame(figure):
            return figure[0]["frame_most"].get("echarts", 0)

        print("| %s | %d / %d / %d | %d / %d / %d | %d / %d | %d / %d / %d | %.1f | %.1f | %+.1f | %.1f |" % (
            tree, copies(run, "echarts"), copies(reloaded, "echarts"), copies(again, "echarts"),
            copies(run, "echarts-gl"), copies(reloaded, "echarts-gl"), copies(again, "echarts-gl"),
            in_frame(run), in_frame(again), run[1], reloaded[1], again[1], run[2]["heap"] / MB,
            again[2]["heap"] / MB, (again[2]["heap"] - run[2]["heap"]) / MB, reloaded[2]["heap"] / MB))
    print("\n| tree | opening | charts drawn | models per notebook | states per notebook (MB) "
          "| states answered after (s) | gave up at 4 s, asked one by one | longest task (s) "
          "| panels lost (their model held) | lost after closing and opening the notebook |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for tree, figures in results.items():
        for what, charts, measures, again in figures["restores"]:
            each = [measures[path] for path in sorted(measures)]
            print("| %s | %s | %d | %s | %s | %s | %d of %d | %.2f | %d (%d) | %s |" % (
                tree, what, charts, " / ".join(str(m["models"]) for m in each),
                " / ".join("%.2f" % (m["state"] / MB) if m["state"] else "-" for m in each),
                " / ".join("%.1f" % m["answered"] if m["answered"] is not None else "-" for m in each),
                sum(1 for m in each if m["one_by_one"]), len(each), max(m["longest"] for m in each),
                sum(m["lost"] for m in each), sum(m["held"] for m in each),
                " / ".join("%d" % lost for _without, lost in again.values()) if again else "-"))


if __name__ == "__main__":
    main()

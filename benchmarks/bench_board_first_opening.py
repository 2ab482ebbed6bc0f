"""The Leaderboard's first opening right after many models are registered.

In one process per toolkit tree (``--trees``: this tree, and others to compare, say an earlier
commit's ``git worktree``), one tracking home under a temporary folder holds a split data set of
``--rows`` rows (2,000 by default) of the grown-store benchmark's table, loaded by an experiment;
``--models`` depth-2 decision trees (1,000) are fitted and registered one by one through
``exp.register_model``, and right after the last one (its kept row possibly still under way) the
script times ``ModelLeaderboardPanel(experiment=exp).show_panel()``, the first opening of a board
in the process (``first``), then a second opening (``again``). Trees take turns, ``--repeats``
times each (a new process and store every time); the median and the extremes are printed, and the
board's rows (its items as its table shows them) must be the same in every tree and run.

With ``--chart-server`` the process has started the chart server before the opening, as a
notebook has once it has shown a chart (or a panel in a front end, whose screen probe needs it):
the opening's figure is then the board's own work.

``--profile N`` prints the N costliest functions (cumulative) of the first opening of the first
run of each tree.

    OMP_NUM_THREADS=1 QUORLIN_NUM_THREADS=1 python benchmarks/bench_board_first_opening.py
    python benchmarks/bench_board_first_opening.py --trees . /tmp/before --repeats 3 --profile 25

A tree other than this one is read from its folder with an editable install's finder set aside;
its compiled modules are those installed (linked into its folder when it has none).
"""
import argparse
import glob
import hashlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))


def child(rows, models, profile, chart_server):
    import numpy as np
    import pandas as pd

    warnings.simplefilter("ignore")
    from quorlin import DataSet
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.models import QoDecisionTreeClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo

    rng = np.random.RandomState(0)
    data = pd.DataFrame({"x1": rng.normal(size=rows), "x2": rng.normal(size=rows), "x3": rng.normal(size=rows)})
    signal = 1.5 * data["x1"] - data["x2"] + 0.5 * data["x3"]
    data["y"] = (rng.uniform(size=rows) < 1 / (1 + np.exp(-signal))).astype(int)
    ds = DataSet(name="board_data")
    ds.load_dataframe(data)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    exp = Experiment("board")
    exp.data_load(ds)
    zoo = LocalModelZoo(exp.get_dataset(), experiment_name="board_data:board")
    start = time.perf_counter()
    for index in range(models):
        name = "tree_%04d" % index
        zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=index, min_samples_leaf=1 + index % 50),
                      name=name)
        zoo.train(name)
        exp.register_model(name, zoo)
    registered = time.perf_counter() - start

    if chart_server:
        from lumaplot.render.renderer import show_screen_probe

        show_screen_probe()

    def opening():
        started = time.perf_counter()
        panel = ModelLeaderboardPanel(experiment=exp)
        panel.show_panel()
        return time.perf_counter() - started, panel

    if profile:
        import cProfile
        import io
        import pstats

        profiler = cProfile.Profile()
        profiler.enable()
        first, panel = opening()
        profiler.disable()
        said = io.StringIO()
        pstats.Stats(profiler, stream=said).sort_stats("cumulative").print_stats(profile)
        sys.stderr.write(said.getvalue())
    else:
        first, panel = opening()
    items = panel.leaderboard_out.items
    again, _ = opening()
    digest = hashlib.sha256(json.dumps(items, sort_keys=True, default=str).encode()).hexdigest()[:16]
    print(json.dumps({"first": first, "again": again, "registered": registered, "rows": len(items),
                      "digest": digest}))


def _environment(tree):
    """The environment of a child that reads the toolkit from ``tree`` (None: this tree, as installed)."""
    if tree is None:
        return dict(os.environ)
    site = tempfile.mkdtemp(prefix="bench-site-")
    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write("import sys\nsys.meta_path[:] = [f for f in sys.meta_path "
                     "if 'editable' not in type(f).__module__]\n")
    for package in ("quorlin", "lumaplot"):
        if not glob.glob(os.path.join(tree, package, "_native*")):
            module = __import__(package + "._native", fromlist=["_native"])
            os.symlink(module.__file__, os.path.join(tree, package, os.path.basename(module.__file__)))
    return dict(os.environ, PYTHONPATH=os.pathsep.join([site, os.path.abspath(tree)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--models", type=int, default=1000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--trees", nargs="+", default=["."], help="toolkit trees to compare ('.': this one)")
    parser.add_argument("--profile", type=int, default=0)
    parser.add_argument("--chart-server", action="store_true", help="start the chart server before the opening")
    arguments = parser.parse_args()
    if os.environ.get("_BENCH_CHILD"):
        child(arguments.rows, arguments.models, arguments.profile, arguments.chart_server)
        return
    mine = os.path.dirname(HERE)
    trees = [None if os.path.realpath(tree) == os.path.realpath(mine) else tree for tree in arguments.trees]
    print("load %.1f %.1f %.1f" % os.getloadavg(), "threads", os.environ.get("QUORLIN_NUM_THREADS", "(all)"),
          "| %d models of depth 2 on %d rows" % (arguments.models, arguments.rows),
          "| chart server started before" if arguments.chart_server else "", flush=True)
    results = {index: [] for index in range(len(trees))}
    environments = [_environment(tree) for tree in trees]
    for repeat in range(arguments.repeats):
        for index, tree in enumerate(trees):
            with tempfile.TemporaryDirectory() as home:
                environment = dict(environments[index], _BENCH_CHILD="1", MLFLOW_HOME=home)
                command = [sys.executable, os.path.abspath(__file__), "--rows", str(arguments.rows),
                           "--models", str(arguments.models), "--profile", str(arguments.profile if repeat == 0 else 0)]
                if arguments.chart_server:
                    command.append("--chart-server")
                done = subprocess.run(command, env=environment, stdout=subprocess.PIPE, text=True, cwd=home)
                if done.returncode:
                    raise SystemExit("the run in %s failed" % (tree or "this tree"))
                results[index].append(json.loads(done.stdout.strip().splitlines()[-1]))
    digests = {run["digest"] for runs in results.values() for run in runs}
    print("%-28s %8s %8s %8s %8s %6s %s" % ("tree", "first", "min", "max", "again", "rows", "registrations"))
    for index, tree in enumerate(trees):
        runs = results[index]
        firsts = [run["first"] for run in runs]
        print("%-28s %8.3f %8.3f %8.3f %8.3f %6d %.0f s" % (
            (tree or "this tree")[-28:], statistics.median(firsts), min(firsts), max(firsts),
            statistics.median(run["again"] for run in runs), runs[0]["rows"],
            statistics.median(run["registered"] for run in runs)))
    print("board rows the same in every tree and run:", len(digests) == 1)
    print("load %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()

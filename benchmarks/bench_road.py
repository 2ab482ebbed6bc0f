"""The whole main road at a million rows, one fresh process per code tree: wall time, CPU per wall
and peak memory of each step, and the figures of every result, compared between trees.

The table: 1,000,000 rows x 12 columns (9 numerical columns with 1% of their values missing, two
text columns of 6 and 40 levels, a 0/1 label). The road, as a user walks it: pandas' own
``to_csv`` of the table (for reference), load, split, encode (ordinal) and preprocess, fit
XGBoost (100 trees of depth 2), accuracy, slicing, residuals, reliability, robustness, the
weakness region (default settings), PFI, effects, correlation, summary, register the data set
and every result, load them back.

Each tree runs in a child process of its own, which first walks the road on 2,000 rows
unmeasured (imports and first-use costs fall on no step). ``--code DIR`` runs the tree at DIR
instead of the installed one (several may be given, and are run in turn, ``--repeat`` times);
DIR needs the native modules beside its sources (copy the built ``_native`` files in). Each
child keeps the registered records as its figures; the parent says whether the figures of every
tree are those of the first (NaN equal to NaN, numbers exactly).

    taskset -c 7-14 python benchmarks/bench_road.py [--rows 1000000] [--threads 8]
        [--code /tmp/before --code installed] [--skip weakness ...] [--repeat 1]
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_scale import PeakMemory  # noqa: E402

TESTS = [
    ("accuracy", lambda ts: ts.diagnose_accuracy_table()),
    ("slicing", lambda ts: ts.diagnose_slicing_accuracy(features="x0")),
    ("residual", lambda ts: ts.diagnose_residual_analysis(features="x0")),
    ("reliability", lambda ts: ts.diagnose_reliability()),
    ("robustness", lambda ts: ts.diagnose_robustness()),
    ("weakness", lambda ts: ts.diagnose_weakness_region()),
    ("pfi", lambda ts: ts.explain_pfi()),
    ("effects", lambda ts: ts.interpret_effects()),
]
EXPLORATIONS = [
    ("correlation", lambda ds: ds.eda_correlation()),
    ("summary", lambda ds: ds.summary()),
]

# Python that runs the tree named by QUORLIN_CODE instead of the editable install's.
_SITE = '''import os, sys
_code = os.environ.get("QUORLIN_CODE")
if _code:
    sys.meta_path[:] = [f for f in sys.meta_path if "editable" not in type(f).__module__.lower()
                        and "ScikitBuild" not in type(f).__name__]
    sys.path[:] = [p for p in sys.path if not os.path.isfile(os.path.join(p, "quorlin", "__init__.py"))]
    sys.path.insert(0, _code)
'''


def make_table(n_rows, seed=0):
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n_rows, 9))
    logit = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] - 0.5 * X[:, 4] ** 2
    X[rng.random(X.shape) < 0.01] = np.nan
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(9)])
    for name, levels in (("region", 6), ("product", 40)):
        codes = rng.integers(0, levels, size=n_rows)
        logit += 0.1 * (codes % 5 - 2)
        frame[name] = np.array(["%s_%d" % (name, k) for k in range(levels)], dtype=object)[codes]
    frame["y"] = (logit + rng.logistic(size=n_rows) > 0).astype(np.int64)
    return frame


def walk(frame, path, threads, skip, step, tag):
    """The road; ``step(name, work)`` runs and measures each step. Returns the results."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    state, results = {}, {}

    def load():
        ds = DataSet(name=tag)
        ds.load_csv(path)
        ds.set_target("y")
        state["ds"] = ds

    def encode():
        state["ds"].encode_categorical(features=["region", "product"], method="ordinal")
        state["ds"].preprocess()

    def fit():
        ds = state["ds"]
        model = QoXGBClassifier(n_estimators=100, max_depth=2, random_state=0, n_jobs=threads)
        model.fit(ds.train_x, ds.train_y)
        state["suite"] = TestSuite(ds, model, name=tag)

    def load_back():
        from quorlin import DataSet

        again = DataSet()
        again.load_registered_data(tag)
        for name in results:
            state["suite"].load_registered_test(tag + "-" + name)

    step("to_csv (pandas)", lambda: frame.to_csv(path, index=False))
    step("load", load)
    step("split", lambda: state["ds"].set_random_split(test_ratio=0.2, random_state=0))
    step("encode + preprocess", encode)
    step("fit", fit)
    for name, test in TESTS:
        if name not in skip:
            step(name, lambda test=test, name=name: results.__setitem__(name, test(state["suite"])))
    for name, explore in EXPLORATIONS:
        if name not in skip:
            step(name, lambda explore=explore, name=name: results.__setitem__(name, explore(state["ds"])))
    step("register data", lambda: state["ds"].register(name=tag))
    for name, result in results.items():
        step("register " + name, lambda name=name, result=result: state["suite"].register(tag + "-" + name, result))
    step("load back", load_back)
    return results


def _cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def run_child(n_rows, threads, skip, home, figures):
    os.environ["MLFLOW_HOME"] = home
    import warnings

    warnings.simplefilter("ignore")
    small_frame, frame = make_table(2_000, seed=1), make_table(n_rows)
    walk(small_frame, os.path.join(home, "warm-up.csv"), threads, skip, lambda name, work: work(), "warm-up")
    del small_frame

    memory = PeakMemory()
    steps = []

    def measured(name, work):
        if name in skip:
            return
        memory.reset()
        start_memory = memory.current()
        cpu, start = _cpu(), time.perf_counter()
        error = None
        try:
            work()
        except Exception as failure:  # a failed step is reported, the road goes on
            error = type(failure).__name__ + ": " + str(failure)[:300]
        seconds, cpu = time.perf_counter() - start, _cpu() - cpu
        steps.append({"step": name, "seconds": seconds, "cpu": cpu, "peak_mb": (memory.peak() - start_memory) / 1e6,
                      "rss_mb": memory.peak() / 1e6, "error": error})
        print("  %-24s %8.2f s  %5.1f cpu/wall %8.0f MB%s" % (name, seconds, cpu / max(seconds, 1e-9),
                                                            steps[-1]["peak_mb"], "  " + error if error else ""),
              file=sys.stderr, flush=True)

    results = walk(frame, os.path.join(home, "table.csv"), threads, skip, measured, "road")
    # The figures: each result's registered record, as the store holds it.
    os.makedirs(figures, exist_ok=True)
    for folder, _, files in os.walk(os.path.join(home, "mlruns")):
        for file in files:
            if file.startswith("road-") and file.endswith(".json"):
                with open(os.path.join(folder, file), "rb") as source, \
                        open(os.path.join(figures, file), "wb") as target:
                    target.write(source.read())
    sizes = {name: os.path.getsize(os.path.join(figures, "road-" + name + ".json"))
             for name in results if os.path.exists(os.path.join(figures, "road-" + name + ".json"))}
    print(json.dumps({"rows": n_rows, "steps": steps, "result_bytes": sizes, "threads": threads,
                      "peak_rss_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3}))


def same(a, b, where, out, most=5):
    """Append to ``out`` the places where ``a`` and ``b`` differ."""
    if len(out) >= most:
        return
    if isinstance(a, float) and isinstance(b, float):
        if not (a == b or (math.isnan(a) and math.isnan(b))):
            out.append("%s: %r != %r" % (where, a, b))
    elif isinstance(a, dict) and isinstance(b, dict):
        if list(a) != list(b):
            out.append("%s: keys %s != %s" % (where, list(a)[:5], list(b)[:5]))
            return
        for key in a:
            same(a[key], b[key], where + "/" + str(key), out, most)
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            out.append("%s: length %d != %d" % (where, len(a), len(b)))
            return
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, where + "[%d]" % i, out, most)
    elif type(a) is not type(b) or a != b:
        out.append("%s: %r != %r" % (where, a, b))


def compare(first, other):
    """The results whose registered figures differ between the folders ``first`` and ``other``."""
    differences = {}
    for file in sorted(os.listdir(first)):
        with open(os.path.join(first, file)) as a:
            left = json.load(a)
        try:
            with open(os.path.join(other, file)) as b:
                right = json.load(b)
        except OSError:
            differences[file] = ["missing"]
            continue
        out = []
        same(left, right, "", out)
        if out:
            differences[file] = out
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--code", action="append", default=[],
                        help="a code tree to run, or 'installed' (the default); may be given more than once")
    parser.add_argument("--skip", nargs="*", default=[])
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--keep", help="keep the figures of each run in FOLDER")
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--home", help=argparse.SUPPRESS)
    parser.add_argument("--figures", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child is not None:
        run_child(args.child, args.threads, set(args.skip), args.home, args.figures)
        return

    site = tempfile.mkdtemp(prefix="bench-road-site-")
    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write(_SITE)
    keep = args.keep or tempfile.mkdtemp(prefix="bench-road-figures-")
    codes = args.code or [None]
    print("whole road on %d rows, %d threads, cores %s, load average %.1f %.1f %.1f"
          % (args.rows, args.threads, sorted(os.sched_getaffinity(0)), *os.getloadavg()), flush=True)
    runs = []
    for repeat in range(args.repeat):
        for index, code in enumerate(codes):
            code = None if code == "installed" else code
            label = code or "installed"
            env = dict(os.environ, QUORLIN_NUM_THREADS=str(args.threads), OMP_NUM_THREADS=str(args.threads))
            if code:
                env["QUORLIN_CODE"] = os.path.abspath(code)
                env["PYTHONPATH"] = site + os.pathsep + env.get("PYTHONPATH", "")
            home = tempfile.mkdtemp(prefix="bench-road-")
            figures = os.path.join(keep, "run%d-%d" % (repeat, index))
            print("%s (run %d), load average %.1f:" % (label, repeat + 1, os.getloadavg()[0]), file=sys.stderr,
                  flush=True)
            child = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", str(args.rows),
                                    "--threads", str(args.threads), "--home", home, "--figures", figures,
                                    "--skip", *args.skip], env=env, stdout=subprocess.PIPE, text=True)
            import shutil

            shutil.rmtree(home, ignore_errors=True)
            lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
            if child.returncode != 0 or not lines:
                print("%s: the run stopped (exit status %d)" % (label, child.returncode))
                continue
            run = json.loads(lines[-1])
            run.update(label=label, figures=figures, repeat=repeat)
            runs.append(run)
    if not runs:
        return
    names = list(dict.fromkeys(s["step"] for run in runs for s in run["steps"]))
    print("%-24s" % "step" + "".join("%26s" % ("%s #%d" % (os.path.basename(run["label"].rstrip("/")) or run["label"],
                                                           run["repeat"] + 1)) for run in runs))
    print("%-24s" % "" + "".join("%26s" % "wall s   cpu/wall  +MB" for _ in runs))
    for name in names:
        line = "%-24s" % name
        for run in runs:
            s = next((s for s in run["steps"] if s["step"] == name), None)
            if s is None:
                line += "%26s" % "-"
            elif s["error"]:
                line += "%26s" % "failed"
            else:
                line += "%26s" % ("%8.2f %8.1f %7.0f" % (s["seconds"], s["cpu"] / max(s["seconds"], 1e-9),
                                                          s["peak_mb"]))
        print(line)
    print("%-24s" % "whole road" + "".join("%26s" % ("%8.1f %8.1f" % (
        sum(s["seconds"] for s in run["steps"]),
        sum(s["cpu"] for s in run["steps"]) / sum(s["seconds"] for s in run["steps"]))) for run in runs))
    print("%-24s" % "peak RSS (MB)" + "".join("%26.0f" % run["peak_rss_mb"] for run in runs))
    print("%-24s" % "register MB" + "".join("%26s" % ("%.1f" % (sum(run["result_bytes"].values()) / 1e6))
                                            for run in runs))
    for run in runs:
        for s in run["steps"]:
            if s["error"]:
                print("%s, %s: %s" % (run["label"], s["step"], s["error"]))
    first = runs[0]
    for run in runs[1:]:
        differences = compare(first["figures"], run["figures"])
        print("figures of %s #%d against %s #%d: %s" % (run["label"], run["repeat"] + 1, first["label"],
                                                        first["repeat"] + 1, "the same" if not differences else ""))
        for file, out in differences.items():
            print("  %s: %s" % (file, "; ".join(out)))
    print("figures kept in", keep)


if __name__ == "__main__":
    main()

"""The speed of the registered record's writer, by result kind, one fresh process per code tree.

Every public test of the suite (enumerated from the class, so that a test added later is timed
too) is run once on a classification and a regression table of ``--rows`` rows (six numerical
columns, 2% missing, a 0/1 or numeric target, an XGBoost model of 20 trees of depth 2 and one of
depth 1 to compare), with light settings where the defaults are heavy and the residual analysis of
every row (``sample_size=None``, the per-row record). The results are pickled once; then each code
tree given loads them in a child process of its own and writes each one's record as a registration
does (``stored_record`` then ``record_bytes``, or ``json.dumps`` with ``NumpyEncoder`` in a tree
that has no ``record_bytes``), best of ``--repeat`` runs. Printed per result: the record's MB, and
per tree the seconds and MB/s; whether every tree's record reads back (``json.loads``) as the
first tree's, every number the same ("same"), and whether its bytes are the first tree's, byte for
byte ("bytes").

The records of 1 MB or more are those of per-row figures, which grow with ``--rows``; the others
(tables of metrics, explanations, interpretations: a few kB to a few hundred kB of chart options
and short figures) are of about the same size at any number of rows. ``--rows 50000`` times the
tables that users mostly have (ten thousand to a hundred thousand rows), the default 400,000 a
large one.

``--code DIR`` runs the tree at DIR instead of the installed one (several may be given; 'installed'
names the editable install); DIR needs the native modules beside its sources (copy the built
``_native`` files in), as for ``bench_road.py``.

    taskset -c 0-3 python benchmarks/bench_record_writer.py --code /tmp/before --code installed
        [--rows 400000] [--repeat 3] [--tests residual robustness]
"""
import argparse
import hashlib
import inspect
import json
import os
import pickle
import subprocess
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_road import _SITE  # noqa: E402

# Lighter settings where a test's defaults are heavy (the writer's speed is what is timed).
LIGHTER = {
    "diagnose_weakness_region": dict(geometry_method="carf", geometry_n_estimators=10, mi_n_estimators=10,
                                     mi_n_splits=2),
    "diagnose_residual_cluster": dict(n_estimators=10, n_clusters=3, n_repeats=2),
    "compare_residual_cluster": dict(n_estimators=10, n_clusters=3, n_repeats=2),
    "diagnose_residual_interpret": dict(n_estimators=10),
    "explain_pfi": dict(n_repeats=2),
    "explain_shap": dict(baseline_sample_size=20),
    "explain_lime": dict(),
    "diagnose_robustness": dict(n_repeats=2),
    "compare_robustness": dict(n_repeats=2),
    "diagnose_slicing_robustness": dict(n_repeats=2),
    "compare_slicing_robustness": dict(n_repeats=2),
    "interpret_effects_moe_average": dict(grid_size=5),
    "diagnose_residual_analysis": dict(features="x0", sample_size=None),
    "interpret_llm_profile": dict(feature="x0"),
}
_PREFIXES = ("diagnose_", "explain_", "interpret_", "compare_")


def _suite(task, rows):
    import numpy as np
    import pandas as pd

    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(rows, 6))
    signal = X[:, 0] + np.sin(2 * X[:, 1]) + X[:, 2] * X[:, 3] + 0.5 * rng.normal(size=rows)
    X[rng.random(X.shape) < 0.02] = np.nan
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(6)])
    frame["y"] = (signal > 0).astype(int) if task == "Classification" else signal
    ds = DataSet(name="writer-" + task)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type(task)
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": rng.integers(0, 2, rows)}))
    family = QoXGBClassifier if task == "Classification" else QoXGBRegressor
    models = [family(n_estimators=20, max_depth=depth, random_state=0, name=name).fit(ds.train_x, ds.train_y)
              for name, depth in (("first", 2), ("second", 1))]
    return TestSuite(ds, models[0], models=models, name="writer-" + task)


def _arguments(suite, name):
    parameters = inspect.signature(getattr(type(suite), name)).parameters
    required = {"group_config": {"g": {"feature": "g", "protected": 0, "reference": 1}}, "features": "x0"}
    arguments = {key: required[key] for key, parameter in parameters.items()
                 if key != "self" and parameter.default is inspect.Parameter.empty
                 and parameter.kind is not parameter.VAR_KEYWORD and key in required}
    arguments.update(LIGHTER.get(name, {}))
    return arguments


def make_results(rows, path, wanted):
    """Every public test's result on both tasks, pickled to ``path``."""
    from quorlin.exceptions import ModelNotSupported
    from quorlin.testsuite.interpret.base import ModelNotInterpretable
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    names = [name for name, _ in inspect.getmembers(LocalTestSuite, inspect.isfunction) if name.startswith(_PREFIXES)]
    results = {}
    for task in ("Classification", "Regression"):
        suite = _suite(task, rows)
        for name in names:
            if wanted and not any(word in name for word in wanted):
                continue
            start = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                try:
                    result = getattr(suite, name)(**_arguments(suite, name))
                except (ModelNotInterpretable, ModelNotSupported):
                    continue
                except Exception as error:  # a test of the other task, say
                    print("%-40s %s: %s" % (name, task, str(error).splitlines()[0][:100]), file=sys.stderr)
                    continue
            print("%-40s %s: %.1f s" % (name, task, time.perf_counter() - start), file=sys.stderr, flush=True)
            results["%s (%s)" % (name, task[:5].lower())] = result
    with open(path, "wb") as file:
        pickle.dump(results, file, protocol=pickle.HIGHEST_PROTOCOL)


def _writer():
    from quorlin.testsuite._test_registry import stored_record

    try:
        from quorlin.utils._record_json import record_bytes
    except ImportError:
        from quorlin.utils.helper import NumpyEncoder

        def record_bytes(record):
            return json.dumps(record, cls=NumpyEncoder).encode("ascii")
    return lambda result: record_bytes(stored_record(result))


def time_writer(path, repeat):
    """Per result: the record's bytes, the best seconds of the writer, and a digest of what the
    record reads back as (the standard library's text of ``json.loads`` of it)."""
    import gc

    with open(path, "rb") as file:
        results = pickle.load(file)
    write = _writer()
    timed = {}
    for key, result in results.items():
        seconds = []
        for _ in range(repeat):
            gc.collect()
            start = time.perf_counter()
            text = write(result)
            seconds.append(time.perf_counter() - start)
        read = json.dumps(json.loads(text)).encode("ascii")
        timed[key] = {"bytes": len(text), "seconds": min(seconds), "digest": hashlib.sha256(read).hexdigest(),
                      "text": hashlib.sha256(text).hexdigest()}
    print(json.dumps(timed))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=400_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--code", action="append", default=[],
                        help="a code tree to run, or 'installed' (the default); may be given more than once")
    parser.add_argument("--tests", nargs="*", default=[], help="only the tests whose names hold one of these words")
    parser.add_argument("--results", help="the pickled results to time (made anew when missing)")
    parser.add_argument("--child", choices=["make", "time"], help=argparse.SUPPRESS)
    parser.add_argument("--path", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child == "make":
        make_results(args.rows, args.path, args.tests)
        return
    if args.child == "time":
        time_writer(args.path, args.repeat)
        return

    site = tempfile.mkdtemp(prefix="bench-writer-site-")
    with open(os.path.join(site, "sitecustomize.py"), "w") as handle:
        handle.write(_SITE)
    codes = args.code or ["installed"]

    def environment(code):
        env = dict(os.environ, MLFLOW_HOME=tempfile.mkdtemp(prefix="bench-writer-"))
        if code != "installed":
            env["QUORLIN_CODE"] = os.path.abspath(code)
            env["PYTHONPATH"] = site + os.pathsep + env.get("PYTHONPATH", "")
        return env

    path = args.results or os.path.join(tempfile.mkdtemp(prefix="bench-writer-results-"), "results.pkl")
    # Results made before were made for their own number of rows, whatever --rows says now.
    source = "the results in %s" % path if os.path.exists(path) else "%d rows" % args.rows
    if not os.path.exists(path):
        # Made by the first tree: every tree writes the very same results.
        subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "make", "--rows", str(args.rows),
                        "--path", path, "--tests", *args.tests], env=environment(codes[0]), check=True)
    print("record writer on %s, cores %s, load average %.1f %.1f %.1f"
          % (source, sorted(os.sched_getaffinity(0)), *os.getloadavg()))
    runs = []
    for code in codes:
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "time", "--path", path,
                                "--repeat", str(args.repeat)], env=environment(code), stdout=subprocess.PIPE,
                               text=True)
        lines = [line for line in child.stdout.splitlines() if line.startswith("{")]
        if child.returncode != 0 or not lines:
            print("%s: the run stopped (exit status %d)" % (code, child.returncode))
            return
        runs.append((os.path.basename(code.rstrip("/")) or code, json.loads(lines[-1])))
    first = runs[0][1]
    print("%-44s %9s" % ("result", "MB") + "".join("%22s" % label for label, _ in runs) + "  same  bytes")
    print("%-44s %9s" % ("", "") + "".join("%22s" % "s       MB/s" for _ in runs))
    # The slowest rate among the records of at least each of these sizes (MB).
    bands = (0.2, 1.0)
    slowest = {band: {label: float("inf") for label, _ in runs} for band in bands}
    for key in first:
        megabytes = first[key]["bytes"] / 1e6
        line = "%-44s %9.3f" % (key[:44], megabytes)
        for label, timed in runs:
            entry = timed[key]
            rate = entry["bytes"] / 1e6 / max(entry["seconds"], 1e-9)
            for band in bands:
                if megabytes >= band:
                    slowest[band][label] = min(slowest[band][label], rate)
            line += "%12.4f %9.0f" % (entry["seconds"], rate)
        same = all(timed[key]["digest"] == first[key]["digest"] for _, timed in runs)
        exact = all(timed[key]["text"] == first[key]["text"] for _, timed in runs)
        print(line + "  " + ("yes " if same else "NO  ") + "  " + ("yes" if exact else "NO"))
    total = {label: (sum(e["bytes"] for e in timed.values()) / 1e6, sum(e["seconds"] for e in timed.values()))
             for label, timed in runs}
    print("%-44s %9.1f" % ("all", total[runs[0][0]][0]) + "".join(
        "%12.3f %9.0f" % (seconds, megabytes / max(seconds, 1e-9)) for megabytes, seconds in total.values()))
    for band in bands:
        print("%-44s %9s" % ("slowest record of %g MB or more (MB/s)" % band, "") + "".join(
            "%22.0f" % rate for rate in slowest[band].values()))


if __name__ == "__main__":
    main()

"""Time of ``import quorlin`` in a fresh interpreter against the scientific stack it builds on.

The reference is ``import numpy, pandas, sklearn, scipy.stats`` in the same environment.
Both imports run in new processes, interleaved, several times; the medians and their ratio
are printed (the aim is a ratio of at most 1.3).  Every process reads compiled bytecode from
one temporary cache that a first, untimed import of each fills, as an installed package has
it: otherwise a checkout run with PYTHONDONTWRITEBYTECODE would compile the package's
sources at every import while the reference libraries come precompiled.  Then one ``python -X importtime`` run shows
the slowest packages, and a check that the libraries meant to load on first use stayed out.
Last, the README's Quick start up to its first result (the accuracy table), step by step, in a
fresh process with an empty tracking home: nothing of the tracking store (neither the library
nor the folder) may be there before the first registration.

    $QUORLIN_VENV/bin/python benchmarks/import_time.py [repeats]
"""
import os
import statistics
import subprocess
import sys
import tempfile

RUNS = 7
AIM = 1.3
# Loaded only by the operations (or the model wrappers) that need them.
ON_FIRST_USE = ("xgboost", "lightgbm", "catboost", "matplotlib", "IPython", "ipywidgets", "mlflow", "torch",
                "shap", "lime", "umap", "optuna", "pyswarms", "pyspark", "ipyvuetify", "ipyvue", "fastapi",
                "uvicorn", "networkx", "selenium", "sqlalchemy", "numba", "seaborn", "graphviz")

_REFERENCE = "import numpy, pandas, sklearn, scipy.stats"
_PACKAGE = "import quorlin"
_LOADED = "import sys, quorlin; print(' '.join(sorted({m.split('.')[0] for m in sys.modules})))"


_ENV = dict(os.environ)
_ENV.pop("PYTHONDONTWRITEBYTECODE", None)


def _python(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True, check=True,
                          env=_ENV)


def _timed(statement):
    code = "import time; start = time.perf_counter(); %s; print(time.perf_counter() - start)" % statement
    return float(_python(code).stdout.split()[-1])


def wall_times(runs):
    """Interleaved fresh-process times of the reference and of the package import."""
    reference, package = [], []
    for _ in range(runs):
        reference.append(_timed(_REFERENCE))
        package.append(_timed(_PACKAGE))
    return reference, package


def top_level_costs():
    """Cumulative microseconds of each top-level package, from ``-X importtime``'s lines."""
    lines = _python(_PACKAGE, "-X", "importtime").stderr.splitlines()
    costs = {}
    for line in lines:
        if not line.startswith("import time:") or "|" not in line:
            continue
        _self, cumulative, name = line[len("import time:"):].split("|")
        if not cumulative.strip().isdigit():
            continue
        package = name.strip().split(".")[0]
        costs[package] = max(costs.get(package, 0), int(cumulative))
    return costs


_QUICK_START = """
import os, sys, time
marks = [("start", time.perf_counter())]
def mark(name):
    marks.append((name, time.perf_counter()))
from quorlin import DataSet, TestSuite
from quorlin.models import QoXGBClassifier
mark("import")
ds = DataSet()
ds.load("TaiwanCredit")
ds.set_random_split(test_ratio=0.2)
mark("DataSet, load, split")
model = QoXGBClassifier(n_estimators=100, max_depth=2)
model.fit(ds.train_x, ds.train_y)
mark("fit")
ts = TestSuite(ds, model, name="quick-start")
accuracy = ts.diagnose_accuracy_table()
mark("first result")
print("mlflow-imported", "mlflow" in sys.modules, "store-made", os.path.exists(os.environ["MLFLOW_HOME"]))
for (_, before), (name, after) in zip(marks, marks[1:]):
    print("step", name, after - before)
print("step total", marks[-1][1] - marks[0][1])
"""


def quick_start(runs):
    """Medians of the Quick start's steps up to its first result, in fresh processes."""
    steps, flags = {}, set()
    for _ in range(runs):
        with tempfile.TemporaryDirectory(prefix="quick-start-") as home:
            env = dict(_ENV, MLFLOW_HOME=os.path.join(home, "mlflow_home"))
            out = subprocess.run([sys.executable, "-c", _QUICK_START], capture_output=True, text=True,
                                 check=True, env=env, cwd=home).stdout
        for line in out.splitlines():
            words = line.split()
            if words[0] == "step":
                steps.setdefault(" ".join(words[1:-1]), []).append(float(words[-1]))
            elif words[0] == "mlflow-imported":
                flags.add(line)
    print("\nQuick start to its first result, medians of %d fresh processes:" % runs)
    for name, times in steps.items():
        print("  %-22s %6.2f s" % (name, statistics.median(times)))
    print("  " + "; ".join(sorted(flags)))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else RUNS
    with tempfile.TemporaryDirectory(prefix="import-time-pyc-") as cache:
        _ENV["PYTHONPYCACHEPREFIX"] = cache
        _python(_REFERENCE)
        _python(_PACKAGE)
        report(runs)
        quick_start(max(3, runs // 2))


def report(runs):
    reference, package = wall_times(runs)
    ratio = statistics.median(package) / statistics.median(reference)
    print("%d interleaved fresh processes each, medians:" % runs)
    print("  %-45s %.2f s" % (_REFERENCE, statistics.median(reference)))
    print("  %-45s %.2f s" % (_PACKAGE, statistics.median(package)))
    print("  ratio %.2fx (aim <= %.1fx)" % (ratio, AIM))

    costs = top_level_costs()
    print("\nlargest packages (-X importtime, cumulative time of their largest import):")
    for name, micros in sorted(costs.items(), key=lambda item: -item[1])[:12]:
        print("  %-22s %7.0f ms" % (name, micros / 1000))

    loaded = set(_python(_LOADED).stdout.split())
    early = [name for name in ON_FIRST_USE if name in loaded]
    print("\nloaded at import although meant for first use: %s" % (", ".join(early) if early else "none"))


if __name__ == "__main__":
    main()

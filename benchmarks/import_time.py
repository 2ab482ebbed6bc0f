"""Time of ``import quorlin`` in a fresh interpreter, and where it goes.

Runs the import several times in new processes and prints the median wall time
(the aim is under 2 seconds), then one ``python -X importtime`` run: the
slowest top-level packages by cumulative time, and whether the heavy packages
that are meant to load on first use stayed out.

    /root/.quorlin-venv/bin/python benchmarks/import_time.py
"""
import statistics
import subprocess
import sys

RUNS = 5
# Loaded only by the operations that need them.
ON_FIRST_USE = ("mlflow", "torch", "shap", "lime", "umap", "optuna", "pyswarms", "pyspark", "ipyvuetify",
                "ipyvue", "fastapi", "uvicorn", "networkx", "selenium", "sqlalchemy", "numba")

_TIMED = (
    "import time; start = time.perf_counter(); import quorlin; "
    "print(time.perf_counter() - start)"
)
_LOADED = (
    "import sys, quorlin; print(' '.join(sorted({m.split('.')[0] for m in sys.modules})))"
)


def _python(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", code], capture_output=True, text=True,
                          check=True)


def wall_times():
    return [float(_python(_TIMED).stdout.split()[-1]) for _ in range(RUNS)]


def top_level_costs():
    """Cumulative microseconds of each package imported directly under ``quorlin``'s own
    modules, from ``-X importtime``'s lines."""
    lines = _python("import quorlin", "-X", "importtime").stderr.splitlines()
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


def main():
    times = wall_times()
    print("import quorlin, %d fresh processes: median %.2f s (min %.2f, max %.2f); aim < 2 s"
          % (RUNS, statistics.median(times), min(times), max(times)))

    costs = top_level_costs()
    print("\nlargest packages (-X importtime, cumulative time of their largest import):")
    for package, micros in sorted(costs.items(), key=lambda item: -item[1])[:15]:
        print("  %-22s %7.0f ms" % (package, micros / 1000))

    loaded = set(_python(_LOADED).stdout.split())
    print("\nloaded on first use only:")
    for package in ON_FIRST_USE:
        print("  %-12s %s" % (package, "LOADED AT IMPORT" if package in loaded else "not loaded"))


if __name__ == "__main__":
    main()

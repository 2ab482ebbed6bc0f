"""Forks made while another thread makes a process's first import of a package of compiled modules
(``torch`` by default): children whose own import of it fails or hangs, and how long each fork held
its thread.

Each run is a fresh process (``import quorlin`` first, for its fork handling): a second thread
imports the package while the main thread forks once, at one of ``--moments`` moments spread over
``--span`` seconds (by default the import's own time, measured first in a fresh process). The child
imports the package (and, for torch, runs a small network's forward pass), compares its names with
those of the parent's finished import and ends; one not ended after ``--hang`` seconds is counted
hung and killed. Options:

- ``--load N`` keeps N busy processes running beside the runs.
- ``--calls-from FILE`` runs the forks with another version of ``quorlin/utils/_store/calls.py``
  (``git show REV:quorlin/utils/_store/calls.py > FILE``), for before-and-after figures.

Prints one line per run, then the counts and the forks' waits (median and worst), against the
bound of a fork's wait for such an import (``COMPILED_IMPORT_WAIT``):

    python benchmarks/bench_fork_during_first_import.py --moments 30
    python benchmarks/bench_fork_during_first_import.py --moments 30 --package catboost --load 15
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import importlib.util, json, os, signal, sys, threading, time
package, moment, names, calls_from = sys.argv[1], float(sys.argv[2]), sys.argv[3], sys.argv[4]
if calls_from:
    spec = importlib.util.spec_from_file_location("quorlin.utils._store.calls", calls_from)
    calls = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = calls
    spec.loader.exec_module(calls)
import quorlin  # noqa: F401 - the toolkit's fork handling
from quorlin.utils._store import calls

thread = threading.Thread(target=__import__, args=(package,))
begun = time.monotonic()
thread.start()
time.sleep(max(0.0, begun + moment - time.monotonic()))
during = thread.is_alive()
start = time.monotonic()
pid = os.fork()
if pid == 0:
    signal.alarm(int(sys.argv[5]))
    error = None
    try:
        module = __import__(package)
        if package == "torch":
            layer = module.nn.Linear(3, 2)
            float(layer(module.ones(4, 3)).sum())
        made = sorted(dir(module))
    except BaseException as failure:  # noqa: BLE001 - counted
        made, error = None, (type(failure).__name__ + ": " + str(failure)).splitlines()[0][:160]
    with open(names, "w") as said:
        json.dump({"names": made, "error": error}, said)
    os._exit(0 if error is None else 3)
wait = time.monotonic() - start
thread.join()
_, status = os.waitpid(pid, 0)
child = json.load(open(names)) if os.path.exists(names) else {"names": None, "error": "no answer"}
whole = child["names"] == sorted(dir(sys.modules[package]))
print(json.dumps({"wait": wait, "during": during, "status": os.waitstatus_to_exitcode(status), "whole": whole,
                  "error": child["error"], "bound": getattr(calls, "COMPILED_IMPORT_WAIT", None)}))
"""


def import_time(package):
    done = subprocess.run([sys.executable, "-c", "import quorlin, time; t = time.monotonic(); import %s; "
                           "print(time.monotonic() - t)" % package], capture_output=True, text=True, timeout=600,
                          check=True)
    return float(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", default="torch")
    parser.add_argument("--moments", type=int, default=30)
    parser.add_argument("--span", type=float, default=None, help="seconds after the import's start")
    parser.add_argument("--load", type=int, default=0, help="busy processes beside the runs")
    parser.add_argument("--hang", type=float, default=60.0)
    parser.add_argument("--calls-from", default="")
    args = parser.parse_args()
    busy = [subprocess.Popen([sys.executable, "-c", "while True:\n    pass"]) for _ in range(args.load)]
    runs = []
    try:
        span = args.span if args.span is not None else import_time(args.package)
        print("%s on Python %s; the import takes %.2f s alone (load %.1f)" % (
            args.package, sys.version.split()[0], span, os.getloadavg()[0]), flush=True)
        with tempfile.TemporaryDirectory() as folder:
            for index in range(args.moments):
                moment = span * (index + 0.5) / args.moments
                names = os.path.join(folder, "names-%d" % index)
                load = os.getloadavg()[0]
                try:
                    done = subprocess.run([sys.executable, "-c", CHILD, args.package, str(moment), names,
                                           os.path.abspath(args.calls_from) if args.calls_from else "",
                                           str(int(args.hang))],
                                          capture_output=True, text=True, timeout=args.hang + 300)
                except subprocess.TimeoutExpired:
                    print("moment %.2f s: the parent did not end" % moment, flush=True)
                    runs.append(None)
                    continue
                lines = done.stdout.strip().splitlines()
                if done.returncode != 0 or not lines:
                    print("moment %.2f s: the parent ended with %s: %s" % (moment, done.returncode,
                                                                          done.stderr[-800:]), flush=True)
                    runs.append(None)
                    continue
                seen = json.loads(lines[-1])
                runs.append(seen)
                print("moment %.2f s (load %.1f): fork's wait %.3f s%s; child's exit %s%s%s" % (
                    moment, load, seen["wait"], "" if seen["during"] else " (the import had ended)",
                    seen["status"], "" if seen["whole"] else ", not whole", ": " + seen["error"] if seen["error"]
                    else ""), flush=True)
    finally:
        for process in busy:
            process.kill()
            process.wait()
    made = [seen for seen in runs if seen is not None]
    good = sum(seen["status"] == 0 and seen["whole"] for seen in made)
    print("children that imported %s whole and ended 0: %d of %d (%d forks during the import)" % (
        args.package, good, len(runs), sum(seen["during"] for seen in made)))
    if made:
        waits = [seen["wait"] for seen in made]
        print("fork's wait: median %.3f s, worst %.3f s (bound %s s)" % (
            statistics.median(waits), max(waits), made[0]["bound"]))


if __name__ == "__main__":
    main()

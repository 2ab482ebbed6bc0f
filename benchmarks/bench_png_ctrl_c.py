"""How soon a Ctrl-C stops a script that saves charts as PNG, on a busy machine.

Each repeat starts a fresh script that saves two bar charts as PNG images (``plot_save``) and
then waits for them; it is sent SIGINT at a random moment of its first ``--window`` seconds
(the export's first imports, its browser starting, the page drawing), and the time until the
process has ended is taken. The script, its browsers and ``--busy`` busy loops share one core
(Linux), as a loaded machine gives each process a small share of one. Prints the worst and the
median stop, every stop, and the exit statuses (-2: ended by SIGINT, as it should), with the
load average it was measured at; and the same of a script that imports the same and only sleeps
where the other saves (the interpreter's own exit, which no export can shorten). Goal: the worst
stop within 2 s.

    python benchmarks/bench_png_ctrl_c.py
    python benchmarks/bench_png_ctrl_c.py --repeats 24 --busy 3 --window 4
"""
import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SCRIPT = """
import sys, time
from lumaplot import barplot
from quorlin.utils.results import ValidationResult

charts = {name: barplot(["a", "b", "c"], [3, 1, 2]).render() for name in ("a", "b")}
print("ready", flush=True)
if sys.argv[1] == "export":
    ValidationResult("k", options=charts).plot_save(file_name="images/k", format="png")
else:
    time.sleep(60)
"""


def pinned(core):
    return lambda: os.sched_setaffinity(0, {core})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeats", type=int, default=12)
    parser.add_argument("--busy", type=int, default=3, help="busy loops beside the script on its core")
    parser.add_argument("--window", type=float, default=4.0, help="the signal comes within this many seconds")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    core = max(os.sched_getaffinity(0))
    rng = random.Random(args.seed)
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"], preexec_fn=pinned(core))
            for _ in range(args.busy)]
    stops = {"export": [], "sleep": []}
    statuses = {"export": [], "sleep": []}
    try:
        for _ in range(args.repeats):
            for road in stops:
                moment = rng.uniform(0, args.window)
                stop, status = interrupted(road, moment, core)
                stops[road].append(stop)
                statuses[road].append(status)
    finally:
        for loop in busy:
            loop.kill()
            loop.wait()
    print("Ctrl-C to exit, %d busy loops on the script's core, load average %.1f:" % (args.busy, os.getloadavg()[0]))
    for road, what in (("export", "saving PNG charts"), ("sleep", "only sleeping (the floor)")):
        print("  %s: worst %.2f s, median %.2f s; all: %s" % (what, max(stops[road]), statistics.median(stops[road]),
                                                           ", ".join("%.2f" % stop for stop in stops[road])))
        print("    exit statuses: %s" % ", ".join(str(status) for status in statuses[road]))
    print("  goal: the worst stop of the export within 2 s")


def interrupted(road, moment, core):
    """(seconds from SIGINT to the end of the script of ``road``, its exit status)."""
    with tempfile.TemporaryDirectory() as folder:
        child = subprocess.Popen([sys.executable, "-c", SCRIPT, road], cwd=folder, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True, preexec_fn=pinned(core),
                                 env=dict(os.environ, OMP_NUM_THREADS="1"))
        assert child.stdout.readline().strip() == "ready"
        time.sleep(moment)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        try:
            child.wait(timeout=60)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        return time.monotonic() - sent, child.returncode


if __name__ == "__main__":
    main()

"""What a handed-out table costs a user: seconds and memory rise of ``to_df()`` and of a write.

The table is that of ``bench_scale.py`` (20 numerical features with 2% of their values missing,
three text columns of 5, 50 and 500 levels, a 0/1 target), loaded from a CSV file, its text
columns encoded as ordinals and preprocessed, so that ``to_df()`` hands out the preprocessed
table and ``to_df(raw_data=True)`` the raw one (text included). Timed per table: ``to_df()``
itself, the same ``copy(deep=True)`` of the stored frame that a user would make (the floor),
and writes into the frame handed out (one value with ``loc``, a column scaled in place, a
``fillna(inplace=True)``), each against the same write on a copy of the user's own.

Each case runs in a child process of its own, which first walks the steps on 2,000 rows
unmeasured. The memory rise of a step is the highest resident memory of the process while it
runs above what it held when it began (the kernel's high-water mark, reset before the step),
with the allocator's mmap threshold fixed at 128 kB so that large blocks go back to the system
when freed; garbage is collected before each step. Seconds are the best of ``--repeats``.

    python benchmarks/bench_handed_out.py [--rows 1000000] [--repeats 3]
"""
import argparse
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from bench_scale import PeakMemory, write_table


def child(n_rows, repeats, home):
    os.environ["MLFLOW_HOME"] = home
    import warnings

    warnings.simplefilter("ignore")
    from quorlin import DataSet

    def loaded(path):
        ds = DataSet(name="handed-out")
        ds.load_csv(path)
        ds.set_target("y")
        ds.encode_categorical(features=["text5", "text50", "text500"], method="ordinal")
        ds.preprocess()
        return ds

    writes = {
        "loc, one value": lambda df: df.loc.__setitem__((df.index[0], "x00"), 1.0),
        "a column scaled in place": lambda df: df["x01"].__imul__(2.0),
        "fillna(inplace=True)": lambda df: df.fillna({"x02": 0.0}, inplace=True),
    }
    small, path = os.path.join(home, "warm-up.csv"), os.path.join(home, "table.csv")
    write_table(2_000, small, seed=1)
    write_table(n_rows, path)
    warm = loaded(small)
    for raw in (False, True):
        for write in writes.values():
            write(warm.to_df(raw_data=raw))
    ds = loaded(path)
    memory = PeakMemory()
    figures = {}

    def measured(name, work):
        best, rise, kept = None, 0, None
        for _ in range(repeats):
            kept = None
            gc.collect()
            memory.reset()
            start_memory = memory.current()
            start = time.perf_counter()
            kept = work()
            seconds = time.perf_counter() - start
            rise = max(rise, memory.peak() - start_memory)
            best = seconds if best is None else min(best, seconds)
        figures[name] = {"seconds": best, "rise": rise}
        return kept

    for raw in (False, True):
        layer = "raw" if raw else "data"
        stored = ds._stored(layer)
        figures[layer + " bytes"] = int(stored.memory_usage(deep=True).sum())
        measured(layer + ": to_df()", lambda: ds.to_df(raw_data=raw))
        measured(layer + ": copy(deep=True) of the stored frame", lambda: stored.copy(deep=True))
        for name, write in writes.items():
            frames = {"handed out": ds.to_df(raw_data=raw), "own copy": stored.copy(deep=True)}
            for kind, frame in frames.items():
                measured("%s: %s, on the frame %s" % (layer, name, kind), lambda: write(frame))
            del frames
    print(json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--home", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.rows, args.repeats, args.home)
        return
    print("handed-out tables of %d rows; %d cores, load average %.1f %.1f %.1f"
          % ((args.rows, os.cpu_count()) + os.getloadavg()))
    home = tempfile.mkdtemp(prefix="bench-handed-out-")
    env = dict(os.environ, TQDM_DISABLE="1", MALLOC_MMAP_THRESHOLD_=str(128 * 1024))
    try:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--rows", str(args.rows),
                              "--repeats", str(args.repeats), "--child", "--home", home],
                             env=env, check=True, capture_output=True, text=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    figures = json.loads(out.stdout.strip().splitlines()[-1])
    for layer in ("data", "raw"):
        print("%s table (%s): %.0f MB" % ("to_df()" if layer == "data" else "to_df(raw_data=True)",
                                           "preprocessed" if layer == "data" else "raw, text included",
                                           figures[layer + " bytes"] / 1e6))
        for name, figure in figures.items():
            if name.startswith(layer + ": "):
                print("  %-62s %7.3f s, memory rise %5.0f MB"
                      % (name[len(layer) + 2:], figure["seconds"], figure["rise"] / 1e6))
    print("load average after: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()

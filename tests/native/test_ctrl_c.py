"""A Ctrl-C stops a long native call within a bound: the call raises KeyboardInterrupt (not
another error, and no "Exception ignored"), or what the user's own handler raised, none of its
threads goes on working, and the same call answers whole afterwards in the same process.

Each call runs in a child process and would take several seconds (many times the bound) if the
signal were only seen once it returned.
"""
import os
import select
import signal
import subprocess
import sys

import pytest

# The most seconds from the signal to the KeyboardInterrupt (the aim is well under one second; a
# loaded two-core machine may hold a child off its core for a while).
BOUND = 3.0

# Python's own handler, as in a terminal (a suite run in the background of a shell without job
# control hands its children SIGINT ignored), or one of the user's that raises an error of theirs.
HANDLERS = {
    "KeyboardInterrupt": "signal.default_int_handler",
    "Mine": "lambda signum, frame: (_ for _ in ()).throw(Mine())",
}

_CHILD = """
import signal, time
class Mine(Exception):
    pass
signal.signal(signal.SIGINT, {handler})
rng = np.random.default_rng(0)
{setup}
call = lambda: {call}
print("started", flush=True)
try:
    call()
    print("finished", flush=True)
except (KeyboardInterrupt, Mine) as error:
    stopped = time.monotonic()
    # No thread of the call works on: the process takes no CPU time while the caller sleeps.
    cpu = time.process_time()
    time.sleep(0.3)
    print("stopped %.6f %.3f %s" % (stopped, time.process_time() - cpu, type(error).__name__), flush=True)
    {again}
    print("again", flush=True)
"""

_X = ("X = rng.normal(size=(100_000, 10)).astype(np.float32)\n"
      "y = (X[:, 0] + rng.normal(size=len(X)) > 0).astype(np.float64)")

# (call, its setup, a smaller call made after the interrupt whose answer is checked)
CASES = {
    "forest fit": (
        "q.fit_forest(X, y, 2, 0, 600, 3, 1, -1, 0, False, n_threads=2, walk_only=True)", _X,
        "trees, _ = q.fit_forest(X[:2000], y[:2000], 2, 0, 3, 3, 1, -1, 0, False, n_threads=2, walk_only=True); "
        "assert len(trees) == 3"),
    # The out-of-bag rows' walks wait for threads with no tree left to grow.
    "forest fit with out-of-bag votes": (
        "q.fit_forest(X, y, 2, 0, 600, 3, 1, -1, 0, True, n_threads=2, walk_only=True)", _X,
        "one = q.fit_forest(X[:2000], y[:2000], 2, 0, 3, 3, 1, -1, 0, True, n_threads=1, walk_only=True)[1]; "
        "two = q.fit_forest(X[:2000], y[:2000], 2, 0, 3, 3, 1, -1, 0, True, n_threads=2, walk_only=True)[1]; "
        "assert (one[0] == two[0]).all() and (one[1] == two[1]).all() and one[1].sum() > 0"),
    "forest scored as grown": (
        "q.forest_path_gains(X, y, 2, 1, 600, 3, 1, -1, 0, X[:20_000], n_threads=2)", _X,
        "sums, gains = q.forest_path_gains(X[:2000], y[:2000], 2, 1, 3, 3, 1, -1, 0, X[:50], n_threads=2); "
        "assert sums.shape == (50,) and gains.shape == (3, 10)"),
    # Trees pruned side by side, one thread each: chains of 10,000 splits that every row walks down
    # to their last leaf (each left child an empty leaf, which the pruning folds away).
    "trees pruned side by side": (
        "q.prune_walked([left.copy() for _ in range(16)], [right.copy() for _ in range(16)], [feature] * 16, "
        "[threshold] * 16, [missing] * 16, X, 5, n_threads=2)",
        "X = rng.normal(size=(100_000, 10)).astype(np.float32); nodes = 20_001\n"
        "left, right = np.full(nodes, -1), np.full(nodes, -1)\n"
        "left[:-1:2], right[:-1:2] = np.arange(1, nodes, 2), np.arange(2, nodes, 2)\n"
        "feature, threshold, missing = np.zeros(nodes, np.int64), np.full(nodes, -1e300), np.zeros(nodes, np.uint8)",
        "out = q.prune_walked([left.copy(), left.copy()], [right.copy(), right.copy()], [feature] * 2, "
        "[threshold] * 2, [missing] * 2, X[:50], 5, n_threads=2); assert all((o == nodes - 1).all() for o in out)"),
    "leaf co-occurrence": (
        "q.leaf_cooccurrence_topk(a, a, 10, n_threads=2)",
        "a = rng.integers(0, 64, (30_000, 300)).astype(np.int32)",
        "idx, counts = q.leaf_cooccurrence_topk(a[:50], a[:50], 1, n_threads=2); "
        "assert (idx[:, 0] == np.arange(50)).all() and (counts == 300).all()"),
    "logistic GLM-tree split search": (
        "q.glmtree_logistic_split_search(D, labels, np.ones(len(D)), np.arange(len(D)), np.arange(6), 100, 20, "
        "n_threads=1)",
        "D = rng.normal(size=(100_000, 6)); labels = (D[:, 0] + rng.normal(size=len(D)) > 0).astype(float)",
        "rows = q.glmtree_logistic_split_search(D[:500], labels[:500], np.ones(500), np.arange(500), "
        "np.arange(6), 5, 20, n_threads=1); assert rows.shape[0] == 6 and np.isfinite(rows[:, 2]).all()"),
    "chart spanning tree": (
        "l.mst_edges(P, n_threads=2)", "P = rng.normal(size=(3_000_000, 2))",
        "assert len(l.mst_edges(P[:100], n_threads=2)) == 99"),
}


def _line(process, timeout):
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    return process.stdout.readline().strip() if ready else None


def interrupted(native_prelude, case, raised):
    import time

    call, setup, again = CASES[case]
    source = native_prelude + _CHILD.format(handler=HANDLERS[raised], setup=setup, call=call, again=again)
    child = subprocess.Popen([sys.executable, "-c", source], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=dict(os.environ, QUORLIN_TEAM_IGNORE_LOAD="1"))
    try:
        assert _line(child, 120) == "started", child.stderr.read()[-3000:]
        time.sleep(0.4)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        answer = _line(child, 30)
        assert answer is not None and answer.startswith("stopped"), (answer, child.stderr.read()[-3000:])
        _, stopped, cpu, kind = answer.split()
        assert kind == raised
        assert float(stopped) - sent < BOUND
        assert float(cpu) < 0.1, "the call's threads went on after the KeyboardInterrupt"
        assert _line(child, 60) == "again", child.stderr.read()[-3000:]
        assert child.wait(timeout=30) == 0
        assert "Exception ignored" not in child.stderr.read()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        child.stdout.close()
        child.stderr.close()


@pytest.mark.parametrize("case", sorted(CASES))
def test_ctrl_c_stops_a_long_native_call(native_prelude, case):
    interrupted(native_prelude, case, "KeyboardInterrupt")


def test_a_handler_of_ones_own_decides_what_the_call_raises(native_prelude):
    interrupted(native_prelude, "forest scored as grown", "Mine")

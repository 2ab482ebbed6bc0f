"""One fold's information forest against scikit-learn's at the same settings.

The weakness region's information scorer grows, for each fold, an entropy forest on the other
folds and scores its held-out rows by the gains on their paths. Here: one fold of a table of
200,000 rows x 23 columns (20 dependent numbers, 2% missing, and three coded text columns of 5,
50 and 500 levels; ``bench_arf.scale_table``), 50 trees, ``max_features="sqrt"``,
``min_samples_leaf=10``, no depth limit, seed 0, 160,000 rows fitted and 40,000 scored. Ours is
``NativeForest.fit_path_gains`` (the fit and the scoring in one call); scikit-learn's is
``RandomForestClassifier(n_jobs=threads)``'s fit and the held-out rows' path sums from each
tree's ``decision_path`` and node gains.

``--forest adversarial`` times instead the forest of the weakness region's geometry score, as
its first adversarial round grows it: the fold's 160,000 rows against as many drawn column by
column from them (each column shuffled, seed 0), labelled 0 and 1, a Gini forest of 50 trees,
``max_features="sqrt"``, ``min_samples_leaf=5``, no depth limit, with the out-of-bag votes;
scikit-learn's ``RandomForestClassifier(oob_score=True)`` at the same settings. Its bits are
every tree's nodes, cuts, values and impurities and the out-of-bag accuracy.

Each code tree runs in a fresh child process (``--code DIR``, as ``bench_road.py`` takes it:
DIR holds the sources with the built native modules beside them; ``installed`` for the editable
install), the trees and scikit-learn in turn, ``--repeat`` rounds; the best and median seconds
of each, the ratio of the best to scikit-learn's best, the least CPU seconds, and whether every tree's scores are bit for bit the first
tree's.

    taskset -c 7-14 python benchmarks/bench_information_forest.py [--rows 200000] [--trees 50]
        [--threads 8] [--code /tmp/before --code installed] [--repeat 3] [--no-sklearn]
        [--forest information|adversarial]
"""
import argparse
import hashlib
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_road import _SITE  # noqa: E402  (Python that runs the tree named by QUORLIN_CODE)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def _cpu():
    times = os.times()
    return times.user + times.system


def fold(n_rows):
    import numpy as np
    from sklearn.model_selection import StratifiedKFold

    from bench_arf import scale_table

    frame, y = scale_table(n_rows)
    X = np.ascontiguousarray(frame.to_numpy(dtype=np.float32))
    train, hold = next(StratifiedKFold(n_splits=5, shuffle=True, random_state=0).split(X, y))
    return X[train], y[train], X[hold]


def settings(trees):
    return dict(n_estimators=trees, criterion="entropy", max_features="sqrt", min_samples_leaf=10, max_depth=None,
                random_state=0)


def adversarial_settings(trees):
    return dict(n_estimators=trees, criterion="gini", max_features="sqrt", min_samples_leaf=5, max_depth=None,
                random_state=0, oob_score=True)


def adversarial_rows(X):
    """The rows against as many drawn column by column from them, labelled 0 and 1."""
    import numpy as np

    drawn = np.random.default_rng(0).permuted(X, axis=0)
    return np.ascontiguousarray(np.vstack([X, drawn]), dtype=np.float32), np.r_[np.zeros(len(X)), np.ones(len(X))]


def adversarial_child(kind, X, trees, threads):
    import numpy as np

    rows, labels = adversarial_rows(X)
    if kind == "ours":
        from quorlin.testsuite.utils.amif._forest import NativeForest

        forest_class = NativeForest
        arguments = adversarial_settings(trees)
    else:
        from sklearn.ensemble import RandomForestClassifier

        forest_class = RandomForestClassifier
        arguments = dict(adversarial_settings(trees), n_jobs=threads)
    cpu, start = _cpu(), time.perf_counter()
    forest = forest_class(**arguments).fit(rows, labels)
    seconds, cpu = time.perf_counter() - start, _cpu() - cpu
    digest = ""
    if kind == "ours":
        hashed = hashlib.sha256(np.float64(forest.oob_score_).tobytes())
        for estimator in forest.estimators_:
            tree = estimator.tree_
            for array in (tree.children_left, tree.children_right, tree.feature, tree.threshold, tree.value,
                          tree.impurity, tree.n_node_samples):
                hashed.update(np.ascontiguousarray(array).tobytes())
        digest = hashed.hexdigest()
    print(json.dumps({"seconds": seconds, "cpu": cpu, "digest": digest}))


def child(kind, n_rows, trees, threads, forest="information"):
    import numpy as np

    X, y, X_hold = fold(n_rows)
    if forest == "adversarial":
        adversarial_child(kind, X, trees, threads)
        return
    if kind == "ours":
        from quorlin.testsuite.utils.amif._forest import NativeForest

        cpu, start = _cpu(), time.perf_counter()
        sums, gains = NativeForest(**settings(trees)).fit_path_gains(X, y, X_hold)
        seconds, cpu = time.perf_counter() - start, _cpu() - cpu
        digest = hashlib.sha256(np.ascontiguousarray(sums).tobytes() + np.ascontiguousarray(gains).tobytes())
        print(json.dumps({"seconds": seconds, "cpu": cpu, "digest": digest.hexdigest()}))
        return
    from sklearn.ensemble import RandomForestClassifier

    from quorlin.testsuite.utils.amif.rf_mi import _node_gains

    cpu, start = _cpu(), time.perf_counter()
    forest = RandomForestClassifier(n_jobs=threads, **settings(trees)).fit(X, y)
    sums = np.zeros(len(X_hold))
    for tree in forest.estimators_:
        sums += tree.decision_path(X_hold) @ _node_gains(tree)[0]
    print(json.dumps({"seconds": time.perf_counter() - start, "cpu": _cpu() - cpu, "digest": ""}))



def run(kind, code, args):
    env = dict(os.environ, QUORLIN_NUM_THREADS=str(args.threads), OMP_NUM_THREADS=str(args.threads))
    env.pop("QUORLIN_CODE", None)
    if code not in (None, "installed"):
        env["QUORLIN_CODE"] = os.path.abspath(code)
    program = (_SITE + "sys.path.insert(0, %r)\nimport bench_information_forest as b\n"
               "b.child(%r, %d, %d, %d, %r)\n" % (HERE, kind, args.rows, args.trees, args.threads, args.forest))
    out = subprocess.run([sys.executable, "-c", program], env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--trees", type=int, default=50)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--code", action="append")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--no-sklearn", action="store_true")
    parser.add_argument("--forest", choices=("information", "adversarial"), default="information",
                        help="the information scorer's entropy forest, or the geometry score's Gini forest")
    args = parser.parse_args()
    codes = args.code or ["installed"]
    runs = [("ours", code) for code in codes] + ([] if args.no_sklearn else [("scikit-learn", None)])
    seconds = {run_: [] for run_ in runs}
    cpus = {run_: [] for run_ in runs}
    digests = {}
    for round_ in range(args.repeat):
        for kind, code in runs:
            got = run("ours" if kind == "ours" else "sklearn", code, args)
            seconds[(kind, code)].append(got["seconds"])
            cpus[(kind, code)].append(got["cpu"])
            if kind == "ours":
                digests.setdefault(code, set()).add(got["digest"])
            print("  round %d  %-12s %-28s %7.2f s %7.2f cpu s" % (round_ + 1, kind, code or "", got["seconds"],
                                                                  got["cpu"]),
                  file=sys.stderr, flush=True)
    print("%s forest, %d rows x 23 columns, one fold (%d fitted%s), %d trees, %d threads, %d rounds, load average %.1f"
          % (args.forest, args.rows, args.rows * 4 // 5, " and as many drawn" if args.forest == "adversarial" else "",
             args.trees, args.threads, args.repeat, os.getloadavg()[0]))
    theirs = None if args.no_sklearn else min(seconds[("scikit-learn", None)])
    print("%-40s %8s %8s %9s %10s" % ("", "best s", "median s", "x sklearn", "best cpu s"))
    for kind, code in runs:
        times = seconds[(kind, code)]
        ratio = "" if theirs is None else "%8.1f" % (theirs / min(times))
        print("%-40s %8.2f %8.2f %9s %10.2f" % (kind + (" " + code if code else ""), min(times),
                                                statistics.median(times), ratio, min(cpus[(kind, code)])))
    first = digests.get(codes[0])
    for code in codes:
        same = digests[code] == first and len(first) == 1
        print("scores of %s: %s" % (code, "the same bits as %s's" % codes[0] if same else "DIFFER"))


if __name__ == "__main__":
    main()

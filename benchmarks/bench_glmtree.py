"""GLM trees against LightGBM's linear trees, and the GLM-tree classifier against the regressor.

1. Regression: 50,000 rows of 20 features (40,000 to train, 10,000 to score), a target with a
   few regimes of linear behaviour, pairwise products and noise. A depth-3 GLM tree, a boosted
   GLM tree (the public defaults: up to 100 depth-one trees with early stopping), the same with
   exactly 100 trees at learning rate 0.1, and LightGBM with ``linear_tree=True`` (100 trees,
   its defaults otherwise), all at the same number of threads: the fitting time, the test
   accuracy (MSE and R^2) and each GLM-tree time over LightGBM's. The aim: within twice
   LightGBM's time.
2. Classification on the same rows, the target cut at its training median: the boosted GLM-tree
   classifier with its defaults against LightGBM with ``linear_tree=True`` and the binary
   objective (100 trees): fitting time, test AUC and the time ratio. The aim: within twice
   LightGBM's time at an equal test AUC. "roots afresh" is the same booster searching every
   tree's root from scratch, as it did before it kept what the rows' features alone decide.
3. The GLM-tree classifier against the regressor with the same defaults on the same 398 rows
   (the breast-cancer table's 70% training split, the regressor fitted to the 0/1 labels): the
   classifier's time over the regressor's. The aim: within 3 times. ``--refits`` adds one fit
   of the classifier that refits scikit-learn's LogisticRegression on both sides of every
   candidate cut, as the split search did before (slow: seconds to a minute).

4. ``--trees``: the GLM-tree classifier's tree size and test AUC over five stratified 70/30
   splits of three tables (breast cancer, and 1,000 complete rows of the built-in TaiwanCredit
   and SimuCredit tables), for the classifier as it is, for the same search where the first of
   the cuts tied at the least loss wins (no ranking of ties), and for the old scikit-learn
   refits (slow: minutes).

Every timing is the median of interleaved repeats (the cases of a section run in turn); read
the ratios, not the seconds, on a shared machine.

    $QUORLIN_VENV/bin/python benchmarks/bench_glmtree.py [--repeats R] [--refits] [--trees]
    QUORLIN_NUM_THREADS=1 $QUORLIN_VENV/bin/python benchmarks/bench_glmtree.py
"""
import argparse
import statistics
import time

import numpy as np

from lumaplot._threads import THREADS_VARIABLE, native_threads

N_ROWS, N_FEATURES, N_TRAIN = 50_000, 20, 40_000


def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_ROWS, N_FEATURES))
    y = (np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2]) + np.where(X[:, 3] > 0.5, X[:, 4], 0.5 * X[:, 5])
         + 0.5 * X[:, 6] * X[:, 7] + 0.3 * X[:, 8:].sum(axis=1) + 0.3 * rng.normal(size=N_ROWS))
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN], y[N_TRAIN:]


def scores(model, X, y):
    pred = np.ravel(model.predict(X))
    mse = float(np.mean((pred - y) ** 2))
    return mse, 1 - mse / float(np.var(y))


def auc(model, X, y):
    from sklearn.metrics import roc_auc_score

    return roc_auc_score(y, model.predict_proba(X)[:, 1])


def timed(make, X, y):
    model = make()
    start = time.perf_counter()
    model.fit(X, y)
    return model, time.perf_counter() - start


def interleaved(runs, X, y, repeats):
    """Each run's last fitted model and its median fitting time over ``repeats`` rounds, the
    runs taking turns within a round."""
    times = {label: [] for label, _ in runs}
    models = {}
    for _ in range(repeats):
        for label, make in runs:
            models[label], seconds = timed(make, X, y)
            times[label].append(seconds)
    return [(label, models[label], statistics.median(times[label])) for label, _ in runs]


def regression(threads, repeats):
    from lightgbm import LGBMRegressor

    from quorlin.models import QoGLMTreeBoostRegressor, QoGLMTreeRegressor

    X_train, X_test, y_train, y_test = data()
    runs = [
        ("LightGBM linear_tree", lambda: LGBMRegressor(linear_tree=True, n_estimators=100, n_jobs=threads, verbose=-1)),
        ("GLM tree, depth 3", lambda: QoGLMTreeRegressor(max_depth=3)),
        ("boosted GLM tree", lambda: QoGLMTreeBoostRegressor(n_estimators=100)),
        # As many trees as LightGBM, at LightGBM's learning rate and without the early stop.
        ("boosted, 100 trees", lambda: QoGLMTreeBoostRegressor(n_estimators=100, learning_rate=0.1,
                                                               n_epoch_no_change=100)),
    ]
    print(f"\nRegression: {N_TRAIN} training rows, {N_ROWS - N_TRAIN} test rows, {N_FEATURES} features")
    print(f"{'model':24s} {'fit s':>8s} {'x LightGBM':>11s} {'test MSE':>10s} {'test R2':>8s}  trees")
    reference = None
    for label, model, seconds in interleaved(runs, X_train, y_train, repeats):
        mse, r2 = scores(model, X_test, y_test)
        reference = seconds if reference is None else reference
        trees = len(getattr(model, "estimators_", [])) or getattr(model, "n_estimators", 1)
        print(f"{label:24s} {seconds:8.2f} {seconds / reference:11.2f} {mse:10.4f} {r2:8.4f}  {trees}")


def classification(threads, repeats):
    from lightgbm import LGBMClassifier

    from quorlin.models import QoGLMTreeBoostClassifier

    class FreshRoots(QoGLMTreeBoostClassifier):
        """The booster as it searched before: every tree's root searched from scratch."""

        def _rows_search(self, X, orders):
            return None

    X_train, X_test, y_train, y_test = data()
    cut = np.median(y_train)
    y_train, y_test = (y_train > cut).astype(int), (y_test > cut).astype(int)
    runs = [
        ("LightGBM linear_tree", lambda: LGBMClassifier(linear_tree=True, objective="binary", n_estimators=100,
                                                        n_jobs=threads, verbose=-1)),
        ("boosted GLM tree", lambda: QoGLMTreeBoostClassifier()),
        ("boosted, roots afresh", FreshRoots),
    ]
    print(f"\nClassification: the same rows, the target cut at its training median")
    print(f"{'model':24s} {'fit s':>8s} {'x LightGBM':>11s} {'test AUC':>10s}  trees")
    reference = None
    for label, model, seconds in interleaved(runs, X_train, y_train, repeats):
        reference = seconds if reference is None else reference
        trees = len(getattr(model, "estimators_", [])) or getattr(model, "n_estimators", 1)
        print(f"{label:24s} {seconds:8.2f} {seconds / reference:11.2f} {auc(model, X_test, y_test):10.4f}  {trees}")


def refitting_classifier():
    """The classifier as it scored cuts before: the split search refits any side model that it
    does not fit itself, here scikit-learn's unpenalised LogisticRegression under another name."""
    from sklearn.linear_model import LogisticRegression

    from quorlin.models import QoGLMTreeClassifier

    class RefittedLogistic(LogisticRegression):
        pass

    model = QoGLMTreeClassifier()
    model.base_estimator = RefittedLogistic(penalty=None, random_state=0)
    return model


def classifier_and_regressor(repeats, refits):
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split

    from quorlin.models import QoGLMTreeClassifier, QoGLMTreeRegressor

    X, y = load_breast_cancer(return_X_y=True)
    X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=0)
    runs = [("GLM-tree regressor", lambda: QoGLMTreeRegressor()),
            ("GLM-tree classifier", lambda: QoGLMTreeClassifier())]
    print(f"\nGLM-tree classifier and regressor, defaults, breast cancer: {len(X_train)} training rows, "
          f"{X.shape[1]} features")
    print(f"{'model':24s} {'fit s':>8s} {'x regressor':>12s} {'test AUC':>10s}  nodes")
    results = interleaved(runs, X_train, y_train.astype(float), repeats)
    reference = results[0][2]
    for label, model, seconds in results:
        shown = f"{auc(model, X_test, y_test):10.4f}" if hasattr(model, "predict_proba") else f"{'':10s}"
        print(f"{label:24s} {seconds:8.3f} {seconds / reference:12.2f} {shown}  {model.node_count_}")
    if refits:
        model, seconds = timed(refitting_classifier, X_train, y_train)
        print(f"{'classifier, refits':24s} {seconds:8.3f} {seconds / reference:12.2f} "
              f"{auc(model, X_test, y_test):10.4f}  {model.node_count_}")


def tree_tables():
    import os

    import pandas as pd
    from sklearn.datasets import load_breast_cancer

    X, y = load_breast_cancer(return_X_y=True)
    yield "breast cancer", X, y
    folder = os.path.join(os.path.dirname(__file__), "..", "quorlin", "data", "dataset")
    for name, target in (("TaiwanCredit", "FLAG"), ("SimuCredit", "Status")):
        frame = pd.read_csv(os.path.join(folder, name + ".csv")).dropna().sample(1000, random_state=0)
        yield f"{name} 1,000", frame.drop(columns=[target]).to_numpy(float), frame[target].to_numpy(int)


def classifier_trees():
    """Tree size and test AUC of the classifier's ways of scoring cuts, over five splits."""
    import warnings

    from sklearn.metrics import roc_auc_score
    from sklearn.model_selection import train_test_split

    import quorlin.models.glmtree.glmtree as engine
    from quorlin.models import QoGLMTreeClassifier

    saved = engine._side_C
    # (label, model, inverse penalty that ranks tied cuts: the model's own, or none at all)
    ways = [("ties ranked", QoGLMTreeClassifier, saved), ("first tied cut", QoGLMTreeClassifier, lambda _: np.inf),
            ("refits", refitting_classifier, saved)]
    print("\nGLM-tree classifier, defaults: nodes and test AUC over five stratified splits (mean, sd)")
    print(f"{'table':18s} {'cuts':16s} {'fit s':>8s} {'AUC mean':>9s} {'sd':>7s}  nodes")
    for label, X, y in tree_tables():
        for way, make, side_C in ways:
            aucs, nodes, seconds = [], [], []
            for seed in range(5):
                X_train, X_test, y_train, y_test = train_test_split(X, y, test_size=0.3, random_state=seed, stratify=y)
                engine._side_C = side_C
                try:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore")
                        model, elapsed = timed(make, X_train, y_train)
                finally:
                    engine._side_C = saved
                seconds.append(elapsed)
                aucs.append(roc_auc_score(y_test, model.predict_proba(X_test)[:, 1]))
                nodes.append(model.node_count_)
            print(f"{label:18s} {way:16s} {statistics.median(seconds):8.3f} {np.mean(aucs):9.4f} {np.std(aucs):7.4f}  "
                  f"{nodes}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--refits", action="store_true")
    parser.add_argument("--trees", action="store_true")
    args = parser.parse_args()
    from lightgbm import LGBMRegressor

    from quorlin.models import QoGLMTreeBoostRegressor

    threads = native_threads()
    print(f"threads {threads} ({THREADS_VARIABLE} / LightGBM n_jobs); medians of {args.repeats} interleaved repeats")
    # Warm-up: imports, thread pools.
    X_train, _, y_train, _ = data()
    QoGLMTreeBoostRegressor(n_estimators=2).fit(X_train[:2000], y_train[:2000])
    LGBMRegressor(linear_tree=True, n_estimators=2, n_jobs=threads, verbose=-1).fit(X_train[:2000], y_train[:2000])
    regression(threads, args.repeats)
    classification(threads, args.repeats)
    classifier_and_regressor(max(args.repeats, 5), args.refits)
    if args.trees:
        classifier_trees()


if __name__ == "__main__":
    main()

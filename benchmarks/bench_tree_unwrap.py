"""Exact functional-ANOVA unwrapping of an XGBoost model against SHAP's TreeExplainer.

A 500-tree XGBoost regressor of depth 2 on 20 features: the unwrapper decomposes it
(tree parsing, leaf grouping, purification, intercept correction on the 10,000 training
rows) and evaluates every effect on 10,000 new rows; TreeExplainer is built on the same
model and computes the SHAP values of the same rows. Both answer per row with additive
parts that sum to the model's margin; the script prints the times, the ratio and how far
each sum is from the margin. The aim is to take no longer than TreeExplainer.

    $QUORLIN_VENV/bin/python benchmarks/bench_tree_unwrap.py
    QUORLIN_NUM_THREADS=1 $QUORLIN_VENV/bin/python benchmarks/bench_tree_unwrap.py
"""
import time

import numpy as np

from lumaplot._threads import THREADS_VARIABLE, native_threads
from quorlin.models import QoXGBRegressor
from quorlin.testsuite.interpret.fanova.tree_ensemble import InterpretEnsembleTree

N_TRAIN, N_ROWS, N_FEATURES, N_TREES = 10_000, 10_000, 20, 500


def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(N_TRAIN + N_ROWS, N_FEATURES))
    y = (X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * np.abs(X[:, 3]) * X[:, 4] + X[:, 5:].sum(axis=1) * 0.1
         + 0.2 * rng.normal(size=len(X)))
    return X[:N_TRAIN], X[N_TRAIN:], y[:N_TRAIN]


def unwrap_and_evaluate(model, X_train, X_rows, names):
    start = time.perf_counter()
    unwrapper = InterpretEnsembleTree(model, feature_names=names, feature_types=["numerical"] * len(names))
    unwrapper.fit(X_train)
    t_fit = time.perf_counter() - start
    entries = [e for effects in unwrapper.effects_.values() for e in effects.values()]
    parts = np.column_stack([unwrapper._predict_effect(e["fidx"], X_rows) for e in entries])
    total = time.perf_counter() - start
    return unwrapper, parts, t_fit, total


def main():
    import shap

    X_train, X_rows, y = data()
    names = ["x%d" % k for k in range(N_FEATURES)]
    model = QoXGBRegressor(n_estimators=N_TREES, max_depth=2, learning_rate=0.1, n_jobs=1, random_state=0)
    model.fit(X_train, y)
    margin = model.estimator.predict(X_rows, output_margin=True).astype(np.float64)
    print(f"{N_TREES} trees of depth 2 on {N_FEATURES} features; decomposed on {N_TRAIN} rows, "
          f"evaluated on {N_ROWS} rows; native threads {native_threads()} ({THREADS_VARIABLE})")

    unwrap_and_evaluate(model, X_train[:100], X_rows[:100], names)  # warm-up: imports, thread pool
    unwrapper, parts, t_fit, t_unwrap = unwrap_and_evaluate(model, X_train, X_rows, names)
    n_main = len(unwrapper.effects_.get("main_effect", {}))
    n_pair = len(unwrapper.effects_.get("interaction", {}))
    cells = sum(e["values"].size for effects in unwrapper.effects_.values() for e in effects.values())
    error_unwrap = np.max(np.abs(unwrapper.intercept_ + parts.sum(axis=1) - margin))

    start = time.perf_counter()
    explainer = shap.TreeExplainer(model.estimator)
    values = explainer.shap_values(X_rows)
    t_shap = time.perf_counter() - start
    error_shap = np.max(np.abs(np.ravel(explainer.expected_value)[0] + values.sum(axis=1) - margin))

    print(f"unwrapper: decompose {t_fit:7.3f} s, with effects on the rows {t_unwrap:7.3f} s   "
          f"({n_main} main effects, {n_pair} interactions, {cells} cells, {len(unwrapper.leaf_nodes_)} leaves)")
    print(f"TreeExplainer: build and SHAP values {t_shap:7.3f} s   ratio {t_shap / t_unwrap:6.1f}x")
    print(f"largest |intercept + effects - margin| {error_unwrap:.2e};  |expected value + SHAP - margin| "
          f"{error_shap:.2e}")


if __name__ == "__main__":
    main()

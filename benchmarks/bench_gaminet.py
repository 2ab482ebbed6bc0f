"""GAMI-Net against InterpretML's explainable boosting machine on the same built-in tables:
fit time and test accuracy of both, in one run.

Regression on "CaliforniaHousing" (test R2 and MSE), binary classification on
"SimuCredit" (test AUC and accuracy). Rows with a missing value are dropped, since
GAMI-Net takes complete rows only; both models see the same training and test rows
and the same feature types. GAMI-Net runs with its default settings apart from the
thread count; the boosting machine with its defaults.

Run: python benchmarks/bench_gaminet.py [--rows N] [--threads T] [--task regression|classification|both]
"""
import argparse
import os
import tempfile
import time

import numpy as np


def load_table(name, target, rows, seed=0):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load(name)
    ds.set_target(target)
    ds.set_random_split(test_ratio=0.5, random_state=seed)
    X_train, y_train, _ = ds.get_X_y_data("train")
    X_test, y_test, _ = ds.get_X_y_data("test")
    keep_train = ~np.isnan(X_train).any(axis=1)
    keep_test = ~np.isnan(X_test).any(axis=1)
    X_train, y_train = X_train[keep_train][:rows], np.ravel(y_train)[keep_train][:rows]
    X_test, y_test = X_test[keep_test][:rows], np.ravel(y_test)[keep_test][:rows]
    return ds.feature_names, ds.feature_types, X_train, y_train, X_test, y_test


def timed_fit(model, X, y):
    start = time.perf_counter()
    model.fit(X, y)
    return time.perf_counter() - start


def run_regression(rows, threads):
    from interpret.glassbox import ExplainableBoostingRegressor
    from sklearn.metrics import mean_squared_error, r2_score

    from quorlin.models import QoGAMINetRegressor

    names, types, X_train, y_train, X_test, y_test = load_table("CaliforniaHousing", "MedHouseVal", rows)
    ebm_types = ["continuous" if t == "numerical" else "nominal" for t in types]
    models = [
        ("GAMI-Net", QoGAMINetRegressor(feature_names=names, feature_types=types, n_jobs=threads)),
        ("EBM", ExplainableBoostingRegressor(feature_names=names, feature_types=ebm_types, n_jobs=threads,
                                             random_state=0)),
    ]
    print("CaliforniaHousing regression: %d training rows, %d test rows, %d features"
          % (len(X_train), len(X_test), len(names)))
    print("%-10s %10s %10s %10s" % ("model", "fit (s)", "test R2", "test MSE"))
    for label, model in models:
        seconds = timed_fit(model, X_train, y_train)
        prediction = model.predict(X_test)
        print("%-10s %10.2f %10.4f %10.4f" % (label, seconds, r2_score(y_test, prediction),
                                               mean_squared_error(y_test, prediction)))


def run_classification(rows, threads):
    from interpret.glassbox import ExplainableBoostingClassifier
    from sklearn.metrics import accuracy_score, roc_auc_score

    from quorlin.models import QoGAMINetClassifier

    names, types, X_train, y_train, X_test, y_test = load_table("SimuCredit", "Status", rows)
    ebm_types = ["continuous" if t == "numerical" else "nominal" for t in types]
    models = [
        ("GAMI-Net", QoGAMINetClassifier(feature_names=names, feature_types=types, n_jobs=threads)),
        ("EBM", ExplainableBoostingClassifier(feature_names=names, feature_types=ebm_types, n_jobs=threads,
                                              random_state=0)),
    ]
    print("SimuCredit classification: %d training rows, %d test rows, %d features"
          % (len(X_train), len(X_test), len(names)))
    print("%-10s %10s %10s %10s" % ("model", "fit (s)", "test AUC", "test ACC"))
    for label, model in models:
        seconds = timed_fit(model, X_train, y_train)
        proba = model.predict_proba(X_test)[:, 1]
        print("%-10s %10.2f %10.4f %10.4f" % (label, seconds, roc_auc_score(y_test, proba),
                                               accuracy_score(y_test, model.predict(X_test))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=5000,
                        help="training rows (and at most as many test rows)")
    parser.add_argument("--threads", type=int, default=1, help="threads of each model")
    parser.add_argument("--task", choices=["regression", "classification", "both"], default="both")
    args = parser.parse_args()
    os.environ.setdefault("MLFLOW_HOME", tempfile.mkdtemp(prefix="bench_gaminet_"))
    if args.task in ("regression", "both"):
        run_regression(args.rows, args.threads)
    if args.task in ("classification", "both"):
        run_classification(args.rows, args.threads)


if __name__ == "__main__":
    main()

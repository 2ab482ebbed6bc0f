"""Feature selection and outlier detection at growing sizes.

Prints the time of one conditional independence test (three conditioning columns), of a whole
FBEDk search, and of each outlier detector's run and of its scoring of new rows; the CBLOF
scoring is set against a row-by-row Python loop over the same fitted clustering.

Run: python benchmarks/bench_selection_outliers.py [--rows N]
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from quorlin.data.base import DataSetBase
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return time.perf_counter() - start, value


def table(rows, features=8, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, features))
    y = X[:, 0] + np.sin(2 * X[:, 1]) + 0.5 * X[:, 2] * X[:, 3] + 0.2 * rng.normal(size=rows)
    frame = pd.DataFrame(X, columns=["x%d" % j for j in range(features)])
    frame["y"] = y
    return frame


def dataset(frame):
    ds = DataSetBase(name="bench")
    ds.load_dataframe(frame)
    for name in frame.columns:
        ds.set_feature_type(name, "numerical")
    ds.set_target("y")
    return ds


def cblof_by_rows(model, centres, large, data):
    scores = np.zeros(len(data))
    labels = model.predict(data)
    for i, (row, label) in enumerate(zip(data, labels)):
        if label in large:
            scores[i] = np.sqrt(np.sum((row - centres[label]) ** 2))
        else:
            scores[i] = min(np.sqrt(np.sum((row - centres[j]) ** 2)) for j in large)
    return scores


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=20_000)
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    print("one RCIT test, 3 conditioning columns")
    for rows in (1_000, 10_000, 100_000):
        frame = table(rows)
        X = frame.iloc[:, :8].to_numpy()
        seconds, (p, stat) = timed(lambda: FeatureSelectRCIT.rcit(X[:, [1]], frame["y"].to_numpy(),
                                                                   X[:, [0, 2, 3]]))
        print("  %7d rows: %7.3f s  (p %.2g)" % (rows, seconds, p))

    frame = table(2_000)
    X, y = frame.iloc[:, :8].to_numpy(), frame["y"].to_numpy()
    seconds, (selected, logs) = timed(lambda: FeatureSelectRCIT.fbedk(X, y, threshold=1e-6))
    print("FBEDk, 2,000 rows x 8 features: %.2f s, %d steps, selected %s" % (seconds, len(logs), selected))

    ds = dataset(table(args.rows))
    X = ds.get_X_y_data("main")[0]
    print("outlier detectors, %d rows x 8 features (run / scoring the rows again)" % args.rows)
    for label, detector, kwargs in (("PCA mahalanobis", ODPCA, {}),
                                    ("PCA reconst_error", ODPCA, {"method": "reconst_error"}),
                                    ("isolation forest", ODIsolationForest, {}),
                                    ("CBLOF k-means", ODCBLOF, {})):
        run_seconds, result = timed(lambda: detector(ds).run(**kwargs))
        score_seconds, _ = timed(lambda: result.func(X))
        print("  %-18s %7.2f s / %7.3f s" % (label, run_seconds, score_seconds))

    from sklearn.cluster import KMeans

    from quorlin.data.utils.preprocess import preprocess_data

    scaled, transform = preprocess_data(X, ds.feature_types)
    kmeans = KMeans(n_clusters=10, random_state=0).fit(scaled)
    sizes = np.bincount(kmeans.predict(scaled), minlength=10)
    large = np.flatnonzero(sizes / len(scaled) > 0.1)
    small = np.flatnonzero(sizes / len(scaled) <= 0.1)
    score = ODCBLOF._wrapper_func(transform, kmeans, small, large, kmeans.cluster_centers_, sizes, False)
    vector_seconds, vector = timed(lambda: score(X))
    loop_seconds, loop = timed(lambda: cblof_by_rows(kmeans, kmeans.cluster_centers_, set(large),
                                                     transform(X)))
    assert np.allclose(vector, loop)
    print("CBLOF scoring of %d rows: vectorised %.3f s, row by row %.3f s (%.0fx)"
          % (len(X), vector_seconds, loop_seconds, loop_seconds / vector_seconds))


if __name__ == "__main__":
    main()

"""The data set's feature-selection and outlier-detection operations reach their workers."""
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.feature_selection.base import FeatureSelection
from quorlin.data.feature_selection.correlation import FeatureSelectCORR
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT
from quorlin.data.feature_selection.xgbpfi import FeatureSelectXGBPFI
from quorlin.data.local_dataset import LocalDataSet
from quorlin.data.outlier_detection.base import OutlierDetection
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA

WORKERS = {
    "feature_select_corr": FeatureSelectCORR, "feature_select_xgbpfi": FeatureSelectXGBPFI,
    "feature_select_rcit": FeatureSelectRCIT, "detect_outlier_pca": ODPCA,
    "detect_outlier_isolation_forest": ODIsolationForest, "detect_outlier_cblof": ODCBLOF,
}


@pytest.fixture(scope="module")
def ds(module_mlflow_home):
    rng = np.random.default_rng(0)
    n = 150
    a, b = rng.normal(size=(2, n))
    table = pd.DataFrame({"a": a, "b": b, "y": 2 * a + 0.1 * rng.normal(size=n)})
    table.loc[3, ["a", "b"]] = [9.0, -9.0]
    data = LocalDataSet("facade-workers")
    data.load_dataframe(table)
    data.set_target("y")
    data.set_random_split()
    return data


def test_the_delegates_are_the_families(ds):
    assert isinstance(ds._LocalDataSet__feature_selection, FeatureSelection)
    assert isinstance(ds._LocalDataSet__outlier_detection, OutlierDetection)
    for operation, worker in WORKERS.items():
        assert getattr(LocalDataSet, operation).__doc__ == worker.run.__doc__


@pytest.mark.parametrize("call, key, inputs", [
    (lambda ds: ds.feature_select_corr(), "data_fs_corr",
     {"dataset": "train", "method": "pearson", "threshold": 0.2, "random_state": 0}),
    (lambda ds: ds.feature_select_xgbpfi("main", 2), "data_fs_xgbpfi",
     {"dataset": "main", "n_repeats": 2, "threshold": 0.1, "random_state": 0}),
    (lambda ds: ds.feature_select_rcit(), "data_fs_rcit",
     {"dataset": "train", "threshold": 1e-06, "n_fourier": 25, "n_fourier2": 5,
      "n_forwards": 2, "random_state": 0}),
    (lambda ds: ds.detect_outlier_pca(), "data_outlier_pca",
     {"dataset": "main", "threshold": 0.99, "cumulative_variance_threshold": 0.9,
      "method": "mahalanobis", "sparse_pca": False, "alpha": 1.0, "random_state": 0}),
    (lambda ds: ds.detect_outlier_isolation_forest(n_estimators=20), "data_outlier_isolationforest",
     {"dataset": "main", "threshold": 0.99, "n_estimators": 20, "random_state": 0}),
    (lambda ds: ds.detect_outlier_cblof(), "data_outlier_cblof",
     {"dataset": "main", "threshold": 0.99, "method": "kmeans", "n_clusters": 10,
      "cluster_threshold": 0.1, "use_weights": False, "random_state": 0}),
])
def test_each_operation_answers_its_workers_result(ds, call, key, inputs):
    result = call(ds)
    assert result.key == key and result.data == "facade-workers"
    assert result.inputs == inputs and list(result.inputs) == list(inputs)
    if key.startswith("data_fs"):
        assert result.value["selected"][0] == "a"
    else:
        assert 3 in result.table["outliers"].index
    assert call(ds) is not result  # nothing is cached


@pytest.fixture(scope="module")
def text_ds(module_mlflow_home):
    """Text in pandas' string and category columns, each with a missing value."""
    rng = np.random.default_rng(1)
    n = 120
    a, b = rng.normal(size=(2, n))
    colour = pd.array(rng.choice(["red", "green", "blue"], size=n), dtype="string")
    colour[4] = pd.NA
    size = pd.Categorical(rng.choice(["s", "m", "l"], size=n))
    size[9] = np.nan
    table = pd.DataFrame({"a": a, "b": b, "colour": colour, "size": size, "y": a + rng.normal(size=n)})
    data = LocalDataSet("facade-text")
    data.load_dataframe(table)
    data.set_target("y")
    data.set_random_split()
    return data


@pytest.mark.parametrize("call, key, counted", [
    (lambda ds: ds.eda_2d("colour", "size"), "data_eda_2d", "'colour' (1 row), 'size' (1 row)"),
    (lambda ds: ds.eda_3d("a", "b", "a", feature_color="colour"), "data_eda_3d", "'colour' (1 row)"),
    (lambda ds: ds.eda_correlation(), "data_eda_correlation", None),
    (lambda ds: ds.eda_pca(), "data_eda_pca", "'colour' (1 row), 'size' (1 row)"),
    (lambda ds: ds.feature_select_corr(dataset="main"), "data_fs_corr", None),
    (lambda ds: ds.detect_outlier_pca(), "data_outlier_pca", "'colour' (1 row), 'size' (1 row)"),
    (lambda ds: ds.detect_outlier_cblof(n_clusters=3), "data_outlier_cblof", "'colour' (1 row), 'size' (1 row)"),
    (lambda ds: ds.detect_outlier_isolation_forest(n_estimators=10), "data_outlier_isolationforest", None),
])
def test_missing_text_of_string_columns_counts_as_missing(text_ds, call, key, counted):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call(text_ds)
    assert result.key == key
    if counted is not None:
        assert any(counted in str(warning.message) for warning in caught), [str(w.message) for w in caught]

"""Construction, forwarding and documentation of the public data set."""

import numpy as np
import pytest

import quorlin
from quorlin.data.data_tests.base import DataTesting
from quorlin.data.data_tests.data_drift import DataDriftTest
from quorlin.data.local_dataset import LocalDataSet
from quorlin.data.preprocessing.base import Preprocessing
from quorlin.data.subsampling.base import SubSampling
from quorlin.data.subsampling.random import SubsampleRandom


class Recorder:
    """Delegate that records each call (operation name and keyword arguments)."""

    def __init__(self):
        self.calls = []

    def __getattr__(self, operation):
        if operation.startswith("_"):
            raise AttributeError(operation)

        def call(*args, **kwargs):
            assert args == ()  # everything goes by keyword
            self.calls.append((operation, kwargs))
            return ("answer", operation)

        return call


@pytest.fixture(scope="module")
def ds(module_mlflow_home):
    return LocalDataSet()


def _with_recorder(ds, member):
    recorder = Recorder()
    setattr(ds, "_LocalDataSet__" + member, recorder)
    return recorder


def test_package_entry_publishes_the_class():
    assert quorlin.DataSet is LocalDataSet
    assert "DataSet" in quorlin.__all__


def test_construction_defaults_and_shared_experiment(ds):
    assert ds.name == "dataset" and ds.experiment_name == "default"
    experiment_id = ds.experiment_id  # opens the store and the experiment
    assert ds.mlflow_client.get_experiment_by_name("default").experiment_id == experiment_id
    assert ds.mlflow_tag == "quorlin_dataset"
    other = LocalDataSet("second", "default")
    assert other.experiment_id == ds.experiment_id and other.name == "second"
    assert isinstance(other._LocalDataSet__subsampling, SubSampling)
    assert isinstance(other._LocalDataSet__data_testing, DataDriftTest)
    assert other.plot.__func__ is LocalDataSet.eda_1d and other.plot.__self__ is other
    assert other.plot.__doc__ == LocalDataSet.eda_1d.__doc__
    assert LocalDataSet.__doc__ is None


def test_documentation_is_the_workers(ds):
    assert LocalDataSet.subsample_random.__doc__ == SubsampleRandom.run.__doc__
    assert LocalDataSet.data_drift_test.__doc__ == DataDriftTest.run.__doc__
    assert SubSampling.subsample_random.__doc__ == SubsampleRandom.run.__doc__
    assert DataTesting.data_drift_test.__doc__ == DataDriftTest.run.__doc__
    assert LocalDataSet.preprocess.__doc__.startswith(
        "Preprocess the internal raw data and extra data based on existing settings."
    )
    assert LocalDataSet.save_preprocessing.__doc__.startswith("Save the preprocessing steps to file.")


_DRIFT_DEFAULTS = {
    "dataset1": "train", "dataset2": "test", "sample_idx1": None, "sample_idx2": None,
    "name1": None, "name2": None, "distance_metric": "PSI", "psi_method": "uniform",
    "psi_bins": 10,
}

# (member, method, positional args, keyword args, operation reached, expected keywords)
FORWARDING = [
    ("subsampling", "subsample_random", (), {}, "subsample_random",
     {"dataset": "main", "sample_size": 0.2, "shuffle": True, "stratify": None,
      "random_state": 0}),
    ("subsampling", "subsample_random", ("train", 100), {}, "subsample_random",
     {"dataset": "train", "sample_size": 100, "shuffle": True, "stratify": None,
      "random_state": 0}),
    ("data_testing", "data_drift_test", (), {}, "run", _DRIFT_DEFAULTS),
    ("explorer", "summary", (), {}, "summary", {"dataset": "main"}),
    ("explorer", "eda_1d", ("x",), {}, "eda_1d",
     {"feature": "x", "dataset": "main", "plot_type": "density", "bins": 10,
      "sample_size": None, "random_state": 0}),
    ("explorer", "eda_2d", ("x", "y"), {}, "eda_2d",
     {"feature_x": "x", "feature_y": "y", "feature_color": None, "dataset": "main",
      "sample_size": None, "smoother_order": None, "random_state": 0}),
    ("explorer", "eda_3d", ("x", "y", "z"), {}, "eda_3d",
     {"feature_x": "x", "feature_y": "y", "feature_z": "z", "feature_color": None,
      "dataset": "main", "sample_size": 1000, "random_state": 0}),
    ("explorer", "eda_correlation", (), {}, "eda_correlation",
     {"features": None, "dataset": "main", "method": "pearson", "sample_size": None,
      "random_state": 0}),
    ("explorer", "eda_pca", (None, 3), {}, "eda_pca",
     {"features": None, "n_components": 3, "dataset": "main", "sample_size": None,
      "categorical_encoding": "ordinal", "random_state": 0}),
    ("explorer", "eda_umap", (None, 5), {}, "eda_umap",
     {"features": None, "n_neighbors": 5, "n_components": 2, "metric": "euclidean",
      "dataset": "main", "sample_size": None, "categorical_encoding": "ordinal",
      "random_state": 0}),
    ("feature_selection", "feature_select_corr", (), {}, "feature_select_corr",
     {"dataset": "train", "method": "pearson", "threshold": 0.2, "random_state": 0}),
    ("feature_selection", "feature_select_xgbpfi", ("test",), {}, "feature_select_xgbpfi",
     {"dataset": "test", "n_repeats": 10, "threshold": 0.1, "random_state": 0}),
    ("feature_selection", "feature_select_rcit", (), {}, "feature_select_rcit",
     {"dataset": "train", "threshold": 1e-6, "n_fourier": 25, "n_fourier2": 5,
      "n_forwards": 2, "random_state": 0}),
    ("outlier_detection", "detect_outlier_pca", (), {}, "detect_outlier_pca",
     {"dataset": "main", "threshold": 0.99, "cumulative_variance_threshold": 0.9,
      "method": "mahalanobis", "sparse_pca": False, "alpha": 1.0, "random_state": 0}),
    ("outlier_detection", "detect_outlier_isolation_forest", (), {},
     "detect_outlier_isolation_forest", {"dataset": "main", "threshold": 0.99,
                                         "n_estimators": 100, "random_state": 0}),
    ("outlier_detection", "detect_outlier_cblof", (), {"n_clusters": 4}, "detect_outlier_cblof",
     {"dataset": "main", "threshold": 0.99, "method": "kmeans", "n_clusters": 4,
      "cluster_threshold": 0.1, "use_weights": False, "random_state": 0}),
    ("feature_engineering", "fe_bivector", (), {}, "fe_bivector",
     {"features": None, "dataset": "main", "max_features": 300, "selection": "variance"}),
    ("feature_engineering", "fe_multi_grade_shape", (), {}, "fe_multi_grade_shape",
     {"features": None, "dataset": "main", "grades": None, "n_bins": 5,
      "regularization": 1e-08}),
    ("feature_engineering", "fe_density", (), {}, "fe_density",
     {"features": None, "dataset": "main", "bandwidth": "median", "n_reference": 500,
      "log_density": True}),
    ("feature_engineering", "fe_rf_proximity", (), {}, "fe_rf_proximity",
     {"features": None, "dataset": "main", "n_estimators": 100, "max_depth": 6,
      "n_landmarks": 50}),
    ("feature_engineering", "fe_kinematics", (), {}, "fe_kinematics",
     {"features": None, "dataset": "main", "n_timesteps": None, "n_features_per_step": None}),
]

# (method, positional args, step record name, expected keywords)
RECORDING = [
    ("scale_numerical", (), "scale_numerical",
     {"features": None, "dataset": "main", "method": "minmax", "minmax_range": (0, 1),
      "n_quantiles": 1000}),
    ("bin_numerical", ("a",), "numerical_binning",
     {"features": "a", "dataset": "main", "method": "uniform", "bins": 10}),
    ("encode_categorical", (), "categorical_encoding",
     {"features": None, "dataset": "main", "method": "ordinal", "target": None}),
]


@pytest.mark.parametrize("member, method, args, kwargs, operation, expected", FORWARDING,
                         ids=[f"{row[1]}-{i}" for i, row in enumerate(FORWARDING)])
def test_forwarding_passes_every_argument_by_name(module_mlflow_home, member, method, args,
                                                  kwargs, operation, expected):
    ds = LocalDataSet("fwd")
    recorder = _with_recorder(ds, member)
    answer = getattr(ds, method)(*args, **kwargs)
    assert recorder.calls == [(operation, expected)]
    assert list(recorder.calls[0][1]) == list(expected)  # declared order
    if method.startswith("fe_"):
        assert answer is None
    else:
        assert answer == ("answer", operation)


def _pending(ds):
    return ds.get_preprocessor().get_status()["pending_steps"]


@pytest.mark.parametrize("method, args, name, expected", RECORDING)
def test_preprocessing_requests_are_recorded_by_the_pipeline(module_mlflow_home, method, args, name,
                                                             expected):
    ds = LocalDataSet("record")
    assert isinstance(ds.get_preprocessor(), Preprocessing)
    assert getattr(ds, method)(*args) is None
    (step,) = _pending(ds)
    assert step["name"] == name
    assert step["kwargs"] == expected and list(step["kwargs"]) == list(expected)
    assert step["test_obj"].dataset is ds


def test_impute_missing_defaults(module_mlflow_home):
    ds = LocalDataSet("impute")
    ds.impute_missing()
    (step,) = _pending(ds)
    kwargs = dict(step["kwargs"])
    missing = kwargs.pop("missing_values")
    assert step["name"] == "impute_missing" and np.isnan(missing)
    assert kwargs == {"features": None, "dataset": "main", "method": "mean", "fill_value": None,
                      "special_values": None, "add_indicators": True}


@pytest.mark.parametrize("member, call", [
    ("subsampling", lambda ds: ds.subsample_random(test_size=0.3)),
    ("explorer", lambda ds: ds.eda_2d("x", "y", sample_method="random")),
    ("explorer", lambda ds: ds.eda_1d()),
    ("outlier_detection", lambda ds: ds.detect_outlier_isolation_forest(contamination=0.1)),
])
def test_undeclared_arguments_are_refused_before_forwarding(module_mlflow_home, member, call):
    ds = LocalDataSet("refuse")
    recorder = _with_recorder(ds, member)
    with pytest.raises(TypeError):
        call(ds)
    assert recorder.calls == []


def test_undeclared_preprocessing_arguments_record_nothing(module_mlflow_home):
    ds = LocalDataSet("refuse")
    with pytest.raises(TypeError):
        ds.scale_numerical(None, "main", "minmax", (0, 1), 10, 1)
    assert _pending(ds) == []


def test_a_data_set_without_steps_registers_and_loads(module_mlflow_home, table, tmp_path,
                                                      monkeypatch):
    monkeypatch.chdir(tmp_path)
    ds = LocalDataSet("bare")
    ds.load_dataframe(table)
    ds.set_raw_extra_data("extra", table.copy())
    assert ds._DataSetBase__extra_data["extra"] is ds._DataSetBase__raw_extra_data["extra"]
    ds.preprocess()
    ds.reset_preprocess()
    ds.reset_feature_engineering()
    assert ds._DataSetBase__data is ds._DataSetBase__raw_data
    ds.register(name="bare-reg")
    loaded = LocalDataSet("other")
    loaded.load_registered_data("bare-reg")
    assert loaded.name == "bare-reg" and loaded.to_df().shape == table.shape
    assert loaded.get_preprocessor().get_status()["executed_steps"] == []

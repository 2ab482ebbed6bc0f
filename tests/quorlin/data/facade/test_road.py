"""The first steps of a user's session: build, load a built-in table, split, target, preprocess."""
import pandas as pd
import pytest

from quorlin import DataSet


def test_first_steps_on_a_built_in_table(mlflow_home):
    # 1. The data set with its helpers and its experiment in a fresh tracking store.
    ds = DataSet()
    for member in ("explorer", "preprocessing", "feature_engineering", "feature_selection",
                   "outlier_detection", "subsampling", "data_testing"):
        assert getattr(ds, "_LocalDataSet__" + member) is not None
    assert not mlflow_home.exists()  # the store is made at its first use
    experiment_id = ds.experiment_id
    assert (mlflow_home / "quorlin.db").is_file()
    assert ds.mlflow_client.get_experiment_by_name("default").experiment_id == experiment_id

    # 2. A built-in table.
    ds.load("BikeSharing")
    raw = ds._DataSetBase__raw_data
    assert ds.name == "BikeSharing" and ds.is_built_in()
    assert all(isinstance(name, str) for name in raw.columns)
    assert list(ds.meta_info.all_feature_names) == list(raw.columns)
    n_rows = raw.shape[0]

    # 3. Split and target.
    ds.set_random_split()
    target = ds.all_feature_names[-1]
    ds.set_target(target)
    assert ds.target_feature_name == target and ds.task_type == "Regression"
    assert len(ds.train_idx) + len(ds.test_idx) == n_rows
    assert len(ds.test_idx) == -(-n_rows * 2 // 10)  # a fifth, rounded up
    extra = raw.iloc[:50].copy()
    ds.set_raw_extra_data("recent", extra)

    # 4. One recorded scaling step, then preprocessing.
    scaled = [name for name in ds.feature_names_numerical if name != target][:3]
    ds.scale_numerical(features=tuple(scaled))
    assert ds._DataSetBase__data is raw
    status = ds.get_preprocessor().get_status()
    assert [step["name"] for step in status["pending_steps"]] == ["scale_numerical"]

    ds.preprocess()
    status = ds.get_preprocessor().get_status()
    assert status["pending_steps"] == []
    assert [step["name"] for step in status["executed_steps"]] == ["scale_numerical"]
    data = ds.to_df()
    assert data is not raw and data.shape[0] == n_rows
    for name in scaled:
        assert data[name].min() == pytest.approx(0.0) and data[name].max() == pytest.approx(1.0)
    pd.testing.assert_frame_equal(ds.transform(raw), data)
    pd.testing.assert_frame_equal(ds.extra_data["recent"], ds.transform(extra))
    assert ds.target_feature_name == target

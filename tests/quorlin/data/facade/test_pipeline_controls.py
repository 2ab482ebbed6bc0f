"""Preprocessing and feature-engineering controls of the data set."""
import dill
import numpy as np
import pandas as pd
import pytest

from quorlin.data.local_dataset import LocalDataSet
from quorlin.data.preprocessing.base import Preprocessing
from quorlin.data.preprocessing.scaling import NumericalScaling


def _status(ds):
    return ds.get_preprocessor().get_status()


# ---------------------------------------------------------------------- preprocessing


def test_recording_then_preprocess_updates_data_and_extra_splits(piped, make_table):
    raw = piped._DataSetBase__raw_data
    assert isinstance(piped.get_preprocessor(), Preprocessing)
    assert piped.get_preprocessor() is piped.get_preprocessor()
    assert piped.scale_numerical(features=("a", "c")) is None
    step = _status(piped)["pending_steps"][0]
    assert step["name"] == "scale_numerical"
    assert step["kwargs"] == {"features": ("a", "c"), "dataset": "main", "method": "minmax",
                              "minmax_range": (0, 1), "n_quantiles": 1000}
    assert piped._DataSetBase__data is raw  # nothing runs until preprocess

    piped.preprocess()
    data = piped.to_df()
    assert data is not raw and list(data.columns) == list(raw.columns)
    assert not np.allclose(data["a"], raw["a"])
    pd.testing.assert_frame_equal(data[["b", "y"]], raw[["b", "y"]])
    assert _status(piped)["pending_steps"] == [] and _status(piped)["executed_steps"] == [step]
    pd.testing.assert_frame_equal(piped.transform(raw), data)
    extra_raw = piped.raw_extra_data["extra"]
    pd.testing.assert_frame_equal(piped.extra_data["extra"], piped.transform(extra_raw))
    restored = piped.inverse_transform(data)
    np.testing.assert_allclose(restored[["a", "c"]], raw[["a", "c"]])

    # A split added afterwards is passed through the executed steps as well.
    added = make_table(n=5, seed=3)
    piped.set_raw_extra_data("later", added)
    pd.testing.assert_frame_equal(piped.extra_data["later"], piped.transform(added))


def test_failing_step_undoes_the_whole_run(piped):
    raw = piped._DataSetBase__raw_data
    meta_before = piped.meta_info
    names_before = list(meta_before.all_feature_names)
    piped.encode_categorical(features="b", method="onehot")  # changes the columns when it runs
    piped.scale_numerical(method="no-such-method")
    recorded = list(_status(piped)["pending_steps"])
    pending_list = _status(piped)["pending_steps"]

    with pytest.raises(ValueError, match="no-such-method"):
        piped.preprocess()

    status = _status(piped)
    assert status["pending_steps"] == recorded and status["executed_steps"] == []
    assert status["pending_steps"] is pending_list  # still the pipeline's own list
    assert status["raw_meta_info"] is None
    assert piped._DataSetBase__data is raw
    assert piped.meta_info is meta_before
    assert list(piped.meta_info.all_feature_names) == names_before
    assert piped.target_feature_name == "y"
    assert piped._DataSetBase__extra_data["extra"] is piped._DataSetBase__raw_extra_data["extra"]


def test_a_split_that_fails_its_replay_undoes_the_run(piped, monkeypatch):
    piped.scale_numerical(features="a")
    piped.preprocess()
    first = piped._DataSetBase__data
    first_extra = piped._DataSetBase__extra_data["extra"]
    meta = piped.meta_info
    snapshot = _status(piped)["raw_meta_info"]
    piped.encode_categorical(features="b", method="onehot")
    replay = NumericalScaling.transform

    def fails_on_the_extra_split(self, data):
        if len(data) == len(piped.raw_extra_data["extra"]):
            raise RuntimeError("cannot scale this split")
        return replay(self, data)

    monkeypatch.setattr(NumericalScaling, "transform", fails_on_the_extra_split)
    with pytest.raises(RuntimeError, match="cannot scale this split"):
        piped.preprocess()
    status = _status(piped)
    assert [step["name"] for step in status["executed_steps"]] == ["scale_numerical"]
    assert [step["name"] for step in status["pending_steps"]] == ["categorical_encoding"]
    assert status["raw_meta_info"] is snapshot
    assert piped._DataSetBase__data is first and piped._DataSetBase__extra_data["extra"] is first_extra
    assert piped.meta_info is meta and "b" in piped.all_feature_names


def test_a_step_that_changes_the_metadata_in_place_is_undone(piped, monkeypatch):
    meta = piped.meta_info
    before = meta.to_dict()
    piped.scale_numerical(features="a")
    original_run = NumericalScaling.run

    def run_then_fail(self, **kwargs):
        original_run(self, **kwargs)
        self.dataset.set_feature_type("c", "categorical")
        raise RuntimeError("late failure")

    monkeypatch.setattr(NumericalScaling, "run", run_then_fail)
    with pytest.raises(RuntimeError, match="late failure"):
        piped.preprocess()
    assert piped.meta_info.to_dict() == before
    assert piped.meta_info.get_feature("c").type == "numerical"


def test_repeated_preprocess_keeps_earlier_steps_and_reset_restores_raw(piped):
    raw = piped._DataSetBase__raw_data
    raw_names = list(piped.meta_info.all_feature_names)
    piped.encode_categorical(features="b", method="onehot")
    piped.preprocess()
    encoded = [name for name in piped.to_df().columns if name.startswith("b_")]
    assert encoded and "b" not in piped.to_df().columns

    piped.scale_numerical(features=("a",))
    piped.preprocess()
    data = piped.to_df()
    assert [name for name in data.columns if name.startswith("b_")] == encoded
    assert not np.allclose(data["a"], raw["a"])
    pd.testing.assert_frame_equal(piped.transform(raw), data)
    assert list(piped.extra_data["extra"].columns) == list(data.columns)
    # The snapshot that a reset reinstalls is the metadata before the first run.
    assert _status(piped)["raw_meta_info"].all_feature_names == raw_names

    piped.reset_preprocess()
    assert piped._DataSetBase__data is raw
    assert piped._DataSetBase__extra_data["extra"] is piped._DataSetBase__raw_extra_data["extra"]
    assert list(piped.meta_info.all_feature_names) == raw_names
    assert _status(piped)["pending_steps"] == [] and _status(piped)["executed_steps"] == []


def test_steps_survive_loading_other_data(piped, table):
    piped.scale_numerical()
    piped.load_dataframe(table.copy())
    assert len(_status(piped)["pending_steps"]) == 1


def _artifacts(ds, run_id):
    return sorted(item.path for item in ds.mlflow_client.list_artifacts(run_id))


def test_save_preprocessing_file_names(piped, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    piped.scale_numerical(features=("a",))
    piped.preprocess()
    run_id = piped.mlflow_client.create_run(piped.experiment_id).info.run_id
    (tmp_path / "out").mkdir()

    piped.save_preprocessing(None, run_id)
    piped.save_preprocessing("out/prep", run_id=run_id)
    piped.save_preprocessing(tmp_path / "out" / "other.pkl", run_id)
    assert (tmp_path / "piped.pkl").is_file()
    assert (tmp_path / "out" / "prep.pkl").is_file()
    assert (tmp_path / "out" / "other.pkl").is_file()
    assert not (tmp_path / "out" / "other.pkl.pkl").exists()
    assert _artifacts(piped, run_id) == ["other.pkl", "piped.pkl", "prep.pkl"]
    with open(tmp_path / "out" / "prep.pkl", "rb") as handle:
        assert list(dill.load(handle)) == ["raw_meta_info", "pending_steps", "executed_steps"]

    with pytest.raises(TypeError):
        piped.save_preprocessing("out/prep")


@pytest.mark.parametrize("name", ["../escape", "sub/name", "a\\b", ".."])
def test_names_that_leave_the_folder_are_refused(module_mlflow_home, make_table, tmp_path, monkeypatch,
                                                name):
    monkeypatch.chdir(tmp_path)
    ds = LocalDataSet(name=name)
    ds.load_dataframe(make_table(n=10))
    with pytest.raises(ValueError, match="path separator"):
        ds.save_preprocessing(None, "unused-run")
    with pytest.raises(ValueError, match="path separator"):
        ds.register()
    assert list(tmp_path.iterdir()) == []


def test_load_preprocessing_on_another_data_set_replays_steps(piped, make_table, tmp_path):
    piped.scale_numerical(features=("a", "c"))
    piped.preprocess()
    run_id = piped.mlflow_client.create_run(piped.experiment_id).info.run_id
    piped.save_preprocessing(str(tmp_path / "steps"), run_id)

    other = LocalDataSet(name="other")
    table = make_table(n=15, seed=7)
    other.load_dataframe(table)
    other.load_preprocessing(tmp_path / "steps.pkl")
    assert other._DataSetBase__data is other._DataSetBase__raw_data
    pd.testing.assert_frame_equal(other.transform(table), piped.transform(table))


def test_registration_round_trip_keeps_the_pipeline(piped):
    piped.scale_numerical(features=("a",))
    piped.preprocess()
    piped.register(name="piped-reg")

    loaded = LocalDataSet(name="fresh")
    loaded.load_registered_data("piped-reg")
    assert len(loaded.get_preprocessor().get_status()["executed_steps"]) == 1
    pd.testing.assert_frame_equal(loaded.transform(piped.raw_data), piped.to_df())


# ---------------------------------------------------------------------- feature engineering


def test_engineer_features_twice_keeps_extra_splits_in_line(piped):
    before = piped._DataSetBase__data
    assert piped.fe_bivector(features=("a", "c")) is None
    assert piped._DataSetBase__data is before
    piped.engineer_features()
    piped.fe_bivector(features=("a", "b"))
    piped.engineer_features()

    data = piped.to_df()
    assert list(data.columns) == ["a", "b", "c", "y", "bv_a*c", "bv_a*b"]
    extra = piped.extra_data["extra"]
    assert list(extra.columns) == list(data.columns)
    raw_extra = piped._DataSetBase__raw_extra_data["extra"]
    a, c = (raw_extra[name].to_numpy(np.float32) for name in ("a", "c"))
    np.testing.assert_array_equal(extra["bv_a*c"].to_numpy(), a * c)
    pd.testing.assert_frame_equal(piped.transform_features(before), data)

    fe = piped.get_feature_engineer()
    assert fe is piped.get_feature_engineer()
    piped.reset_feature_engineering()
    assert piped._DataSetBase__data is piped._DataSetBase__raw_data
    assert piped._DataSetBase__extra_data["extra"] is raw_extra
    assert fe.get_status()["executed_steps"] == []


def test_engineering_after_preprocessing_builds_on_preprocessed_splits(piped):
    piped.scale_numerical(features=("a", "c"))
    piped.preprocess()
    piped.fe_bivector(features=("a", "c"))
    piped.engineer_features()
    piped.engineer_features()
    extra = piped.extra_data["extra"]
    assert list(extra.columns) == list(piped.to_df().columns)
    np.testing.assert_allclose(extra["bv_a*c"], (extra["a"] * extra["c"]).astype(np.float32), rtol=1e-6)
    np.testing.assert_allclose(extra[["a", "c"]], piped.transform(piped.raw_extra_data["extra"])[["a", "c"]])

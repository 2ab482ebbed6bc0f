"""The preprocessing pipeline on real data sets: records, runs, replay, undo, reset, save and load."""
import copy

import dill
import numpy as np
import pandas as pd
import pytest

from quorlin.data.preprocessing.base import Preprocessing
from quorlin.data.preprocessing.binning import NumericalBinning
from quorlin.data.preprocessing.encoding import CategoricalEncoding
from quorlin.data.preprocessing.imputataion import DataImputation
from quorlin.data.preprocessing.scaling import NumericalScaling
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)


def _status(ds):
    return ds.get_preprocessor().get_status()


@pytest.mark.parametrize("recorder, args, name, cls, kwargs", [
    ("impute_missing", {"features": "a", "special_values": [9]}, "impute_missing", DataImputation,
     {"features": "a", "dataset": "main", "method": "mean", "fill_value": None,
      "missing_values": None, "special_values": [9], "add_indicators": True}),
    ("scale_numerical", {}, "scale_numerical", NumericalScaling,
     {"features": None, "dataset": "main", "method": "minmax", "minmax_range": (0, 1),
      "n_quantiles": 1000}),
    ("bin_numerical", {"bins": 4}, "numerical_binning", NumericalBinning,
     {"features": None, "dataset": "main", "method": "uniform", "bins": 4}),
    ("encode_categorical", {"method": "onehot"}, "categorical_encoding", CategoricalEncoding,
     {"features": None, "dataset": "main", "method": "onehot", "target": None}),
])
def test_recorders_append_step_records(make_ds, recorder, args, name, cls, kwargs):
    ds = make_ds()
    pipeline = Preprocessing(dataset=ds)
    assert getattr(pipeline, recorder)(**args) is None
    getattr(pipeline, recorder)(**args)
    first, second = pipeline.get_status()["pending_steps"]
    assert list(first) == ["name", "test_obj", "kwargs"] and first["name"] == name
    recorded = dict(first["kwargs"])
    if recorder == "impute_missing":
        assert np.isnan(recorded["missing_values"])
        recorded["missing_values"] = None
    assert recorded == kwargs and list(recorded) == list(kwargs)
    assert isinstance(first["test_obj"], cls) and first["test_obj"].dataset is ds
    assert first["test_obj"].fitted_ is False
    assert first["test_obj"] is not second["test_obj"]
    assert pipeline.get_status()["executed_steps"] == [] and ds._DataSetBase__data is ds._DataSetBase__raw_data


def test_preprocess_with_nothing_pending_only_takes_a_snapshot(make_ds):
    ds = make_ds()
    meta, data = ds.meta_info, ds._DataSetBase__data
    assert ds.get_preprocessor().preprocess(ds.raw_data) is None
    snapshot = _status(ds)["raw_meta_info"]
    assert snapshot is not meta and snapshot.to_dict() == meta.to_dict()
    assert ds.meta_info is meta and ds._DataSetBase__data is data


def test_expanding_step_rebuilds_the_metadata(make_ds, make_table):
    table = make_table()
    table.insert(3, "six", np.arange(40) % 6)
    table.insert(4, "w", np.linspace(1.0, 2.0, 40))
    ds = make_ds(table, split=True)
    ds.set_sample_weight("w")
    ds.set_feature_type("b", "numerical")  # replaced by the inferred type on a rebuild
    ds.set_inactive_features(["a"])
    train, test = ds.train_idx.tolist(), ds.test_idx.tolist()
    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()

    names = ["a", "b", "col_green", "col_red", "six", "w", "c", "y"]
    assert list(ds.to_df().columns) == names
    meta = ds.meta_info
    assert meta.all_feature_names == names
    assert [meta.get_feature(name).id for name in names] == list(range(8))
    assert meta.get_feature("b").type == "categorical"  # 3 distinct values
    assert meta.get_feature("six").type == "numerical"  # 6 distinct values
    new = meta.get_feature("col_red").to_dict()
    assert new["active"] and not any(new[k] for k in ("target", "sample_weight", "prediction"))
    assert not meta.get_feature("a").is_active()
    assert ds.target_feature_name == "y" and ds.sample_weight_name == "w"
    assert meta.name == "prep" and ds.task_type == "Classification"
    assert meta.raw_train_idx == train and meta.raw_test_idx == test


def test_unsplit_data_set_stays_unsplit_through_a_rebuild(make_ds):
    ds = make_ds()
    ds.impute_missing(features="a", method="constant", fill_value=0, missing_values=0.0,
                      special_values=[ds.raw_data["a"].iloc[0]])
    ds.preprocess()
    assert "a_special_" + str(ds.raw_data["a"].iloc[0]) in ds.all_feature_names
    assert not ds.is_splitted() and ds.meta_info.raw_train_idx is None


def test_scaling_in_place_keeps_the_metadata_object(make_ds):
    ds = make_ds()
    meta = ds.meta_info
    ds.scale_numerical(features=("a",))
    ds.preprocess()
    assert ds.meta_info is meta
    assert ds.to_df()["a"].min() == pytest.approx(0.0)


def test_one_step_keeps_other_columns_and_renumbers_rows(make_ds):
    ds = make_ds()
    ds.get_preprocessor().encode_categorical(features="col", method="onehot")
    record = _status(ds)["pending_steps"][0]
    frame = ds.raw_data.set_axis(np.arange(100, 140))
    before = frame.copy()
    out = Preprocessing.preprocess_one_step(frame, record)
    assert list(out.index) == list(range(40))
    assert list(out.columns) == ["a", "b", "col_green", "col_red", "c", "y"]
    np.testing.assert_array_equal(out["col_red"], (frame["col"] == "red").astype(float))
    np.testing.assert_array_equal(out["c"], frame["c"])
    pd.testing.assert_frame_equal(frame, before)
    assert record["test_obj"].fitted_


def test_replay_and_undo(make_ds, make_table):
    table = make_table()
    table.loc[[3, 7], "a"] = np.nan
    ds = make_ds(table)
    pipeline = ds.get_preprocessor()
    raw = ds.raw_data
    assert pipeline.transform(raw) is raw and pipeline.inverse_transform(raw) is raw

    ds.impute_missing(features="a")
    ds.scale_numerical(features=("c",), method="standardize")
    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()
    data = ds._DataSetBase__data
    assert list(data.columns) == ["a", "a_missing_nan", "b", "col_green", "col_red", "c", "y"]
    pd.testing.assert_frame_equal(pipeline.transform(raw), data)

    back = pipeline.inverse_transform(data)
    assert list(back.columns) == ["a", "b", "col", "c", "y"]
    mean = raw["a"].mean()
    np.testing.assert_allclose(back["a"], raw["a"].fillna(mean))  # imputed values stay
    np.testing.assert_allclose(back["c"], raw["c"])
    assert back["col"].tolist() == raw["col"].tolist()

    new = make_table(n=6, seed=5)
    new.loc[0, "a"] = np.nan
    replayed = pipeline.transform(new)
    assert replayed.loc[0, "a"] == pytest.approx(mean) and replayed.loc[0, "a_missing_nan"] == 1.0


def test_reset_restores_the_metadata_before_the_latest_run(make_ds):
    ds = make_ds()
    pipeline = ds.get_preprocessor()
    meta = ds.meta_info
    pipeline.reset()
    assert ds.meta_info is meta

    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()
    assert "col" not in ds.all_feature_names
    ds.reset_preprocess()
    assert ds.meta_info is _status(ds)["raw_meta_info"]
    assert ds.meta_info.to_dict() == meta.to_dict() and ds._DataSetBase__data is ds._DataSetBase__raw_data
    assert _status(ds)["pending_steps"] == [] and _status(ds)["executed_steps"] == []
    pipeline.reset()
    assert ds.meta_info.to_dict() == meta.to_dict()

    ds.bin_numerical(features="a", bins=3)
    ds.encode_categorical(features="col")
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.to_df(), pipeline.transform(ds.raw_data))


def test_status_lists_are_the_pipelines_own(make_ds):
    ds = make_ds()
    status = _status(ds)
    status["pending_steps"].append({
        "name": "scale_numerical", "test_obj": NumericalScaling(dataset=ds),
        "kwargs": {"features": "c", "dataset": "main", "method": "minmax",
                   "minmax_range": (0, 1), "n_quantiles": 1000},
    })
    ds.preprocess()
    assert ds.to_df()["c"].max() == pytest.approx(1.0)
    assert len(_status(ds)["executed_steps"]) == 1


def test_save_and_load_restore_the_steps_without_running_them(make_ds, make_table, tmp_path,
                                                             monkeypatch):
    ds = make_ds()
    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()
    ds.scale_numerical(features="c")
    path = tmp_path / "steps.pkl"
    ds.get_preprocessor().save(path)
    with open(path, "rb") as handle:
        assert list(dill.load(handle)) == ["raw_meta_info", "pending_steps", "executed_steps"]

    other = make_ds(make_table(n=12, seed=3), name="other")
    pipeline = other.get_preprocessor()
    monkeypatch.setattr(CategoricalEncoding, "run", lambda self, **kwargs: pytest.fail("refitted"))
    assert pipeline.load(path) is None
    status = pipeline.get_status()
    assert [step["name"] for step in status["executed_steps"]] == ["categorical_encoding"]
    assert [step["name"] for step in status["pending_steps"]] == ["scale_numerical"]
    assert status["raw_meta_info"].to_dict() == _status(ds)["raw_meta_info"].to_dict()
    assert other._DataSetBase__data is other._DataSetBase__raw_data
    new = make_table(n=8, seed=9)
    pd.testing.assert_frame_equal(pipeline.transform(new), ds.get_preprocessor().transform(new))


@pytest.mark.parametrize("recorder, args", [
    ("impute_missing", {}), ("scale_numerical", {}), ("bin_numerical", {"bins": 4}),
    ("encode_categorical", {}), ("encode_categorical", {"method": "target"}),
])
def test_a_saved_pipeline_holds_its_steps_not_the_data_set(make_ds, make_table, tmp_path, monkeypatch,
                                                           recorder, args):
    from quorlin.data.base import DataSetBase

    ds = make_ds(split=True)
    getattr(ds, recorder)(**args)
    ds.preprocess()
    getattr(ds, recorder)(**args)
    path = tmp_path / "steps.pkl"
    with monkeypatch.context() as patched:
        # The file once held the whole data set, tables and all, in every step.
        patched.setattr(DataSetBase, "__reduce_ex__", lambda self, protocol: pytest.fail("a data set was stored"))
        ds.get_preprocessor().save(path)
    other = make_ds(name="other")
    other.load_preprocessing(path)
    status = other.get_preprocessor().get_status()
    assert all(step["test_obj"].dataset is other for step in status["pending_steps"] + status["executed_steps"])
    pd.testing.assert_frame_equal(other.transform(ds.raw_data), ds.to_df())
    new = make_table(n=8, seed=9)
    pd.testing.assert_frame_equal(other.transform(new), ds.transform(new))


def test_a_pipeline_file_that_holds_its_data_set_still_loads(make_ds, make_table, tmp_path):
    ds = make_ds()
    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()
    ds.scale_numerical(features="c")
    path = tmp_path / "steps.pkl"
    # As files were written before: every step with the data set it was built on.
    path.write_bytes(dill.dumps(ds.get_preprocessor().get_status()))
    other = make_ds(make_table(n=12, seed=3), name="other")
    other.load_preprocessing(path)
    status = other.get_preprocessor().get_status()
    assert all(step["test_obj"].dataset is other for step in status["pending_steps"] + status["executed_steps"])
    new = make_table(n=8, seed=9)
    pd.testing.assert_frame_equal(other.transform(new), ds.transform(new))
    other.preprocess()
    assert other.to_df()["c"].max() == pytest.approx(1.0)


@pytest.mark.parametrize("values", [
    list(range(5000)), list(range(5000)) + [2 ** 70], [True, False] * 3000, list(range(5000)) + [1.5],
], ids=["integers", "beyond-64-bits", "booleans", "with-a-float"])
def test_long_lists_of_a_pipeline_file_come_back_as_they_were(tmp_path, values):
    from quorlin.data._step_pipeline import load_state, save_state

    save_state({"raw_meta_info": {"rows": values}, "pending_steps": [], "executed_steps": []},
               tmp_path / "steps.pkl")
    back = load_state(tmp_path / "steps.pkl")[0]["rows"]
    assert back == values and [type(value) for value in back] == [type(value) for value in values]


class _Unpicklable:
    fitted_ = True

    def __reduce__(self):
        raise TypeError("cannot be stored")


def test_failed_save_and_incomplete_file_leave_things_as_they_were(make_ds, tmp_path):
    ds = make_ds()
    pipeline = ds.get_preprocessor()
    path = tmp_path / "steps.pkl"
    pipeline.save(path)
    saved = path.read_bytes()
    pipeline.get_status()["pending_steps"].append(
        {"name": "scale_numerical", "test_obj": _Unpicklable(), "kwargs": {}}
    )
    with pytest.raises(TypeError, match="cannot be stored"):
        pipeline.save(path)
    assert path.read_bytes() == saved
    assert [p.name for p in tmp_path.iterdir()] == ["steps.pkl"]

    broken = tmp_path / "broken.pkl"
    with open(broken, "wb") as handle:
        dill.dump({"raw_meta_info": copy.deepcopy(ds.meta_info), "pending_steps": []}, handle)
    before = pipeline.get_status()
    with pytest.raises(KeyError, match="executed_steps"):
        pipeline.load(broken)
    after = pipeline.get_status()
    assert after["raw_meta_info"] is None
    assert after["pending_steps"] is before["pending_steps"]
    with pytest.raises(FileNotFoundError):
        pipeline.load(tmp_path / "missing.pkl")


def test_facade_road_with_the_real_pipeline(make_ds, make_table, tmp_path):
    ds = make_ds(split=True)
    ds.set_raw_extra_data("extra", make_table(n=10, seed=2))
    ds.scale_numerical(features=("a", "c"))
    ds.encode_categorical(features="col", method="onehot")
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.extra_data["extra"], ds.transform(ds.raw_extra_data["extra"]))
    ds.bin_numerical(features="c", bins=4)  # a second run builds on the executed steps
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.to_df(), ds.transform(ds.raw_data))
    assert set(ds.to_df()["c"]) <= {0, 1, 2, 3}
    run_id = ds.mlflow_client.create_run(ds.experiment_id).info.run_id
    ds.save_preprocessing(str(tmp_path / "road"), run_id)
    fresh = make_ds(name="fresh")
    fresh.load_preprocessing(tmp_path / "road.pkl")
    pd.testing.assert_frame_equal(fresh.transform(ds.raw_data), ds.to_df())


def test_failing_step_stays_pending_behind_the_executed_ones(make_ds):
    ds = make_ds()
    pipeline = ds.get_preprocessor()
    pipeline.encode_categorical(features="col", method="onehot")
    pipeline.scale_numerical(features="a", method="no-such")
    pipeline.scale_numerical(features="c")
    failing, last = pipeline.get_status()["pending_steps"][1:]
    with pytest.raises(ValueError, match="Unknown scaling method 'no-such'"):
        pipeline.preprocess(ds.raw_data)
    status = pipeline.get_status()
    assert [step["name"] for step in status["executed_steps"]] == ["categorical_encoding"]
    assert status["pending_steps"][0] is failing and status["pending_steps"][1] is last
    assert "col_red" in ds.to_df().columns and "col_red" in ds.all_feature_names

    # Through the data set the whole run is undone.
    other = make_ds(name="undo")
    meta = other.meta_info
    other.encode_categorical(features="col", method="onehot")
    other.scale_numerical(method="no-such")
    with pytest.raises(ValueError, match="no-such"):
        other.preprocess()
    assert other._DataSetBase__data is other._DataSetBase__raw_data and other.meta_info is meta
    assert len(_status(other)["pending_steps"]) == 2 and _status(other)["executed_steps"] == []


def test_second_run_builds_on_the_executed_steps_and_keeps_the_first_snapshot(make_ds):
    ds = make_ds()
    raw_meta = ds.meta_info.to_dict()
    pipeline = ds.get_preprocessor()
    pipeline.encode_categorical(features="col", method="onehot")
    pipeline.preprocess(ds.raw_data)
    snapshot = pipeline.get_status()["raw_meta_info"]
    pipeline.preprocess(ds.raw_data)  # nothing pending: nothing changes
    assert pipeline.get_status()["raw_meta_info"] is snapshot

    pipeline.scale_numerical(features="c")
    pipeline.preprocess(ds.raw_data)
    assert pipeline.get_status()["raw_meta_info"] is snapshot
    assert snapshot.to_dict() == raw_meta
    assert "col_red" in ds.to_df().columns
    pd.testing.assert_frame_equal(ds.to_df(), pipeline.transform(ds.raw_data))


def test_restore_puts_back_the_pipeline_and_the_data_set(make_ds):
    ds = make_ds()
    pipeline = ds.get_preprocessor()
    pipeline.encode_categorical(features="col", method="onehot")
    before = pipeline.snapshot()
    data, meta, pending = ds._DataSetBase__data, ds.meta_info, pipeline.get_status()["pending_steps"]
    recorded = list(pending)
    pipeline.preprocess(ds.raw_data)
    assert "col" not in ds.all_feature_names
    pipeline.restore(before)
    status = pipeline.get_status()
    assert status["pending_steps"] is pending and pending == recorded
    assert status["executed_steps"] == [] and status["raw_meta_info"] is None
    assert ds._DataSetBase__data is data and ds.meta_info is meta

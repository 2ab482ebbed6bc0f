"""The feature-engineering pipeline on real data sets: records, runs, metadata, replay, reset,
save and load, and the data set's controls."""
import os

import numpy as np
import pandas as pd
import pytest

from quorlin.data.feature_engineering.base import FeatureEngineering
from quorlin.data.feature_engineering.bivector import FEBivector, FEWedgeBivector
from quorlin.data.feature_engineering.kinematics import FEKinematics
from quorlin.data.feature_engineering.phase import FEPhaseEncoder
from quorlin.data.feature_engineering.rotation import FEShear, FEWhitening
from quorlin.data.feature_engineering.row_geometry import FEBladeSpectrum, FEDensity
from quorlin.data.feature_engineering.shape import FEGradeRatio, FEMultiGradeShape
from quorlin.data.feature_engineering.tree_features import FEDirectRS, FERFProximity, FESpectralProximity
from fe_fixtures import make_ds, table  # noqa: F401 (fixture)

RECORDERS = [
    ("fe_bivector", FEBivector, {"max_features": 300, "selection": "variance"}),
    ("fe_wedge_bivector", FEWedgeBivector, {"max_features": 300, "selection": "variance"}),
    ("fe_whitening", FEWhitening, {"regularization": 1e-08}),
    ("fe_shear", FEShear, {"threshold": 0.0}),
    ("fe_grade_ratio", FEGradeRatio, {"max_triplets": 50, "regularization": 1e-08}),
    ("fe_multi_grade_shape", FEMultiGradeShape, {"grades": None, "n_bins": 5, "regularization": 1e-08}),
    ("fe_density", FEDensity, {"bandwidth": "median", "n_reference": 500, "log_density": True}),
    ("fe_blade_spectrum", FEBladeSpectrum, {"n_neighbors": 10}),
    ("fe_rf_proximity", FERFProximity, {"n_estimators": 100, "max_depth": 6, "n_landmarks": 50}),
    ("fe_spectral_proximity", FESpectralProximity, {"n_estimators": 100, "max_depth": 6, "n_components": 10}),
    ("fe_direct_rs", FEDirectRS, {"n_estimators": 50, "max_depth": 4, "regularization": 1e-08}),
    ("fe_phase_encoder", FEPhaseEncoder, {"n_thresholds": 5, "include_original": False}),
    ("fe_kinematics", FEKinematics, {"n_timesteps": None, "n_features_per_step": None}),
]


def _status(ds):
    return ds.get_feature_engineer().get_status()


@pytest.mark.parametrize("name, step_class, own", RECORDERS, ids=[row[0] for row in RECORDERS])
def test_recorders_queue_one_record_each(make_ds, name, step_class, own):
    ds = make_ds()
    data, meta = ds._DataSetBase__data, ds.meta_info
    assert getattr(ds, name)() is None
    getattr(ds, name)(features="a", dataset="train")
    first, second = _status(ds)["pending_steps"]
    assert list(first) == ["name", "test_obj", "kwargs"] and first["name"] == name
    assert first["kwargs"] == {"features": None, "dataset": "main", **own}
    assert list(first["kwargs"]) == ["features", "dataset", *own]
    assert second["kwargs"]["features"] == "a" and second["kwargs"]["dataset"] == "train"
    assert isinstance(first["test_obj"], step_class) and first["test_obj"].dataset is ds
    assert first["test_obj"].fitted_ is False and first["test_obj"] is not second["test_obj"]
    assert ds._DataSetBase__data is data and ds.meta_info is meta and _status(ds)["executed_steps"] == []


def test_engineer_with_nothing_pending_only_takes_a_snapshot(make_ds):
    ds = make_ds()
    data, meta = ds._DataSetBase__data, ds.meta_info
    ds.get_feature_engineer().engineer(data)
    snapshot = _status(ds)["raw_meta_info"]
    assert snapshot is not meta and snapshot.to_dict() == meta.to_dict()
    assert ds._DataSetBase__data is data and ds.meta_info is meta


def test_steps_append_in_order_and_later_steps_see_earlier_columns(make_ds):
    ds = make_ds(split=True)
    before = ds.to_df().set_axis(range(100, 180))
    ds._set_data(data=before)
    ds.fe_bivector(features=("a", "c"))
    ds.fe_whitening()
    ds.engineer_features()
    data = ds._DataSetBase__data
    assert list(data.index) == list(range(80))
    assert list(data.columns) == ["a", "b", "c", "d", "w", "y", "k", "bv_a*c", "wh_a", "wh_c", "wh_d", "wh_bv_a*c"]
    whitening = _status(ds)["executed_steps"][1]["test_obj"]
    assert whitening.feature_names_in_ == ["a", "c", "d", "bv_a*c"]
    assert [r["name"] for r in _status(ds)["executed_steps"]] == ["fe_bivector", "fe_whitening"]
    pd.testing.assert_frame_equal(ds.transform_features(before), data)


def test_rebuilt_metadata_keeps_roles_and_detects_types(make_ds):
    ds = make_ds(split=True)
    ds.set_feature_type("b", "numerical")
    ds.set_inactive_features(["d"])
    raw_train = set(ds.raw_train_idx)
    dropped = set(ds.raw_train_idx[:3])
    ds.set_inactive_samples("train", np.arange(3))  # positions within the train list
    train, test = ds.train_idx.tolist(), ds.test_idx.tolist()
    ds.fe_bivector(features=("a", "c"))
    ds.fe_grade_ratio(features=("a", "c", "d"))
    ds.engineer_features()
    meta = ds.meta_info
    names = ["a", "b", "c", "d", "w", "y", "k", "bv_a*c", "grade_ratio"]
    assert meta.all_feature_names == names
    assert [meta.get_feature(name).id for name in names] == list(range(9))
    assert meta.get_feature("b").type == "categorical"  # the set type gives way to the detected one
    assert ds.target_feature_name == "y" and ds.sample_weight_name == "w"
    assert not meta.get_feature("d").is_active()
    new = meta.get_feature("grade_ratio").to_dict()
    assert new["active"] and new["type"] == "numerical" and not any(new[k] for k in ("target", "sample_weight"))
    assert ds.train_idx.tolist() == train and ds.test_idx.tolist() == test
    assert set(ds.raw_train_idx) == raw_train - dropped  # the split lists lose their inactive rows


def test_repeated_names_and_steps_without_columns(make_ds):
    ds = make_ds()
    ds.fe_grade_ratio(features=("a", "c", "d"))
    ds.fe_grade_ratio(features=("a", "c"))
    ds.engineer_features()
    data = ds._DataSetBase__data
    assert list(data.columns).count("grade_ratio") == 2
    meta = ds.meta_info
    assert meta.all_feature_names.count("grade_ratio") == 1 and meta.get_feature("grade_ratio").id == 8
    meta_before = ds.meta_info
    ds.fe_bivector(features="a")
    ds.engineer_features()
    assert ds.meta_info is meta_before and ds._DataSetBase__data is not data
    replay = ds.transform_features(table())
    assert replay.shape == data.shape


def test_a_failing_step_stays_pending_with_those_after_it(make_ds):
    ds = make_ds()
    ds.fe_bivector(features=("a", "c"))
    ds.fe_kinematics(features=("a", "c", "d"), n_timesteps=2)
    ds.fe_whitening(features="a")
    with pytest.raises(ValueError, match="do not form 2 time steps"):
        ds.engineer_features()
    status = _status(ds)
    assert [r["name"] for r in status["executed_steps"]] == ["fe_bivector"]
    assert [r["name"] for r in status["pending_steps"]] == ["fe_kinematics", "fe_whitening"]
    assert list(ds.to_df().columns)[-1] == "bv_a*c"
    status["pending_steps"][0]["kwargs"]["features"] = ("a", "c")
    ds.engineer_features()
    assert [r["name"] for r in _status(ds)["executed_steps"]] == ["fe_bivector", "fe_kinematics", "fe_whitening"]
    assert _status(ds)["pending_steps"] == []


def test_extra_splits_follow_the_completed_steps_of_a_failed_run(make_ds):
    ds = make_ds()
    ds.set_raw_extra_data("extra", table(20, seed=5))
    ds.fe_bivector(features=("a", "c"))
    ds.fe_multi_grade_shape(features=("a", "zz"))
    with pytest.raises(ValueError, match="'zz' is not in list"):
        ds.engineer_features()
    assert list(ds.extra_data["extra"].columns) == list(ds.to_df().columns)


def test_transform_without_steps_and_with_a_missing_column(make_ds):
    ds = make_ds()
    frame = table()
    assert ds.transform_features(frame) is frame
    ds.fe_shear(features=("a", "c"))
    ds.engineer_features()
    executed = list(_status(ds)["executed_steps"])
    data = ds._DataSetBase__data
    with pytest.raises(KeyError):
        ds.transform_features(frame.drop(columns="c"))
    assert _status(ds)["executed_steps"] == executed and ds._DataSetBase__data is data


def test_reset_reinstalls_the_snapshot(make_ds):
    ds = make_ds()
    pipeline = ds.get_feature_engineer()
    meta = ds.meta_info
    ds.fe_bivector()
    pipeline.reset()
    assert pipeline.get_status()["pending_steps"] == [] and ds.meta_info is meta
    ds.fe_bivector(features=("a", "c"))
    ds.engineer_features()
    snapshot = pipeline.get_status()["raw_meta_info"]
    ds.reset_feature_engineering()
    assert ds.meta_info is snapshot and pipeline.get_status()["raw_meta_info"] is snapshot
    assert ds._DataSetBase__data is ds._DataSetBase__raw_data and pipeline.get_status()["executed_steps"] == []


def test_records_added_to_the_status_run_next(make_ds):
    ds = make_ds()
    pipeline = ds.get_feature_engineer()
    pipeline.get_status()["pending_steps"].append(
        {"name": "fe_bivector", "test_obj": FEBivector(dataset=ds), "kwargs": {"features": ("a", "c")}}
    )
    ds.engineer_features()
    assert "bv_a*c" in ds.to_df().columns


def test_save_and_load_bring_back_the_pipeline(make_ds, tmp_path):
    ds = make_ds()
    ds.fe_bivector(features=("a", "c"))
    ds.engineer_features()
    ds.fe_whitening(features="a")
    path = tmp_path / "fe.pkl"
    ds.get_feature_engineer().save(path)
    loading = make_ds(name="other")
    other = FeatureEngineering(dataset=loading)
    other.load(path)
    status = other.get_status()
    assert status["raw_meta_info"].to_dict() == _status(ds)["raw_meta_info"].to_dict()
    assert [r["name"] for r in status["executed_steps"]] == ["fe_bivector"]
    assert [r["name"] for r in status["pending_steps"]] == ["fe_whitening"]
    pd.testing.assert_frame_equal(other.transform(table()), ds.transform_features(table()))
    # The file holds the steps, not the data set: they belong to the data set that loads them.
    assert all(record["test_obj"].dataset is loading
               for record in status["pending_steps"] + status["executed_steps"])


@pytest.mark.parametrize("name", [row[0] for row in RECORDERS])
def test_a_saved_pipeline_holds_its_steps_not_the_data_set(make_ds, tmp_path, monkeypatch, name):
    from quorlin.data.base import DataSetBase

    ds = make_ds()
    getattr(ds, name)()
    ds.engineer_features()
    getattr(ds, name)(features=("a", "c"))
    path = tmp_path / "fe.pkl"
    with monkeypatch.context() as patched:
        # The file once held the whole data set, tables and all, in every step.
        patched.setattr(DataSetBase, "__reduce_ex__", lambda self, protocol: pytest.fail("a data set was stored"))
        ds.get_feature_engineer().save(path)
    loading = make_ds(name="other")
    other = FeatureEngineering(dataset=loading)
    other.load(path)
    status = other.get_status()
    assert all(record["test_obj"].dataset is loading
               for record in status["pending_steps"] + status["executed_steps"])
    pd.testing.assert_frame_equal(other.transform(table()), ds.transform_features(table()))


def test_load_of_an_incomplete_file_changes_nothing(make_ds, tmp_path):
    import dill

    ds = make_ds()
    ds.fe_bivector()
    path = tmp_path / "partial.pkl"
    with open(path, "wb") as handle:
        dill.dump({"raw_meta_info": None, "pending_steps": []}, handle)
    with pytest.raises(KeyError):
        ds.get_feature_engineer().load(path)
    assert len(_status(ds)["pending_steps"]) == 1


def test_failed_save_keeps_the_previous_file(make_ds, tmp_path, monkeypatch):
    ds = make_ds()
    path = tmp_path / "fe.pkl"
    ds.get_feature_engineer().save(path)
    good = path.read_bytes()

    def broken(*args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(os, "replace", broken)
    with pytest.raises(OSError, match="disk full"):
        ds.get_feature_engineer().save(path)
    assert path.read_bytes() == good and sorted(p.name for p in tmp_path.iterdir()) == ["fe.pkl"]


def test_extra_splits_follow_the_engineered_data(make_ds):
    ds = make_ds(split=True)
    extra = table(20, seed=5)
    ds.set_raw_extra_data("extra", extra)
    ds.fe_phase_encoder(features="a", n_thresholds=2)
    ds.engineer_features()
    engineered = ds.extra_data["extra"]
    assert list(engineered.columns) == list(ds.to_df().columns)
    pd.testing.assert_frame_equal(engineered, ds.transform_features(extra))
    ds.reset_feature_engineering()
    assert ds._DataSetBase__extra_data["extra"] is ds._DataSetBase__raw_extra_data["extra"]
    np.testing.assert_array_equal(ds.to_df().columns, table().columns)


def test_reset_after_preprocessing_that_changed_columns_describes_the_raw_table(module_mlflow_home):
    from quorlin import DataSet

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"a": rng.normal(size=40), "b": rng.normal(size=40), "c": rng.choice(["u", "v"], 40),
                          "k": rng.randint(0, 3, 40), "w": rng.uniform(1, 2, 40), "y": rng.randint(0, 2, 40)})
    ds = DataSet(name="fe-reset")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_sample_weight("w")
    ds.set_feature_type("k", "categorical")
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.encode_categorical(features=["c", "k"], method="onehot")
    ds.preprocess()
    ds.set_inactive_features(["b"])
    ds.fe_whitening(features=("a",))
    ds.engineer_features()
    ds.fe_whitening(features=("a",))
    ds.engineer_features()
    ds.reset_feature_engineering()

    assert ds._DataSetBase__data is ds._DataSetBase__raw_data
    assert ds.all_feature_names == list(frame.columns)
    types = dict(zip(ds.all_feature_names, ds.all_feature_types))
    # Types recorded before preprocessing come back, the user's "k" among them.
    assert types["c"] == "categorical" and types["k"] == "categorical" and types["a"] == "numerical"
    assert ds.target_feature_index == 5 and ds.sample_weight_index == 4
    assert ds.feature_names == ["a", "c", "k"]
    assert ds.x.shape == (40, 3) and ds.train_x.shape[0] == 30

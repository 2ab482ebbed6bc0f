"""The thirteen feature steps: their contract (columns chosen, rows fitted on, names, result,
replay) and what each adds."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.feature_engineering.bivector import FEBivector, FEWedgeBivector
from quorlin.data.feature_engineering.kinematics import FEKinematics
from quorlin.data.feature_engineering.phase import FEPhaseEncoder
from quorlin.data.feature_engineering.rotation import FEShear, FEWhitening
from quorlin.data.feature_engineering.row_geometry import FEBladeSpectrum, FEDensity
from quorlin.data.feature_engineering.shape import FEGradeRatio, FEMultiGradeShape
from quorlin.data.feature_engineering.tree_features import FEDirectRS, FERFProximity, FESpectralProximity
from quorlin.data.feature_engineering.korvane._native_ops import FallbackWarning
from quorlin.utils.results import ValidationResult
from fe_fixtures import make_ds, table  # noqa: F401 (fixture)

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _abcd(n=60):
    frame = table(n)
    return frame[["a", "b", "c", "d", "k"]]


def test_bivector_contract_with_defaults(make_ds):
    ds = make_ds(_abcd(), target="k")
    step = FEBivector(dataset=ds)
    assert (step.key, step.fitted_, step.dataset) == ("data_fe_bivector", False, ds)
    result = step.run()
    assert isinstance(result, ValidationResult) and result.key == "data_fe_bivector" and result.data == "fe"
    assert result.inputs == {"features": None, "dataset": "main", "max_features": 300, "selection": "variance"}
    assert step.all_feature_names_in_ == ["a", "b", "c", "d", "k"] and step.feature_names_in_ == ["a", "c", "d"]
    assert step.feature_names_out_ == ["bv_a*c", "bv_a*d", "bv_c*d"]
    assert result.value == {"n_features_out": 3, "feature_names_out": step.feature_names_out_}
    assert result.value["feature_names_out"] is step.feature_names_out_
    assert result.model is None and result.table is None and result.options is None
    wedge = FEWedgeBivector(dataset=ds)
    assert wedge.run().value["feature_names_out"] == ["wbv_wedge_f0^f1", "wbv_wedge_f0^f2", "wbv_wedge_f1^f2"]
    assert wedge.key == "data_fe_wedge_bivector"


def test_default_columns_leave_out_target_weights_and_inactive_columns(make_ds):
    ds = make_ds()
    ds.set_inactive_features(["d"])
    step = FEWhitening(dataset=ds)
    step.run()
    assert step.feature_names_in_ == ["a", "c"]  # not d (inactive), w (weights), y (target)
    step.run(features=("y", "w", "d"))
    assert step.feature_names_in_ == ["y", "w", "d"]  # named columns are taken as given


def test_fits_use_the_active_rows_of_the_named_split(make_ds):
    ds = make_ds(split=True)
    frame = ds.to_df()
    ds.set_inactive_samples("train", np.arange(5))  # positions within the train list
    step = FEWhitening(dataset=ds)
    step.run(features=("a", "c"), dataset="train")
    train = frame.iloc[ds.train_idx][["a", "c"]].to_numpy(np.float32)
    np.testing.assert_allclose(step.korvane_transformer_.mean_, train.astype(np.float64).mean(axis=0))
    step.run(features=("a", "c"), dataset="test")
    test = frame.iloc[ds.test_idx][["a", "c"]].to_numpy(np.float32)
    np.testing.assert_allclose(step.korvane_transformer_.mean_, test.astype(np.float64).mean(axis=0))
    ds.set_raw_extra_data("extra", table(20, seed=3))
    step.run(features="a", dataset="extra")
    assert step.korvane_transformer_.mean_[0] == pytest.approx(table(20, seed=3)["a"].to_numpy(np.float32).mean(), rel=1e-6)


def test_target_steps_read_the_target_of_the_same_rows(make_ds):
    ds = make_ds(split=True)
    step = FEMultiGradeShape(dataset=ds)
    step.run(features=("a", "c"), dataset="train", n_bins=4)
    y = ds.to_df()["y"].to_numpy()[ds.train_idx]
    np.testing.assert_allclose(step.korvane_transformer_.bin_edges_, np.unique(np.percentile(y, [0, 25, 50, 75, 100])))


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.run(features=["a", "zz"]), ValueError, "'zz' is not in list"),
    (lambda s: s.run(features=["zz"], dataset="holdout"), ValueError, "^holdout not found\\.$"),
    (lambda s: s.run(features=("b",)), ValueError, None),
    (lambda s: s.run(features=5), TypeError, None),
])
def test_failures_leave_the_step_unfitted(make_ds, call, error, message):
    ds = make_ds(_abcd().assign(b=["x", "y", "z"] * 20), target="k")
    step = FEBivector(dataset=ds)
    with pytest.raises(error, match=message):
        call(step)
    assert step.fitted_ is False and not hasattr(step, "feature_names_out_")
    step.run(features=("a", "c"))
    assert step.fitted_ is True


def test_steps_that_need_a_target_fail_without_one(make_ds):
    ds = make_ds()
    ds.set_target(None)
    for step_class in (FEMultiGradeShape, FERFProximity, FESpectralProximity, FEDirectRS):
        step = step_class(dataset=ds)
        with pytest.raises(ValueError, match="^Invalid feature name$"):
            step.run(features=("a", "c"))
        assert step.fitted_ is False and not hasattr(step, "korvane_transformer_")
        assert step.feature_names_in_ == ["a", "c"]


def test_one_name_a_tuple_and_repeats(make_ds):
    ds = make_ds()
    step = FEBivector(dataset=ds)
    result = step.run(features="a")
    assert result.inputs["features"] == "a" and result.value["n_features_out"] == 0
    assert step.transform(ds.to_df()).shape == (80, 0)
    step.run(features=("c", "a"))
    assert step.feature_names_in_ == ["c", "a"] and step.feature_names_out_ == ["bv_c*a"]
    step.run(features=["a", "a"])
    out = step.transform(ds.to_df())
    a = ds.to_df()["a"].to_numpy(np.float32)
    np.testing.assert_array_equal(out["bv_a*a"].to_numpy(), a * a)
    step.run(features=("a", "c", "d"), selection="random", max_features=2)
    assert len(step.feature_names_out_) == 2 and step.fitted_


def test_transform_reads_columns_by_name_or_position(make_ds):
    ds = make_ds()
    step = FEShear(dataset=ds)
    step.run(features=("c", "a"))
    frame = ds.to_df()
    expected = step.transform(frame)
    assert list(expected.columns) == ["sh_c", "sh_a"] and expected.dtypes.iloc[0] == np.float64
    shuffled = frame[["y", "a", "w", "c"]].set_axis(range(10, 90))
    out = step.transform(shuffled)
    assert list(out.index) == list(range(80))
    pd.testing.assert_frame_equal(out, expected)
    pd.testing.assert_frame_equal(step.transform(frame.to_numpy()), expected)
    with pytest.raises(KeyError):
        step.transform(frame.drop(columns="a"))
    with pytest.raises(ValueError):
        step.transform(frame.to_numpy()[:, :3])


def test_whitening_and_shear_values(make_ds):
    ds = make_ds()
    frame = ds.to_df()
    white = FEWhitening(dataset=ds)
    assert white.run(features="a").value["feature_names_out"] == ["wh_a"]
    assert white.run().value == {"n_features_out": 3, "feature_names_out": ["wh_a", "wh_c", "wh_d"]}
    np.testing.assert_allclose(np.cov(white.transform(frame).to_numpy().T), np.eye(3), atol=1e-4)
    shear = FEShear(dataset=ds)
    shear.run(features=("a", "c", "d"), threshold=100.0)
    np.testing.assert_allclose(shear.transform(frame).to_numpy(), frame[["a", "c", "d"]].to_numpy(np.float32))


def test_shape_steps(make_ds):
    ds = make_ds()
    ratio = FEGradeRatio(dataset=ds)
    result = ratio.run()
    assert result.inputs == {"features": None, "dataset": "main", "max_triplets": 50, "regularization": 1e-08}
    assert result.value == {"n_features_out": 1, "feature_names_out": ["grade_ratio"]}
    ratio.run(features=("a", "c"))
    assert np.all(ratio.transform(ds.to_df())["grade_ratio"] == 0)

    classes = make_ds(target="k")
    shape = FEMultiGradeShape(dataset=classes)
    result = shape.run(features=("a", "c", "d"))
    assert result.inputs["grades"] is None and shape.korvane_transformer_.grades == [2]
    assert shape.feature_names_out_ == ["mahal_ctx0.0", "mahal_ctx1.0"]
    shape.run(features=("a", "c", "d"), grades=[2, 3])
    assert shape.feature_names_out_ == ["mahal_ctx0.0", "skew_ctx0.0", "mahal_ctx1.0", "skew_ctx1.0"]
    quantiles = FEMultiGradeShape(dataset=ds)
    assert quantiles.run().value["feature_names_out"] == ["mahal_ctx" + str(i) for i in range(5)]
    with pytest.raises(KeyError):
        quantiles.run(grades=[5])
    assert quantiles.feature_names_out_ == ["mahal_ctx" + str(i) for i in range(5)]


def test_kinematics_step_and_its_layout_check(make_ds):
    frame = table(30)
    for i in range(7):
        frame["t" + str(i)] = frame["a"] * i
    ds = make_ds(frame)
    step = FEKinematics(dataset=ds)
    result = step.run(features=("t0", "t1"))
    assert result.value["feature_names_out"] == ["kin_vel_0", "kin_acc_0", "kin_mean_speed", "kin_energy", "kin_persistence"]
    out = step.transform(ds.to_df())
    a = ds.to_df()["a"].to_numpy(np.float32)
    np.testing.assert_allclose(out["kin_vel_0"], a, rtol=1e-6)
    np.testing.assert_allclose(out["kin_energy"], a * a, rtol=1e-5)
    six = ["t" + str(i) for i in range(6)]
    assert step.run(features=six, n_timesteps=3).value["n_features_out"] == 7
    step = FEKinematics(dataset=ds)
    with pytest.raises(ValueError, match="^The 7 chosen columns do not form 3 time steps of 2 values"):
        step.run(features=six + ["t6"], n_timesteps=3)
    assert step.fitted_ is False
    empty = FEKinematics(dataset=ds)
    empty.run(features=[])
    assert empty.transform(ds.to_df()).shape == (30, 5) and np.all(empty.transform(ds.to_df()) == 0)


def test_row_geometry_and_phase_steps(make_ds):
    ds = make_ds()
    frame = ds.to_df()
    density = FEDensity(dataset=ds)
    assert density.run().value == {"n_features_out": 1, "feature_names_out": ["coord_density"]}
    assert list(density.transform(frame).columns) == ["coord_density"]
    density.run(bandwidth="0.5")
    assert density.korvane_transformer_.sigma_ == 0.5
    with pytest.raises(ValueError):
        density.run(bandwidth="Median")
    blades = FEBladeSpectrum(dataset=ds)
    assert blades.run(features=("a", "c", "d")).value["n_features_out"] == 8
    assert blades.transform(frame).shape == (80, 8)
    phase = FEPhaseEncoder(dataset=ds)
    result = phase.run(features=("c", "a"), n_thresholds=2)
    assert result.value["feature_names_out"] == ["ph_f0_q0", "ph_f0_q1", "ph_f1_q0", "ph_f1_q1"]
    phase.run(features=("c", "a"), include_original=True)
    out = phase.transform(frame)
    assert list(out.columns[:3]) == ["ph_f0", "ph_f1", "ph_f0_q0"] and out.shape[1] == 12
    np.testing.assert_array_equal(out["ph_f0"].to_numpy(), frame["c"].to_numpy(np.float32))


def test_tree_steps(make_ds):
    ds = make_ds(table(30))
    rfp = FERFProximity(dataset=ds)
    result = rfp.run(features=("a", "c"), n_estimators=5)
    assert result.value["n_features_out"] == 30 and rfp.feature_names_out_[-1] == "rfp_29"
    assert result.inputs == {"features": ("a", "c"), "dataset": "main", "n_estimators": 5, "max_depth": 6,
                             "n_landmarks": 50}
    spe = FESpectralProximity(dataset=make_ds(table(8)))
    assert spe.run(n_estimators=5).value["feature_names_out"] == ["spe_" + str(i) for i in range(7)]
    drs = FEDirectRS(dataset=ds)
    assert drs.run(features="a", n_estimators=5).value["feature_names_out"] == ["drs_0"]
    drs.run(features=("a", "c", "d"), n_estimators=5)
    out = drs.transform(ds.to_df().drop(columns=["y"]))
    assert list(out.columns) == ["drs_0", "drs_1", "drs_2"] and out.dtypes.iloc[0] == np.float32


STEP_CLASSES = [FEBivector, FEWedgeBivector, FEWhitening, FEShear, FEGradeRatio, FEMultiGradeShape, FEDensity,
                FEBladeSpectrum, FEPhaseEncoder, FEKinematics, FERFProximity, FESpectralProximity, FEDirectRS]


@pytest.mark.parametrize("step_class", STEP_CLASSES, ids=lambda c: c.__name__)
def test_a_missing_value_stays_in_its_row(make_ds, step_class):
    # Once, one missing cell turned every row of the whitening, shear, shape and density columns
    # into NaN; the blade spectrum failed inside scikit-learn.
    frame = table(80)[["a", "c", "d", "y"]]
    gappy = [4, 33]
    frame.loc[gappy, "c"] = np.nan
    ds = make_ds(frame)
    step = step_class(dataset=ds)
    if step._MISSING == "native":
        step.run()
    else:
        with pytest.warns(UserWarning, match="^2 of 80 rows hold a missing value \\(in 'c' \\(2 rows\\)\\) and are "
                          "left out of the fit of the feature step '" + step.key + "'"):
            step.run()
    new = step.transform(ds.data).to_numpy(dtype=float)
    others = np.delete(new, gappy, axis=0)
    assert np.isfinite(others).all()
    if step._MISSING == "complete rows":
        assert np.isnan(new[gappy]).all()
        # The other rows get what a fit without the gappy rows gives them.
        clean = make_ds(frame.drop(index=gappy).reset_index(drop=True), name="clean")
        reference = step_class(dataset=clean)
        reference.run()
        np.testing.assert_allclose(others, reference.transform(clean.data).to_numpy(dtype=float), rtol=1e-5,
                                   atol=1e-6)


@pytest.fixture(scope="module")
def credit_rows():
    """400 rows of the built-in TaiwanCredit table as it loads (a few values missing)."""
    from quorlin.data.utils.loading import load_builtin_data

    return load_builtin_data("TaiwanCredit").iloc[:400].reset_index(drop=True)


WHITENING_STEPS = [FEWhitening, FEGradeRatio, FEBladeSpectrum, FEMultiGradeShape]


@pytest.mark.parametrize("step_class", WHITENING_STEPS, ids=lambda c: c.__name__)
def test_a_constant_column_of_a_real_table_keeps_the_whitened_features_finite(make_ds, credit_rows,
                                                                              step_class):
    frame = credit_rows.copy()
    frame.insert(0, "flat", 4.0)
    ds = make_ds(frame, name="credit", target="FLAG")
    ds.set_feature_type("flat", "numerical")
    step = step_class(dataset=ds)
    with pytest.warns(UserWarning, match="rows hold a missing value"):
        step.run()
    new = step.transform(ds.data).to_numpy(dtype=float)
    present = ~ds.data.isna().any(axis=1).to_numpy()
    assert present.sum() > 350 and np.isfinite(new[present]).all()
    if step_class is FEBladeSpectrum:
        # The direction without spread adds nothing to the neighbourhoods and their energies.
        plain = make_ds(credit_rows, name="plain", target="FLAG")
        reference = step_class(dataset=plain)
        with pytest.warns(UserWarning, match="rows hold a missing value"):
            reference.run()
        np.testing.assert_allclose(new, reference.transform(plain.data).to_numpy(dtype=float),
                                   rtol=1e-4, atol=1e-6)

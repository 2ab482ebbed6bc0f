"""The public leaf-kernel regressor and classifier and their interpretation methods."""
import copy

import numpy as np
import pandas as pd
import pytest
import xgboost
from sklearn.base import clone

import quorlin.models as models
import quorlin.models.kernel_xgb as kernel_xgb
from quorlin.models import QoGBDTKernelClassifier, QoGBDTKernelRegressor, QoXGBClassifier
from quorlin.models.kernel_xgb.core import LeafKernelCore, _sigmoid
from quorlin.utils.results import ValidationResult

HEADS = ("exact_gbdt", "gnw_label", "gnw_leaf", "krr", "residual_gnw")
CONTEXT_MESSAGE = "ICL context only supports neighbor heads ('gnw_label' or 'gnw_leaf')."
SETTINGS = dict(kernel_topk=40, n_clusters=4, nystrom_landmarks=60)


@pytest.fixture(scope="module")
def reg(xgb_reg, reg_split):
    return QoGBDTKernelRegressor(xgb_reg, **SETTINGS).fit(
        reg_split.X, reg_split.y, X_val=reg_split.X_val, y_val=reg_split.y_val, feature_names=("a", "b", "c", "d"))


@pytest.fixture(scope="module")
def labels(clf_split):
    """The classification targets as text labels."""
    return np.where(clf_split.y == 1, "yes", "no"), np.where(clf_split.y_val == 1, "yes", "no")


@pytest.fixture(scope="module")
def clf(xgb_clf, clf_split, labels):
    return QoGBDTKernelClassifier(xgb_clf, **SETTINGS).fit(clf_split.X, labels[0], X_val=clf_split.X_val,
                                                           y_val=labels[1])


def test_package_publishes_the_two_classes():
    assert kernel_xgb.__all__ == ["QoGBDTKernelRegressor", "QoGBDTKernelClassifier"]
    assert models.QoGBDTKernelRegressor is kernel_xgb.QoGBDTKernelRegressor
    assert {"QoGBDTKernelRegressor", "QoGBDTKernelClassifier"} <= set(models.__all__)


@pytest.mark.parametrize("cls, default", [(QoGBDTKernelRegressor, "GBDTKernel"),
                                          (QoGBDTKernelClassifier, "GBDTKernel-Cls")])
def test_names_and_parameters(cls, default, xgb_reg):
    assert cls(xgb_reg).name == default and cls(xgb_reg, name="").name == default
    assert cls(xgb_reg, name="mine").name == "mine"
    model = cls(xgb_reg, kernel_topk=7, gate_mode="adaptive")
    params = model.get_params(deep=False)
    assert params["kernel_topk"] == 7 and params["gate_mode"] == "adaptive" and params["base_model"] is xgb_reg
    assert list(params) == sorted(["base_model", "name", "kernel_topk", "kernel_rho", "ridge_lambda", "n_clusters",
                                   "gate_mode", "nystrom_landmarks", "residual_gamma_max", "gate_tmin",
                                   "shrink_tau", "random_state"])
    twin = clone(model)
    assert twin.kernel_topk == 7 and twin._core is None and twin.feature_names_ is None


def test_regressor_fit_and_heads(reg, xgb_reg, reg_split):
    assert isinstance(reg._core, LeafKernelCore) and reg.feature_names_ == ["a", "b", "c", "d"]
    assert reg._core.kernel_topk == 40 and reg._core.classification is False
    X = reg_split.X_val
    assert np.array_equal(reg.predict(X), reg.predict(X, head="exact_gbdt"))
    assert np.array_equal(reg.predict(X), reg._predict(X))
    assert np.allclose(reg.predict(X), xgb_reg.predict(X), atol=1e-3)
    for head in HEADS:
        assert np.array_equal(reg.predict(X, head=head), reg._core.predict(X, head=head))
    with pytest.raises(ValueError, match="^Unknown head 'nope'"):
        reg.predict(X, head="nope")


def test_default_feature_names_and_sample_weights(xgb_reg, reg_split):
    model = QoGBDTKernelRegressor(xgb_reg, kernel_topk=20).fit(pd.DataFrame(reg_split.X, columns=list("pqrs")),
                                                               reg_split.y)
    assert model.feature_names_ == ["x0", "x1", "x2", "x3"]
    weighted = QoGBDTKernelRegressor(xgb_reg, kernel_topk=20).fit(reg_split.X, reg_split.y,
                                                                  sample_weight=np.arange(1, 201))
    # Fitted on a frame, the model is asked on one: an array would be read with scikit-learn's warning.
    frame_val = pd.DataFrame(reg_split.X_val, columns=list("pqrs"))
    for head in ("gnw_label", "krr"):
        assert np.array_equal(model.predict(frame_val, head), weighted.predict(reg_split.X_val, head))


FRAME_CASES = [
    ("regressor", QoGBDTKernelRegressor, "reg_split",
     lambda: xgboost.XGBRegressor(n_estimators=6, max_depth=3, random_state=0, n_jobs=1), "predict"),
    ("classifier", QoGBDTKernelClassifier, "clf_split",
     lambda: xgboost.XGBClassifier(n_estimators=6, max_depth=3, random_state=0, n_jobs=1), "predict_proba"),
    ("classifier over the toolkit's wrapper", QoGBDTKernelClassifier, "clf_split",
     lambda: QoXGBClassifier(n_estimators=6, max_depth=3, random_state=0, n_jobs=1), "predict_proba"),
]


@pytest.mark.parametrize("cls, split, make_base, method", [case[1:] for case in FRAME_CASES],
                         ids=[case[0] for case in FRAME_CASES])
def test_a_base_model_fitted_on_a_data_frame_is_read_on_frames_and_arrays(request, cls, split, make_base, method):
    data = request.getfixturevalue(split)
    frame, frame_val = (pd.DataFrame(rows, columns=list("abcd")) for rows in (data.X, data.X_val))
    base = make_base().fit(frame, data.y)
    on_frame = cls(base, **SETTINGS).fit(frame, data.y, X_val=frame_val, y_val=data.y_val)
    on_array = cls(base, **SETTINGS).fit(data.X, data.y, X_val=data.X_val, y_val=data.y_val)
    expected = getattr(base, method)(frame_val)
    np.testing.assert_allclose(getattr(on_frame, method)(frame_val), expected, rtol=1e-4, atol=1e-4)
    for head in HEADS:
        np.testing.assert_allclose(on_frame.predict(frame_val, head=head), on_array.predict(data.X_val, head=head),
                                   rtol=1e-9, atol=1e-12)
    assert on_frame.importance_global(frame_val.iloc[:20]).table.shape == (4, 2)
    assert on_frame.explain_local(frame_val.iloc[:3]).table.shape[1] == 5
    predictions, _, _ = on_frame.predict_with_context(frame_val.iloc[:5], frame.iloc[:50], data.y[:50])
    assert np.isfinite(predictions).all()


def test_a_frame_with_other_columns_than_the_base_model_is_refused(reg_split):
    frame = pd.DataFrame(reg_split.X, columns=list("abcd"))
    base = xgboost.XGBRegressor(n_estimators=3, max_depth=2, n_jobs=1).fit(frame, reg_split.y)
    with pytest.raises(ValueError, match="^X has the columns 'd', 'c', 'b', 'a', but the base model was fitted on "
                                         "'a', 'b', 'c', 'd': give X the base model's columns, in its order\\.$"):
        QoGBDTKernelRegressor(base, kernel_topk=20).fit(frame[list("dcba")], reg_split.y)
    with pytest.raises(ValueError, match="^X_val has the columns 'a', 'b', 'c', 'z', but the base model"):
        QoGBDTKernelRegressor(base, kernel_topk=20).fit(frame, reg_split.y, X_val=frame.set_axis(list("abcz"), axis=1),
                                                         y_val=reg_split.y)


def test_validation_rows_without_targets_leave_the_repair_out(xgb_reg, reg_split):
    model = QoGBDTKernelRegressor(xgb_reg, kernel_topk=20).fit(reg_split.X, reg_split.y, X_val=reg_split.X_val)
    with pytest.warns(UserWarning, match="^residual_gnw requested but no residual correction was fit"):
        repaired = model.predict(reg_split.X_val, head="residual_gnw")
    assert np.array_equal(repaired, model.predict(reg_split.X_val))


def test_invalid_training_input_keeps_the_earlier_engine(reg, reg_split):
    model = copy.copy(reg)
    core = model._core
    with pytest.raises(ValueError):
        model.fit(reg_split.X, reg_split.y[:10])
    assert model._core is core


def test_classifier_probabilities_and_labels(clf, xgb_clf, clf_split):
    X = clf_split.X_val
    assert list(clf.classes_) == ["no", "yes"]
    proba = clf.predict_proba(X)
    assert proba.shape == (100, 2) and np.allclose(proba.sum(axis=1), 1.0)
    assert np.allclose(proba[:, 1], xgb_clf.predict_proba(X)[:, 1], atol=1e-5)
    assert np.array_equal(proba, clf._predict_proba(X))
    share = clf.predict_proba(X, head="gnw_label")[:, 1]
    assert np.array_equal(share, np.clip(clf.decision_function(X, head="gnw_label"), 0, 1))
    assert np.all((share >= 0) & (share <= 1))
    assert np.allclose(clf.predict_proba(X, head="krr")[:, 1], _sigmoid(clf.decision_function(X, head="krr")))
    assert np.array_equal(clf.decision_function(X), clf._core.predict(X))
    # Labels come from classes_, the positive class where its probability exceeds one half.
    labels = clf.predict(X, head="gnw_leaf")
    assert set(labels) <= {"no", "yes"}
    assert np.array_equal(labels == "yes", clf.predict_proba(X, head="gnw_leaf")[:, 1] > 0.5)
    assert np.array_equal(clf.predict(X), np.where(xgb_clf.predict(X) == 1, "yes", "no"))


def test_a_probability_of_one_half_gives_the_first_class(clf, clf_split):
    even = copy.copy(clf)
    even._core = copy.copy(clf._core)
    even._core.predict = lambda X, head="exact_gbdt": np.zeros(len(X))
    assert even.predict_proba(clf_split.X_val[:3])[:, 1].tolist() == [0.5] * 3
    assert list(even.predict(clf_split.X_val[:3])) == ["no"] * 3


def test_classifier_validation_labels_are_encoded(clf, clf_split, xgb_clf):
    numeric = QoGBDTKernelClassifier(xgb_clf, **SETTINGS).fit(clf_split.X, clf_split.y, X_val=clf_split.X_val,
                                                              y_val=clf_split.y_val)
    assert np.array_equal(clf._core._y_val_cache, clf_split.y_val)
    assert clf._core._global_gamma == numeric._core._global_gamma
    assert np.array_equal(clf.predict_proba(clf_split.X_val, head="residual_gnw"),
                          numeric.predict_proba(clf_split.X_val, head="residual_gnw"))


def test_unknown_labels_after_fit_are_refused(clf, clf_split):
    with pytest.raises(ValueError, match=r"^Labels \['maybe'\] are not among the classes the model was fitted on"):
        clf.nominate_head(clf_split.X_val[:3], ["yes", "maybe", "no"])
    with pytest.raises(ValueError, match="not among the classes"):
        clf.predict_with_context(clf_split.X_val[:3], clf_split.X_val[:2], ["no", "nope"])


def test_classifier_applies_its_probability_calibration(xgb_clf, clf_split):
    model = QoGBDTKernelClassifier(QoXGBClassifier(n_estimators=8, max_depth=2, n_jobs=1), kernel_topk=30)
    model.base_model.fit(clf_split.X, clf_split.y)
    model.fit(clf_split.X, clf_split.y)
    raw = model.predict_proba(clf_split.X_val)
    model.calibrate_proba(clf_split.X_val, clf_split.y_val)
    calibrated = model.predict_proba(clf_split.X_val)
    expected = model.calibrator_.predict_proba(raw[:, 1].reshape(-1, 1))[:, 1]
    assert np.allclose(calibrated[:, 1], expected) and not np.allclose(calibrated, raw)
    assert np.array_equal(model.predict_proba(clf_split.X_val, calibration=False), raw)
    assert np.array_equal(model.predict(clf_split.X_val), (calibrated[:, 1] > 0.5).astype(float))
    model.reset_calibrate_proba()
    assert np.array_equal(model.predict_proba(clf_split.X_val), raw)


def test_before_fit_there_is_no_engine(xgb_reg):
    with pytest.raises(AttributeError):
        QoGBDTKernelRegressor(xgb_reg).predict(np.zeros((2, 4)))


# --------------------------------------------------------------- interpretation methods
def test_explain_local(reg, reg_split):
    result = reg.explain_local(reg_split.X_val[:5], sample_index=2.0)
    assert isinstance(result, ValidationResult)
    assert result.key == "gbdt_kernel_local" and result.model == "GBDTKernel"
    assert result.inputs == {"sample_index": 2, "feature_names": ["a", "b", "c", "d"]}
    assert result.value["feature_names"] == ["a", "b", "c", "d"]
    table = result.table
    assert list(table.columns) == ["Neighbor", "Weight", "K(x,x_i)", "y_i", "f_M(x_i)"] and len(table) == 20
    assert np.all(np.diff(table["Weight"]) <= 0)
    ledger = result.value
    assert table["Neighbor"][0] == "n%d" % ledger["topk_idx"][2][np.argmax(ledger["topk_weights"][2])]
    assert list(result.options) == ["weight_bar", "neighbor_scatter", "neighbor_fhat_scatter"]
    assert result.data is None and result.func is None


def test_explain_local_with_few_neighbours(xgb_reg, reg_split):
    model = QoGBDTKernelRegressor(xgb_reg, kernel_topk=5).fit(reg_split.X, reg_split.y)
    result = model.explain_local(reg_split.X_val[:3], feature_names=["p", "q", "r", "s"])
    assert len(result.table) == 5 and result.inputs["feature_names"] == ["p", "q", "r", "s"]


def test_evidence_diagnostics(reg, reg_split):
    result = reg.get_evidence_diagnostics(reg_split.X_val[:30])
    assert result.key == "gbdt_kernel_evidence_diagnostics" and result.inputs is None
    assert result.value["feature_names"] == ["x0", "x1", "x2", "x3"]
    table = result.table
    assert list(table.columns) == ["Diagnostic", "Mean", "Median", "p10", "p90"]
    assert list(table["Diagnostic"]) == ["neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal"]
    assert table["p10"][0] == pytest.approx(np.percentile(result.value["neff"], 10))
    assert list(result.options) == ["neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal"]
    one = reg.get_evidence_diagnostics(reg_split.X_val[:1]).table
    assert np.all(one[["Mean", "Median", "p10", "p90"]].nunique(axis=1) == 1)


def test_importance(reg, reg_split):
    result = reg.importance_global(reg_split.X_val)
    assert result.key == "gbdt_kernel_importance" and result.inputs == {"feature_names": ["a", "b", "c", "d"]}
    assert list(result.table.columns) == ["Name", "Importance"]
    assert result.table["Importance"][0] == result.value["importance"].max()
    assert list(result.table.index) == [0, 1, 2, 3]
    assert result.value["feature_names"] == ["a", "b", "c", "d"]
    assert list(result.options) == [None]


def test_neighbour_analysis(reg, reg_split):
    result = reg.get_neighbor_analysis(reg_split.X_val[:4], sample_index=1.0)
    assert result.key == "gbdt_kernel_neighbors" and result.inputs == {"sample_index": 1.0}
    assert len(result.table) == 40 and np.all(np.diff(result.table["Weight"]) <= 0)
    assert result.value["sample_index"] == 1
    assert list(result.options) == ["weight_bar", "neighbor_scatter"]


def test_head_nomination(reg, reg_split, xgb_reg):
    result = reg.nominate_head(reg_split.X_val, reg_split.y_val)
    assert result.key == "gbdt_kernel_head_nomination" and result.inputs is None
    errors, geometry = result.table["errors"], result.table["diagnostics"]
    assert list(result.table) == ["errors", "diagnostics"]
    assert list(errors.columns) == ["Head", "Val error"] and set(errors["Head"]) == set(HEADS)
    assert errors["Head"][0] == result.value["recommended_head"]
    assert np.all(np.diff(errors["Val error"]) >= 0)
    assert list(geometry.columns) == ["B_R (region bias)", "V_R (region variance)", "df(lambda) (KRR DoF)",
                                      "C(10) (spectral conc.)", "Recommended head"]
    assert len(geometry) == 1 and list(result.options) == [None]
    plain = QoGBDTKernelRegressor(xgb_reg, kernel_topk=20).fit(reg_split.X, reg_split.y)
    assert "residual_gnw" not in set(plain.nominate_head(reg_split.X_val, reg_split.y_val).table["errors"]["Head"])


def test_infinite_head_error_stands_last(reg, reg_split):
    broken = copy.copy(reg)
    broken._core = copy.copy(reg._core)

    def fail(X):
        raise RuntimeError("boom")

    broken._core._predict_krr = fail
    errors = broken.nominate_head(reg_split.X_val, reg_split.y_val).table["errors"]
    assert errors["Head"].iloc[-1] == "krr" and errors["Val error"].iloc[-1] == np.inf


def test_classifier_nomination_takes_text_labels(clf, clf_split, labels):
    errors = clf.nominate_head(clf_split.X_val, labels[1]).value["head_errors"]
    numeric = clf._core.nominate_head(clf_split.X_val, clf_split.y_val)["head_errors"]
    assert errors == numeric


def test_weakness(reg, xgb_reg, reg_split):
    result = reg.diagnose_weakness(top_features=3)
    assert result.key == "gbdt_kernel_weakness" and result.inputs == {"n_bins": 10, "top_features": 3}
    js = result.table["js"]
    assert list(js.columns) == ["feature_index", "js", "mean_in", "mean_out", "cohen_d", "feature"]
    assert list(js["feature"]) == [["a", "b", "c", "d"][int(j)] for j in js["feature_index"]]
    assert result.value["js_table"] is js and result.table["clusters"] is result.value["cluster_table"]
    assert list(result.options) == ["weakness", "js_profile"]
    plain = QoGBDTKernelRegressor(xgb_reg, kernel_topk=20).fit(reg_split.X, reg_split.y)
    with pytest.raises(RuntimeError, match=r"^diagnose_weakness requires a validation fit"):
        plain.diagnose_weakness()
    nameless = copy.copy(reg)
    nameless.feature_names_ = None
    assert list(nameless.diagnose_weakness().table["js"]["feature"]) == list(
        nameless.diagnose_weakness().table["js"]["feature_index"])


def test_context_prediction_with_the_training_rows(reg, clf, reg_split, clf_split, labels):
    X = reg_split.X_val[:10]
    for head in ("gnw_label", "gnw_leaf"):
        predictions, weights, indices = reg.predict_with_context(X, reg_split.X, reg_split.y, head=head)
        assert np.allclose(predictions, reg.predict(X, head=head), rtol=1e-12)
        assert weights.shape == indices.shape == (10, 40)
    predictions, _, _ = clf.predict_with_context(clf_split.X_val, clf_split.X, labels[0])
    assert np.allclose(predictions, clf.decision_function(clf_split.X_val, head="gnw_label"))


def test_context_prediction_leaves_the_model_alone(reg, reg_split):
    core = reg._core
    before = {name: getattr(core, name) for name in ("_X_train", "_y_train", "_leaf_idx_train", "_fhat_train")}
    reference = reg.predict(reg_split.X_val, head="gnw_label")
    context_X, context_y = reg_split.X_val[:15], reg_split.y_val[:15]
    predictions, weights, indices = reg.predict_with_context(reg_split.X[:6], context_X, context_y)
    assert weights.shape == indices.shape == (6, 15) and indices.max() < 15
    assert np.allclose(predictions, (weights * context_y[indices]).sum(axis=1))
    with pytest.raises(ValueError, match=r"^ICL context only supports neighbor heads \('gnw_label' or 'gnw_leaf'\)\.$"):
        reg.predict_with_context(reg_split.X[:6], context_X, context_y, head="krr")
    # Refused at the model's names door, as predict refuses it.
    with pytest.raises(ValueError, match="^X has 2 features, but QoGBDTKernelRegressor is expecting 4 features "
                                         "as input"):
        reg.predict_with_context(reg_split.X[:6], context_X[:, :2], context_y)
    with pytest.raises(ValueError, match="one target per context row"):
        reg.predict_with_context(reg_split.X[:6], context_X, context_y[:3])
    for name, value in before.items():
        assert getattr(core, name) is value
    assert np.array_equal(reg.predict(reg_split.X_val, head="gnw_label"), reference)


def test_model_can_be_saved_and_loaded(reg, reg_split, tmp_path):
    path = str(tmp_path / "leaf_kernel.pkl")
    reg.save(path)
    loaded = reg.load(path)
    assert np.array_equal(loaded.predict(reg_split.X_val, head="residual_gnw"),
                          reg.predict(reg_split.X_val, head="residual_gnw"))


def test_zoo_style_scoring(reg, clf, reg_split, clf_split, labels):
    # The scikit-learn mixins give the default scores on the public predictions.
    assert reg.score(reg_split.X_val, reg_split.y_val) > 0.5
    assert clf.score(clf_split.X_val, labels[1]) > 0.7


def test_multiclass_targets_are_refused(clf_split):
    model = xgboost.XGBClassifier(n_estimators=2, max_depth=2, n_jobs=1).fit(clf_split.X, clf_split.y)
    with pytest.raises(ValueError, match="Only binary classification"):
        QoGBDTKernelClassifier(model).fit(clf_split.X, np.arange(200) % 3)

"""Evidence ledger, importance, neighbour table, head nomination and weakness diagnosis of the
leaf-kernel engine."""
import copy

import numpy as np
import pytest
import xgboost

from quorlin.models.kernel_xgb.core import LeafKernelCore, _sigmoid

LEDGER_KEYS = ["predictions", "topk_idx", "topk_weights", "topk_y", "topk_fhat", "topk_K", "neff", "delta_y",
               "delta_q", "G_q", "delta_K", "C_cal", "feature_names", "X"]


def test_ledger_measures(reg_core, reg_split):
    X = reg_split.X_val[:12]
    ledger = reg_core.explain_local(X)
    assert list(ledger) == LEDGER_KEYS
    assert ledger["feature_names"] == ["x0", "x1", "x2", "x3"]
    idx, w, K = ledger["topk_idx"], ledger["topk_weights"], ledger["topk_K"]
    y, f = ledger["topk_y"], ledger["topk_fhat"]
    assert np.array_equal(y, reg_split.y[idx]) and np.array_equal(f, reg_core._fhat_train[idx])
    y_bar = (w * y).sum(1, keepdims=True)
    q_bar = (w * f).sum(1, keepdims=True)
    assert np.allclose(ledger["delta_y"], (w * (y - y_bar) ** 2).sum(1))
    assert np.allclose(ledger["delta_q"], (w * (f - q_bar) ** 2).sum(1))
    assert np.allclose(ledger["G_q"], np.abs(reg_core.predict(X) - q_bar[:, 0]))
    assert np.allclose(ledger["neff"], 1 / ((w ** 2).sum(1) + 1e-12))
    assert np.allclose(ledger["delta_K"], 2 * (1 - (w * K).sum(1)))
    assert np.allclose(ledger["C_cal"], (w * (y - f)).sum(1))
    assert np.array_equal(ledger["predictions"], reg_core.predict(X))
    one = reg_core.explain_local(X[:1], feature_names=("a", "b", "c", "d"))
    assert one["topk_idx"].shape == (1, 40) and one["neff"].shape == (1,)
    assert one["feature_names"] == ["a", "b", "c", "d"]


def test_classifier_calibration_measure_compares_probabilities(clf_core, clf_split):
    ledger = clf_core.explain_local(clf_split.X_val[:10])
    w, y, f = ledger["topk_weights"], ledger["topk_y"], ledger["topk_fhat"]
    assert np.allclose(ledger["C_cal"], (w * (y - _sigmoid(f))).sum(1))
    assert np.all(np.abs(ledger["C_cal"]) <= 1)


def test_neighbourhood_without_shared_leaves(reg_core, reg_split):
    lonely = copy.copy(reg_core)
    lonely._apply = lambda X: (np.full((len(X), 12), -3, dtype=np.int64) if len(X) == 1
                               else reg_core._apply(X))
    ledger = lonely.explain_local(reg_split.X_val[:1])
    assert np.all(ledger["topk_weights"] == 0)
    assert ledger["neff"][0] == pytest.approx(1e12)
    assert ledger["delta_K"][0] == 2.0 and ledger["C_cal"][0] == 0.0 and ledger["delta_y"][0] == 0.0
    assert ledger["G_q"][0] == pytest.approx(abs(ledger["predictions"][0]))


def test_importance_is_the_normalised_concentration(reg_core, reg_split):
    X = reg_split.X_val[:30]
    imp = reg_core.importance_global(X)
    assert list(imp) == ["feature_names", "importance"]
    idx, w = reg_core._normalized_weights(X)
    diff = reg_split.X[idx] - X[:, None, :]
    disp = (w[:, :, None] * diff ** 2).sum(1).mean(0)
    concentration = 1 - np.clip(disp / (reg_split.X.var(0) + 1e-12), 0, 1)
    assert np.allclose(imp["importance"], concentration / (concentration.sum() + 1e-12))
    S = concentration.sum()
    assert imp["importance"].sum() == pytest.approx(S / (S + 1e-12))
    named = reg_core.importance_global(X, feature_names=("a", "b"))
    assert named["feature_names"] == ["a", "b"]


def test_importance_in_blocks_equals_one_pass(reg_core, reg_split, monkeypatch):
    import quorlin.models.kernel_xgb.core as core_module

    whole = reg_core.importance_global(reg_split.X_val)["importance"]
    monkeypatch.setattr(core_module, "_IMPORTANCE_BLOCK", 7)
    assert np.allclose(reg_core.importance_global(reg_split.X_val)["importance"], whole, rtol=1e-13)


def test_constant_training_feature_is_fully_concentrated(reg_split):
    X = reg_split.X.copy()
    X[:, 3] = 1.5
    model = xgboost.XGBRegressor(n_estimators=5, max_depth=2, n_jobs=1).fit(X, reg_split.y)
    core = LeafKernelCore(model, kernel_topk=20).fit(X, reg_split.y)
    same = core.importance_global(X[:20])
    other = X[:20].copy()
    other[:, 3] = 9.0
    assert same["importance"][3] == same["importance"].max()
    assert core.importance_global(other)["importance"][3] == 0.0


def test_neighbour_table(reg_core, reg_split):
    na = reg_core.get_neighbor_analysis(reg_split.X_val[:6], sample_index=2.0)
    assert list(na) == ["sample_index", "neighbor_idx", "neighbor_weights", "neighbor_y", "neighbor_fhat",
                        "neighbor_K", "prediction", "neff"]
    assert na["sample_index"] == 2 and isinstance(na["sample_index"], int)
    idx, w, K = reg_core._normalized_weights(reg_split.X_val[:6], return_aux=True)
    assert np.array_equal(na["neighbor_idx"], idx[2]) and np.array_equal(na["neighbor_K"], K[2])
    assert np.array_equal(na["neighbor_y"], reg_split.y[idx[2]])
    assert na["prediction"] == pytest.approx(reg_core.predict(reg_split.X_val[2:3])[0])
    assert na["neff"] == pytest.approx(1 / (np.sum(w[2] ** 2) + 1e-12))
    with pytest.raises(IndexError):
        reg_core.get_neighbor_analysis(reg_split.X_val[:6], sample_index=6)


def test_head_nomination(reg_core, reg_split, xgb_reg):
    diag = reg_core.nominate_head(reg_split.X_val, reg_split.y_val)
    assert list(diag) == ["head_errors", "recommended_head", "B_R", "V_R", "df_lambda", "C_m"]
    errors = diag["head_errors"]
    assert list(errors) == ["exact_gbdt", "gnw_label", "gnw_leaf", "krr", "residual_gnw"]
    for head, error in errors.items():
        assert error == pytest.approx(np.mean((reg_split.y_val - reg_core.predict(reg_split.X_val, head)) ** 2))
    assert diag["recommended_head"] == min(errors, key=errors.get)
    # Region spread inside the leaves of the first tree.
    leaf = reg_core._leaf_idx_train[:, 0]
    bias, var = [], []
    for value in np.unique(leaf):
        rows = leaf == value
        if rows.sum() >= 2:
            bias.append(np.var(reg_core._fhat_train[rows]))
            var.append(np.var(reg_split.y[rows] - reg_core._fhat_train[rows]))
    assert diag["B_R"] == pytest.approx(np.mean(bias)) and diag["V_R"] == pytest.approx(np.mean(var))
    G = (reg_core._Z_train.T @ reg_core._Z_train).toarray().astype(float)
    e = np.clip(np.linalg.eigvalsh(G), 0, None)
    assert diag["df_lambda"] == pytest.approx(np.sum(e / (e + 1.0)))
    assert diag["C_m"] == pytest.approx(np.sort(e)[::-1][:10].sum() / e.sum())
    # Without a validation fit the residual head is not scored; exact targets make the
    # exact head perfect, and it wins ties.
    plain = LeafKernelCore(xgb_reg, kernel_topk=40).fit(reg_split.X, reg_split.y)
    exact = plain.nominate_head(reg_split.X_val, plain.predict(reg_split.X_val))
    assert list(exact["head_errors"]) == ["exact_gbdt", "gnw_label", "gnw_leaf", "krr"]
    assert exact["head_errors"]["exact_gbdt"] == 0.0 and exact["recommended_head"] == "exact_gbdt"


def test_failing_head_scores_infinity_and_lambda_shrinks_the_dof(reg_core, reg_split):
    broken = copy.copy(reg_core)

    def fail(X):
        raise ArithmeticError("no ridge today")

    broken._predict_krr = fail
    diag = broken.nominate_head(reg_split.X_val, reg_split.y_val)
    assert diag["head_errors"]["krr"] == float("inf") and np.isfinite(diag["head_errors"]["gnw_leaf"])
    stiff = copy.copy(reg_core)
    stiff.ridge_lambda = 1e6
    assert stiff.nominate_head(reg_split.X_val, reg_split.y_val)["df_lambda"] < diag["df_lambda"]


def test_nan_error_never_wins(reg_core, reg_split):
    y = reg_split.y_val.copy()
    y[0] = np.nan
    diag = reg_core.nominate_head(reg_split.X_val, y)
    assert diag["recommended_head"] == "exact_gbdt"


def test_classifier_nomination_uses_the_head_scales(clf_core, clf_split):
    diag = clf_core.nominate_head(clf_split.X_val, clf_split.y_val)
    y = clf_split.y_val

    def log_loss(p):
        return -np.mean(y * np.log(np.clip(p, 1e-6, 0.999999)) + (1 - y) * np.log(np.clip(1 - p, 1e-6, 0.999999)))

    assert diag["head_errors"]["gnw_label"] == pytest.approx(log_loss(clf_core.predict(clf_split.X_val, "gnw_label")))
    assert diag["head_errors"]["krr"] == pytest.approx(log_loss(_sigmoid(clf_core.predict(clf_split.X_val, "krr"))))


def test_spectral_concentration_of_a_small_basis(reg_split):
    model = xgboost.XGBRegressor(n_estimators=2, max_depth=1, n_jobs=1).fit(reg_split.X, reg_split.y)
    core = LeafKernelCore(model, kernel_topk=10).fit(reg_split.X, reg_split.y)
    assert core._total_cols <= 10
    assert core.nominate_head(reg_split.X_val, reg_split.y_val)["C_m"] == pytest.approx(1.0)


def test_weakness_diagnosis(reg_core, reg_split):
    diag = reg_core.diagnose_weakness()
    assert list(diag) == ["cluster_table", "weak_cluster", "js_table", "cluster_labels", "X_val", "n_total"]
    table = diag["cluster_table"]
    assert list(table.columns) == ["cluster", "n_g", "L_g", "bias_g", "W_g"]
    assert list(table.index) == list(range(len(table)))
    assert np.all(np.diff(table["W_g"]) <= 0) and diag["weak_cluster"] == table["cluster"][0]
    assert diag["cluster_labels"] is reg_core._cluster_labels and diag["X_val"] is reg_core._X_val
    assert diag["n_total"] == 100 and table["n_g"].sum() == 100
    residual = reg_split.y_val - reg_core.predict(reg_split.X_val)
    overall = np.mean(np.abs(residual))
    for row in table.itertuples():
        rows = reg_core._cluster_labels == row.cluster
        assert row.L_g == pytest.approx(np.mean(np.abs(residual[rows])))
        assert row.bias_g == pytest.approx(np.mean(residual[rows]))
        assert row.W_g == pytest.approx(row.L_g / overall * np.sqrt(row.n_g / 100))
    js = diag["js_table"]
    assert list(js.columns) == ["feature_index", "js", "mean_in", "mean_out", "cohen_d"]
    assert len(js) == 4 and np.all(np.diff(js["js"]) <= 0) and np.all((js["js"] >= 0) & (js["js"] <= np.log(2)))
    assert len(reg_core.diagnose_weakness(top_features=2)["js_table"]) == 2
    assert np.allclose(reg_core.diagnose_weakness(n_bins=1)["js_table"]["js"], 0.0)


def test_weakness_of_constant_and_separated_features(reg_core):
    # The features change, the predictions (and so the clusters' losses) stay.
    core = copy.copy(reg_core)
    predictions = reg_core.predict(reg_core._X_val)
    core._predict_exact_gbdt = lambda X: predictions
    X = reg_core._X_val.copy()
    weak = reg_core.diagnose_weakness()["weak_cluster"]
    inside = reg_core._cluster_labels == weak
    X[:, 0] = 0.0
    X[inside, 1] = X[~inside, 1].min() - 1.0 - np.arange(inside.sum())
    core._X_val = X
    diag = core.diagnose_weakness()
    assert diag["weak_cluster"] == weak
    rows = diag["js_table"].set_index("feature_index")
    assert rows.loc[0, "js"] == pytest.approx(0.0, abs=1e-9) and rows.loc[0, "cohen_d"] == 0.0
    # Every inside row falls into the first bin of the outside quantiles.
    outside = X[~inside, 1]
    a = np.mean(outside < np.quantile(outside, 0.1))  # outside share of the first bin
    js = 0.5 * (np.log(2 / (1 + a)) + a * np.log(2 * a / (1 + a)) + (1 - a) * np.log(2))
    assert rows.loc[1, "js"] == pytest.approx(js, rel=1e-6) and rows.loc[1, "js"] == rows["js"].max()


def test_classifier_cluster_bias_is_on_the_probability_scale(clf_core, clf_split):
    table = clf_core.diagnose_weakness()["cluster_table"]
    p = _sigmoid(clf_core.predict(clf_split.X_val))
    for row in table.itertuples():
        rows = clf_core._cluster_labels == row.cluster
        assert row.bias_g == pytest.approx(np.mean(clf_split.y_val[rows] - p[rows]))
        y = clf_split.y_val[rows]
        loss = np.where(y > 0.5, -np.log(np.clip(p[rows], 1e-6, 0.999999)),
                        -np.log(np.clip(1 - p[rows], 1e-6, 0.999999)))
        assert row.L_g == pytest.approx(loss.mean())


def test_weakness_needs_a_validation_fit(xgb_reg, reg_split):
    core = LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y)
    with pytest.raises(RuntimeError) as info:
        core.diagnose_weakness()
    assert str(info.value) == "diagnose_weakness requires a validation fit (pass X_val, y_val to fit)."

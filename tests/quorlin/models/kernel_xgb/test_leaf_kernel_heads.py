"""The leaf-kernel engine: its fit and its prediction heads."""
import json

import numpy as np
import pytest
import xgboost
from leaf_kernel_reference import count_matrix

from quorlin.models.kernel_xgb.core import LeafKernelCore, _sigmoid

HEAD_MESSAGE = ("Unknown head 'EXACT_GBDT'; choose from ('exact_gbdt', 'gnw_label', 'gnw_leaf', 'krr', "
                "'residual_gnw').")


def test_regression_fit_reproduces_the_margin(reg_core, xgb_reg, reg_split):
    margin = xgb_reg.predict(reg_split.X, output_margin=True)
    assert np.allclose(reg_core._fhat_train, margin, atol=1e-3)
    config = json.loads(xgb_reg.get_booster().save_config())
    base_margin = float(config["learner"]["learner_model_param"]["base_score"].strip("[]"))
    assert reg_core._base_score == pytest.approx(base_margin, abs=1e-3)
    assert reg_core._n_trees == 12 and reg_core._leaf_idx_train.dtype == np.int64
    Z = reg_core._Z_train
    assert Z.shape == (200, reg_core._total_cols) and Z.dtype == np.float32
    assert np.all(np.diff(Z.indptr) == 12) and np.all(Z.data == 1)
    assert reg_core._total_cols == sum(len(m) for m in reg_core._leaf_scores)


def test_classification_fit_works_on_margins(clf_core, xgb_clf, clf_split):
    assert np.allclose(_sigmoid(clf_core._fhat_train), xgb_clf.predict_proba(clf_split.X)[:, 1], atol=1e-5)
    assert set(np.unique(clf_core._y_train)) == {0.0, 1.0}
    assert np.array_equal(clf_core._fit_krr_target(clf_core._y_train), clf_core._fhat_train)


def test_settings_are_converted_and_stored(xgb_reg):
    core = LeafKernelCore(xgb_reg, kernel_topk=200.7, n_clusters="3", kernel_rho="2", gate_mode="other")
    assert core.kernel_topk == 200 and core.n_clusters == 3 and core.kernel_rho == 2.0
    assert core.gate_mode == "other" and core._xgb is None and core._krr_coefs is None


def test_ridge_system_is_solved_only_when_the_ridge_head_runs(xgb_reg, reg_split):
    core = LeafKernelCore(xgb_reg, ridge_lambda=0.5).fit(reg_split.X, reg_split.y)
    assert core._krr_coefs is None
    core.predict(reg_split.X[:3], head="gnw_leaf")
    assert core._krr_coefs is None
    pred = core.predict(reg_split.X_val, head="krr")
    Z = core._Z_train.toarray().astype(np.float64)
    beta = np.linalg.solve(Z.T @ Z + 0.5 * np.eye(Z.shape[1]), Z.T @ reg_split.y)
    assert core._krr_coefs.shape == (core._total_cols,)
    assert np.allclose(core._krr_coefs, beta, rtol=1e-4, atol=1e-4 * np.abs(beta).max())
    # Each prediction is the sum of the coefficients of the row's leaves.
    cols = [[core._leaf_to_col[t][leaf] for t, leaf in enumerate(row)] for row in core._apply(reg_split.X_val)]
    assert np.allclose(pred, core._krr_coefs[np.array(cols)].sum(axis=1))


def test_two_trees_with_four_and_three_leaves(reg_split):
    X = reg_split.X[:, :1]
    model = xgboost.XGBRegressor(n_estimators=2, max_depth=2, max_leaves=4, grow_policy="lossguide",
                                 n_jobs=1, random_state=0).fit(X, reg_split.y)
    core = LeafKernelCore(model).fit(X, reg_split.y)
    sizes = [len(m) for m in core._leaf_scores]
    assert core._total_cols == sum(sizes) and core._Z_train.shape[1] == sum(sizes)
    assert np.all(np.diff(core._Z_train.indptr) == 2)
    assert core.predict(X[:4], head="krr").shape == (4,) and core._krr_coefs.shape == (sum(sizes),)


def test_fit_prints_one_line_without_validation(xgb_reg, reg_split, capsys):
    LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y, verbose=True)
    assert capsys.readouterr().out == "  [LeafKernel] n_train=200, n_trees=12, leaf_cols=%d, head_default=exact_gbdt\n" % (
        LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y)._total_cols)
    LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("given", ["X_val", "y_val"])
def test_half_a_validation_set_fits_no_repair(xgb_reg, reg_split, given, recwarn):
    kwargs = {given: getattr(reg_split, given)}
    core = LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y, **kwargs)
    assert core._global_gamma is None and core._cluster_labels is None and core._X_val is None
    assert len(recwarn) == 0


def test_too_few_validation_rows_is_a_clear_error(xgb_reg, reg_split):
    core = LeafKernelCore(xgb_reg, n_clusters=8)
    message = ("The residual repair clusters the validation rows into n_clusters=8 groups and needs at least that "
               "many validation rows, but got 5. Pass more validation rows or a smaller n_clusters.")
    with pytest.raises(ValueError) as info:
        core.fit(reg_split.X, reg_split.y, reg_split.X_val[:5], reg_split.y_val[:5])
    assert str(info.value) == message
    with pytest.raises(ValueError, match="one target per validation row: got 10 rows and 9 targets"):
        core.fit(reg_split.X, reg_split.y, reg_split.X_val[:10], reg_split.y_val[:9])


def test_default_head_is_the_exact_ensemble(reg_core, xgb_reg, reg_split):
    assert np.array_equal(reg_core.predict(reg_split.X), reg_core._fhat_train)
    exact = reg_core.predict(reg_split.X_val, head="exact_gbdt")
    assert np.array_equal(reg_core.predict(reg_split.X_val), exact)
    assert np.allclose(exact, xgb_reg.predict(reg_split.X_val), atol=1e-3)


def test_head_names_and_fit_state_are_checked_in_order(xgb_reg, reg_core, reg_split):
    unfitted = LeafKernelCore(xgb_reg)
    for core in (unfitted, reg_core):
        with pytest.raises(ValueError) as info:
            core.predict(reg_split.X[:2], head="EXACT_GBDT")
        assert str(info.value) == HEAD_MESSAGE
    with pytest.raises(RuntimeError, match=r"^LeafKernelCore\.fit\(\) must be called first\.$"):
        unfitted.predict(reg_split.X[:2], head="krr")


def test_kernel_counts_match_the_leaf_ids(reg_core, reg_split):
    counts, leaf_idx = reg_core._kernel_counts(reg_split.X_val[:20])
    assert counts.dtype == np.float64 and leaf_idx.shape == (20, 12)
    assert np.array_equal(counts, count_matrix(leaf_idx, reg_core._leaf_idx_train))
    own, _ = reg_core._kernel_counts(reg_split.X[:5])
    assert np.all(own[np.arange(5), np.arange(5)] == 12)


def test_weights_follow_the_kernel(reg_core, reg_split):
    X = reg_split.X_val[:15]
    idx, w, kvals = reg_core._normalized_weights(X, return_aux=True)
    counts, _ = reg_core._kernel_counts(X)
    assert idx.shape == w.shape == kvals.shape == (15, 40)
    assert np.all(np.diff(kvals, axis=1) <= 0)
    assert np.array_equal(kvals, np.take_along_axis(counts, idx, axis=1) / 12.0)
    assert np.allclose(w, kvals / (kvals.sum(axis=1, keepdims=True) + 1e-12))
    # The kept rows are the most similar ones: no dropped row has a larger count.
    dropped = counts.copy()
    np.put_along_axis(dropped, idx, -1, axis=1)
    assert np.all(dropped.max(axis=1) <= counts[np.arange(15), idx[:, -1]])


@pytest.mark.parametrize("topk, rho", [(1, 1.0), (500, 1.0), (10, 0.0), (10, 2.0)])
def test_topk_and_sharpening(xgb_reg, reg_split, topk, rho):
    core = LeafKernelCore(xgb_reg, kernel_topk=topk, kernel_rho=rho).fit(reg_split.X, reg_split.y)
    X = reg_split.X_val[:8]
    idx, w, kvals = core._normalized_weights(X, return_aux=True)
    k = min(topk, 200)
    assert idx.shape == (8, k)
    s = np.maximum(kvals, 0.0) ** rho
    assert np.allclose(w, s / (s.sum(axis=1, keepdims=True) + 1e-12), rtol=0, atol=1e-15)
    if rho == 0.0:
        assert np.all(w == 1.0 / (k + 1e-12))
    if topk == 1:
        expected = (kvals[:, 0] / (kvals[:, 0] + 1e-12)) * reg_split.y[idx[:, 0]]
        assert np.array_equal(core.predict(X, head="gnw_label"), expected)
    gnw = core.predict(X, head="gnw_leaf")
    assert np.allclose(gnw, (w * core._fhat_train[idx]).sum(axis=1))


def test_classifier_label_head_is_a_share(clf_core, clf_split):
    X = clf_split.X_val
    label = clf_core.predict(X, head="gnw_label")
    assert np.all((label >= 0) & (label <= 1))
    margins = np.concatenate([clf_core.predict(X, head=h) for h in ("gnw_leaf", "krr", "exact_gbdt")])
    assert margins.min() < 0 and margins.max() > 1


def test_unknown_leaf_ids_add_nothing_to_the_exact_head(reg_core):
    leaf_idx = reg_core._leaf_idx_train[:3].copy()
    total = reg_core._sum_leaf_scores(leaf_idx)
    leaf_idx[:, 0] = 10**6
    first = np.array([reg_core._leaf_scores[0][int(v)] for v in reg_core._leaf_idx_train[:3, 0]])
    assert np.allclose(reg_core._sum_leaf_scores(leaf_idx), total - first)


def test_rows_with_another_feature_count_are_refused(reg_core, reg_split):
    # XGBoost would route the short rows as if the other features were missing.
    for head in ("exact_gbdt", "gnw_label"):
        with pytest.raises(ValueError, match="^X has 3 features, but the model was fitted on 4 features.$"):
            reg_core.predict(reg_split.X_val[:, :3], head=head)

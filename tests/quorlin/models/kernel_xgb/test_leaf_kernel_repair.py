"""Residual repair head, its shrinkage search, the validation clusters, the gates and the
routing of new rows."""
import copy
import warnings

import numpy as np
import pytest
from leaf_kernel_reference import count_matrix

from quorlin.models.kernel_xgb.core import LeafKernelCore, _logit, _sigmoid

WARNING = ("residual_gnw requested but no residual correction was fit; returning base prediction. "
           "Pass X_val/y_val to fit().")


def validation_quantities(core, X_val, y_val):
    """(e_val, q_val, p_val_base) as the validation fit computes them."""
    idx, w = core._normalized_weights(X_val)
    q_val = (w * core._residuals_train[idx]).sum(axis=1)
    base = core._predict_exact_gbdt(X_val)
    if core.classification:
        p = _sigmoid(base)
        return y_val - p, q_val, p
    return y_val - base, q_val, None


def test_without_a_correction_the_head_warns_and_answers_exactly(xgb_reg, reg_split):
    core = LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y)
    with pytest.warns(UserWarning) as caught:
        repaired = core.predict(reg_split.X_val, head="residual_gnw")
    assert [str(w.message) for w in caught] == [WARNING]
    # The message names only what exists: fit() takes the validation rows.
    assert hasattr(core, "fit")
    assert np.array_equal(repaired, core.predict(reg_split.X_val))


def test_regression_shrinkage_is_the_clipped_least_squares_slope(reg_core, reg_split):
    e, q, _ = validation_quantities(reg_core, reg_split.X_val, reg_split.y_val)
    slope = np.sum(e * q) / (np.sum(q ** 2) + 1e-12)
    assert reg_core._global_gamma == pytest.approx(np.clip(slope, 0.0, 1.0))
    assert np.allclose(reg_core._residuals_train, reg_split.y - reg_core._fhat_train)
    assert reg_core._y_val_cache.shape == (100,)


def test_regression_head_adds_the_gated_smoothed_residual(reg_core, reg_split):
    X = reg_split.X_val[:30]
    idx, w = reg_core._normalized_weights(X)
    r_hat = (w * reg_core._residuals_train[idx]).sum(axis=1)
    gamma = reg_core._cluster_gamma[reg_core._assign_clusters(X)]
    assert np.allclose(reg_core.predict(X, head="residual_gnw"), reg_core.predict(X) + gamma * r_hat)


def test_a_switched_off_cluster_gets_the_exact_head(reg_core, clf_core, reg_split, clf_split):
    for core, X in ((reg_core, reg_split.X_val), (clf_core, clf_split.X_val)):
        off = copy.copy(core)
        off._cluster_gamma = np.zeros(core.n_clusters)
        assert np.array_equal(off.predict(X, head="residual_gnw"), off.predict(X))
        # Without the gates every row takes the global shrinkage.
        ungated = copy.copy(core)
        ungated._cluster_gamma = None
        ungated._global_gamma = 0.0
        assert np.array_equal(ungated.predict(X, head="residual_gnw"), ungated.predict(X))


def test_classifier_repair_works_on_probabilities(clf_core, clf_split):
    X = clf_split.X_val
    assert np.allclose(clf_core._residuals_train, clf_core._y_train - _sigmoid(clf_core._fhat_train))
    idx, w = clf_core._normalized_weights(X)
    r_hat = (w * clf_core._residuals_train[idx]).sum(axis=1)
    gamma = clf_core._cluster_gamma[clf_core._assign_clusters(X)]
    base = clf_core.predict(X)
    p = np.clip(_sigmoid(base) + gamma * r_hat, 1e-6, 1 - 1e-6)
    expected = np.where(gamma * r_hat == 0, base, _logit(p))
    assert np.allclose(clf_core.predict(X, head="residual_gnw"), expected)
    # The probability moves by the shrunken probability residual.
    moved = _sigmoid(clf_core.predict(X, head="residual_gnw")) - _sigmoid(base)
    assert np.allclose(moved, p - _sigmoid(base), atol=1e-9)


def test_classifier_shrinkage_is_the_best_grid_point(clf_core, clf_split):
    e, q, p = validation_quantities(clf_core, clf_split.X_val, clf_split.y_val)
    grid = np.linspace(0.0, 1.5, 31)
    y = clf_split.y_val
    losses = []
    for g in grid:
        p_new = np.clip(p + g * q, 1e-6, 1 - 1e-6)
        losses.append(-np.mean(y * np.log(p_new) + (1 - y) * np.log(1 - p_new)))
    assert clf_core._global_gamma == pytest.approx(grid[int(np.argmin(losses))])
    assert clf_core._global_gamma in set(grid.tolist())
    # Smoothing the labels and the base probabilities gives the same gap as the residuals.
    assert clf_core._grid_gamma_logloss(p, y) == pytest.approx(clf_core._global_gamma)


def test_zero_grid_gives_no_shrinkage(xgb_clf, clf_split):
    core = LeafKernelCore(xgb_clf, classification=True, residual_gamma_max=0.0, n_clusters=3,
                          kernel_topk=30).fit(clf_split.X, clf_split.y, clf_split.X_val, clf_split.y_val)
    assert core._global_gamma == 0.0 and np.all(core._cluster_gamma == 0.0)


def test_gate_mode_other_than_defensive_uses_the_adaptive_gates(xgb_reg, reg_split):
    core = LeafKernelCore(xgb_reg, gate_mode="anything", n_clusters=3, kernel_topk=30).fit(
        reg_split.X, reg_split.y, reg_split.X_val, reg_split.y_val)
    e, q, _ = validation_quantities(core, reg_split.X_val, reg_split.y_val)
    assert np.array_equal(core._cluster_gamma, core._adaptive_gates(e, q, reg_split.y_val, None))


def test_validation_fit_prints_its_line_first(xgb_reg, reg_split, capsys):
    LeafKernelCore(xgb_reg, n_clusters=3).fit(reg_split.X, reg_split.y, reg_split.X_val, reg_split.y_val,
                                               verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("  [LeafKernel] global gamma* = ")
    assert lines[0].endswith(", n_clusters = 3, gate_mode = defensive")
    assert lines[1].startswith("  [LeafKernel] n_train=200")


def test_column_targets_give_the_same_correction(xgb_reg, reg_split, reg_core):
    core = LeafKernelCore(xgb_reg, kernel_topk=40, n_clusters=4, nystrom_landmarks=60).fit(
        reg_split.X, reg_split.y, reg_split.X_val, reg_split.y_val.reshape(-1, 1))
    assert core._global_gamma == reg_core._global_gamma
    assert np.array_equal(core._cluster_labels, reg_core._cluster_labels)
    assert np.array_equal(core._cluster_gamma, reg_core._cluster_gamma)


def test_clustering_is_repeatable_and_uses_every_cluster(reg_core, reg_split):
    labels = reg_core._cluster_labels
    assert labels.shape == (100,) and set(labels) <= set(range(4))
    again = reg_core._cluster_validation(reg_split.X_val)
    assert np.array_equal(again, labels)
    # Fewer rows than landmarks: every row is a landmark.
    few = copy.copy(reg_core)
    few.nystrom_landmarks = 1000
    assert few._cluster_validation(reg_split.X_val[:30]).shape == (30,)


class GateCore(LeafKernelCore):
    """An engine with hand-set validation clusters, for the gate arithmetic."""

    def __init__(self, labels, gamma_star=0.5, classification=False, **settings):
        super().__init__(None, classification=classification, n_clusters=4, **settings)
        self._cluster_labels = np.asarray(labels)
        self._global_gamma = gamma_star


def test_defensive_gate():
    # Cluster 0: the correction always hurts (constant negative gain); cluster 1: no change;
    # cluster 2: one row; cluster 3: no rows.
    labels = [0, 0, 0, 1, 1, 1, 2]
    e = np.array([0.0, 0.0, 0.0, 1.0, 1.0, 1.0, -5.0])
    q = np.array([1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0])
    gammas = GateCore(labels)._defensive_gates(e, q, None, None)
    assert gammas.tolist() == [0.0, 0.5, 0.5, 0.5]
    assert GateCore(labels, gamma_star=0.0)._defensive_gates(e, q, None, None).tolist() == [0.0] * 4


def test_defensive_gate_of_a_classifier_compares_log_losses():
    labels = [0] * 6 + [1] * 6
    y = np.array([1.0] * 6 + [1.0] * 6)
    p = np.full(12, 0.4)
    q = np.array([-0.2] * 6 + [0.3] * 6)  # pushes cluster 0 away from its label, cluster 1 towards it
    gammas = GateCore(labels, gamma_star=1.0, classification=True)._defensive_gates(y - p, q, y, p)
    assert gammas.tolist() == [0.0, 1.0, 1.0, 1.0]


def test_adaptive_gate():
    rng = np.random.default_rng(0)
    q_sig = rng.normal(size=20)
    e_sig = 3.0 * q_sig + rng.normal(scale=0.01, size=20)
    q_neg = rng.normal(size=5)
    labels = [0] * 20 + [1] * 5 + [2] * 3 + [3]
    e = np.concatenate([e_sig, -q_neg, rng.normal(size=3), [1.0]])
    q = np.concatenate([q_sig, q_neg, np.zeros(3), [1.0]])
    gammas = GateCore(labels, shrink_tau=20.0)._adaptive_gates(e, q, None, None)
    # 20 rows, significant slope 3 (capped at 1), shrunk by 20 / (20 + 20).
    assert gammas.tolist() == [0.5, 0.0, 0.0, 0.0]


def test_routing_is_a_kernel_weighted_vote(reg_core, reg_split):
    X = reg_split.X_val[:25]
    clusters = reg_core._assign_clusters(X)
    counts = count_matrix(reg_core._apply(X), reg_core._apply(reg_core._X_val)) / 12.0
    for i in range(len(X)):
        order = np.lexsort((np.arange(counts.shape[1]), -counts[i]))[:25]
        votes = np.zeros(4)
        np.add.at(votes, reg_core._cluster_labels[order], counts[i, order])
        assert clusters[i] == int(np.argmax(votes))
    assert clusters.dtype == np.int64
    # A validation row votes for its own cluster first.
    own = reg_core._assign_clusters(reg_split.X_val)
    assert np.mean(own == reg_core._cluster_labels) > 0.5


def test_routing_with_few_validation_rows_and_without_a_validation_fit(reg_core, reg_split, xgb_reg):
    few = copy.copy(reg_core)
    few._X_val = reg_split.X_val[:6]
    few._cluster_labels = np.array([3, 3, 3, 3, 3, 3])
    assert np.all(few._assign_clusters(reg_split.X_val[:10]) == 3)
    # A query that shares no leaf with any validation row: every vote is 0, cluster 0 wins.
    stranger = copy.copy(few)
    stranger._apply = lambda X: np.full((len(X), 12), -7, dtype=np.int64) if len(X) == 2 else few._apply(X)
    assert stranger._assign_clusters(reg_split.X_val[:2]).tolist() == [0, 0]
    with pytest.raises(RuntimeError, match=r"^Cluster routing requires a validation fit\.$"):
        LeafKernelCore(xgb_reg).fit(reg_split.X, reg_split.y)._assign_clusters(reg_split.X_val)


def test_no_warning_once_repaired(reg_core, reg_split):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        reg_core.predict(reg_split.X_val[:3], head="residual_gnw")

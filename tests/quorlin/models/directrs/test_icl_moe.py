"""The in-context mixture of experts over a fitted DirectRS core, and its estimators."""
import re

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

from quorlin.models import QoDirectRSClassifier, QoDirectRSICLClassifier, QoDirectRSICLRegressor
from quorlin.models.directrs.icl_moe import _VARIANTS, ICLMoECore

VARIANTS = list(_VARIANTS)


@pytest.fixture(scope="module")
def cores(rs_reg, rs_data):
    X, y = rs_data
    return {variant: ICLMoECore(rs_reg._core, variant=variant, k=20).fit(X[:200], y[:200]) for variant in VARIANTS}


def reference_local_fit(Z_train, targets, Zq, k, tau, lam):
    """Per query the weighted ridge of its k nearest neighbours' targets on [1, z], slopes penalised."""
    out = []
    for z in Zq:
        distances = np.linalg.norm(Z_train - z, axis=1)
        nearest = np.argsort(distances, kind="stable")[:k]
        logits = -distances[nearest] ** 2 / tau
        w = np.exp(logits - logits.max())
        w /= w.sum()
        design = np.hstack([np.ones((k, 1)), Z_train[nearest]])
        penalty = lam * np.eye(design.shape[1])
        penalty[0, 0] = 0.0
        theta = np.linalg.solve(design.T @ (w[:, None] * design) + penalty, design.T @ (w * targets[nearest]))
        out.append(theta[0] + theta[1:] @ z)
    return np.array(out)


def test_construction(rs_reg):
    core = ICLMoECore(rs_reg._core)
    assert (core.variant, core.k, core.tau, core.ridge_lambda, core.top_m) == ("hierarchical", 50, 1.0, 1.0, 5)
    for name in ("S_prime", "_Z_train", "_y_train", "_kd_tree", "_leaf_coeffs", "_residuals_train"):
        assert getattr(core, name) is None
    with pytest.raises(ValueError) as error:
        ICLMoECore(rs_reg._core, variant="foo")
    assert str(error.value) == ("Unknown variant 'foo'. Choose from ('point_expert', 'local_linear', "
                                "'leaf_expert', 'hierarchical').")


def test_fitted_state(cores, rs_reg, rs_data):
    X = rs_data[0][:200]
    for variant, core in cores.items():
        assert core.S_prime is not rs_reg._core.S_prime
        np.testing.assert_array_equal(core.S_prime, rs_reg._core.S_prime)
        np.testing.assert_allclose(core._Z_train, X @ core.S_prime.T)
        assert (core._leaf_coeffs is not None) == (variant in ("leaf_expert", "hierarchical"))
        assert (core._residuals_train is not None) == (variant == "hierarchical")
    records = cores["leaf_expert"]._leaf_coeffs
    assert sorted(records) == list(range(12))
    ridge = rs_reg._core.tree_ridges[4]
    leaves = sorted(rs_reg._core._trees[4]["leaves"].values(), key=lambda leaf: leaf["seq_idx"])
    for position, (record, leaf) in enumerate(zip(records[4], leaves)):
        assert list(record) == ["alpha", "gamma", "cover"] and record["cover"] == leaf["cover"]
        assert record["alpha"] == pytest.approx(ridge.intercept_ + ridge.coef_[position * 5])
        np.testing.assert_array_equal(record["gamma"], ridge.coef_[position * 5 + 1: position * 5 + 5])


def test_softmax_weights(cores):
    core = cores["point_expert"]
    d2 = np.array([[0.0, 1.0, 4.0], [2.0, 2.0, 2.0], [1e6, 1e6 + 1, 1e6 + 4]])
    w = core._softmax_weights(d2)
    np.testing.assert_allclose(w.sum(axis=1), 1.0)
    np.testing.assert_allclose(w[1], 1 / 3)
    np.testing.assert_allclose(w[2], w[0])
    core.tau = 10.0
    try:
        assert core._softmax_weights(d2)[0, 0] < w[0, 0]
    finally:
        core.tau = 1.0


def test_point_expert(rs_reg, rs_data):
    X, y = rs_data
    nearest = ICLMoECore(rs_reg._core, variant="point_expert", k=1).fit(X, y)
    np.testing.assert_array_equal(nearest.predict(X[:30]), y[:30])
    flat = ICLMoECore(rs_reg._core, variant="point_expert", k=5, tau=1e12).fit(X, y)
    positions = flat._kd_tree.query(flat._embed(X[:3]), k=5)[1]
    np.testing.assert_allclose(flat.predict(X[:3]), y[positions].mean(axis=1))


def test_local_ridge_matches_a_plain_solve(cores, rs_data):
    core = cores["local_linear"]
    Xq = rs_data[0][200:230]
    expected = reference_local_fit(core._Z_train, core._y_train, Xq @ core.S_prime.T, 20, 1.0, 1.0)
    np.testing.assert_allclose(core.predict(Xq), expected, rtol=1e-8, atol=1e-8)
    hierarchical = cores["hierarchical"]
    expected = hierarchical._predict_leaf_expert(Xq) + reference_local_fit(
        hierarchical._Z_train, hierarchical._residuals_train, Xq @ hierarchical.S_prime.T, 20, 1.0, 1.0)
    np.testing.assert_allclose(hierarchical.predict(Xq), expected, rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("ridge_lambda", [1.0, 0.0])
def test_local_ridge_keeps_the_local_level(rs_reg, ridge_lambda):
    """Neighbours all at z = 0 with target c: the local level is c, not c shrunk towards 0."""
    core = ICLMoECore(rs_reg._core, variant="local_linear", k=5, ridge_lambda=ridge_lambda)
    core.fit(np.zeros((8, 4)), np.full(8, 7.5))
    np.testing.assert_allclose(core.predict(np.zeros((2, 4))), 7.5)
    np.testing.assert_allclose(core.explain_local(np.zeros((1, 4)))["intercept"], 7.5)


def test_leaf_expert_is_the_core_prediction(cores, rs_reg, rs_data):
    X = rs_data[0]
    np.testing.assert_allclose(cores["leaf_expert"].predict(X), rs_reg._core.predict(X), atol=1e-10)


def test_tree_without_a_head_adds_nothing(rs_reg, rs_data):
    X, y = rs_data
    core = rs_reg._core
    saved = core.tree_ridges[0]
    try:
        core.tree_ridges[0] = None
        icl = ICLMoECore(core, variant="leaf_expert").fit(X, y)
        with_head = ICLMoECore(rs_reg._core, variant="leaf_expert")
    finally:
        core.tree_ridges[0] = saved
    assert 0 not in icl._leaf_coeffs
    with_head.fit(X, y)
    slopes = core._compute_leaf_slopes_original_space()[0]
    regions = core._extract_regions(X[:5])
    first_tree = np.array([slopes[k]["intercept"] + slopes[k]["w"] @ x for k, x in zip(regions[:, 0], X[:5])])
    np.testing.assert_allclose(with_head.predict(X[:5]) - icl.predict(X[:5]), first_tree, atol=1e-10)


def test_k_beyond_the_training_rows_uses_every_row(rs_reg, rs_data):
    X, y = rs_data
    core = ICLMoECore(rs_reg._core, variant="hierarchical", k=500).fit(X[:40], y[:40])
    assert core.k == 500
    everything = ICLMoECore(rs_reg._core, variant="hierarchical", k=40).fit(X[:40], y[:40])
    np.testing.assert_array_equal(core.predict(X[40:50]), everything.predict(X[40:50]))
    assert len(core.get_neighbor_analysis(X[40:50])["neighbor_indices"]) == 40


@pytest.mark.parametrize("variant", VARIANTS)
def test_local_explanations(cores, rs_data, variant):
    core = cores[variant]
    X = rs_data[0][200:240]
    result = core.explain_local(X)
    assert list(result) == ["intercept", "contributions", "feature_names", "prediction"]
    assert result["feature_names"] == ["f0", "f1", "f2", "f3"] and result["contributions"].shape == (40, 4)
    np.testing.assert_allclose(result["prediction"], core.predict(X), rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(result["intercept"] + result["contributions"].sum(axis=1), result["prediction"],
                               atol=1e-10)


def test_point_expert_shares(cores, rs_data):
    core = cores["point_expert"]
    X = rs_data[0][:5].copy()
    X[0] = 0.0
    result = core.explain_local(X)
    mean = core._y_train.mean()
    np.testing.assert_array_equal(result["intercept"], mean)
    assert not result["contributions"][0].any()
    activity = np.abs(np.diag(core.S_prime) * X[1])
    np.testing.assert_allclose(result["contributions"][1], activity / activity.sum() * (result["prediction"][1] - mean))


def test_hierarchical_is_leaf_expert_plus_local_fit(cores, rs_data):
    X = rs_data[0][200:210]
    both, leaf = cores["hierarchical"].explain_local(X), cores["hierarchical"]._explain_local_leaf_expert(X, None)
    theta_part = both["intercept"] - leaf["intercept"]
    residual = cores["hierarchical"].predict(X) - cores["hierarchical"]._predict_leaf_expert(X)
    np.testing.assert_allclose(theta_part + (both["contributions"] - leaf["contributions"]).sum(axis=1), residual,
                               atol=1e-10)


def test_importance(cores, rs_data):
    X = rs_data[0][:50]
    result = cores["hierarchical"].importance_global(X)
    assert list(result) == ["importance", "importance_raw", "feature_names", "mode"] and result["mode"] == "contrib_abs"
    C = cores["hierarchical"].explain_local(X)["contributions"]
    np.testing.assert_allclose(result["importance_raw"], np.abs(C).mean(axis=0))
    assert result["importance"].sum() == pytest.approx(1.0)
    rms = cores["hierarchical"].importance_global(X, mode="contrib_rms")["importance_raw"]
    np.testing.assert_allclose(rms, np.sqrt((C ** 2).mean(axis=0)))
    zero = cores["point_expert"].importance_global(np.zeros((3, 4)))
    assert not zero["importance"].any() and not zero["importance_raw"].any()
    with pytest.raises(ValueError) as error:
        cores["hierarchical"].importance_global(X, mode="slope")
    assert str(error.value) == "Unknown mode: 'slope'. Use 'contrib_abs' or 'contrib_rms'."


def test_neighbor_analysis(cores, rs_data):
    X = rs_data[0][200:210]
    point = cores["point_expert"].get_neighbor_analysis(X, sample_index=2)
    assert list(point) == ["query_z", "neighbor_z", "neighbor_y", "neighbor_weights", "neighbor_indices",
                           "prediction", "feature_names"]
    assert point["prediction"] == pytest.approx(float(point["neighbor_weights"] @ point["neighbor_y"]))
    np.testing.assert_array_equal(point["neighbor_z"], cores["point_expert"]._Z_train[point["neighbor_indices"]])
    assert np.all(np.diff(point["neighbor_weights"]) <= 0) and len(point["neighbor_y"]) == 20
    hierarchical = cores["hierarchical"].get_neighbor_analysis(X, sample_index=-1)
    assert hierarchical["prediction"] == pytest.approx(cores["hierarchical"].predict(X[-1:])[0])


def test_leaf_gating_analysis(cores, rs_reg, rs_data):
    X = rs_data[0][:5]
    core = cores["leaf_expert"]
    total = rs_reg._core.bias
    for tree in range(12):
        gating = core.get_leaf_gating_analysis(X, sample_index=1, tree_index=tree)
        assert gating["leaf_weights"].sum() == 1.0 and gating["leaf_weights"][gating["active_leaf"]] == 1.0
        assert gating["prediction"] == gating["leaf_predictions"][gating["active_leaf"]]
        total += gating["prediction"]
    assert list(gating) == ["leaf_weights", "leaf_predictions", "leaf_covers", "active_leaf", "tree_index",
                            "prediction", "feature_names"]
    assert total == pytest.approx(core.predict(X[1:2])[0])
    for variant, message in (("point_expert", "Leaf gating analysis requires variant 'leaf_expert' or "
                                              "'hierarchical'."),):
        with pytest.raises(ValueError) as error:
            cores[variant].get_leaf_gating_analysis(X)
        assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        core.get_leaf_gating_analysis(X, tree_index=12)
    assert str(error.value) == "Tree 12 has no leaf coefficients."


def test_progress_lines(rs_reg, rs_data, capsys):
    X, y = rs_data
    ICLMoECore(rs_reg._core, k=7).fit(X, y, verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "  [ICL-MoE] KDTree built: N=300, d=4, k=7"
    assert re.fullmatch(r"  \[ICL-MoE\] Leaf experts: \d+ across 12 trees", lines[1])
    assert re.fullmatch(r"  \[ICL-MoE\] Residual RMSE after leaf experts: \d+\.\d{6}", lines[2])
    assert lines[3] == "  [ICL-MoE] variant=hierarchical, tau=1.0, lambda=1.0, top_m=5" and len(lines) == 4
    ICLMoECore(rs_reg._core, variant="point_expert").fit(X, y, verbose=True)
    assert len(capsys.readouterr().out.splitlines()) == 2


# ---------------------------------------------------------------------- estimators

@pytest.mark.parametrize("cls, default", [(QoDirectRSICLRegressor, "ICL-MoE"), (QoDirectRSICLClassifier, "ICL-MoE-Cls")])
def test_estimator_construction(rs_reg, cls, default):
    model = cls(rs_reg)
    assert model.name == default and cls(rs_reg, name="").name == default and cls(rs_reg, name="x").name == "x"
    assert model._icl_core is None
    assert model.get_params(deep=False) == {"directrs_model": rs_reg, "name": default, "variant": "hierarchical",
                                            "k": 50, "tau": 1.0, "ridge_lambda": 1.0, "top_m": 5}


@pytest.mark.parametrize("cls", [QoDirectRSICLRegressor, QoDirectRSICLClassifier])
def test_unfitted_directrs_model_is_refused(xgb_clf, rs_clf_data, cls):
    model = cls(QoDirectRSClassifier(xgb_clf))
    with pytest.raises(ValueError) as error:
        model.fit(*rs_clf_data)
    assert str(error.value) == "directrs_model must be fitted before creating ICL-MoE. Call directrs_model.fit() first."
    with pytest.raises(NotFittedError, match="not fitted yet"):
        model.predict(rs_clf_data[0])


def test_regressor(rs_reg, rs_data, capsys):
    X, y = rs_data
    model = QoDirectRSICLRegressor(rs_reg, variant="bad")
    with pytest.raises(ValueError, match="Unknown variant 'bad'"):
        model.fit(X, y)
    assert model._icl_core is None
    model.variant = "local_linear"
    assert model.fit(X, y) is model and capsys.readouterr().out == ""
    np.testing.assert_array_equal(model.predict(X[:10]), model._icl_core.predict(X[:10]))
    model.k = 3
    first = model.predict(X[:10])
    np.testing.assert_array_equal(first, model._icl_core.predict(X[:10]))
    weighted = QoDirectRSICLRegressor(rs_reg, variant="local_linear").fit(X, y, sample_weight=np.full(300, 2.0))
    np.testing.assert_array_equal(weighted.predict(X[:10]), first)
    with pytest.raises(ValueError, match="sample_weight must be None or equal for every row"):
        QoDirectRSICLRegressor(rs_reg).fit(X, y, sample_weight=np.arange(300) + 1.0)
    QoDirectRSICLRegressor(rs_reg, variant="point_expert").fit(X, y, verbose=True)
    assert "[ICL-MoE] KDTree built" in capsys.readouterr().out


def test_classifier(rs_clf, rs_clf_data):
    X, y = rs_clf_data
    model = QoDirectRSICLClassifier(rs_clf, k=30).fit(X, y)
    np.testing.assert_allclose(model._icl_core._y_train, rs_clf._core.predict(X))
    proba = model.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-model._icl_core.predict(X))))
    # The labels only set the classes: the targets are the DirectRS log-odds.
    flipped = QoDirectRSICLClassifier(rs_clf, k=30).fit(X, y[::-1])
    np.testing.assert_array_equal(flipped.predict_proba(X), proba)
    np.testing.assert_allclose(model._icl_core._residuals_train, 0.0, atol=1e-9)
    assert (model.predict(X) == y).mean() > 0.9
    with pytest.raises(ValueError, match="Only binary classification"):
        QoDirectRSICLClassifier(rs_clf).fit(X, np.arange(300) % 3)
    core = model._icl_core
    saved = core.variant
    try:
        core.variant = "point_expert"
        core._y_train = np.full_like(core._y_train, 40.0)
        np.testing.assert_array_equal(model.predict_proba(X[:2]), [[0.0, 1.0]] * 2)
        core._y_train[:] = 0.0
        np.testing.assert_array_equal(model.predict_proba(X[:2]), [[0.5, 0.5]] * 2)
        assert list(model.predict(X[:2])) == [model.classes_[0]] * 2
    finally:
        core.variant = saved


def test_interpretation_results(rs_reg, rs_data):
    X, y = rs_data
    model = QoDirectRSICLRegressor(rs_reg, variant="hierarchical").fit(X, y)
    local = model.explain_local(X[:10], sample_index=3)
    assert (local.key, local.model, local.inputs) == ("icl_moe_local", "ICL-MoE", {"sample_index": 3,
                                                                                  "feature_names": None})
    assert local.value["contributions"].shape == (10, 4) and list(local.table.columns) == ["Name", "Effect"]
    np.testing.assert_array_equal(local.table["Effect"], local.value["contributions"][3])

    importance = model.importance_global(X[:20])
    assert (importance.key, importance.inputs) == ("icl_moe_importance", {"mode": "contrib_abs", "feature_names": None})
    assert importance.table["Importance"].sum() == pytest.approx(1.0)

    neighbors = model.get_neighbor_analysis(X[:5], sample_index=1)
    assert neighbors.key == "icl_moe_neighbors" and len(neighbors.table) == 50
    assert list(neighbors.table.columns) == ["Neighbor", "Weight", "Target"]
    assert neighbors.table["Neighbor"].tolist() == ["n%d" % i for i in neighbors.value["neighbor_indices"]]
    assert neighbors.get_figure_names() == ["weight_bar", "neighbor_scatter"]

    gating = model.get_leaf_gating_analysis(X[:5], sample_index=2, tree_index=3)
    assert gating.inputs == {"sample_index": 2, "tree_index": 3, "feature_names": None}
    assert list(gating.table.columns) == ["Leaf", "Weight", "Prediction", "Cover"]
    count = rs_reg._core._tree_n_leaves[3]
    assert gating.table["Leaf"].tolist() == ["leaf_%d" % i for i in range(count)]
    assert gating.table["Weight"].tolist().count(1.0) == 1
    model.name = "renamed"
    assert model.importance_global(X[:5]).model == "renamed"

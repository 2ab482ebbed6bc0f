"""The DirectRS core: operator and stretch matrices, backfitted heads, exact explanations."""
import re
import warnings

import numpy as np
import pytest
import scipy.linalg
from sklearn.exceptions import NotFittedError

from quorlin.models.directrs.core import DirectRSCore


def reference_G(trees, d, construction):
    """The operator matrix built leaf by leaf from dense leaf operators."""
    G, total = np.zeros((d, d)), 0.0
    for tree in trees:
        leaves = list(tree["leaves"].values())
        c = np.array([leaf["cover"] for leaf in leaves])
        v = np.array([leaf["value"] for leaf in leaves])
        mean = (c * v).sum() / c.sum() if c.sum() > 0 else 0.0
        for leaf in leaves:
            A = np.zeros((d, d))
            if construction in ("A", "M"):
                for step in leaf["path"]:
                    A[step["feature"], step["feature"]] += step["gain"] if construction == "A" else 1.0
            else:
                p = np.zeros(d)
                p[[step["feature"] for step in leaf["path"]]] = 1.0
                A = np.outer(p, p) * ((leaf["value"] - mean) ** 2 if construction == "C" else 1.0)
            G += leaf["cover"] * A
            total += leaf["cover"]
    return G / total if total > 0 else G


@pytest.fixture(scope="module")
def fitted(xgb_reg, rs_data):
    return DirectRSCore(xgb_reg, n_passes=2).fit(*rs_data)


@pytest.mark.parametrize("library", ["xgboost", "lightgbm", "catboost"])
@pytest.mark.parametrize("construction", ["A", "B", "C", "M"])
def test_operator_and_stretch_matrices(base_models, library, construction):
    core = DirectRSCore(base_models[library], construction=construction)
    assert core.S_prime is None and core.G is None and core.tree_ridges == []
    core._compute_operators_and_stretch()
    np.testing.assert_allclose(core.G, reference_G(core._trees, 4, construction), rtol=1e-12, atol=1e-14)
    assert np.all(np.diff(core.G_eigvals) >= 0) and np.all(core.G_eigvals >= 0)
    S = core.S_prime
    np.testing.assert_allclose(S, S.T, atol=1e-12)
    values, vectors = np.linalg.eigh(core.G)
    positive_part = (vectors * np.maximum(values, 0)) @ vectors.T
    np.testing.assert_allclose(S @ S, positive_part, atol=1e-9 * max(1.0, np.abs(core.G).max()))
    if construction in ("A", "M"):
        assert np.count_nonzero(core.G - np.diag(np.diag(core.G))) == 0
        np.testing.assert_allclose(S, np.diag(np.sqrt(np.diag(core.G))), atol=1e-12)


@pytest.mark.parametrize("used, expected", [(None, 12), (0, 12), (5, 5), (100, 12)])
def test_trees_in_use(xgb_reg, used, expected):
    core = DirectRSCore(xgb_reg, n_trees_used=used)
    assert core.n_trees == expected and core.n_trees_total == 12
    core._compute_operators_and_stretch()
    np.testing.assert_allclose(core.G, reference_G(core._trees[:expected], 4, "C"), rtol=1e-12, atol=1e-14)


@pytest.mark.parametrize("code", ["D", None, "c", "CC"])
def test_unknown_construction(xgb_reg, rs_data, code):
    core = DirectRSCore(xgb_reg, construction=code)
    with pytest.raises(ValueError) as error:
        core.fit(*rs_data)
    assert str(error.value) == "Unknown construction: " + str(code)
    assert core.S_prime is None and core.G is None and core.G_eigvals is None


def test_leaf_embedding(fitted, rs_data):
    X = rs_data[0][:20]
    regions = fitted._extract_regions(X)
    assignments = regions[:, 1].copy()
    assignments[3] = 99  # outside the tree: an all-zero row
    phi = fitted._build_tree_embedding(X, 1, assignments)
    n_leaves = fitted._tree_n_leaves[1]
    assert phi.shape == (20, n_leaves * 5)
    Z = X @ fitted.S_prime.T
    for i, k in enumerate(assignments):
        row = np.zeros(n_leaves * 5)
        if k < n_leaves:
            row[k * 5] = 1.0
            row[k * 5 + 1: k * 5 + 5] = Z[i]
        np.testing.assert_array_equal(phi[i], row)
    assert fitted._build_tree_embedding(X[:0], 1, assignments[:0]).shape == (0, n_leaves * 5)


def test_heads_match_scikit_learn_ridge(fitted, xgb_reg, rs_data, dense_backfit):
    X, y = rs_data
    heads, total = dense_backfit(fitted, X, y, n_passes=2)
    assert len(fitted.tree_ridges) == 12
    for mine, reference in zip(fitted.tree_ridges, heads):
        assert type(mine).__name__ == "Ridge" and mine.alpha == 100.0 and mine.fit_intercept
        np.testing.assert_allclose(mine.coef_, reference.coef_, rtol=1e-9, atol=1e-10)
        assert mine.intercept_ == pytest.approx(reference.intercept_, abs=1e-9)
    np.testing.assert_allclose(fitted.predict(X), total, rtol=0, atol=1e-9)
    # The heads predict on the dense embedding like any fitted Ridge.
    regions = fitted._extract_regions(X)
    phi = fitted._build_tree_embedding(X, 0, regions[:, 0])
    np.testing.assert_allclose(fitted.tree_ridges[0].predict(phi), heads[0].predict(phi), atol=1e-9)


def test_weighted_and_logistic_heads_match_scikit_learn_ridge(xgb_reg, xgb_clf, rs_data, rs_clf_data, dense_backfit):
    X, y = rs_data
    weights = np.random.RandomState(3).uniform(0.2, 3.0, len(y))
    core = DirectRSCore(xgb_reg, ridge_alpha=5.0).fit(X, y, sample_weight=weights)
    heads, total = dense_backfit(core, X, y, weights=weights)
    for mine, reference in zip(core.tree_ridges, heads):
        np.testing.assert_allclose(mine.coef_, reference.coef_, rtol=1e-8, atol=1e-9)
    np.testing.assert_allclose(core.predict(X), total, atol=1e-8)

    Xc, yc = rs_clf_data
    core = DirectRSCore(xgb_clf).fit(Xc, yc, classification=True)
    heads, total = dense_backfit(core, Xc, yc.astype(float), classification=True)
    for mine, reference in zip(core.tree_ridges, heads):
        np.testing.assert_allclose(mine.coef_, reference.coef_, rtol=1e-9, atol=1e-10)
    np.testing.assert_allclose(core.predict(Xc), total, atol=1e-9)


def test_penalty_that_is_not_positive_goes_to_scikit_learn(xgb_reg, rs_data):
    from sklearn.utils._param_validation import InvalidParameterError

    with pytest.raises(InvalidParameterError, match="alpha"):
        DirectRSCore(xgb_reg, ridge_alpha=-1.0).fit(*rs_data)


def test_start_from_scratch_and_zero_passes(xgb_reg, rs_data, capsys):
    import xgboost

    X, y = rs_data
    zero = DirectRSCore(xgb_reg, n_passes=0).fit(X, y)
    assert zero.tree_ridges == [None] * 12
    margin = xgb_reg.get_booster().predict(xgboost.DMatrix(X), output_margin=True)
    np.testing.assert_allclose(zero.predict(X), margin, atol=1e-5)
    scratch = DirectRSCore(xgb_reg).fit(X, y, skip_leaf_init=True, verbose=True)
    assert scratch.bias == pytest.approx(y.mean()) and type(scratch.bias) is float
    assert "  [DirectRS] Initial train R²: 0.0000" in capsys.readouterr().out
    logistic = DirectRSCore(xgb_reg).fit(X, (y > 3).astype(float), skip_leaf_init=True, classification=True)
    plain = DirectRSCore(xgb_reg).fit(X, (y > 3).astype(float), classification=True)
    np.testing.assert_array_equal(logistic.predict(X), plain.predict(X))
    assert logistic.bias == plain.bias == zero.bias


def test_prediction_needs_a_fit(xgb_reg, rs_data):
    core = DirectRSCore(xgb_reg)
    for call in (lambda: core.predict(rs_data[0]), lambda: core.explain_local(rs_data[0]),
                 core._compute_leaf_slopes_original_space, lambda: core.importance_global()):
        with pytest.raises(NotFittedError, match="not fitted"):
            call()


def test_explain_local_sums_to_predict(fitted, rs_data):
    X = rs_data[0]
    result = fitted.explain_local(X)
    assert list(result) == ["intercept", "contributions", "feature_names", "prediction"]
    assert result["contributions"].shape == (300, 4) and result["feature_names"] == ["f0", "f1", "f2", "f3"]
    np.testing.assert_array_equal(result["prediction"], fitted.predict(X))
    np.testing.assert_array_equal(result["intercept"] + result["contributions"].sum(axis=1), result["prediction"])
    # The same sum written out from the slope table.
    slopes = fitted._compute_leaf_slopes_original_space()
    regions = fitted._extract_regions(X)
    i = 7
    by_hand = fitted.bias + sum(slopes[t][regions[i, t]]["intercept"] + slopes[t][regions[i, t]]["w"] @ X[i]
                                for t in range(12))
    assert result["prediction"][i] == pytest.approx(by_hand, abs=1e-10)


@pytest.mark.parametrize("names, expected", [
    (("a", "b", "c", "d", "e"), ["a", "b", "c", "d"]), (["a", "b"], ["a", "b"]), (None, ["f0", "f1", "f2", "f3"]),
])
def test_feature_names(fitted, rs_data, names, expected):
    assert fitted.explain_local(rs_data[0][:3], feature_names=names)["feature_names"] == expected
    assert fitted.importance_global(feature_names=names)["feature_names"] == expected


def test_zero_passes_explain_through_leaf_values(xgb_reg, rs_data):
    core = DirectRSCore(xgb_reg, n_passes=0).fit(*rs_data)
    result = core.explain_local(rs_data[0])
    assert not result["contributions"].any()
    np.testing.assert_array_equal(result["intercept"], result["prediction"])
    assert core.importance_global()["importance"].tolist() == [0.0] * 4


def test_slope_table(fitted, rs_data):
    table = fitted._compute_leaf_slopes_original_space()
    assert fitted._compute_leaf_slopes_original_space() is table and len(table) == 12
    X = rs_data[0][:30]
    regions = fitted._extract_regions(X)
    phi = fitted._build_tree_embedding(X, 2, regions[:, 2])
    head = fitted.tree_ridges[2].predict(phi)
    for i in range(30):
        record = table[2][regions[i, 2]]
        assert list(record) == ["w", "intercept", "cover"]
        assert record["intercept"] + record["w"] @ X[i] == pytest.approx(head[i], abs=1e-10)
    leaves = sorted(fitted._trees[2]["leaves"].values(), key=lambda leaf: leaf["seq_idx"])
    assert [record["cover"] for record in table[2]] == [leaf["cover"] for leaf in leaves]


def test_slope_table_is_rebuilt_by_a_fit(xgb_reg, rs_data):
    core = DirectRSCore(xgb_reg).fit(*rs_data)
    first = core._compute_leaf_slopes_original_space()
    core.ridge_alpha = 1.0
    core.fit(*rs_data)
    assert core._compute_leaf_slopes_original_space() is not first


def test_global_importance(fitted, rs_data):
    X = rs_data[0]
    slope = fitted.importance_global()
    assert list(slope) == ["importance", "importance_raw", "feature_names", "mode"] and slope["mode"] == "slope"
    assert slope["importance"].sum() == pytest.approx(1.0)
    np.testing.assert_allclose(slope["importance"], slope["importance_raw"] / slope["importance_raw"].sum())
    expected = sum(record["cover"] * np.abs(record["w"])
                   for tree in fitted._compute_leaf_slopes_original_space() for record in tree)
    np.testing.assert_allclose(slope["importance_raw"], expected)
    with_x = fitted.importance_global(X)
    np.testing.assert_array_equal(with_x["importance"], slope["importance"])
    squared = fitted.importance_global(mode="slope2")["importance_raw"]
    np.testing.assert_allclose(squared, sum(record["cover"] * record["w"] ** 2
                                            for tree in fitted._compute_leaf_slopes_original_space()
                                            for record in tree))
    C = fitted.explain_local(X)["contributions"]
    np.testing.assert_allclose(fitted.importance_global(X, mode="contrib_abs")["importance_raw"], np.abs(C).mean(0))
    np.testing.assert_allclose(fitted.importance_global(X, mode="contrib_rms")["importance_raw"],
                               np.sqrt((C ** 2).mean(0)))
    one = fitted.importance_global(X[:1], mode="contrib_abs")["importance_raw"]
    np.testing.assert_allclose(one, np.abs(C[0]))


@pytest.mark.parametrize("mode, X, message", [
    ("Slope", None, "Unknown mode: 'Slope'. Use 'slope', 'slope2', 'contrib_abs', or 'contrib_rms'."),
    (None, None, "Unknown mode: None. Use 'slope', 'slope2', 'contrib_abs', or 'contrib_rms'."),
    ("contrib_rms", None, "X is required for mode='contrib_rms'"),
])
def test_global_importance_errors(fitted, mode, X, message):
    with pytest.raises(ValueError) as error:
        fitted.importance_global(X, mode=mode)
    assert str(error.value) == message


def test_deprecated_importance_warns_every_call(fitted):
    for _ in range(2):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = fitted.get_feature_importance(feature_names=["a", "b"])
        [warning] = caught
        assert issubclass(warning.category, DeprecationWarning) and warning.filename == __file__
        assert str(warning.message) == ("get_feature_importance() operates in S'x space and is deprecated. "
                                        "Use importance_global(mode='slope') for importance in original x space.")
    assert list(result) == ["a", "b"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        values = fitted.get_feature_importance()
    assert sum(values.values()) == pytest.approx(1.0)


def test_main_interaction_identities(fitted, rs_data):
    X = rs_data[0]
    result = fitted.importance_main_interaction(X, n_bins=10)
    assert list(result) == ["main", "interaction", "excess", "main_effects", "interaction_residual", "f_bar", "var_f",
                            "E_g2", "E_gr", "rho", "alpha", "eta2_main", "eta2_int", "feature_names"]
    m, r = result["main_effects"], result["interaction_residual"]
    f = fitted.predict(X)
    np.testing.assert_allclose(m.mean(axis=0), 0.0, atol=1e-10)
    np.testing.assert_allclose(f - f.mean(), m.sum(axis=1) + r, atol=1e-10)
    assert result["var_f"] == pytest.approx(result["E_g2"] + result["interaction"] + 2 * result["E_gr"])
    assert result["eta2_main"] + result["eta2_int"] == pytest.approx(1.0)
    C = fitted.explain_local(X)["contributions"]
    np.testing.assert_allclose(result["excess"], (C ** 2).mean(0) - result["main"])
    # Main effect of feature 0: the mean prediction in each of its decile bins.
    edges = np.unique(np.quantile(X[:, 0], np.linspace(0, 1, 11)))
    bins = np.digitize(X[:, 0], edges[1:-1])
    expected = np.array([f[bins == b].mean() for b in bins]) - f.mean()
    np.testing.assert_allclose(m[:, 0], expected, atol=1e-10)


@pytest.mark.parametrize("n_bins", [1, 0, -1, -2, 1.5])
def test_main_interaction_with_one_or_no_bins(fitted, rs_data, n_bins):
    result = fitted.importance_main_interaction(rs_data[0][:50], n_bins=n_bins)
    assert not result["main_effects"].any() and result["alpha"] == 0.0 and result["rho"] == 0.0
    assert result["interaction"] == pytest.approx(result["var_f"])
    assert result["eta2_main"] == 0.0 and result["eta2_int"] == pytest.approx(1.0)


@pytest.mark.parametrize("row", [0, 3, 7])
def test_main_interaction_of_identical_rows_has_no_shares(fitted, rs_data, row):
    # The predictions do not vary: their mean square is rounding, not a variance to share out.
    X = np.repeat(rs_data[0][row:row + 1] * 1.37, 50, axis=0)
    result = fitted.importance_main_interaction(X)
    assert not result["main_effects"].any() and result["alpha"] == 0.0 and result["rho"] == 0.0
    assert result["eta2_main"] == 0.0 and result["eta2_int"] == 0.0


def test_main_interaction_constant_feature(fitted, rs_data):
    X = rs_data[0][:60].copy()
    X[:, 3] = 0.5
    result = fitted.importance_main_interaction(X)
    C = fitted.explain_local(X)["contributions"]
    assert result["main"][3] == 0.0 and result["excess"][3] == pytest.approx((C[:, 3] ** 2).mean())


@pytest.fixture(scope="module")
def singular(rs_data):
    """A core whose fourth feature is never split on: S' is singular."""
    from quorlin.models import QoXGBRegressor

    X, y = rs_data
    X = X.copy()
    X[:, 3] = 1.0
    model = QoXGBRegressor(n_estimators=6, max_depth=3).fit(X, y)
    return DirectRSCore(model).fit(X, y)


def test_stretch_analysis(fitted, singular):
    analysis = fitted.get_global_stretch_analysis(feature_names=["a", "b", "c", "d", "e"])
    assert list(analysis) == ["eigvals", "eigvecs", "loadings", "diag", "E", "feature_names", "G"]
    assert analysis["feature_names"] == ["a", "b", "c", "d"] and analysis["G"] is fitted.G
    assert np.all(np.diff(analysis["eigvals"]) <= 0)
    np.testing.assert_allclose(analysis["loadings"][:, 0], analysis["eigvecs"][:, 0] * analysis["eigvals"][0])
    np.testing.assert_array_equal(analysis["diag"], np.diag(fitted.S_prime))
    np.testing.assert_allclose(analysis["E"].T @ analysis["E"], fitted.S_prime, atol=1e-10)
    np.testing.assert_allclose(analysis["eigvecs"] @ np.diag(analysis["eigvals"]) @ analysis["eigvecs"].T,
                               fitted.S_prime, atol=1e-10)
    assert singular.get_global_stretch_analysis()["eigvals"][-1] == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize("construction", ["B", "C"])
def test_an_operator_of_low_rank_gives_exact_null_directions(construction):
    # One shallow tree over twelve features: G has rank 2, and its other eigenvalues are
    # rounding of either sign. They must enter S' and its logarithm as exact zeros.
    from quorlin.models import QoXGBRegressor

    rng = np.random.default_rng(0)
    X = rng.normal(size=(300, 12))
    y = X @ rng.normal(size=12)
    model = QoXGBRegressor(n_estimators=1, max_depth=2, random_state=0).fit(X, y)
    core = DirectRSCore(model, construction=construction).fit(X, y)
    assert np.count_nonzero(core.G_eigvals) == np.linalg.matrix_rank(core.G) == 2
    top = np.sqrt(core.G_eigvals.max())
    log = core.geometric_interaction_traces(K=1)["G_log"]
    np.testing.assert_allclose(np.linalg.eigvalsh(log)[:10], np.log(1e-12 * top), rtol=1e-9)


def test_interaction_traces(fitted):
    traces = fitted.geometric_interaction_traces(K=3, gamma=0.5)
    assert list(traces) == ["G_log", "A", "W", "T", "E", "W_cumulative", "feature_names"]
    np.testing.assert_allclose(traces["G_log"], np.real(scipy.linalg.logm(fitted.S_prime)), atol=1e-10)
    A = traces["A"]
    assert np.all(A >= 0) and not np.diag(A).any()
    np.testing.assert_allclose(traces["W"][2], A @ A @ A)
    assert traces["T"][0] == 0.0 and traces["T"][1] == pytest.approx(traces["E"][0])
    np.testing.assert_allclose(traces["W_cumulative"], A + 0.5 * A @ A + 0.25 * A @ A @ A)
    empty = fitted.geometric_interaction_traces(K=0)
    assert empty["W"] == empty["T"] == empty["E"] == [] and not empty["W_cumulative"].any()
    np.testing.assert_allclose(fitted.geometric_interaction_traces(K=1, gamma=0.0)["W_cumulative"], A)


def test_singular_stretch_matrix_gives_finite_traces(singular):
    assert np.linalg.eigvalsh(singular.S_prime)[0] < 1e-12
    traces = singular.geometric_interaction_traces()
    for key in ("G_log", "A", "W_cumulative"):
        assert np.isfinite(traces[key]).all(), key
    assert np.isfinite(traces["T"]).all() and np.isfinite(traces["E"]).all()
    # The unused feature couples with nothing.
    assert not traces["A"][3].any() and not traces["A"][:, 3].any()
    # On the features that are used the logarithm is the ordinary one.
    used = singular.S_prime[:3, :3]
    np.testing.assert_allclose(traces["G_log"][:3, :3], np.real(scipy.linalg.logm(used)), atol=1e-8)


def test_off_diagonal_couplings(fitted):
    pairs = fitted.get_off_diagonal_analysis(top_k=10)
    assert len(pairs) == 6 and [abs(p[2]) for p in pairs] == sorted((abs(p[2]) for p in pairs), reverse=True)
    assert {(a, b) for a, b, _ in pairs} == {("f%d" % i, "f%d" % j) for i in range(4) for j in range(i + 1, 4)}
    assert all(value == fitted.G[int(a[1]), int(b[1])] for a, b, value in pairs)
    assert fitted.get_off_diagonal_analysis(top_k=0) == []
    assert fitted.get_off_diagonal_analysis(top_k=2) == pairs[:2]
    with pytest.raises(IndexError):
        fitted.get_off_diagonal_analysis(feature_names=["a", "b"])


def test_geometry_is_computed_on_first_need(xgb_reg):
    core = DirectRSCore(xgb_reg)
    core.get_off_diagonal_analysis()
    S = core.S_prime
    assert S is not None
    core.geometric_interaction_traces()
    assert core.S_prime is S


def test_progress_lines(xgb_reg, xgb_clf, rs_data, rs_clf_data, capsys):
    X, y = rs_data
    DirectRSCore(xgb_reg, n_passes=2).fit(X, y, X_val=X[:50], y_val=y[:50], verbose=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "  [DirectRS] construction=C, trees=12, alpha=100.0"
    assert re.fullmatch(r"  S' eigenvalues \(C\): \[\d+\.\d{4}, \d+\.\d{4}, \d+\.\d{4}, \d+\.\d{4}\]", lines[1])
    assert re.fullmatch(r"  \[DirectRS\] Initial train R²: 0\.\d{4}", lines[2])
    assert re.fullmatch(r"    Pass 1/2: train R² = 0\.\d{4}, val R² = 0\.\d{4}", lines[3])
    assert lines[4].startswith("    Pass 2/2: ") and len(lines) == 5
    Xc, yc = rs_clf_data
    DirectRSCore(xgb_clf).fit(Xc, yc, X_val=Xc[:40], verbose=True, classification=True)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].endswith(", logistic=True")
    assert re.fullmatch(r"  \[DirectRS\] Initial train LogLoss=\d\.\d{4}, AUC=\d\.\d{4}", lines[2])
    assert re.fullmatch(r"    Pass 1/1: train LogLoss=\d\.\d{4}, AUC=\d\.\d{4}", lines[3])
    DirectRSCore(xgb_reg).fit(X, y)
    assert capsys.readouterr().out == ""

"""Split search of GLM trees: candidate positions, side losses from running sums, the best cut
of every feature, against a plain NumPy reference of the marginal least squares; the logistic
side models of the classifier against scikit-learn's."""
import numpy as np
import pytest

from sklearn.linear_model import LogisticRegression

from lumaplot._threads import native_threads
from quorlin import _native
from quorlin.models import QoGLMTreeClassifier, QoGLMTreeRegressor


def positions(values, grid, min_leaf=50):
    return QoGLMTreeRegressor(min_samples_leaf=min_leaf)._get_split_position(0, np.asarray(values, float), None, grid)


@pytest.mark.parametrize("n, grid, expected", [
    (2100, 20, list(range(100, 2001, 100))),
    (1000, 20, [93, 136, 179, 222, 265, 308, 350, 393, 436, 479, 522, 565, 608, 650, 693, 736, 779, 822, 865,
                908, 950]),
    (1051, 20, list(range(51, 1002, 50))),
    (100, 20, [50]),
    (99, 20, []),
    (2100, 1, [1050]),
], ids=["case A", "case B", "just inside A", "case C", "too few rows", "screening grid"])
def test_grid_positions(n, grid, expected):
    assert positions(np.arange(n), grid) == expected


def test_tied_values_move_the_targets_to_the_next_admissible_places():
    values = np.arange(2100.0)
    values[150:451] = values[150]
    assert positions(values, 20) == [100, 451, 452, 453] + list(range(500, 2001, 100))


def test_gaps_of_the_tolerance_count_as_ties():
    tight = np.repeat([0.0, 1e-7], 100)
    assert positions(tight, 20) == []
    assert positions(np.linspace(0, 0.9e-7, 200), 20) == []
    assert positions(np.repeat([0.0, 1.0], 100), 20) == [100]


def test_custom_values_keep_their_order_and_values_outside_the_node_are_no_candidates():
    model = QoGLMTreeRegressor(split_custom={0: [5.5, 2.0, 2.0, -3.0, 9.0, 20.0]})
    sorted_feature = np.arange(10.0)
    assert model._get_split_position(0, sorted_feature, None, 20) == [6, 3, 3]


def _reference_losses(x, y, w, order, positions_):
    """The side losses as the marginal least squares of the running sums give them (on columns
    shifted to mean 0, which changes no model, so that the far-off column loses no digits)."""
    x = x - x.mean(axis=0)

    def side(rows):
        W, V = w[rows].sum(), (w[rows] ** 2).sum()
        xbar = (w[rows, None] * x[rows]).sum(0) / W
        ybar = (w[rows] * y[rows]).sum() / W
        variance = ((w[rows, None] * x[rows] ** 2).sum(0) / W - xbar ** 2) * W ** 2 / (W ** 2 - V)
        covariance = (w[rows, None] * x[rows] * y[rows, None]).sum(0) / W - xbar * ybar
        slope = np.where(variance != 0, covariance / np.where(variance != 0, variance, 1), 0.0)
        pred = ybar - xbar @ slope + x[rows] @ slope
        return np.average((y[rows] - pred) ** 2, weights=w[rows])
    return [side(order[:k]) for k in positions_], [side(order[k:]) for k in positions_]


@pytest.fixture(scope="module")
def node():
    rng = np.random.RandomState(3)
    x = rng.normal(size=(400, 4)) + np.array([0.0, 1e4, -3.0, 0.0])
    x[:, 3] = np.round(x[:, 3], 1)  # ties
    y = np.where(x[:, 0] > 0.3, 2 * x[:, 2], -x[:, 3]) + 0.1 * rng.normal(size=400)
    w = rng.uniform(0.5, 2.0, size=400)
    return x, y, w * len(w) / w.sum()


def test_side_losses_of_the_running_sums(node):
    x, y, w = node
    order = np.argsort(x[:, 1], kind="stable")
    cuts = [300, 60, 150, 60]  # out of order and repeated: each is scored on its own left part
    left, right = QoGLMTreeRegressor()._evaluate_splits_simplified(x, y, w, order, cuts)
    ref_left, ref_right = _reference_losses(x, y, w, order, cuts)
    np.testing.assert_allclose(left, ref_left, rtol=1e-9)
    np.testing.assert_allclose(right, ref_right, rtol=1e-9)


def test_best_cut_of_every_feature_at_once(node):
    x, y, w = node
    model = QoGLMTreeRegressor(min_samples_leaf=30, n_split_grid=8)
    model.n_features_in_ = 4
    rows = model._search_rows(x, y, w, None, [3, 0, 1, 2], 8)
    for row, feature in zip(rows, [3, 0, 1, 2]):
        order = np.argsort(x[:, feature], kind="stable")
        sorted_feature = x[order, feature]
        cuts = model._get_split_position(feature, sorted_feature, order, 8)
        left, right = _reference_losses(x, y, w, order, cuts)
        impurity = [(w[order[:k]].sum() * lo + w[order[k:]].sum() * ro) / w.sum() for k, lo, ro in zip(cuts, left, right)]
        best = int(np.argmin(impurity))
        assert row[0] == cuts[best] and row[1] == feature
        np.testing.assert_allclose(row[2:5], [impurity[best], left[best], right[best]], rtol=1e-9)
        assert row[5] == (sorted_feature[cuts[best] - 1] + sorted_feature[cuts[best]]) / 2
    assert rows[1, 1] == 0 and rows[1, 2] == rows[:, 2].min()


def test_given_rankings_give_the_same_cuts(node):
    x, y, w = node
    rows = np.arange(0, 400, 2, dtype=np.int64)
    features = np.array([2, 0, 3], dtype=np.int64)
    orders = _native.glmtree_rank_columns(x, rows, features, n_threads=native_threads())
    for k, f in enumerate(features):
        assert np.all(np.diff(x[orders[k], f]) >= 0) and sorted(orders[k]) == list(rows)
    args = (x, y, w, rows, features, 20, 20)
    np.testing.assert_array_equal(_native.glmtree_split_search(*args, orders=orders, n_threads=native_threads()),
                                  _native.glmtree_split_search(*args, n_threads=native_threads()))


def test_a_feature_without_cuts_gives_an_absent_row(node):
    x, y, w = node
    flat = x.copy()
    flat[:, 2] = 1.0
    model = QoGLMTreeRegressor(min_samples_leaf=30)
    model.n_features_in_ = 4
    row = model._evaluate_split(flat, y, w, 20, 2)
    assert row == [None, None, np.inf, np.inf, np.inf, None]


def test_one_row_side_scores_nan_and_never_wins():
    x = np.arange(6.0).reshape(-1, 1)
    y = np.array([0.0, 1, 0, 1, 0, 1])
    w = np.ones(6)
    left, right = QoGLMTreeRegressor()._evaluate_splits_simplified(x, y, w, np.arange(6), [1, 3])
    assert np.isnan(left[0]) and np.isfinite(left[1]) and np.isfinite(right[1])
    model = QoGLMTreeRegressor(split_custom={0: [0.5, 2.5]})
    model.n_features_in_ = 1
    assert model._evaluate_split(x, y, w, 20, 0)[0] == 3


def test_classifier_sides_of_one_class_score_the_constant_model():
    x = np.column_stack([np.arange(12.0), np.ones(12)])
    y = np.r_[np.zeros(6), np.zeros(3), np.ones(3)]
    model = QoGLMTreeClassifier(split_custom={0: [5.5]})
    model.n_features_in_ = 2
    model.base_estimator.fit(x, y)
    left, right = model._evaluate_splits_estimator(x, y, np.ones(12), np.arange(12), [6])
    # The left side holds class 0 only: the constant model of share 1e-7.
    assert left[0] == pytest.approx(-np.log(1 - 1e-7))
    assert 0 < right[0] < np.log(2)
    model._side_loss_refit(x[:6], y[:6], np.ones(6))
    np.testing.assert_array_equal(model.base_estimator.coef_, np.zeros((1, 2)))
    assert model.base_estimator.intercept_ == pytest.approx(-16.118, abs=1e-3)


# ---------------------------------------------------------------- logistic side models

def _converged_logistic(x, y, w):
    """scikit-learn's unpenalised logistic regression, run to convergence."""
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression(penalty=None, solver="newton-cholesky", tol=1e-12, max_iter=1000).fit(
        x, y, sample_weight=w)


@pytest.fixture(scope="module")
def classes():
    """Rows whose classes no linear model separates, with columns of far-off scales."""
    rng = np.random.RandomState(5)
    x = rng.normal(size=(300, 4)) * np.array([1.0, 50.0, 0.02, 1.0]) + np.array([0.0, 1e3, 0.0, -4.0])
    x[:, 3] = np.round(x[:, 3], 1)  # ties
    z = (x - x.mean(axis=0)) / x.std(axis=0)
    y = (rng.uniform(size=300) < 1 / (1 + np.exp(-(z[:, 0] - z[:, 1] * z[:, 2] + 0.5 * z[:, 3])))).astype(float)
    w = rng.uniform(0.5, 2.0, size=300)
    return x, y, w * len(w) / w.sum()


@pytest.mark.parametrize("rows, weighted", [(slice(None), True), (slice(None), False), (slice(40, 120), True)],
                         ids=["weighted", "unweighted", "a few rows"])
def test_native_logistic_fit_is_scikit_learns_solution(classes, rows, weighted):
    x, y, w = classes
    x, y, w = x[rows], y[rows], (w[rows] if weighted else np.ones(len(y[rows])))
    coef, intercept, loss, steps, separated = _native.glmtree_logistic_fit(np.ascontiguousarray(x), y, w)
    reference = _converged_logistic(x, y, w)
    np.testing.assert_allclose(coef, reference.coef_[0], rtol=1e-6, atol=1e-6)
    assert intercept == pytest.approx(reference.intercept_[0], rel=1e-6, abs=1e-6)
    p = np.clip(reference.predict_proba(x)[:, 1], 1e-7, 1 - 1e-7)
    assert loss == pytest.approx(-np.average(y * np.log(p) + (1 - y) * np.log(1 - p), weights=w), rel=1e-9)
    assert not separated and 0 < steps < 20


# The reference's own solver warns of the singular Hessian, then solves it another way.
@pytest.mark.filterwarnings("ignore:The inner solver of NewtonCholeskySolver")
def test_native_logistic_fit_of_a_constant_column_and_of_separated_rows(classes):
    x, y, w = classes
    flat = np.column_stack([x[:, :2], np.full(len(x), 3.0)])
    coef, intercept, loss, _, _ = _native.glmtree_logistic_fit(flat, y, w)
    reference = _converged_logistic(flat, y, w)
    # The constant column and the intercept share one effect: the probabilities are unique.
    assert coef[2] == 0.0
    np.testing.assert_allclose(1 / (1 + np.exp(-(intercept + flat @ coef))), reference.predict_proba(flat)[:, 1],
                               atol=1e-9)
    # Rows a model separates: the clipped loss takes its least value.
    split = (x[:, 0] > 0).astype(float)
    coef, intercept, loss, _, separated = _native.glmtree_logistic_fit(np.ascontiguousarray(x), split, w)
    assert separated and loss == pytest.approx(-np.log(1 - 1e-7), rel=1e-12)
    assert np.all((intercept + x @ coef > 0) == (split == 1))


def _refit_row(model, x, y, w, feature, grid):
    """The candidate row of one feature from scikit-learn refits, as the engine scored it before."""
    column = x[:, feature]
    order = np.argsort(column, kind="stable")
    cuts = model._get_split_position(feature, column[order], order, grid)
    left, right = model._evaluate_splits_estimator(x, y, w, order, cuts)
    impurity = [(w[order[:k]].sum() * lo + w[order[k:]].sum() * ro) / w.sum() for k, lo, ro in zip(cuts, left, right)]
    return cuts, np.array(impurity), np.array(left), np.array(right)


def test_classifier_cuts_are_scored_by_converged_logistic_sides(classes):
    x, y, w = classes
    model = QoGLMTreeClassifier(min_samples_leaf=30, n_split_grid=8)
    model.n_features_in_ = 4
    model.base_estimator = _converged_logistic(x, y, w)  # the same settings on every refit
    rows = model._search_rows(x, y, w, None, [0, 1, 2, 3], 8)
    for row, feature in zip(rows, range(4)):
        cuts, impurity, left, right = _refit_row(model, x, y, w, feature, 8)
        best = int(np.argmin(impurity))
        assert row[0] == cuts[best] and row[1] == feature
        np.testing.assert_allclose(row[2:5], [impurity[best], left[best], right[best]], rtol=1e-9)
    assert model._evaluate_split(x, y, w, 8, 2) == _candidate_list(rows[2])


def _candidate_list(row):
    return [int(row[0]), int(row[1]), float(row[2]), float(row[3]), float(row[4]), float(row[5])]


class _RefittedLogistic(LogisticRegression):
    """scikit-learn's logistic regression under another name: the engine refits it."""


def test_the_classifier_grows_the_tree_of_scikit_learn_refits(classes):
    # Before, every side was a LogisticRegression refit at scikit-learn's defaults; where those
    # refits converge (columns of similar scales, sides that no model separates), the tree is
    # the same.
    x, y, w = classes
    x = (x - x.mean(axis=0)) / x.std(axis=0)
    native = QoGLMTreeClassifier(max_depth=2, min_samples_leaf=40).fit(x, y, w)
    refitted = QoGLMTreeClassifier(max_depth=2, min_samples_leaf=40)
    refitted.base_estimator = _RefittedLogistic(penalty=None, random_state=0)
    assert native._uses_native_logistic() and not refitted._uses_native_logistic()
    refitted.fit(x, y, w)
    assert list(native.tree_) == list(refitted.tree_) and native.node_count_ >= 5
    for node_id, node in native.tree_.items():
        other = refitted.tree_[node_id]
        assert (node["feature"], node.get("threshold"), node["n_samples"]) == (
            other["feature"], other.get("threshold"), other["n_samples"])
        assert node["impurity"] == pytest.approx(other["impurity"], rel=1e-4)


@pytest.mark.parametrize("estimator", [LogisticRegression(penalty="l2"), LogisticRegression(penalty=None,
                                                                                            fit_intercept=False)])
def test_other_side_models_are_refitted(estimator):
    model = QoGLMTreeClassifier()
    model.base_estimator = estimator
    assert not model._uses_native_logistic() and model._native_search() is None


def test_one_and_several_threads_grow_the_same_classifier(classes, monkeypatch):
    x, y, w = classes
    trees = []
    for threads in ("1", "4"):
        monkeypatch.setenv("QUORLIN_NUM_THREADS", threads)
        tree = QoGLMTreeClassifier(max_depth=3, min_samples_leaf=30).fit(x, y, w).tree_
        trees.append([(n["feature"], n.get("threshold"), n["impurity"], n["n_samples"]) for n in tree.values()])
    assert trees[0] == trees[1]


# ------------------------------------------- cuts tied at the least loss: the leaves' penalty

def _penalised_logistic(x, y, w, C):
    """scikit-learn's LogisticRegression(C=C) (an l2 penalty), run to convergence."""
    return LogisticRegression(C=C, solver="newton-cholesky", tol=1e-12, max_iter=1000).fit(x, y, sample_weight=w)


@pytest.fixture(scope="module")
def separable():
    """Rows whose classes the first column separates with a margin; the others are noise, so
    every cut along them leaves two sides that a model separates."""
    rng = np.random.RandomState(11)
    x = rng.normal(size=(240, 4)) * np.array([1.0, 3.0, 1.0, 0.5]) + np.array([0.0, 10.0, 0.0, 0.0])
    x[:, 0] += np.sign(x[:, 0]) * 0.3
    y = (x[:, 0] > 0).astype(float)
    w = rng.uniform(0.5, 2.0, size=240)
    return x, y, w


@pytest.mark.parametrize("C", [0.1, 10.0, 1e7])
@pytest.mark.parametrize("data", ["classes", "separable"])
def test_native_penalised_fit_is_scikit_learns_solution(request, data, C):
    x, y, w = request.getfixturevalue(data)
    x = (x - x.mean(axis=0)) / x.std(axis=0)
    if data == "separable" and C > 1e3:
        C = 1e3  # separated rows: the reference needs a penalty it can resolve
    coef, intercept, loss, _, separated = _native.glmtree_logistic_fit(np.ascontiguousarray(x), y, w, C=C)
    reference = _penalised_logistic(x, y, w, C)
    np.testing.assert_allclose(coef, reference.coef_[0], rtol=1e-6, atol=1e-6)
    assert intercept == pytest.approx(reference.intercept_[0], rel=1e-6, abs=1e-6)
    p = np.clip(reference.predict_proba(x)[:, 1], 1e-7, 1 - 1e-7)
    assert loss == pytest.approx(-np.average(y * np.log(p) + (1 - y) * np.log(1 - p), weights=w), rel=1e-6)
    assert not separated


@pytest.mark.parametrize("C", [0.0, -1.0, float("nan")])
def test_a_penalty_must_be_positive(classes, C):
    x, y, w = classes
    with pytest.raises(ValueError, match="inverse penalty C of a logistic fit must be positive"):
        _native.glmtree_logistic_fit(np.ascontiguousarray(x), y, w, C=C)


def _leaf_objective(x, y, w, C):
    """The mean objective that a leaf model reaches on a side: its columns standardised as the
    leaves standardise them, then the weighted mean log-loss plus sum(coef^2) / (2 C W). A side of
    one class takes the constant model of its clipped share."""
    if len(np.unique(y)) == 1:
        return -np.log(1 - 1e-7)
    z = (x - x.mean(axis=0)) / (x.std(axis=0) + 1e-7)
    model = _penalised_logistic(z, y, w, C)
    p = model.predict_proba(z)[:, 1]
    loss = -np.average(y * np.log(p) + (1 - y) * np.log(1 - p), weights=w)
    return loss + np.sum(model.coef_ ** 2) / (2 * C * w.sum())


@pytest.mark.parametrize("reg_lambda, C", [(0.1, 10.0), (1.0, 1.0), ([0.5, 0.05], 20.0)])
def test_tied_cuts_are_ranked_by_the_leaves_penalised_objective(separable, classes, reg_lambda, C):
    x, y, w = separable
    model = QoGLMTreeClassifier(min_samples_leaf=30, n_split_grid=6, reg_lambda=reg_lambda)
    model.n_features_in_ = 4
    rows = model._search_rows(x, y, w, None, [0, 1, 2, 3], 6)
    least = -np.log(1 - 1e-7)
    for feature in range(4):
        row = rows[feature]
        column = x[:, feature]
        order = np.argsort(column, kind="stable")
        cuts = model._get_split_position(feature, column[order], order, 6)
        keys = []
        for k in cuts:
            left, right = order[:k], order[k:]
            keys.append((w[left].sum() * _leaf_objective(x[left], y[left], w[left], C)
                         + w[right].sum() * _leaf_objective(x[right], y[right], w[right], C)) / w.sum())
        # Every cut ties at the least loss; the one of the least penalised objective wins.
        assert row[2] == pytest.approx(least, rel=1e-9)
        assert row[0] == cuts[int(np.argmin(keys))]
        assert row[6] == pytest.approx(min(keys), rel=1e-6)
    # Rows no model separates: no tie, no key.
    assert np.isnan(model._search_rows(*classes, None, [0, 1, 2, 3], 6)[:, 6]).all()


def test_tied_features_rank_by_their_key_in_the_tree(separable):
    x, y, w = separable
    model = QoGLMTreeClassifier(max_depth=1, min_samples_leaf=30, n_split_grid=6, n_feature_search=4)
    model.n_features_in_ = 4
    rows = model._search_rows(x, y, w, None, [1, 2, 3], 6)
    model.fit(x[:, 1:], y, w)
    # All three features tie at the least loss: the root cuts the one of the least key.
    assert model.tree_[1]["feature"] == int(np.argmin(rows[:, 6]))


def _breast_cancer():
    from sklearn.datasets import load_breast_cancer
    from sklearn.model_selection import train_test_split

    X, y = load_breast_cancer(return_X_y=True)
    return train_test_split(X, y, test_size=0.3, random_state=0)


# The leaf models are scikit-learn's at its defaults, which stop early on these raw columns.
@pytest.mark.filterwarnings("ignore:lbfgs failed to converge")
def test_the_classifier_on_separable_sides_stays_accurate():
    # Exact unpenalised fits separate most sides of this table: before ties were ranked, the
    # first tied cut won and the test AUC fell to 0.977 (0.999 with the old, unconverged refits).
    from sklearn.metrics import roc_auc_score

    X_train, X_test, y_train, y_test = _breast_cancer()
    model = QoGLMTreeClassifier().fit(X_train, y_train)
    assert model.node_count_ == 3
    assert roc_auc_score(y_test, model.predict_proba(X_test)[:, 1]) > 0.99


_THREADED_TREE = """
import json, sys
import numpy as np
from sklearn.datasets import load_breast_cancer
from sklearn.model_selection import train_test_split
from quorlin.models import QoGLMTreeClassifier
X, y = load_breast_cancer(return_X_y=True)
X_train, _, y_train, _ = train_test_split(X, y, test_size=0.3, random_state=0)
model = QoGLMTreeClassifier(max_depth=2, min_samples_leaf=40).fit(X_train, y_train)
rows = model._search_rows(model.x_, model.y_, model.sample_weight_, None, list(range(X.shape[1])), 20)
print(json.dumps({"tree": [[n["feature"], n.get("threshold"), n["impurity"], n["n_samples"]]
                           for n in model.tree_.values()], "rows": rows.tolist()}))
"""


def test_one_and_several_threads_rank_ties_alike():
    import json
    import os
    import subprocess
    import sys

    found = []
    for threads in ("1", "3"):
        env = dict(os.environ, QUORLIN_NUM_THREADS=threads, OMP_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", _THREADED_TREE], capture_output=True, text=True, env=env,
                              check=True)
        found.append(json.loads(done.stdout.strip().splitlines()[-1]))
    assert found[0] == found[1]
    assert any(not np.isnan(row[6]) for row in np.array(found[0]["rows"], dtype=float))


# ------------------------------------------------ the kept search of a booster's training rows

@pytest.mark.parametrize("ranked", [True, False], ids=["given rankings", "own rankings"])
def test_kept_search_of_all_rows_is_the_split_search(node, ranked):
    x, _, _ = node
    n, p = x.shape
    rows = np.arange(n, dtype=np.int64)
    features = np.arange(p, dtype=np.int64)
    orders = _native.glmtree_rank_columns(x, rows, features, n_threads=native_threads()) if ranked else None
    kept = _native.GLMTreeRowsSearch(x, orders, 30)
    rng = np.random.RandomState(3)
    # Other targets and weights at every search, grids and feature lists as the rounds of a
    # booster ask for them (a repeated feature, a feature searched again at another grid).
    for grid, searched in [(1, features), (20, features[[2, 0]]), (1, features), (7, features[[1, 1, 2]]),
                           (20, features)]:
        y, w = rng.normal(size=n), rng.uniform(0.1, 2.0, size=n)
        expected = _native.glmtree_split_search(x, y, w, rows, searched, grid, 30, None, None,
                                                None if orders is None else np.ascontiguousarray(orders[searched]),
                                                n_threads=native_threads())
        np.testing.assert_array_equal(kept.search(y, w, searched, grid, n_threads=native_threads()), expected)


def test_kept_search_refuses_what_does_not_fit(node):
    x, y, w = node
    kept = _native.GLMTreeRowsSearch(x, None, 30)
    with pytest.raises(ValueError, match="y needs one value per row of X"):
        kept.search(y[:-1], w, np.array([0]), 5, n_threads=1)
    with pytest.raises(ValueError, match="feature 9 is outside the"):
        kept.search(y, w, np.array([9]), 5, n_threads=1)
    with pytest.raises(ValueError, match="the split grid needs at least one point"):
        kept.search(y, w, np.array([0]), 0, n_threads=1)
    rows = np.arange(len(x), dtype=np.int64)
    for margin in (-1e-9, np.nan, np.inf):
        with pytest.raises(ValueError, match="the tie margin must be a finite number of at least 0"):
            kept.search(y, w, np.array([0]), 5, tie_margin=margin, n_threads=1)
        with pytest.raises(ValueError, match="the tie margin must be a finite number of at least 0"):
            _native.glmtree_split_search(x, y, w, rows, np.array([0]), 5, 30, tie_margin=margin, n_threads=1)
    with pytest.raises(ValueError, match="orders needs one ranking of the rows of X per feature"):
        _native.GLMTreeRowsSearch(x, np.zeros((1, len(x)), dtype=np.int64), 30)
    shuffled = np.tile(np.arange(len(x), dtype=np.int64), (x.shape[1], 1))
    shuffled[0, :2] = 0
    with pytest.raises(ValueError, match="a ranking must hold each row of the node exactly once"):
        _native.GLMTreeRowsSearch(x, shuffled, 30).search(y, w, np.array([0]), 5, n_threads=1)

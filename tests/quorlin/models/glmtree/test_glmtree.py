"""GLM trees: growth, leaf models, routing, decision rules and the estimator conventions."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Lasso, LassoCV, LinearRegression, LogisticRegression, LogisticRegressionCV

from quorlin.models import QoGLMTreeBoostRegressor, QoGLMTreeClassifier, QoGLMTreeRegressor
from quorlin.models.glmtree.glmtree import xLinearRegression


@pytest.fixture(scope="module")
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(600, 4))
    y = np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 2]) + 0.1 * rng.normal(size=600)
    return X, y


@pytest.fixture(scope="module")
def tree(data):
    X, y = data
    return QoGLMTreeRegressor(max_depth=2).fit(X, y)


@pytest.fixture(scope="module")
def labels(data):
    X, y = data
    return X[:300], (y[:300] + 0.3 * np.random.RandomState(1).normal(size=300) > 0).astype(int)


@pytest.fixture(scope="module")
def classifier(labels):
    return QoGLMTreeClassifier(max_depth=1).fit(*labels)


def test_tree_records_and_ids(tree, data):
    X, y = data
    nodes = tree.tree_
    assert list(nodes) == list(range(1, tree.node_count_ + 1)) == [n["node_id"] for n in nodes.values()]
    root = nodes[1]
    assert root["feature"] == 0 and root["parent_id"] is None and not root["is_left"]
    # Right subtree first: the right child of the root is node 2.
    assert nodes[root["right_child_id"]]["node_id"] == 2 and nodes[2]["is_left"] is False
    inner = [n for n in nodes.values() if not n["is_leaf"]]
    leaves = [n for n in nodes.values() if n["is_leaf"]]
    assert all(list(n) == ["node_id", "parent_id", "depth", "feature", "impurity", "n_samples", "is_left",
                           "is_leaf", "value", "left_child_id", "right_child_id", "threshold"] for n in inner)
    assert all(list(n) == ["node_id", "parent_id", "depth", "feature", "impurity", "n_samples", "is_left",
                           "is_leaf", "value", "predict_func", "estimator"] for n in leaves)
    assert tree.leaf_idx_list_ == sorted(n["node_id"] for n in leaves)
    assert list(tree.leaf_estimators_) == [n["node_id"] for n in leaves]
    assert all(tree.leaf_estimators_[n["node_id"]] is n["estimator"] for n in leaves)
    assert sum(n["n_samples"] for n in leaves) == len(X) and root["value"] == pytest.approx(np.mean(y))
    assert all(isinstance(n["estimator"], Lasso) for n in leaves)


def test_depth_one_ids_and_root_leaves(data):
    X, y = data
    stump = QoGLMTreeRegressor(max_depth=1).fit(X, y)
    assert stump.leaf_idx_list_ == [2, 3] and list(stump.leaf_estimators_) == [2, 3]
    assert stump.tree_[1]["right_child_id"] == 2 and stump.tree_[1]["left_child_id"] == 3
    for model in (QoGLMTreeRegressor(max_depth=0), QoGLMTreeRegressor(min_samples_leaf=301),
                  QoGLMTreeRegressor(n_feature_search=0)):
        model.fit(X, y)
        assert list(model.tree_) == [1] and model.leaf_idx_list_ == [1]
    assert len(QoGLMTreeRegressor(max_depth=0).fit(X, y).important_split_features_) == 4  # screened anyway


def test_screening_and_custom_splits(data):
    X, y = data
    equal = QoGLMTreeRegressor(n_feature_search=4, max_depth=1).fit(X, y)
    assert sorted(equal.important_split_features_) == [0, 1, 2, 3] and equal.important_split_features_[0] == 0
    wide = QoGLMTreeRegressor(n_feature_search=5, max_depth=1).fit(X, y)
    assert wide.important_split_features_ == [0, 1, 2, 3]
    custom = QoGLMTreeRegressor(max_depth=1, split_custom={3: [0.0], 0: [-0.5, 0.01, 99.0]}).fit(X, y)
    assert custom.important_split_features_ == [3, 0] and "split_features_" not in vars(custom)
    assert custom.tree_[1]["feature"] == 0
    left = X[custom.decision_path_indice(X, custom.tree_[1]["left_child_id"]), 0]
    assert left.max() <= 0.01 < X[custom.decision_path_indice(X, 2), 0].min()
    with pytest.raises(ValueError, match="split_custom keys must be feature indices"):
        QoGLMTreeRegressor(split_custom={7: [0.0]}).fit(X, y)


def test_a_constant_feature_does_not_stop_the_split(data):
    X, y = data
    flat = X.copy()
    flat[:, 3] = 2.5
    model = QoGLMTreeRegressor(max_depth=1, n_feature_search=4).fit(flat, y)
    assert 3 in list(model.important_split_features_)
    assert model.node_count_ == 3 and model.tree_[1]["feature"] == 0


def test_least_improvement(data):
    X, y = data
    root_loss = QoGLMTreeRegressor(max_depth=0).fit(X, y).tree_[1]
    stump = QoGLMTreeRegressor(max_depth=1).fit(X, y)
    gain = stump.tree_[1]["impurity"] - stump._node_split(np.arange(len(X)))["impurity"]
    assert gain > 0 and root_loss["n_samples"] == len(X)
    # A split must bring 1e-7 of the target's variance on top of the least decrease.
    margin = 1e-7 * np.var(y)
    assert QoGLMTreeRegressor(max_depth=1, min_impurity_decrease=gain - 2 * margin).fit(X, y).node_count_ == 3
    assert QoGLMTreeRegressor(max_depth=1, min_impurity_decrease=gain - margin / 2).fit(X, y).node_count_ == 1


def test_weights_change_impurities_but_not_counts(data):
    X, y = data
    weights = np.where(X[:, 1] > 0, 3.0, 1.0)
    plain = QoGLMTreeRegressor(max_depth=1).fit(X, y)
    weighted = QoGLMTreeRegressor(max_depth=1).fit(X, y, sample_weight=weights)
    same = QoGLMTreeRegressor(max_depth=1).fit(X, y, sample_weight=np.full(len(y), 2.0))
    assert weighted.tree_[1]["impurity"] != plain.tree_[1]["impurity"]
    assert weighted.tree_[1]["value"] == plain.tree_[1]["value"] and weighted.tree_[1]["n_samples"] == len(y)
    np.testing.assert_allclose(same.predict(X), plain.predict(X))


def test_leaf_models_on_the_raw_scale(tree, data):
    X, _ = data
    for leaf_id in tree.leaf_idx_list_:
        node = tree.tree_[leaf_id]
        record, model = node["predict_func"], node["estimator"]
        assert list(record) == ["coef", "intercept", "min", "max"] and (record["min"], record["max"]) == (-np.inf, np.inf)
        np.testing.assert_allclose(model.predict(X), X @ record["coef"] + record["intercept"])
    rows = tree.decision_path_indice(X, tree.leaf_idx_list_[0])
    np.testing.assert_allclose(tree.predict(X[rows]), tree.tree_[tree.leaf_idx_list_[0]]["estimator"].predict(X[rows]))


@pytest.mark.parametrize("reg_lambda, kind", [(None, LinearRegression), (0.1, Lasso), ([0.0], LinearRegression),
                                              ([0.01, 0.1, 1.0], LassoCV), (1, Lasso)])
def test_penalties_choose_the_leaf_model(data, reg_lambda, kind):
    X, y = data
    model = QoGLMTreeRegressor(max_depth=1, reg_lambda=reg_lambda).fit(X[:300], y[:300])
    estimators = list(model.leaf_estimators_.values())
    assert all(type(e) is kind for e in estimators)
    if kind is LassoCV:
        assert list(estimators[0].alphas) == [0.01, 0.1, 1.0]


@pytest.mark.parametrize("reg_lambda", [-1.0, "strong", [0.1, -2.0], []])
def test_penalties_that_are_refused(data, reg_lambda):
    with pytest.raises(ValueError, match="reg_lambda must be None, a non-negative number"):
        QoGLMTreeRegressor(reg_lambda=reg_lambda).fit(*data)


def test_clipped_leaves(data):
    X, y = data
    model = QoGLMTreeRegressor(max_depth=1, clip_predict=True).fit(X, y)
    np.testing.assert_allclose(model.predict(X), QoGLMTreeRegressor(max_depth=1).fit(X, y).predict(X))
    far = np.array([[5.0, 40.0, -40.0, 9.0]])
    reached = [i for i in model.leaf_idx_list_ if model.decision_path(far)[0, i - 1]]
    record = model.tree_[reached[0]]["predict_func"]
    assert record["min"] < record["max"] < far @ record["coef"] or far @ record["coef"] < record["min"]
    assert model.predict(far)[0] == pytest.approx(np.clip(far @ record["coef"], record["min"], record["max"])[0]
                                                  + record["intercept"])


def test_routing_edges(tree, data):
    X, _ = data
    threshold = tree.tree_[1]["threshold"]
    row = X[:1].copy()
    row[0, 0] = threshold
    path = tree.decision_path(row)
    assert path[0, tree.tree_[1]["left_child_id"] - 1] == 1 and path[0, 1] == 0
    assert tree.decision_path(X[:0]).shape == (0, tree.node_count_) and tree.get_raw_output(X[:0]).shape == (0,)
    missing = X[:2].copy()
    missing[0, 0] = np.nan
    assert tree.get_raw_output(missing)[0] == 0 and not tree.decision_path(missing)[0].any()
    assert list(tree.decision_path_indice(X, 1)) == list(range(len(X)))
    with pytest.raises(ValueError, match="X has 3 features"):
        tree.predict(X[:, :3])


def test_decision_rules(tree):
    assert tree.decision_rule(1) == []
    tree_ = {1: {"parent_id": None, "feature": 0, "threshold": 3.0},
             2: {"parent_id": 1, "is_left": True, "feature": 2, "threshold": 0.5},
             3: {"parent_id": 2, "is_left": False, "feature": 2, "threshold": 1.25},
             4: {"parent_id": 3, "is_left": True, "feature": None},
             5: {"parent_id": 1, "is_left": False, "feature": 4, "threshold": 5.0},
             6: {"parent_id": 5, "is_left": True, "feature": 4, "threshold": 3.0},
             7: {"parent_id": 6, "is_left": True, "feature": None},
             8: {"parent_id": 2, "is_left": True, "feature": 1, "threshold": 0.12345},
             9: {"parent_id": 8, "is_left": False, "feature": None}}
    hand = QoGLMTreeRegressor()
    hand.tree_ = tree_
    assert hand.decision_rule(4) == ["0.5<f2<=1.25", "f0<=3.0"]
    assert hand.decision_rule(7) == ["f4<=3.0", "3.0<f0"]
    assert hand.decision_rule(9) == ["0.123<f1", "f2<=0.5", "f0<=3.0"]


def test_estimator_conventions(data):
    X, y = data
    model = QoGLMTreeRegressor()
    assert model.name == "QoGLMTreeRegressor" and QoGLMTreeRegressor(name="mine").name == "mine"
    assert isinstance(model.base_estimator, xLinearRegression)
    assert isinstance(QoGLMTreeRegressor(simplified=False).base_estimator, LinearRegression)
    assert model.get_params()["n_feature_search"] == 10 and model.get_params()["reg_lambda"] == 0.1
    tags = model._more_tags()
    tags["_xfail_checks"].clear()
    assert model._more_tags() == {"_xfail_checks": {
        "check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}
    with pytest.raises(NotFittedError):
        model.predict(X)
    with pytest.raises(NotFittedError):
        model.decision_path(X)
    with pytest.raises(ValueError):
        model.fit(X, y).predict(np.full((2, 4), np.inf))


def test_marginal_least_squares():
    rng = np.random.RandomState(2)
    X = np.column_stack([rng.normal(size=50), np.zeros(50), rng.normal(size=50)])
    X[:, 2] = X[:, 0]
    y = 3 * X[:, 0] + 1.0
    model = xLinearRegression().fit(X, y)
    np.testing.assert_allclose(model.coef_, [3.0 * 49 / 50, 0.0, 3.0 * 49 / 50])
    weighted = xLinearRegression().fit(X, y, sample_weight=np.full(50, 0.3))
    np.testing.assert_allclose(weighted.coef_, xLinearRegression().fit(X, y, sample_weight=np.ones(50)).coef_)
    assert xLinearRegression().fit(X, y[:, None]).coef_.shape == (1, 3)
    assert xLinearRegression().fit(X, y[:, None], sample_weight=np.ones(50)).coef_.shape == (3,)
    assert xLinearRegression(fit_intercept=False).fit(X, y).intercept_ == 0.0
    with pytest.warns(FutureWarning):
        xLinearRegression(False)


@pytest.mark.parametrize("weights", [None, "uniform"])
def test_a_constant_column_gets_slope_zero(weights):
    # Constant columns whose mean is not exact: their variance is rounding, not 0.
    rng = np.random.RandomState(0)
    x = rng.normal(size=500)
    X = np.column_stack([x, np.full(500, 0.1), np.full(500, 123.456), np.full(500, -2.7)])
    y = 2 * x + rng.normal(size=500)
    w = None if weights is None else rng.uniform(size=500)
    model = xLinearRegression().fit(X, y, sample_weight=w)
    alone = xLinearRegression().fit(X[:, :1], y, sample_weight=w)
    assert np.all(np.ravel(model.coef_)[1:] == 0.0)
    np.testing.assert_allclose(np.ravel(model.coef_)[0], np.ravel(alone.coef_)[0], rtol=1e-12)
    np.testing.assert_allclose(model.intercept_, alone.intercept_, rtol=1e-12)


def test_classifier_leaves(classifier, labels):
    X, y = labels
    assert classifier.classes_.tolist() == [0, 1] and classifier.node_count_ == 3
    for leaf_id in classifier.leaf_idx_list_:
        model = classifier.tree_[leaf_id]["estimator"]
        assert isinstance(model, LogisticRegression) and model.C == 10.0
    proba = classifier.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    raw = classifier._decision_function(X)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-raw)))
    np.testing.assert_allclose(classifier.decision_function(X), np.clip(raw, -16.118095, 16.118095), atol=1e-6)
    tags = classifier._more_tags()
    assert tags["binary_only"] and tags["poor_score"] and tags is not classifier._more_tags()


def test_classifier_constant_leaves(labels):
    X, y = labels
    rare = np.zeros_like(y)
    rare[np.argsort(X[:, 0])[-4:]] = 1  # four positives, all right of any cut
    model = QoGLMTreeClassifier(max_depth=1, min_samples_leaf=20).fit(X, rare)
    leaves = [model.tree_[i] for i in model.leaf_idx_list_]
    assert all(leaf["estimator"] is None for leaf in leaves)
    assert all(not np.any(leaf["predict_func"]["coef"]) for leaf in leaves)
    only_zero = [leaf for leaf in leaves if leaf["value"] == 0]
    assert len(leaves) == 2 and len(only_zero) == 1
    assert only_zero[0]["predict_func"]["intercept"] == pytest.approx(-16.118, abs=1e-3)
    # The constant leaves take part in the effects like any other.
    model.extract_model_info(X, ["a", "b", "c", "d"], ["numerical"] * 4)
    np.testing.assert_allclose(model.predict_effect.__self__._calculate_prediction_diff(X), 0.0, atol=1e-9)
    assert QoGLMTreeClassifier(max_depth=0).fit(X, np.r_[np.ones(3), np.zeros(len(y) - 3)]).predict_proba(
        X[:1])[0, 1] == pytest.approx(3 / len(y))


@pytest.mark.parametrize("reg_lambda, kind, cs", [(None, LogisticRegression, 1e7), (0.5, LogisticRegression, 2.0),
                                                  ([0, 1e9], LogisticRegressionCV, [1e7, 1e-7])])
def test_classifier_penalties(labels, reg_lambda, kind, cs):
    X, y = labels
    model = QoGLMTreeClassifier(max_depth=0, reg_lambda=reg_lambda).fit(X, y)
    leaf = model.tree_[1]["estimator"]
    assert type(leaf) is kind
    if kind is LogisticRegressionCV:
        assert list(leaf.Cs) == pytest.approx(cs) and leaf.penalty == "l1"
    else:
        assert leaf.C == pytest.approx(cs)


def test_classifier_refuses_more_classes(labels):
    X, _ = labels
    with pytest.raises(ValueError, match="Only binary classification"):
        QoGLMTreeClassifier().fit(X, np.arange(len(X)) % 3)


@pytest.mark.parametrize("factor", [1e-3, 1e3])
@pytest.mark.parametrize("make", [
    lambda: QoGLMTreeRegressor(max_depth=2, reg_lambda=None),
    lambda: QoGLMTreeRegressor(max_depth=2, reg_lambda=None, simplified=False, n_split_grid=5),
    lambda: QoGLMTreeBoostRegressor(n_estimators=5, max_depth=1, reg_lambda=None, verbose=False),
], ids=["tree", "refitted-sides", "booster"])
def test_a_target_in_other_units_grows_the_same_trees(data, make, factor):
    # Without a penalty on the leaf models (whose strength is the caller's, in the target's
    # units), nothing of the growth may depend on those units.
    X, y = data
    given, scaled = make().fit(X, y), make().fit(X, factor * y)
    np.testing.assert_allclose(scaled.predict(X), factor * given.predict(X), rtol=1e-9, atol=1e-12 * factor)
    for mine, theirs in zip(getattr(given, "estimators_", [given]), getattr(scaled, "estimators_", [scaled])):
        assert [(n["feature"], n.get("threshold")) for n in mine.tree_.values()] == \
            [(n["feature"], n.get("threshold")) for n in theirs.tree_.values()]

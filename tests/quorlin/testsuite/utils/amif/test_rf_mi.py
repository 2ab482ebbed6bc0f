"""Cross-fitted random-forest information scores."""
import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import KFold, StratifiedKFold
from sklearn.tree import DecisionTreeRegressor

from quorlin.testsuite.utils.amif._forest import NativeForest
from quorlin.testsuite.utils.amif.rf_mi import (
    RFMIClassifier,
    RFMIRegressor,
    _accumulate_feature_gains,
    _node_gains,
)

N_TREES = 8


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    n = 160
    X = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "flat": np.ones(n),
                      "c": rng.integers(0, 5, n).astype(float)})
    y_reg = 2 * X["a"] + X["b"] * X["c"] + rng.normal(scale=0.2, size=n)
    y_cls = np.where(y_reg > y_reg.median(), "yes", "no")
    return X, y_reg.to_numpy(), y_cls


def _on_common_scale(point, folds):
    """Each fold's scores standardised, then given the mean of all and the pooled within-fold spread."""
    pooled = np.sqrt(sum(len(hold) * point[hold].var() for hold in folds) / len(point))
    out = np.empty_like(point)
    for hold in folds:
        out[hold] = point.mean() + pooled * (point[hold] - point[hold].mean()) / point[hold].std()
    return out


def _forest(criterion, leaf, n_estimators, seed):
    """The scorers' forest: every feature tried at a node for regression, the square root of them
    for classification."""
    return NativeForest(n_estimators=n_estimators, criterion=criterion,
                        max_features=1.0 if criterion == "squared_error" else "sqrt", min_samples_leaf=leaf,
                        random_state=seed)


def _reference(X, y, criterion, splitter, leaf):
    """The fold loop written with each tree's decision-path matrix."""
    X_arr = np.asarray(X)
    point, feature = np.zeros(len(X_arr)), np.zeros(X_arr.shape[1])
    hits = np.zeros(len(X_arr), dtype=int)
    folds = list(splitter(n_splits=5, shuffle=True, random_state=0).split(X_arr, y))
    for train, hold in folds:
        forest = _forest(criterion, leaf, N_TREES, 0).fit(X_arr[train], y[train])
        hits[hold] += 1
        for tree in forest.estimators_:
            t = tree.tree_
            gain = np.zeros(t.node_count)
            for v in range(t.node_count):
                l, r = t.children_left[v], t.children_right[v]
                if l != -1:
                    gain[v] = (t.weighted_n_node_samples[v] * t.impurity[v]
                               - t.weighted_n_node_samples[l] * t.impurity[l]
                               - t.weighted_n_node_samples[r] * t.impurity[r])
                    feature[t.feature[v]] += gain[v]
            point[hold] += tree.decision_path(X_arr[hold]) @ gain
    assert (hits == 1).all()
    return _on_common_scale(point / 5, [hold for _, hold in folds]), feature / 5


@pytest.fixture(scope="module")
def fitted(data):
    X, y_reg, y_cls = data
    reg = RFMIRegressor(n_estimators=N_TREES)
    cls = RFMIClassifier(n_estimators=N_TREES)
    return reg, reg.fit_scores(X, y_reg), cls, cls.fit_scores(X, y_cls)


def test_defaults():
    for scorer, leaf in ((RFMIClassifier(), 20), (RFMIRegressor(), 10)):
        assert (scorer.n_estimators, scorer.max_depth, scorer.min_samples_leaf, scorer.n_splits,
                scorer.random_state) == (300, None, leaf, 5, 0)
        assert scorer.point_scores_ is None and scorer.feature_importances_ is None
    assert RFMIRegressor(1, 3, 4, 2, 9).__dict__ == {
        "n_estimators": 1, "max_depth": 3, "min_samples_leaf": 4, "n_splits": 2, "random_state": 9,
        "point_scores_": None, "feature_importances_": None}


def test_regressor_matches_the_decision_path_fold_loop(data, fitted):
    X, y_reg, _ = data
    reg, (point, feature), _, _ = fitted
    ref_point, ref_feature = _reference(X, y_reg, "squared_error", KFold, 10)
    np.testing.assert_allclose(point, ref_point, rtol=1e-12)
    np.testing.assert_allclose(feature, ref_feature, rtol=1e-12)
    assert point.shape == (160,) and feature.shape == (4,) and feature[2] == 0.0
    assert reg.point_scores_ is point and reg.feature_importances_ is feature


def test_classifier_matches_the_decision_path_fold_loop(data, fitted):
    X, _, y_cls = data
    _, _, cls, (point, feature) = fitted
    ref_point, ref_feature = _reference(X, y_cls, "entropy", StratifiedKFold, 20)
    np.testing.assert_allclose(point, ref_point, rtol=1e-12)
    np.testing.assert_allclose(feature, ref_feature, rtol=1e-12)
    assert feature[2] == 0.0 and (point > 0).all()


def test_same_scores_from_an_array_and_again(data, fitted):
    X, y_reg, _ = data
    reg, (point, feature), _, _ = fitted
    again = reg.fit_scores(X.to_numpy(), list(y_reg))
    np.testing.assert_array_equal(again[0], point)
    np.testing.assert_array_equal(again[1], feature)
    assert reg.point_scores_ is again[0] and reg.point_scores_ is not point


def test_single_tree_scores_are_the_path_sum_over_the_folds(data):
    X, y_reg, _ = data
    point, feature = RFMIRegressor(n_estimators=1, n_splits=2, random_state=4).fit_scores(X, y_reg)
    expected_point, expected_feature = np.zeros(160), np.zeros(4)
    folds = list(KFold(2, shuffle=True, random_state=4).split(X))
    for train, hold in folds:
        tree = _forest("squared_error", 10, 1, 4).fit(X.to_numpy()[train], y_reg[train]).estimators_[0]
        gain, feat = _node_gains(tree)
        expected_point[hold] = tree.decision_path(X.to_numpy()[hold]) @ gain / 2
        expected_feature += _accumulate_feature_gains(gain, feat, 4) / 2
    expected_point = _on_common_scale(expected_point, [hold for _, hold in folds])
    np.testing.assert_allclose(point, expected_point, rtol=1e-12)
    np.testing.assert_allclose(feature, expected_feature, rtol=1e-12)


@pytest.mark.parametrize("scorer, y", [(RFMIRegressor(n_estimators=3), np.full(40, 2.5)),
                                       (RFMIClassifier(n_estimators=3, n_splits=2), np.ones(40, dtype=int))])
def test_no_information_gives_zero_scores(scorer, y):
    X = np.random.default_rng(0).normal(size=(40, 3))
    point, feature = scorer.fit_scores(X, y)
    np.testing.assert_array_equal(point, np.zeros(40))
    np.testing.assert_array_equal(feature, np.zeros(3))


def test_node_gains_and_feature_sums():
    X = np.array([[0.0], [1.0], [2.0], [3.0]])
    tree = DecisionTreeRegressor(max_depth=1).fit(X, [0.0, 0.0, 4.0, 4.0])
    gain, feat = _node_gains(tree)
    # Root: 4 samples of variance 4, children pure.
    np.testing.assert_allclose(gain, [16.0, 0.0, 0.0])
    np.testing.assert_array_equal(feat, tree.tree_.feature)
    np.testing.assert_allclose(_accumulate_feature_gains(gain, feat, 3), [16.0, 0.0, 0.0])
    leaf = DecisionTreeRegressor().fit(X, np.ones(4))
    g, f = _node_gains(leaf)
    np.testing.assert_array_equal(g, [0.0])
    np.testing.assert_array_equal(_accumulate_feature_gains(g, f, 2), [0.0, 0.0])


def test_library_errors_propagate_and_keep_earlier_scores(data, fitted):
    X, y_reg, _ = data
    scorer = RFMIRegressor(n_estimators=2, n_splits=200)
    with pytest.raises(ValueError, match="n_splits"):
        scorer.fit_scores(X, y_reg)
    assert scorer.point_scores_ is None
    reg = RFMIRegressor(n_estimators=2)
    reg.fit_scores(X, y_reg)
    kept = reg.point_scores_
    text = X.assign(a=["t"] * 160)
    with pytest.raises(ValueError):
        reg.fit_scores(text, y_reg)
    assert reg.point_scores_ is kept


def test_train_and_test_rows_spread_over_the_information_bins_in_proportion():
    # The weakness-region test's default seeds: the data set's random split and the folds both use 0, so
    # the test rows are one fold's held-out rows; the bins must not tell that fold from the others.
    from scipy.stats import chi2_contingency
    from sklearn.datasets import load_diabetes
    from sklearn.model_selection import train_test_split

    from quorlin.testsuite.utils.amif.utils import quantile_bins

    X, y = load_diabetes(return_X_y=True, as_frame=True)
    _, test_rows = train_test_split(np.arange(len(y)), test_size=0.2, random_state=0)
    test = np.isin(np.arange(len(y)), test_rows)
    point, _ = RFMIRegressor(n_estimators=40, random_state=0).fit_scores(X, y.to_numpy())
    bins = quantile_bins(point, 5)
    counts = np.array([[np.sum((bins == b) & ~test) for b in range(5)], [np.sum((bins == b) & test) for b in range(5)]])
    assert counts.min() >= 8  # every bin holds both kinds of rows
    assert chi2_contingency(counts)[1] > 0.05
    for _, hold in KFold(5, shuffle=True, random_state=0).split(X):
        assert point[hold].mean() == pytest.approx(point.mean(), rel=1e-9)


# Folds the rows cannot fill: a class of fewer rows than stratified folds, or fewer rows than folds.
@pytest.mark.parametrize("scorer, y, words", [
    (RFMIClassifier, np.array([0] * 8 + [1] * 2), "stratified folds, .* but the class 1 has 2 rows: give "
                                                  "mi_n_splits=2\\.$"),
    (RFMIClassifier, np.array(["a"] * 8 + ["b"] * 3), ".* but the class 'b' has 3 rows: give mi_n_splits from 2 to 3"),
    (RFMIClassifier, np.array([0.0] * 8 + [1.0]), ".* but the class 1 has 1 row: give every class at least 2 rows\\.$"),
    (RFMIRegressor, np.arange(4.0), "folds, .* but the rows number 4: give mi_n_splits from 2 to 4\\.$"),
])
def test_folds_the_rows_cannot_fill_are_refused_naming_mi_n_splits(scorer, y, words):
    X = np.arange(2.0 * len(y)).reshape(-1, 2)
    with pytest.raises(ValueError, match="^diagnose_weakness_region's information scores split the rows into "
                                         "mi_n_splits=5 " + words):
        scorer(n_estimators=2, n_splits=5).fit_scores(X, y)


@pytest.mark.parametrize("task", ["Classification", "Regression"])
def test_the_weakness_region_of_two_rows_per_class_names_mi_n_splits(module_mlflow_home, task):
    from quorlin import DataSet, QuorlinWarning, TestSuite
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    x = np.arange(4.0)
    ds = DataSet(name="two rows per class")
    ds.load_dataframe(pd.DataFrame({"x": x, "z": -x, "y": np.arange(4) % 2 if task == "Classification" else x}))
    ds.set_target("y")
    ds.set_task_type(task)
    ds.set_train_idx(np.arange(4))
    with pytest.warns(QuorlinWarning, match="share 4 rows"):
        ds.set_test_idx(np.arange(4))
    make = QoXGBClassifier if task == "Classification" else QoXGBRegressor
    model = make(n_estimators=2, max_depth=1, n_jobs=1).fit(ds.train_x, ds.train_y)
    with pytest.raises(ValueError, match="mi_n_splits=5 .*: give mi_n_splits"):
        TestSuite(ds, model).diagnose_weakness_region(bins=2, min_count=1)
    assert TestSuite(ds, model).diagnose_weakness_region(bins=2, min_count=1, mi_n_splits=2).value is not None

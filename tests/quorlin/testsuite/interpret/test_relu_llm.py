"""Local linear models of ReLU networks: the region table, importances, summaries and analyses."""
import copy
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from scipy.special import expit, logit
from sklearn.metrics import mean_squared_error, roc_auc_score

from quorlin.testsuite.interpret.relu_llm import InterpretReLUDNN
from quorlin.testsuite.interpret.relu_llm.base import InterpretReLUDNN as FromBase


class FixedNet:
    """A network given by its weights ((inputs, outputs) matrices) and biases."""

    name = "fixed"

    def __init__(self, weights, biases):
        self.weights = [np.asarray(w, dtype=np.float32) for w in weights]
        self.biases = [np.asarray(b, dtype=np.float32) for b in biases]

    def get_weights(self):
        return [w.copy() for w in self.weights]

    def get_biases(self):
        return [b.copy() for b in self.biases]

    def raw(self, X):
        h = np.asarray(X, dtype=np.float64)
        for w, b in zip(self.weights[:-1], self.biases[:-1]):
            h = np.maximum(h @ w + b, 0)
        return (h @ self.weights[-1] + self.biases[-1]).ravel()

    def predict(self, X):
        return self.raw(X)


def table_of(net, X, names=None, task_type="Regression"):
    names = names or ["x%d" % j for j in range(np.shape(X)[1])]
    dataset = SimpleNamespace(feature_names=names, task_type=task_type, name="frame")
    interpreter = InterpretReLUDNN(dataset=dataset, model=net)
    interpreter.fit(np.asarray(X, dtype=float))
    return interpreter


def identity_net(n_units=3, out=None):
    return FixedNet([np.eye(n_units), np.ones((n_units, 1)) if out is None else out],
                    [np.zeros(n_units), np.zeros(1)])


def rows_in(signs, count):
    """``count`` rows whose coordinates carry the given signs."""
    rng = np.random.RandomState(count)
    return np.abs(rng.uniform(0.5, 2.0, size=(count, len(signs)))) * np.asarray(signs)


def spec_model(weights, biases, conf, n_units):
    """The masked backward chain written out with NumPy, one layer at a time."""
    masked = copy.deepcopy(weights)
    offset = 0
    for layer, width in enumerate(n_units):
        masked[layer + 1][np.asarray(conf[offset:offset + width]) == 0, :] = 0
        offset += width
    chain = [None] * len(masked)
    chain[-1] = masked[-1]
    for layer in range(len(masked) - 2, -1, -1):
        chain[layer] = (masked[layer] @ chain[layer + 1]).ravel()
    b = np.zeros(1)
    for layer in range(len(masked) - 1):
        b = b + (biases[layer].reshape(1, -1) @ chain[layer + 1]).ravel()
    return chain[0].ravel(), b + biases[-1]


@pytest.fixture(scope="module")
def relu_reg(fanova_data):
    from quorlin.models import QoReLUDNNRegressor

    model = QoReLUDNNRegressor(hidden_layer_sizes=(6, 5), max_epochs=40, learning_rate=0.01, batch_size=40,
                               random_state=1)
    return model.fit(fanova_data.train_x, fanova_data.train_y)


@pytest.fixture(scope="module")
def relu_clf(fanova_clf_data):
    from quorlin.models import QoReLUDNNClassifier

    model = QoReLUDNNClassifier(hidden_layer_sizes=(6,), max_epochs=40, learning_rate=0.01, batch_size=40)
    return model.fit(fanova_clf_data.train_x, fanova_clf_data.train_y)


@pytest.fixture(scope="module")
def reg_llm(relu_reg, fanova_data):
    return relu_reg.interpret(fanova_data)


@pytest.fixture(scope="module")
def clf_llm(relu_clf, fanova_clf_data):
    return relu_clf.interpret(fanova_clf_data)


def fresh(llm):
    """A new interpreter fitted like ``llm``, for tests that grow the region table."""
    other = InterpretReLUDNN(dataset=llm.dataset, model=llm.model)
    other.fit(llm.dataset.train_x)
    return other


# ---------------------------------------------------------------------- the region table


def test_package_publishes_the_interpreter():
    import quorlin.testsuite.interpret.relu_llm as package

    assert FromBase is InterpretReLUDNN and package.__all__ == ["InterpretReLUDNN"]


def test_regions_are_numbered_by_their_rows_and_new_ones_are_appended():
    X = np.vstack([rows_in([1, 1, 1], 9), rows_in([-1, 1, 1], 5), rows_in([1, -1, 1], 2)])
    order = np.random.RandomState(0).permutation(len(X))
    llm = table_of(identity_net(), X[order])
    labels = np.array([0] * 9 + [1] * 5 + [2] * 2)
    assert llm.data_conf_idx_.tolist() == labels[order].tolist()
    assert llm.conflist_ == [[1, 1, 1], [0, 1, 1], [1, 0, 1]]
    assert (llm.n_confs_, llm.nllist_, llm.nlayers_, llm.lenconf_) == (3, [3], 3, 3)
    assert len(llm.eqns_) == len(llm.confstrlist_) == 3 and len(set(llm.confstrlist_)) == 3
    assert list(llm.eqns_[1]) == ["conf", "w", "b"]
    assert llm.eqns_[1]["w"].dtype == np.float32 and llm.eqns_[1]["b"].dtype == np.float64
    np.testing.assert_array_equal(llm._lookup_table(X[order]), llm.data_conf_idx_)
    assert llm.get_nllms() == 3

    batch = np.vstack([rows_in([-1, -1, 1], 3), rows_in([1, 1, 1], 2), rows_in([1, -1, -1], 7)])
    found = llm._lookup_table(batch)
    assert found.tolist() == [4] * 3 + [0] * 2 + [3] * 7
    assert llm.conflist_[3:] == [[1, 0, 0], [0, 0, 1]] and llm.n_confs_ == 5
    # The table grows but never renumbers; a new fit starts over at 0.
    llm.fit(batch)
    assert llm.data_conf_idx_.tolist() == [1] * 3 + [2] * 2 + [0] * 7 and llm.n_confs_ == 3


def test_a_zero_pre_activation_is_on_and_keeps_its_weight():
    net = FixedNet([np.eye(2), np.array([[2.0], [3.0]])], [np.zeros(2), np.array([0.5])])
    llm = table_of(net, np.array([[0.0, -1.0], [1.0, -1.0]]))
    assert llm._get_confs(np.array([[0.0, -1.0]])).tolist() == [[1, 0]]
    assert llm.get_nllms() == 1
    np.testing.assert_allclose(llm.eqns_[0]["w"], [2.0, 0.0])
    np.testing.assert_allclose(llm.eqns_[0]["b"], [0.5])


def test_patterns_that_differ_in_the_ninth_unit_are_different_regions():
    net = identity_net(9)
    X = np.ones((4, 9))
    X[2:, 8] = -1.0
    llm = table_of(net, X)
    assert llm._get_confs(X).shape == (4, 9) and llm.data_conf_idx_.tolist() == [0, 0, 1, 1]
    assert llm._packed_table.shape == (2, 2)


def test_a_layer_switched_off_leaves_only_the_later_biases():
    weights = [np.array([[1.0, -1.0], [0.5, 1.0]]), np.array([[1.0, 2.0], [1.0, -1.0]]), np.array([[3.0], [1.0]])]
    biases = [np.array([-10.0, -10.0]), np.array([0.25, 0.5]), np.array([0.1])]
    net = FixedNet(weights, biases)
    llm = table_of(net, np.array([[0.1, 0.2], [0.3, -0.2]]))
    record = llm.eqns_[0]
    assert record["conf"][:2] == [0, 0]
    np.testing.assert_array_equal(record["w"], [0.0, 0.0])
    np.testing.assert_allclose(record["b"], [0.1 + 0.25 * 3.0 + 0.5 * 1.0])


def test_native_patterns_and_models_match_a_numpy_walk_of_the_network(relu_reg, reg_llm, fanova_data):
    X = fanova_data.train_x
    weights, biases = relu_reg.get_weights(), relu_reg.get_biases()
    h, flags = X, []
    for w, b in zip(weights[:-1], biases[:-1]):
        z = h @ w + b
        flags.append(z >= 0)
        h = np.maximum(z, 0)
    np.testing.assert_array_equal(reg_llm._get_confs(X), np.hstack(flags).astype(np.uint8))
    for key in range(reg_llm.get_nllms()):
        w, b = spec_model(weights, biases, reg_llm.conflist_[key], reg_llm.nllist_)
        np.testing.assert_allclose(reg_llm.eqns_[key]["w"], w, rtol=1e-5, atol=1e-6)
        np.testing.assert_allclose(reg_llm.eqns_[key]["b"], b, rtol=1e-5, atol=1e-6)
    masked = reg_llm._mask_conf(reg_llm.conflist_[0])
    assert [m.shape for m in masked] == [w.shape for w in weights]
    np.testing.assert_array_equal(reg_llm.weights_[1], weights[1])


@pytest.mark.parametrize("which", ["regressor", "classifier"])
def test_every_fit_row_is_reproduced_by_its_local_linear_model(which, reg_llm, clf_llm):
    llm = reg_llm if which == "regressor" else clf_llm
    X = llm.dataset.train_x
    matrix = llm.get_all_bias_weight()
    assert matrix.shape == (llm.get_nllms(), 1 + llm.n_features_in_)
    region = llm.data_conf_idx_
    own = np.sum(X * matrix[region, 1:], axis=1) + matrix[region, 0]
    raw = llm.model.get_raw_output(X).numpy().ravel()
    np.testing.assert_allclose(own, raw, rtol=1e-4, atol=1e-4)
    # Contributions plus the intercept give the network's output for any row.
    for row in llm.dataset.test_x[:5]:
        names, scores, coefs, prediction = llm.calculate_local_linear_fi(X=row)
        k = llm._lookup_table(row.reshape(1, -1))[0]
        total = np.sum(scores) + llm.get_all_bias_weight()[k, 0]
        expected = prediction if which == "regressor" else logit(prediction)
        np.testing.assert_allclose(total, expected, rtol=1e-4, atol=1e-4)
        np.testing.assert_allclose(scores, coefs * row, rtol=1e-12)
        assert list(names) == llm.feature_names_


def test_lookups_before_fit_and_with_wrong_columns_fail(reg_llm):
    with pytest.raises(AttributeError):
        InterpretReLUDNN(dataset=reg_llm.dataset, model=reg_llm.model)._lookup_table(np.zeros((2, 4)))
    with pytest.raises(ValueError, match="3 columns; the network takes 4 inputs"):
        reg_llm._lookup_table(np.zeros((2, 3)))
    llm = fresh(reg_llm)
    before = llm.data_conf_idx_
    with pytest.raises(ValueError, match="two-dimensional"):
        llm.fit(None)
    assert llm.get_nllms() == 0 and llm.data_conf_idx_ is before


# ---------------------------------------------------------------------- importances


def test_global_importances(reg_llm):
    llm = fresh(reg_llm)
    X = llm.dataset.test_x
    names, importance = llm.calculate_fi(X)
    assert names == llm.dataset.feature_names and np.isclose(importance.sum(), 1) and (importance >= 0).all()
    np.testing.assert_allclose(llm.calculate_fi(X[::-1])[1], importance)
    np.testing.assert_allclose(llm.calculate_fi(np.vstack([X, X]))[1], importance)


def test_regions_without_slope_give_equal_importances():
    net = FixedNet([np.eye(2), np.ones((2, 1))], [np.zeros(2), np.zeros(1)])
    llm = table_of(net, -np.ones((3, 2)))
    np.testing.assert_allclose(llm.calculate_fi(-np.ones((3, 2)))[1], [0.5, 0.5])


def test_an_unseen_row_adds_one_model_and_takes_it(reg_llm):
    llm = fresh(reg_llm)
    n = llm.get_nllms()
    candidates = np.random.RandomState(5).normal(scale=20, size=(200, 4))
    unseen = [i for i, conf in enumerate(llm._get_confs(candidates).tolist()) if conf not in llm.conflist_]
    far = candidates[unseen[:1]]
    assert llm._lookup_table(far)[0] == n and llm.get_nllms() == n + 1
    flat, row = llm.calculate_local_fi(far[0]), llm.calculate_local_fi(far)
    assert llm.get_nllms() == n + 1
    np.testing.assert_array_equal(flat[1], row[1])
    zero = far.copy()
    zero[0, 1] = 0.0
    names, scores, coefs, _ = llm.calculate_local_linear_fi(zero)
    assert scores[1] == 0.0


# ---------------------------------------------------------------------- statistics and summaries


def test_statistics_partition_the_rows(reg_llm):
    llm = fresh(reg_llm)
    X, y, _ = llm.dataset.get_X_y_data("test")
    n_llms, matrix, positions, counts, means, stds = llm.get_llm_statistics(X, y)
    assert n_llms == matrix.shape[0] == len(positions) == len(counts)
    assert sorted(np.concatenate(positions).tolist()) == list(range(len(X)))
    y = np.ravel(y)
    for k in range(n_llms):
        assert counts[k] == len(positions[k]) and list(positions[k]) == sorted(positions[k])
        if counts[k] == 0:
            assert np.isnan(means[k]) and np.isnan(stds[k])
        else:
            np.testing.assert_allclose(means[k], y[positions[k]].mean())
            if counts[k] > 1:
                np.testing.assert_allclose(stds[k], y[positions[k]].std(ddof=1))
            else:
                assert np.isnan(stds[k])


def reference_summary(llm, X, y, w, classification):
    _, matrix, positions, counts, _, _ = llm.get_llm_statistics(X, y)
    local, overall = {}, {}
    for k in np.flatnonzero(counts):
        z = X @ matrix[k, 1:] + matrix[k, 0]
        p = expit(z) if classification else z
        rows = positions[k]
        if classification:
            local[k] = roc_auc_score(y[rows], p[rows], sample_weight=w[rows]) if y[rows].std() > 0 else np.nan
            overall[k] = roc_auc_score(y, p, sample_weight=w)
        else:
            local[k] = mean_squared_error(y[rows], p[rows], sample_weight=w[rows])
            overall[k] = mean_squared_error(y, p, sample_weight=w)
    return pd.Series(local), pd.Series(overall)


def test_regression_summary_equals_scikit_learn_per_region(reg_llm):
    llm = fresh(reg_llm)
    X, y, _ = llm.dataset.get_X_y_data("test")
    X = np.vstack([X] * 12)[:1001]  # more than one block of rows
    y = np.ravel(np.vstack([y] * 12)[:1001])
    w = np.random.RandomState(3).uniform(0.2, 2.0, len(y))
    table = llm.summarize(X, y, w)
    assert list(table.columns) == ["Count", "Response Mean", "Response Std", "Local MSE", "Global MSE"]
    assert list(table.index) == sorted(table.index) and (table.dtypes == float).all()
    local, overall = reference_summary(llm, X, y, w, classification=False)
    np.testing.assert_allclose(table["Local MSE"], local.loc[table.index], rtol=1e-10)
    np.testing.assert_allclose(table["Global MSE"], overall.loc[table.index], rtol=1e-10)
    # The local linear model is the network on its region.
    k = table.index[0]
    rows = llm.get_llm_statistics(X, y)[2][k]
    own = llm.model.predict(X[rows])
    np.testing.assert_allclose(table.loc[k, "Local MSE"], mean_squared_error(y[rows], own, sample_weight=w[rows]),
                               rtol=1e-4)
    pd.testing.assert_frame_equal(llm.summarize(X, y, None), llm.summarize(X, y, np.ones_like(y)))


def test_classification_summary_equals_scikit_learn_with_ties(clf_llm):
    llm = fresh(clf_llm)
    X = np.repeat(llm.dataset.test_x, 3, axis=0)  # every score three times
    y = np.random.RandomState(0).randint(0, 2, len(X)).astype(float)
    w = np.random.RandomState(1).uniform(0.2, 2.0, len(y))
    precision = pd.get_option("display.precision")
    pd.set_option("display.precision", 7)
    try:
        table = llm.summarize(X, y, w)
        assert pd.get_option("display.precision") == 7
    finally:
        pd.set_option("display.precision", precision)
    assert list(table.columns)[3:] == ["Local AUC", "Global AUC"]
    local, overall = reference_summary(llm, X, y, w, classification=True)
    np.testing.assert_allclose(table["Local AUC"], local.loc[table.index], rtol=1e-10)
    np.testing.assert_allclose(table["Global AUC"], overall.loc[table.index], rtol=1e-10)
    one_class = llm.summarize(X, np.ones_like(y), None)
    assert one_class["Global AUC"].isna().all() and one_class["Local AUC"].isna().all()


def test_summary_errors(reg_llm):
    llm = fresh(reg_llm)
    X, y, _ = llm.dataset.get_X_y_data("test")
    llm.dataset = SimpleNamespace(task_type=None, feature_names=llm.dataset.feature_names)
    with pytest.raises(ValueError, match="^Invalid task type.$"):
        llm.summarize(X, y, None)
    with pytest.raises(ValueError, match="at least one row"):
        llm.summarize_regressor(X[:0], np.ravel(y)[:0], np.ones(0))


# ---------------------------------------------------------------------- analyses


def test_summary_and_violin_results(reg_llm):
    llm = fresh(reg_llm)
    summary = llm.run_llm_summary()
    assert (summary.key, summary.data, summary.model, summary.inputs) == (
        "llm_summary", "fanova data", llm.model.name, {"dataset": "test"})
    assert summary.value is None and summary.options is None
    pd.testing.assert_frame_equal(summary.table, llm.summarize(*llm.dataset.get_X_y_data("test")))
    violin = llm.run_llm_violin(dataset="main")
    assert violin.inputs == {"dataset": "main"} and violin.table is None and violin.options is None
    assert list(violin.value) == ["feature_names", "all_bias_weight", "count_llms", "feature_importance"]
    counts = violin.value["count_llms"]
    assert len(counts) == violin.value["all_bias_weight"].shape[0] == llm.get_nllms()
    assert counts.sum() == len(llm.dataset.x)
    before = llm.get_nllms()
    with pytest.raises(ValueError, match="no split named 'nothing'"):
        llm.run_llm_violin(dataset="nothing")
    assert llm.get_nllms() == before


def test_parallel_coordinates(reg_llm):
    llm = fresh(reg_llm)
    result = llm.run_llm_pc()
    assert result.key == "llm_pc" and result.inputs == {"dataset": "test"}
    assert list(result.value) == ["Names", "Bias & Weights", "STD_DEV", "Importance"]
    kept = int(np.sum(result.value["STD_DEV"] > 0))
    assert len(result.options["series"]) == kept > 0

    chart = InterpretReLUDNN._visualize_llm_pc(
        feature_names=["a", "b", "c"], all_bias_weight=np.arange(40.0).reshape(10, 4),
        feature_importance=np.array([0.2, 0.5, 0.3]),
        ystd_llms=np.array([np.nan, 0, 1, np.nan, 0, 2, 0, np.nan, 0, 3]))
    assert [s["name"] for s in chart["series"]] == ["0", "1", "2"]
    assert chart["xAxis"][0]["data"] == ["b", "c", "a"]
    assert chart["series"][1]["data"] == [["b", 22.0], ["c", 23.0], ["a", 21.0]]
    assert chart["title"]["text"] == "Parallel Coordinate Plot of LLM Coefficients"
    equal = InterpretReLUDNN._visualize_llm_pc(feature_names=["a", "b", "c"], all_bias_weight=np.ones((1, 4)),
                                               feature_importance=np.full(3, 1 / 3), ystd_llms=np.ones(1))
    assert equal["xAxis"][0]["data"] == ["c", "b", "a"]
    assert InterpretReLUDNN._visualize_llm_pc(feature_names=["a"], all_bias_weight=np.ones((2, 2)),
                                              feature_importance=np.ones(1), ystd_llms=np.full(2, np.nan)) is None


def profile_chart(feature_importance=0.123456, X=None, rows=None, nllms=3):
    X = np.array([[0.0, 1.0], [1.0, 1.0], [2.0, 1.0], [3.0, 1.0], [4.0, 1.0]]) if X is None else X
    rows = [np.array([0, 1]), np.array([2]), np.array([3, 4])] if rows is None else rows
    return InterpretReLUDNN._visualize_llm_profile(
        X=X, fidx=0, feature_names=["a", "b"], sample_idx_by_llms=rows,
        all_weights=np.array([[2.0, 0.0], [1.0, 0.0], [0.0, 1.0]]),
        feature_importance=np.array([feature_importance, 1 - feature_importance]), nllms=nllms)


@pytest.mark.parametrize("importance, text", [(0.123456, "12.35"), (0.05, "5.0"), (0.125, "12.5"), (1, "100.0")])
def test_profile_title_gives_the_importance_in_percent(importance, text):
    assert profile_chart(importance)["title"]["text"] == "LLM Feature Importance of a: " + text + "%"


def test_profile_draws_regions_with_spread_values_only():
    chart = profile_chart()
    names = [s["name"] for s in chart["series"]]
    assert names.count("0") == 2 and names.count("2") == 2 and "1" not in names
    first = next(s for s in chart["series"] if s["name"] == "0" and s.get("symbol") == "circle")
    assert [point[1] for point in first["data"]] == [-1.0, 1.0]
    third = next(s for s in chart["series"] if s["name"] == "2" and s.get("symbol") == "circle")
    assert [point[1] for point in third["data"]] == [0.0, 0.0]
    assert all(axis["min"] == 0.0 and axis["max"] == 4.0 for axis in chart["xAxis"])
    assert profile_chart(rows=[np.array([0]), np.array([], dtype=int), np.array([1])]) is None


def test_profile_of_many_rows_draws_evenly_spaced_ranks_of_each_line():
    from lumaplot.calculation.sampler import CURVE_POINTS

    # Two regions of 30,000 and 50 rows: the large one draws its straight line through
    # CURVE_POINTS // nllms evenly spaced ranks, ends included; the small one every row.
    values = np.random.default_rng(0).normal(size=30_050)
    X = np.column_stack([values, np.ones_like(values)])
    rows = [np.arange(30_000), np.arange(30_000, 30_050), np.array([], dtype=int)]
    chart = profile_chart(X=X, rows=rows)
    lines = [s for s in chart["series"] if s.get("symbol") == "circle"]
    per_line = CURVE_POINTS // 3
    assert [len(s["data"]) for s in lines] == [per_line, 50]
    first = np.array(lines[0]["data"])
    v = np.sort(values[:30_000])
    np.testing.assert_array_equal(first[:, 0], v[np.linspace(0, 29_999, per_line).round().astype(int)])
    np.testing.assert_allclose(first[:, 1], 2 * first[:, 0] - 2 * values[:30_000].mean(), atol=1e-12)


def test_profile_result(reg_llm):
    llm = fresh(reg_llm)
    result = llm.run_llm_profile(feature="x2")
    assert result.key == "llm_profile" and result.inputs == {"feature": "x2", "dataset": "test", "nllms": 30}
    assert list(result.value) == ["feature", "sample_idx_by_llms", "feature_names", "feature_importance"]
    assert len(result.value["sample_idx_by_llms"]) == llm.get_nllms()
    assert result.options is not None
    assert llm.run_llm_profile("c", nllms=2).inputs["nllms"] == 2
    before = llm.get_nllms()
    for feature in ("nope", 3):
        with pytest.raises(ValueError, match="active features"):
            llm.run_llm_profile(feature=feature, dataset="train")
    assert llm.get_nllms() == before
    # The default profiles the feature of the largest importance.
    default = llm.run_llm_profile()
    importance = default.value["feature_importance"]
    assert default.value["feature"] == default.value["feature_names"][int(np.argmax(importance))]


def test_the_test_suite_reaches_every_analysis(relu_reg, fanova_data):
    from quorlin import TestSuite

    suite = TestSuite(fanova_data, relu_reg)
    assert suite.interpret_llm_summary().key == "llm_summary"
    assert suite.interpret_llm_violin().key == "llm_violin"
    assert suite.interpret_llm_pc().key == "llm_pc"
    assert suite.interpret_llm_profile(feature="x1").key == "llm_profile"
    fi = suite.interpret_fi()
    assert fi.key == "interpret_fi" and np.isclose(fi.table["Score"].sum(), 1)
    local = suite.interpret_local_linear_fi(sample_index=2)
    assert local.key == "interpret_local_linear_fi" and list(local.table["Name"]) == fanova_data.feature_names

"""Interpretation of mixture-of-experts models: per expert, gate-weighted and per cluster."""
import warnings

import numpy as np
import pytest

from quorlin.exceptions import InvalidArgument
from quorlin.testsuite.interpret.moe import InterpretMoeFANOVA

EXPERT = dict(n_estimators=8, max_depth=2, n_jobs=1)


def fitted_moe(dataset, classification=False, **settings):
    from quorlin.models import QoMoEClassifier, QoMoERegressor

    cls = QoMoEClassifier if classification else QoMoERegressor
    model = cls(**{"n_clusters": 3, "feature_names": dataset.feature_names, **settings}, **EXPERT)
    model.n_jobs = 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model.fit(dataset.train_x, dataset.train_y)


@pytest.fixture(scope="module")
def reg_moe(fanova_data):
    return fitted_moe(fanova_data)


@pytest.fixture(scope="module")
def reg_interpreter(reg_moe, fanova_data):
    return reg_moe.interpret(fanova_data)


@pytest.fixture(scope="module")
def clf_interpreter(fanova_clf_data):
    return fitted_moe(fanova_clf_data, classification=True).interpret(fanova_clf_data)


def test_interpret_builds_one_interpreter_per_expert(reg_moe, reg_interpreter, fanova_data):
    assert isinstance(reg_interpreter, InterpretMoeFANOVA)
    assert reg_interpreter.model is reg_moe and reg_interpreter.dataset is fanova_data
    assert reg_interpreter.key is None and reg_interpreter.name is None
    from quorlin.models import QoMoERegressor

    with pytest.raises(AttributeError):
        QoMoERegressor().interpret(fanova_data)


@pytest.mark.parametrize("method, key, arguments, inputs", [
    ("run_ei", "interpret_ei", {}, {"dataset": "test"}),
    ("run_fi", "interpret_fi", {"dataset": "train"}, {"dataset": "train"}),
    ("run_local_fi", "interpret_local_fi", {"centered": False},
     {"dataset": "test", "sample_index": 0, "centered": False}),
    ("run_local_ei", "interpret_local_ei", {"sample_index": 5}, {"dataset": "test", "sample_index": 5}),
])
def test_importances_are_gathered_by_expert(reg_interpreter, reg_moe, method, key, arguments, inputs):
    result = getattr(reg_interpreter, method)(**arguments)
    assert (result.key, result.data, result.model, result.inputs) == (key, "fanova data", reg_moe.name, inputs)
    experts = list(reg_moe.estimators_)
    assert list(result.value) == list(result.table) == list(result.options) == experts
    for expert_id, expert in reg_moe.estimators_.items():
        own = getattr(expert.interpret(reg_interpreter.dataset), method)(**inputs)
        np.testing.assert_allclose(result.table[expert_id].select_dtypes("number").to_numpy(),
                                   own.table.select_dtypes("number").to_numpy())
    assert result.get_figure_names() == experts


def test_a_single_expert_and_many_experts_keep_the_model_order(fanova_data):
    one = fitted_moe(fanova_data, n_clusters=1, centroids=np.zeros((1, 4))).interpret(fanova_data).run_fi()
    assert list(one.value) == list(one.table) == list(one.options) == ["0"]
    grid = np.linspace(-2.5, 2.5, 11)
    centres = np.column_stack([grid, np.zeros((11, 3))])
    many = fitted_moe(fanova_data, n_clusters=11, centroids=centres, calibration=False, cluster_features=None)
    assert list(many.interpret(fanova_data).run_ei().value) == list(many.estimators_)
    assert list(many.estimators_) == sorted(many.estimators_, key=int)


def test_an_unknown_split_fails(reg_interpreter):
    with pytest.raises(Exception):
        reg_interpreter.run_fi(dataset="nothing")


def test_effects_of_one_feature_overlay_the_experts(reg_interpreter, reg_moe):
    result = reg_interpreter.run_effects(features="x1", grid_size=7)
    experts = list(reg_moe.estimators_)
    assert result.key == "interpret_effects" and result.inputs == {"features": "x1", "dataset": "test",
                                                                   "grid_size": 7}
    assert list(result.value) == experts and list(result.options) == experts + ["all"]
    overlay = result.options["all"]
    assert [s["name"] for s in overlay["series"]] == experts and all(s["type"] == "line" for s in overlay["series"])
    assert all(len(s["data"]) == 7 for s in overlay["series"]) and overlay["legend"]["show"]
    assert overlay["title"]["text"] == "x1" and overlay["xAxis"][0]["name"] == "x1"
    default = reg_interpreter.run_effects(features="x2")
    assert all(len(v["Value"]) == 100 for v in default.value.values())
    categorical = reg_interpreter.run_effects(features=("c",)).options["all"]
    assert [s["type"] for s in categorical["series"]] == ["bar"] * len(experts)


def test_effects_of_a_pair_are_put_in_column_order(reg_interpreter, reg_moe):
    result = reg_interpreter.run_effects(features=("x3", "x2"), grid_size=5)
    assert result.inputs["features"] == ("x3", "x2") and "all" not in result.options
    assert list(result.options) == list(reg_moe.estimators_)
    same = reg_interpreter.run_effects(features=("x2", "x3"), grid_size=5)
    for expert_id in result.value:
        np.testing.assert_array_equal(result.value[expert_id]["Effect"], same.value[expert_id]["Effect"])
        assert result.options[expert_id]["series"][0]["type"] == "heatmap"


@pytest.mark.parametrize("features, error", [(["x1"], InvalidArgument), (("x1", "x2", "x3"), InvalidArgument),
                                             ("nope", InvalidArgument), (None, TypeError)])
def test_bad_selections_are_refused(reg_interpreter, features, error):
    with pytest.raises(error):
        reg_interpreter.run_effects(features=features)
    with pytest.raises(error):
        reg_interpreter.run_effects_moe_average(features=features)


def brute_force_average(interpreter, features, grid_size, sample_size, random_state):
    """The gate-weighted average, one grid point and one gate at a time."""
    model, dataset = interpreter.model, interpreter.dataset
    names = dataset.feature_names
    positions = sorted(names.index(f) for f in features)
    selection = tuple(names[i] for i in positions)
    effect = " & ".join(selection)
    effects, grid = [], None
    for expert in model.estimators_.values():
        fanova = expert.interpret(dataset)
        if effect in fanova.get_main_effects() + fanova.get_interactions():
            res = fanova.run_effects(features=selection, dataset="test", grid_size=grid_size)
            grid, values = res.value["Value"], np.asarray(res.value["Effect"])
        else:
            values = None
        effects.append(values)
    X = dataset.test_x
    if sample_size is not None and len(X) > sample_size:
        np.random.seed(random_state)
        X = X[np.random.choice(len(X), sample_size, replace=False)]
    sample = X.copy()

    def weights():
        gating = sample[:, model.gating_features_index_]
        p = np.column_stack([g.predict_proba(gating)[:, -1] for g in model.pr_estimators_.values()])
        return (p / p.sum(axis=1, keepdims=True)).mean(axis=0)

    if len(selection) == 1:
        out = np.zeros(len(grid))
        for i, v in enumerate(grid):
            sample[:, positions[0]] = v
            values = [0.0 if e is None else e[i] for e in effects]
            out[i] = np.average(values, weights=weights())
        return grid, out
    g0, g1 = grid
    out = np.zeros((len(g0), len(g1)))
    for i in range(len(g0)):
        for j in range(len(g1)):
            sample[:, positions[0]], sample[:, positions[1]] = g0[i], g1[j]
            values = [0.0 if e is None else e[i][j] for e in effects]
            out[i, j] = np.average(values, weights=weights())
    return grid, out


def test_gate_weighted_average_of_one_feature(reg_interpreter, monkeypatch):
    import quorlin.testsuite.interpret.moe as moe_module

    monkeypatch.setattr(moe_module, "_GATE_BATCH_ROWS", 100)  # several calls per gate
    result = reg_interpreter.run_effects_moe_average(features="x1", grid_size=9, sample_size=40, random_state=3)
    assert result.key == "interpret_effects_moe_average"
    assert result.inputs == {"features": "x1", "dataset": "test", "grid_size": 9, "sample_size": 40,
                             "random_state": 3}
    grid, expected = brute_force_average(reg_interpreter, ("x1",), 9, 40, 3)
    np.testing.assert_allclose(result.value["Effect"], expected, rtol=1e-10)
    np.testing.assert_array_equal(result.value["Value"], grid)
    assert list(result.table.columns) == ["Value", "Effect"] and len(result.table) == 9
    assert result.options["series"][0]["type"] == "line" and result.options["title"]["text"] == "x1"
    again = reg_interpreter.run_effects_moe_average(features="x1", grid_size=9, sample_size=40, random_state=3)
    np.testing.assert_array_equal(again.value["Effect"], result.value["Effect"])


def test_gate_weighted_average_of_a_pair(reg_interpreter):
    names = reg_interpreter.dataset.feature_names
    found = [name for expert in reg_interpreter.model.estimators_.values()
             for name in expert.interpret(reg_interpreter.dataset).get_interactions()]
    pair = tuple(found[0].split(" & "))
    state = np.random.get_state()[1].copy()
    result = reg_interpreter.run_effects_moe_average(features=pair[::-1], grid_size=4, sample_size=None)
    np.testing.assert_array_equal(np.random.get_state()[1], state)  # no draw, no reseeding
    grid, expected = brute_force_average(reg_interpreter, pair, 4, None, 0)
    np.testing.assert_allclose(result.value["Effect"], expected, rtol=1e-10)
    first, second = sorted(pair, key=names.index)
    assert result.table.index.name == first and result.table.columns.name == second
    assert result.options["series"][0]["type"] == "heatmap"
    assert result.options["title"]["text"] == first + " & " + second
    with pytest.raises(ValueError, match="^This effect does not exist.$"):
        reg_interpreter.run_effects_moe_average(features=("x1", "x1"))


def test_local_gate_weights(reg_interpreter, reg_moe, fanova_data):
    result = reg_interpreter.run_local_moe_weights()
    assert result.key == "interpret_local_moe_weights" and result.table is None
    assert result.inputs == {"dataset": "test", "sample_index": 0}
    assert list(result.value) == ["name", "weight", "feature_name", "feature_value"]
    assert result.value["name"].tolist() == list(reg_moe.pr_estimators_)
    assert np.isclose(result.value["weight"].sum(), 1)
    np.testing.assert_array_equal(result.value["feature_value"], fanova_data.test_x[0])
    assert result.options["title"]["text"] == "Weights for test Data with Index 0"
    last = reg_interpreter.run_local_moe_weights(dataset="train", sample_index=-1)
    np.testing.assert_array_equal(last.value["feature_value"], fanova_data.train_x[-1])
    assert last.options["title"]["text"] == "Weights for train Data with Index -1"
    with pytest.raises(IndexError):
        reg_interpreter.run_local_moe_weights(sample_index=10**6)


def test_cluster_analysis_of_a_regressor(reg_interpreter, reg_moe, fanova_data):
    result = reg_interpreter.run_cluster_analysis()
    assert result.key == "interpret_cluster_analysis" and result.inputs == {"dataset": "test", "metric": None}
    assert list(result.table.columns) == ["MSE", "Size"] and list(result.value) == [0, 1, 2]
    X = fanova_data.test_x
    scaled = reg_moe.scaler_.transform(X[:, reg_moe.cluster_features_index_])
    nearest = np.argmin(((scaled[:, None, :] - reg_moe.centroids_scaled_[None]) ** 2).sum(axis=2), axis=1)
    y = np.ravel(fanova_data.test_y)
    for cluster_id, entry in result.value.items():
        assert list(entry) == ["score", "size", "center", "data_info"]
        rows = np.flatnonzero(nearest == cluster_id)
        assert entry["size"] == len(rows)
        np.testing.assert_allclose(entry["score"], np.mean((y[rows] - reg_moe.predict(X[rows])) ** 2))
        np.testing.assert_array_equal(entry["center"], reg_moe.centroids_[cluster_id])
        assert entry["data_info"] == {"dataset1": "test", "dataset2": "test", "sample_idx1": rows.tolist(),
                                      "sample_idx2": np.flatnonzero(nearest != cluster_id).tolist(),
                                      "name1": "Cluster-%d" % cluster_id, "name2": "Remaining"}
    chart = result.options["cluster_performance"]
    upper = chart["series"][0]["data"]
    scores = [item["value"][1] for item in upper]
    assert scores == sorted(scores, reverse=True)
    assert chart["title"]["text"] == "Cluster Performance"
    assert fanova_data.data_drift_test(**result.value[0]["data_info"]).key == "data_drift"
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        reg_interpreter.run_cluster_analysis(metric="AUC ")


def test_cluster_analysis_of_a_classifier_and_of_trajectory_clusters(clf_interpreter, fanova_clf_data):
    result = clf_interpreter.run_cluster_analysis(dataset="train")
    assert list(result.table.columns) == ["AUC", "Size"]
    upper = result.options["cluster_performance"]["series"][0]["data"]
    scores = [item["value"][1] for item in upper]
    finite = [s for s in scores if s is not None and np.isfinite(s)]
    assert finite == sorted(finite)
    assert result.table["Size"].sum() == len(fanova_clf_data.train_x)
    ltc = fitted_moe(fanova_clf_data, classification=True, cluster_method="ltc", ltc_baseline_n_estimators=10,
                     ltc_n_estimators=10, calibration=False)
    analysis = ltc.interpret(fanova_clf_data).run_cluster_analysis(metric="ACC")
    assert analysis.table["Size"].sum() == len(fanova_clf_data.test_x)
    assert all(len(entry["center"]) == ltc.n_cluster_features_ for entry in analysis.value.values())


def test_the_test_suite_reaches_every_analysis(reg_moe, fanova_data):
    from quorlin import TestSuite

    suite = TestSuite(fanova_data, reg_moe)
    assert suite.interpret_fi().key == "interpret_fi"
    assert suite.interpret_effects(features="x1").key == "interpret_effects"
    assert suite.interpret_effects_moe_average(features="x1", grid_size=5).key == "interpret_effects_moe_average"
    assert suite.interpret_local_moe_weights(sample_index=1).key == "interpret_local_moe_weights"
    assert suite.interpret_moe_cluster_analysis(metric="MAE").table.columns[0] == "MAE"


@pytest.fixture(scope="module")
def deep_moe_suites(fanova_data, fanova_clf_data):
    """Suites of mixtures whose experts keep the library's default depth, and one of depth 5."""
    from quorlin import TestSuite
    from quorlin.models import QoMoEClassifier, QoMoERegressor

    suites = {}
    for label, cls, data, depth in (("classifier", QoMoEClassifier, fanova_clf_data, None),
                                    ("regressor", QoMoERegressor, fanova_data, None),
                                    ("classifier of depth 5", QoMoEClassifier, fanova_clf_data, 5)):
        settings = {} if depth is None else {"max_depth": depth}
        model = cls(n_clusters=2, n_estimators=3, n_jobs=1, **settings)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(data.train_x, data.train_y)
        suites[label] = (TestSuite(data, model), cls.__name__, depth)
    return suites


@pytest.mark.parametrize("test, arguments", [
    ("interpret_local_moe_weights", {}), ("interpret_effects_moe_average", {"features": "x1", "grid_size": 5}),
    ("interpret_moe_cluster_analysis", {})])
@pytest.mark.parametrize("label", ["classifier", "regressor", "classifier of depth 5"])
def test_a_deep_mixture_is_pointed_to_its_own_depth(deep_moe_suites, test, arguments, label):
    """The user made a mixture, not its experts: the way out names the mixture's own setting."""
    suite, name, depth = deep_moe_suites[label]
    with pytest.raises(ValueError) as refused:
        getattr(suite, test)(**arguments)
    message = str(refused.value)
    has = "set no max_depth" if depth is None else "have max_depth=" + str(depth)
    assert "the experts of this " + name + " " + has in message, message
    assert name + "(max_depth=2)" in message and "QoXGB" not in message, message

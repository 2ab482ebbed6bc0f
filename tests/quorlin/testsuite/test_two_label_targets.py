"""Two-class targets whatever their two labels: a target of -1/1, "no"/"yes", 0/2 or False/True
is scored by every test exactly as the same target coded 0/1, its positive class being the
model's ``classes_[1]`` (1, "yes", 2, True)."""
import copy
import json
import warnings

import numpy as np
import pandas as pd
import pytest

N = 240
CODINGS = {
    "-1/1": lambda v: np.where(v == 1, 1, -1),
    "no/yes": lambda v: np.where(v == 1, "yes", "no").astype(object),
    "0/2": lambda v: v * 2,
    "False/True": lambda v: v == 1,
}
# Where a favourable label of 1 names a class other than the positive one.
ALL_CODINGS = {**CODINGS, "1/2": lambda v: v + 1}
GROUPS = {"g": {"feature": "G", "protected": 1, "reference": 0}}


def frame():
    rng = np.random.RandomState(3)
    X = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    y = ((X["a"] - X["b"] + rng.normal(size=N)) > 0).astype(int).to_numpy()
    return X, y


@pytest.fixture(scope="module")
def suites(module_mlflow_home):
    """Per coding ("0/1" included), the data set, a logistic regression and a tree fitted on it,
    and test suites of the first model and of both."""
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoDecisionTreeClassifier, QoLogisticRegression

    X, y = frame()
    built = {}

    def build(coding):
        if coding not in built:
            code = ALL_CODINGS.get(coding, lambda v: v)
            ds = DataSet(name="labels-" + coding.replace("/", "-"))
            ds.load_dataframe(X.assign(y=code(y)))
            ds.set_target("y")
            ds.set_random_split(random_state=0)
            ds.set_protected_data(pd.DataFrame({"G": np.arange(N) % 2}))
            model = QoLogisticRegression().fit(ds.train_x, ds.train_y)
            tree = QoDecisionTreeClassifier(max_depth=2, random_state=0).fit(ds.train_x, ds.train_y)
            built[coding] = {"ds": ds, "model": model, "ts": TestSuite(ds, model, name="labels"),
                             "both": TestSuite(ds, models=[model, tree], name="labels-compare")}
        return built[coding]

    return build


def calibrated(parts, method):
    model = copy.deepcopy(parts["model"])
    model.calibrate_proba(parts["ds"].test_x, parts["ds"].test_y, method=method)
    return model.predict_proba(parts["ds"].test_x)


def prediction_sets(parts):
    model = copy.deepcopy(parts["model"])
    model.calibrate_interval(parts["ds"].test_x, parts["ds"].test_y, alpha=0.2)
    return [sorted(found) for found in model.predict_interval(parts["ds"].test_x)]


# What each call gives, as it is compared between codings.
CALLS = {
    "accuracy table": lambda p: p["ts"].diagnose_accuracy_table().table,
    "slicing accuracy, AUC": lambda p: p["ts"].diagnose_slicing_accuracy(features="a", bins=4).table,
    "slicing accuracy, LogLoss": lambda p: p["ts"].diagnose_slicing_accuracy(
        features=(("a",), ("b",)), bins=3, metric="LogLoss").table,
    "slicing accuracy, F1 by pair": lambda p: p["ts"].diagnose_slicing_accuracy(
        features=("a", "b"), bins=2, metric="F1").table,
    "slicing overfit": lambda p: p["ts"].diagnose_slicing_overfit(features="a", bins=4, metric="ACC").table,
    "slicing reliability": lambda p: p["ts"].diagnose_slicing_reliability(features="a", bins=4).table,
    "slicing robustness": lambda p: p["ts"].diagnose_slicing_robustness(
        features="a", bins=4, n_repeats=2, metric="Recall").table,
    "slicing fairness": lambda p: p["ts"].diagnose_slicing_fairness(GROUPS, features="a", bins=4).table["g"],
    "reliability": lambda p: p["ts"].diagnose_reliability().table,
    "robustness": lambda p: p["ts"].diagnose_robustness(n_repeats=2, metric="Precision").table,
    "resilience": lambda p: p["ts"].diagnose_resilience(metric="Brier").table,
    "residuals": lambda p: p["ts"].diagnose_residual_analysis(features="a").table,
    "fairness AIR": lambda p: p["ts"].diagnose_fairness(GROUPS).table,
    "fairness RR, outcome 0 favourable": lambda p: p["ts"].diagnose_fairness(GROUPS, metric="RR",
                                                                             favorable_label=0).table,
    "mitigation by thresholds": lambda p: pd.concat(p["ts"].diagnose_mitigate_unfair_thresholding(
        GROUPS, proba_cutoff=4, performance_metric="F1").table, axis=1),
    "mitigation by binning": lambda p: pd.concat(p["ts"].diagnose_mitigate_unfair_binning(
        GROUPS, metric="PR", performance_metric="ACC", bins=3).table, axis=1),
    "calibration, sigmoid": lambda p: calibrated(p, "sigmoid"),
    "calibration, isotonic": lambda p: calibrated(p, "isotonic"),
    "prediction sets": prediction_sets,
    "comparison of accuracy": lambda p: p["both"].compare_accuracy_table().table,
    "comparison of slicing": lambda p: p["both"].compare_slicing_accuracy(features="a", bins=3,
                                                                          metric="ACC").table,
    "comparison of fairness": lambda p: p["both"].compare_fairness(GROUPS, metric="PR").table,
}


def run(call, parts):
    with warnings.catch_warnings():
        # Segments with one class have no AUC: scikit-learn says so, the same for every coding.
        warnings.simplefilter("ignore")
        return CALLS[call](parts)


@pytest.fixture(scope="module")
def baseline(suites):
    found = {}

    def of(call):
        if call not in found:
            found[call] = run(call, suites("0/1"))
        return found[call]

    return of


def assert_same(given, expected):
    if isinstance(expected, pd.DataFrame):
        # Columns echoed from a table that holds text labels may be kept as general objects.
        pd.testing.assert_frame_equal(given, expected, check_dtype=False, check_exact=False, rtol=1e-9,
                                      atol=1e-12)
    elif isinstance(expected, list):
        assert given == expected
    else:
        np.testing.assert_allclose(given, expected, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("coding", list(CODINGS))
@pytest.mark.parametrize("call", list(CALLS))
def test_every_test_scores_any_two_labels_as_zero_and_one(suites, baseline, call, coding):
    assert_same(run(call, suites(coding)), baseline(call))


def test_the_scores_of_zero_and_one_are_all_numbers(baseline):
    table = baseline("accuracy table")
    assert np.isfinite(table.to_numpy(dtype=float)).all()
    assert table.loc["test", "LogLoss"] == pytest.approx(0.4, abs=0.15)
    assert 0.5 < baseline("fairness AIR").loc["AIR", "g"] < 2


@pytest.mark.parametrize("coding, positive, negative", [
    ("-1/1", 1, -1), ("no/yes", "yes", "no"), ("0/2", 2, 0), ("False/True", True, False), ("1/2", 2, 1),
])
def test_a_label_of_the_target_names_the_favourable_class_too(suites, baseline, coding, positive, negative):
    ts = suites(coding)["ts"]
    assert list(suites(coding)["model"].classes_) == [negative, positive]
    for metric, favourable, outcome in (("AIR", positive, 1), ("RR", negative, 0)):
        expected = suites("0/1")["ts"].diagnose_fairness(GROUPS, metric=metric, favorable_label=outcome)
        given = ts.diagnose_fairness(GROUPS, metric=metric, favorable_label=favourable)
        pd.testing.assert_frame_equal(given.table, expected.table)
        # The call's inputs keep what was given.
        assert given.inputs["favorable_label"] == favourable


@pytest.mark.parametrize("coding, given, outcome", [
    ("0/1", 1, 1), ("0/1", 0, 0), ("no/yes", 1, 1), ("no/yes", 0, 0), ("-1/1", 1, 1), ("-1/1", 0, 0),
    ("0/2", 1, 1), ("0/2", 0, 0), ("1/2", 1, 0), ("1/2", 0, 1), ("1/2", 2, 1), ("False/True", 1, 1),
])
def test_one_and_zero_name_two_different_classes(suites, coding, given, outcome):
    from quorlin.testsuite.utils.fairness_utils import favorable_outcome
    from quorlin.utils.constants import CLASSIFICATION

    assert favorable_outcome(suites(coding)["model"], CLASSIFICATION, given) == outcome


def test_the_charts_of_the_accuracy_table_draw_for_text_labels(suites, draw_chart):
    parts = suites("no/yes")
    result = parts["ts"].diagnose_accuracy_table()
    [(kind, items, _, elements)] = draw_chart(result.options[("roc_auc", "test")])
    assert kind == "line" and items > 10 and elements > 0
    [(kind, items, drawn, _)] = draw_chart(result.options[("confusion_matrix", "test")])
    assert kind == "heatmap" and items == drawn == 4
    expected = suites("0/1")["ts"].diagnose_accuracy_table().options
    for key, options in result.options.items():
        assert json.dumps(options, default=str, sort_keys=True) == json.dumps(expected[key], default=str,
                                                                             sort_keys=True)


def test_a_split_of_one_class_keeps_both_rows_of_the_confusion_matrix(suites, draw_chart):
    from quorlin.testsuite.diagnose.accuracy import AccuracyTable

    options = AccuracyTable.plot_confusion_matrix(np.ones(6), np.array([1, 1, 0, 1, 1, 1]), None)
    [(kind, items, drawn, _)] = draw_chart(options)
    assert kind == "heatmap" and items == drawn == 4


@pytest.mark.parametrize("coding", ["no/yes", "-1/1"])
def test_the_model_zoo_scores_any_two_labels_as_zero_and_one(suites, coding):
    from quorlin import ModelZoo
    from quorlin.models import QoLogisticRegression

    boards = []
    for each in ("0/1", coding):
        zoo = ModelZoo(suites(each)["ds"], name="labels-zoo")
        zoo.add_model(QoLogisticRegression(), name="logistic")
        zoo.train_all(silent=True)
        boards.append(zoo.leaderboard().filter(regex="^(train|test) "))
    assert np.isfinite(boards[1].to_numpy(dtype=float)).all()
    pd.testing.assert_frame_equal(boards[1], boards[0])


# The tuners, on a small grid and few trials; "1/2" is scored too, its positive class 2 being the
# label a positive label of 1 would miss.
TUNER_CODINGS = ALL_CODINGS
TUNER_METRICS = ["F1", "ACC", "AUC", "LogLoss", "Precision", "Recall", "Brier"]
TUNERS = {
    "grid": lambda tuner, **kw: tuner.ModelTuneGridSearch.run({"max_depth": [1, 2, 3]}, **kw),
    "random": lambda tuner, **kw: tuner.ModelTuneRandomSearch.run(
        {"max_depth": [1, 2, 3, 4], "min_samples_leaf": [1, 10]}, n_iter=3, **kw),
    "optuna": lambda tuner, **kw: tuner.ModelTuneOptuna.run(
        {"max_depth": [1, 2, 3, 4]}, n_iter=3, sampler="random", sampler_args={"seed": 0}, **kw),
    "pso": lambda tuner, **kw: tuner.ModelTunePSO.run({"max_depth": (1, 4)}, {"max_depth": "int"},
                                                     n_iter=1, n_particles=3, **kw),
}


@pytest.fixture(scope="module")
def tuned(module_mlflow_home):
    """Per tuner and coding ("0/1" included), the tuning result of a tree on that coding."""
    from types import SimpleNamespace

    from quorlin import DataSet, models

    X, y = frame()
    done = {}

    def of(tuner, coding):
        if (tuner, coding) not in done:
            ds = DataSet(name="tune-labels-" + coding.replace("/", "-"))
            ds.load_dataframe(X.assign(y=TUNER_CODINGS.get(coding, lambda v: v)(y)))
            ds.set_target("y")
            ds.set_random_split(random_state=0)
            model = models.QoDecisionTreeClassifier(name="tree", random_state=0)
            bound = SimpleNamespace(**{name: getattr(models, name)(ds, model) for name in (
                "ModelTuneGridSearch", "ModelTuneRandomSearch", "ModelTuneOptuna", "ModelTunePSO")})
            done[tuner, coding] = TUNERS[tuner](bound, metric=TUNER_METRICS, cv=3)
        return done[tuner, coding]

    return of


@pytest.mark.parametrize("coding", list(TUNER_CODINGS))
@pytest.mark.parametrize("tuner", list(TUNERS))
def test_every_tuner_scores_any_two_labels_as_zero_and_one(tuned, tuner, coding):
    expected, given = tuned(tuner, "0/1"), tuned(tuner, coding)
    scores = expected.table[TUNER_METRICS].to_numpy(dtype=float)
    assert np.isfinite(scores).all() and (scores[:, 0] > 0.5).all()
    timed = ["Time", "mean_fit_time"]
    pd.testing.assert_frame_equal(given.table.drop(columns=timed, errors="ignore"),
                                  expected.table.drop(columns=timed, errors="ignore"))
    for metric in TUNER_METRICS:
        np.testing.assert_array_equal(given.value["mean_test_" + metric], expected.value["mean_test_" + metric])
    # The best candidate by F1, the objective, is the same.
    best = [result.value["params"][int(np.argmin(result.value["rank_test_F1"]))] for result in (given, expected)]
    assert best[0] == best[1]


# The ReLU network's local linear models: the response of a region is the share of the positive
# class among its rows.
LLM_CALLS = {
    "summary": lambda ts: ts.interpret_llm_summary().table,
    "parallel coordinates": lambda ts: ts.interpret_llm_pc().value["STD_DEV"],
    "profile": lambda ts: ts.interpret_llm_profile(feature="a").value["feature_importance"],
    "violin": lambda ts: ts.interpret_llm_violin().value["count_llms"],
}


@pytest.fixture(scope="module")
def relu_suites(suites):
    """Per coding, a test suite of a small ReLU network fitted on that coding."""
    from quorlin import TestSuite
    from quorlin.models import QoReLUDNNClassifier

    built = {}

    def of(coding):
        if coding not in built:
            ds = suites(coding)["ds"]
            model = QoReLUDNNClassifier(hidden_layer_sizes=(4,), max_epochs=5, random_state=0,
                                        verbose=False).fit(ds.train_x, ds.train_y)
            built[coding] = TestSuite(ds, model, name="labels-relu")
        return built[coding]

    return of


@pytest.mark.parametrize("coding", list(CODINGS))
@pytest.mark.parametrize("call", list(LLM_CALLS))
def test_the_local_linear_models_read_any_two_labels_as_zero_and_one(relu_suites, call, coding):
    expected = LLM_CALLS[call](relu_suites("0/1"))
    if call == "summary":
        assert 0 < expected["Response Mean"].max() <= 1
    assert_same(LLM_CALLS[call](relu_suites(coding)), expected)


@pytest.fixture(scope="module")
def weak_clusters(suites):
    """Per coding, the weak-cluster table of a small fused-kernel classifier fitted on it."""
    from quorlin.models import QoFuseKernelClassifier

    done = {}

    def of(coding):
        if coding not in done:
            ds = suites(coding)["ds"]
            model = QoFuseKernelClassifier(use_spectral=False, random_state=0, gbdt_params={
                "n_estimators": 10, "max_depth": 3, "learning_rate": 0.3, "random_state": 0})
            done[coding] = model.fit(ds.train_x, ds.train_y).diagnose_weak_clusters(ds, n_clusters=3).table
        return done[coding]

    return of


@pytest.mark.parametrize("coding", list(CODINGS))
def test_the_fused_kernel_weak_clusters_score_any_two_labels_as_zero_and_one(weak_clusters, coding):
    expected = weak_clusters("0/1")
    assert np.isfinite(expected.filter(regex="^(train|test)_").to_numpy(dtype=float)).all()
    assert_same(weak_clusters(coding), expected)

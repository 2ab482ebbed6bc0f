"""The suite's model door and its label door, on every public test (enumerated from the class, so
that a test added later is walked too):

- the labels a score compares are the model's classes: a model fitted on other labels than the
  target's ('no'/'yes' beside 0/1, or the other way round) is refused naming the split, its labels
  and the classes on every road that scores (permutation importance, every diagnosis, comparison
  and scoring interpretation, the Leaderboard); the roads that compare no label with the target
  run;
- a model never fitted (a plain scikit-learn estimator, a pipeline, a booster) is refused naming
  the model and ``fit``, not by a library's own error from deep inside a test;
- a model of three classes (a pipeline, a soft vote, a user's object answering a data frame, the
  wrapper around one) is refused as the toolkit's own models refuse such a target, whatever the
  data set's target holds;
- a bare function is pointed to the wrappers that take functions, QoClassifier and QoRegressor.
"""
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import VotingClassifier
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier

from panel_scoring import leaderboard
from quorlin.exceptions import ModelNotSupported
from suite_roads import LIGHTER, road_arguments, suite_roads

N = 160
_RNG = np.random.default_rng(5)
X = _RNG.normal(size=(N, 2))
SIGNAL = X[:, 0] + 0.5 * X[:, 1] + 0.6 * _RNG.normal(size=N)
GROUP = _RNG.integers(0, 2, N)
ROADS = sorted({name for name, _ in suite_roads()})

# The roads that compare no label with the target: they explain or interpret the model's answers
# alone. Every other public test scores, and passes the label door.
LABEL_FREE = {"explain_ale", "explain_hstatistic", "explain_lime", "explain_pdp", "explain_shap",
              "interpret_coef", "interpret_effects", "interpret_effects_moe_average", "interpret_ei", "interpret_fi",
              "interpret_global_tree", "interpret_local_moe_weights", "interpret_local_tree"}
LABELS_REFUSED = (r"^The target of the split '(train|test|main)' holds the labels (0, 1|'no', 'yes'), which are "
                  r"none of the model's classes \((0, 1|'no', 'yes')\): a two-class model is scored on the labels "
                  r"it was fitted on")


def _data_set(target, name="door"):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "y": target}))
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": GROUP}))
    return ds


ZERO_ONE = (SIGNAL > 0).astype(int)
NO_YES = np.where(SIGNAL > 0, "yes", "no").astype(object)
THREE = np.digitize(SIGNAL, [-0.5, 0.5])


# A feature where a family takes none by default (the mixture of experts' effects).
_FEATURE = {"interpret_effects": {"features": "a"}}


def _call(suite, name):
    arguments = dict(road_arguments(name, None, "a"), **LIGHTER.get(name, {}), **_FEATURE.get(name, {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return getattr(suite, name)(**arguments)


def _outcome(suite, name):
    """"ran", "unsupported" (the model's family has no such interpretation), or the refusal."""
    try:
        _call(suite, name)
    except ModelNotSupported:
        return "unsupported"
    except ValueError as error:
        return error
    return "ran"


# ---------------------------------------------------------------------- the label door

def _toolkit(name, **settings):
    def make():
        import quorlin.models

        return getattr(quorlin.models, name)(**settings)

    return make


# Families whose roads together cover every public test: a plain estimator (the explanations,
# diagnoses and comparisons), the toolkit's own models with interpretations (coefficients and
# effects, trees, a ReLU network's local linear models, a mixture of experts).
FAMILIES = {
    "LogisticRegression": LogisticRegression,
    "QoLogisticRegression": _toolkit("QoLogisticRegression"),
    "QoDecisionTreeClassifier": _toolkit("QoDecisionTreeClassifier", max_depth=2, random_state=0),
    "QoReLUDNNClassifier": _toolkit("QoReLUDNNClassifier", hidden_layer_sizes=(4,), max_epochs=2, batch_size=50,
                                    random_state=0),
    "QoMoEClassifier": _toolkit("QoMoEClassifier", n_clusters=2, calibration=False, n_estimators=3, max_depth=2,
                                n_jobs=1),
}
# (the data set's target, the labels the model is fitted on)
MISMATCHES = {"a 'no'/'yes' model on a 0/1 target": (ZERO_ONE, NO_YES),
              "a 0/1 model on a 'no'/'yes' target": (NO_YES, ZERO_ONE),
              # The labels of fit: nothing to refuse.
              "a 'no'/'yes' model on a 'no'/'yes' target": (NO_YES, NO_YES)}
MATCHED = "a 'no'/'yes' model on a 'no'/'yes' target"


@pytest.fixture(scope="module")
def other_labels(module_mlflow_home):
    """Per entry of MISMATCHES and family, a suite of a model fitted on the entry's labels beside the
    entry's target, and of it beside a model fitted on the target (a comparison)."""
    from quorlin import TestSuite

    made = {}

    def get(mismatch, family):
        if (mismatch, family) not in made:
            target, labels = MISMATCHES[mismatch]
            ds = _data_set(target)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model = FAMILIES[family]().fit(pd.DataFrame(ds.train_x, columns=["a", "b"]),
                                               labels[ds.train_idx])
                right = LogisticRegression().fit(pd.DataFrame(ds.train_x, columns=["a", "b"]), ds.train_y)
            model.name, right.name = "other labels", "right"
            made[mismatch, family] = TestSuite(ds, model, models=[model, right], name="door")
        return made[mismatch, family]

    return get


@pytest.mark.parametrize("mismatch", list(MISMATCHES))
@pytest.mark.parametrize("name", ROADS)
def test_every_road_that_scores_refuses_labels_that_are_none_of_the_models_classes(other_labels, name, mismatch):
    """Refused on every road that compares the target with the model's answers (and only there),
    by one of the families that has the road; the labels of fit run everywhere."""
    outcomes = {family: _outcome(other_labels(mismatch, family), name) for family in FAMILIES}
    refusals = {family: outcome for family, outcome in outcomes.items() if isinstance(outcome, Exception)}
    if mismatch == MATCHED:
        # Every road runs for a family that has it.
        assert not refusals, {family: str(refusal) for family, refusal in refusals.items()}
        assert "ran" in outcomes.values(), outcomes
        return
    for family, refusal in refusals.items():
        assert re.match(LABELS_REFUSED, str(refusal)), (family, str(refusal))
        assert "'other labels' knows" in str(refusal), str(refusal)
    if name in LABEL_FREE:
        # No label is compared: the model's answers are explained as they are.
        assert not refusals, refusals
        assert "ran" in outcomes.values(), outcomes
    else:
        # No family scores it on labels it does not know.
        assert "ran" not in outcomes.values(), outcomes
        assert refusals, outcomes


def test_permutation_importance_of_the_labels_of_fit_is_that_of_the_same_labels_as_numbers(module_mlflow_home):
    from quorlin import TestSuite

    # The same model fitted on 'no'/'yes' and scored on a 'no'/'yes' target: the importances of 0/1.
    as_text = _data_set(NO_YES, "door-text")
    as_numbers = _data_set(ZERO_ONE, "door-numbers")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        text_model = LogisticRegression().fit(as_text.train_x, as_text.train_y)
        number_model = LogisticRegression().fit(as_numbers.train_x, as_numbers.train_y)
        text = TestSuite(as_text, text_model, name="door").explain_pfi(n_repeats=3).value["Importance"]
        numbers = TestSuite(as_numbers, number_model, name="door").explain_pfi(n_repeats=3).value["Importance"]
    np.testing.assert_allclose(text, numbers)
    assert numbers[0] > 0.05


@pytest.mark.parametrize("mismatch", [mismatch for mismatch in MISMATCHES if mismatch != MATCHED])
def test_the_leaderboard_refuses_them_too(module_mlflow_home, mismatch):
    from quorlin.models import QoSKLearnClassifier

    target, labels = MISMATCHES[mismatch]
    ds = _data_set(target)
    model = QoSKLearnClassifier(LogisticRegression().fit(ds.train_x, labels[ds.train_idx]), name="other labels")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=LABELS_REFUSED):
            leaderboard(ds, model)


# ---------------------------------------------------------------------- the model door


class FrameAnswers:
    """A user's own classifier of the classes 0, 1 and 2 answering a data frame of probabilities."""

    classes_ = np.array([0, 1, 2])

    def fit(self, X, y):
        return self

    def predict_proba(self, X):
        score = np.asarray(X, dtype=float)[:, :1]
        odds = np.exp(np.hstack([-score, np.zeros_like(score), score]))
        return pd.DataFrame(odds / odds.sum(axis=1, keepdims=True), columns=[0, 1, 2])

    def predict(self, X):
        return np.argmax(self.predict_proba(X).to_numpy(), axis=1)


def _three_classes(kind, ds, labels):
    from quorlin.models import QoSKLearnClassifier

    rows = pd.DataFrame(ds.train_x, columns=["a", "b"])
    if kind == "a pipeline":
        return make_pipeline(StandardScaler(), LogisticRegression()).fit(rows, labels)
    if kind == "a soft vote":
        return VotingClassifier([("logistic", LogisticRegression()), ("tree", DecisionTreeClassifier(max_depth=2))],
                                voting="soft").fit(rows, labels)
    if kind == "a model answering a frame":
        return FrameAnswers()
    return QoSKLearnClassifier(make_pipeline(StandardScaler(), LogisticRegression()).fit(rows, labels),
                               name="wrapped")


THREE_CLASS_MODELS = {"a pipeline": "Pipeline", "a soft vote": "VotingClassifier",
                      "a model answering a frame": "FrameAnswers",
                      "the wrapper around a pipeline": "'wrapped' \\(a QoSKLearnClassifier\\)"}
TARGETS = {"a target of three classes": THREE, "a target of two classes": ZERO_ONE}


@pytest.fixture(scope="module")
def three_classes(module_mlflow_home):
    from quorlin import TestSuite

    made = {}

    def get(kind, target):
        if (kind, target) not in made:
            ds = _data_set(TARGETS[target])
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model = _three_classes(kind, ds, THREE[ds.train_idx])
                right = LogisticRegression().fit(pd.DataFrame(ds.train_x, columns=["a", "b"]), ZERO_ONE[ds.train_idx])
            right.name = "right"
            made[kind, target] = TestSuite(ds, model, models=[model, right], name="door")
        return made[kind, target]

    return get


@pytest.mark.parametrize("target", list(TARGETS))
@pytest.mark.parametrize("kind", list(THREE_CLASS_MODELS))
@pytest.mark.parametrize("name", ROADS)
def test_every_public_test_refuses_a_model_of_three_classes_at_the_door(three_classes, name, kind, target):
    with pytest.raises(ValueError) as raised:
        _call(three_classes(kind, target), name)
    argument = "models\\[0\\]" if name.startswith("compare_") else "model"
    assert re.match("^Only binary classification is supported, but the %s %s has 3 classes: 0, 1, 2 \\(its "
                    "classes_\\)\\. Every test scores one class" % (argument, THREE_CLASS_MODELS[kind]),
                    str(raised.value)), str(raised.value)


@pytest.mark.parametrize("kind", list(THREE_CLASS_MODELS))
def test_the_leaderboard_refuses_a_model_of_three_classes(module_mlflow_home, kind):
    from quorlin.models import QoSKLearnClassifier

    ds = _data_set(ZERO_ONE)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = _three_classes(kind, ds, THREE[ds.train_idx])
        wrapped = model if isinstance(model, QoSKLearnClassifier) else QoSKLearnClassifier(model, name="wrapped")
        with pytest.raises(ValueError, match="^Only binary classification is supported, but the model 'wrapped' "
                                             "\\(a QoSKLearnClassifier\\) has 3 classes: 0, 1, 2"):
            leaderboard(ds, wrapped)


# (the model never fitted, how the refusal names it, the data set's target)
UNFITTED = {
    "LogisticRegression": (lambda: LogisticRegression(), "LogisticRegression", ZERO_ONE),
    "a pipeline": (lambda: make_pipeline(StandardScaler(), LogisticRegression()), "Pipeline", ZERO_ONE),
    "XGBClassifier": (lambda: __import__("xgboost").XGBClassifier(n_estimators=2), "XGBClassifier", ZERO_ONE),
    "CatBoostClassifier": (lambda: __import__("catboost").CatBoostClassifier(iterations=2, verbose=0),
                           "CatBoostClassifier", ZERO_ONE),
    "Ridge": (lambda: Ridge(), "Ridge", SIGNAL),
}


@pytest.fixture(scope="module")
def unfitted(module_mlflow_home):
    from quorlin import TestSuite

    made = {}

    def get(kind):
        if kind not in made:
            make, _, target = UNFITTED[kind]
            ds = _data_set(target)
            if target is SIGNAL:
                ds.set_task_type("Regression")
            model = make()
            made[kind] = TestSuite(ds, model, models=[model, make()], name="door")
        return made[kind]

    return get


@pytest.mark.parametrize("kind", list(UNFITTED))
@pytest.mark.parametrize("name", ROADS)
def test_every_public_test_refuses_a_model_never_fitted_naming_it_and_fit(unfitted, name, kind):
    from sklearn.exceptions import NotFittedError

    with pytest.raises(NotFittedError) as raised:
        _call(unfitted(kind), name)
    argument = "models\\[0\\]" if name.startswith("compare_") else "model"
    assert re.match("^The %s %s is not fitted yet: fit it first \\(for example "
                    "model\\.fit\\(ds\\.train_x, ds\\.train_y\\)" % (argument, UNFITTED[kind][1]),
                    str(raised.value)), str(raised.value)


def test_a_model_fitted_after_the_suite_was_made_is_tested(unfitted):
    suite = unfitted("LogisticRegression")
    model = suite.get_model()
    ds = suite.get_dataset()
    try:
        model.fit(ds.train_x, ds.train_y)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            assert suite.diagnose_accuracy_table().table.loc["test", "AUC"] > 0.8
    finally:
        # The module's other tests keep the model unfitted.
        for name in [name for name in vars(model) if name.endswith("_") and not name.startswith("__")]:
            delattr(model, name)


def _predicts_one(rows):
    return np.asarray(rows, dtype=float)[:, 0]


@pytest.mark.parametrize("place", ["model", "models", "set_model"])
@pytest.mark.parametrize("function, shown", [(_predicts_one, "the function _predicts_one"),
                                             (lambda rows: rows, "a function")], ids=["def", "lambda"])
def test_a_bare_function_is_pointed_to_the_wrappers_of_functions(module_mlflow_home, function, shown, place):
    from quorlin import TestSuite

    ds = _data_set(ZERO_ONE)
    with pytest.raises(TypeError) as raised:
        if place == "model":
            TestSuite(ds, function, name="door")
        elif place == "models":
            TestSuite(ds, models=[LogisticRegression().fit(ds.train_x, ds.train_y), function], name="door")
        else:
            TestSuite(ds, name="door").set_model(function)
    argument = "models[1]" if place == "models" else "model"
    message = str(raised.value)
    assert message.startswith("%s must be a fitted quorlin model; got %s, which has no predict method. A function goes "
                              "in QoClassifier or QoRegressor of quorlin.models: QoClassifier(predict_proba_function)"
                              % (argument, shown)), message
    assert "QoRegressor(predict_function)" in message

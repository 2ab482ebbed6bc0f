"""Every road that puts a data set's rows into a model compares the names the model was fitted on
with the data set's features first: each public test of the suite (enumerated from the suite's
class, so that a test added later is covered), each test class built directly, and the panels'
scoring. A model fitted on other columns, or on the same in another order, is refused by name
with scikit-learn's words, wherever it is scored; one fitted on the current features, as an
array or as a frame, is never refused, and is handed what it was fitted on (no warning)."""
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from panel_scoring import leaderboard, panel_check
from refusals import refused
from suite_roads import LIGHTER

MESSAGE = "The feature names should match those that were passed during fit."
ORDER = "Feature names must be in the same order as they were in fit."
NO_NAMES = "X does not have valid feature names, but %s was fitted with feature names"
GROUPS = {"g": {"feature": "g", "protected": "p", "reference": "q"}}
# What a test needs that has no default: the first feature where features are asked for.
REQUIRED = {"group_config": GROUPS, "features": "a"}


def _roads():
    from quorlin import TestSuite

    return sorted(name for name, member in inspect.getmembers(TestSuite, callable)
                  if name.startswith(("diagnose_", "explain_", "interpret_", "compare_")))


ROADS = _roads()


def _call(suite, road):
    method = getattr(suite, road)
    arguments = {name: REQUIRED[name] for name, parameter in inspect.signature(method).parameters.items()
                 if parameter.default is inspect.Parameter.empty
                 and parameter.kind not in (parameter.VAR_KEYWORD, parameter.VAR_POSITIONAL)}
    return method(**arguments, **LIGHTER.get(road, {}))


# ---------------------------------------------------------------------- data and models

def _table(n=300, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 4))
    y = (1.5 * x[:, 0] - x[:, 1] + 0.5 * x[:, 2] + rng.logistic(scale=0.5, size=n) > 0).astype(int)
    return pd.DataFrame({"a": x[:, 0], "b": x[:, 1], "c": x[:, 2], "d": x[:, 3],
                         "w1": rng.uniform(0.5, 2.0, n), "w2": rng.uniform(0.5, 2.0, n),
                         "g": np.where(rng.uniform(size=n) < 0.5, "p", "q"), "y": y})


def _roles(ds):
    ds.set_protected_data(_table()[["g"]])
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_sample_weight("w1")
    ds.set_inactive_features(["d", "g"])
    ds.set_random_split(test_ratio=0.3, random_state=0)


def _dataset(columns=None):
    """Features a, b, c, w2 (in the table's order), weighted by w1; d and the group g inactive, g
    also the protected column of the fairness tests."""
    from quorlin import DataSet

    table = _table()
    ds = DataSet(name="names")
    ds.load_dataframe(table if columns is None else table[columns])
    _roles(ds)
    return ds


def _family(road):
    """The smallest model that the road takes: the interpretations read their own families."""
    if road == "interpret_coef":
        return "logistic"
    if road in ("interpret_global_tree", "interpret_local_tree"):
        return "tree"
    if road.startswith("interpret_llm") or road == "interpret_local_linear_fi":
        return "relu"
    if "moe" in road:
        return "moe"
    return "xgb"


def _model(family, ds):
    from quorlin import models

    if family == "logistic":
        return models.QoLogisticRegression()
    if family == "tree":
        return models.QoDecisionTreeClassifier(max_depth=2, random_state=0)
    if family == "relu":
        return models.QoReLUDNNClassifier(hidden_layer_sizes=(4,), max_epochs=3, random_state=0, batch_size=50)
    if family == "moe":
        model = models.QoMoEClassifier(n_clusters=2, feature_names=ds.feature_names, n_estimators=3, max_depth=2,
                                       n_jobs=1)
        model.n_jobs = 1
        return model
    # Depth 2: the functional-ANOVA interpretations unwrap its trees exactly.
    return models.QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1, random_state=0)


def _frame(ds, split="train", columns=None):
    """The split's features as a frame named as the data set names them (or ``columns``)."""
    x = ds.train_x if split == "train" else ds.test_x
    return pd.DataFrame(np.array(x), columns=list(ds.feature_names) if columns is None else columns)


def _fit(model, ds, as_frame=False, columns=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        X = _frame(ds, columns=columns) if as_frame or columns is not None else ds.train_x
        return model.fit(X, ds.train_y)


# ---------------------------------------------------------------------- changes

def _table_reordered(ds, model):
    # The data set's table loaded anew, its columns in another order: the same names, moved.
    ds.load_dataframe(_table()[["b", "a", "c", "d", "w1", "w2", "g", "y"]])
    _roles(ds)


def _other_features(ds, model):
    ds.set_active_features(["a", "b", "c", "d"])


def _weight_moved(ds, model):
    ds.set_sample_weight("w2")  # w1 back as a feature, w2 the weight: as many columns


def _refit_on_frame(columns):
    def change(ds, model):
        _fit(model, ds, columns=columns)
    return change


# change: (how, names missing at fit, names unseen at fit, only the order differs)
CHANGES = {
    "same names reordered": (_table_reordered, [], [], True),
    "other names of the same width": (_other_features, ["w2"], ["d"], False),
    "a released weight": (_weight_moved, ["w2"], ["w1"], False),
    "fitted on a frame in another order": (_refit_on_frame(["b", "a", "c", "w2"]), [], [], True),
    "fitted on a frame of other names": (_refit_on_frame(["zz", "b", "c", "w2"]), ["zz"], ["a"], False),
}


def _assert_names(message, change):
    _, missing, unseen, order = CHANGES[change]
    assert MESSAGE in message, message
    for name in missing:
        assert "seen at fit time, yet now missing:\n- " + name in message, message
    for name in unseen:
        assert "unseen at fit time:\n- " + name in message, message
    if order:
        assert ORDER in message, message


@pytest.fixture(scope="module")
def changed(module_mlflow_home):
    """Per change: a suite built on a data set and a model fitted on its features, then the
    change. A refusal changes nothing, so the roads share them."""
    from quorlin import TestSuite

    made = {}

    def get(change):
        if change not in made:
            ds = _dataset()
            model = _fit(_model("xgb", ds), ds)
            suite = TestSuite(ds, model, name="names_roads")
            suite_of_two = TestSuite(ds, models=[model, _renamed(model)], name="names_roads")
            CHANGES[change][0](ds, model)
            made[change] = ds, model, suite, suite_of_two
        return made[change]

    return get


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("road", ROADS)
def test_every_test_of_the_suite_refuses_a_model_fitted_on_other_columns(changed, road, change):
    ds, model, suite, suite_of_two = changed(change)
    message = refused(lambda: _call(suite_of_two if road.startswith("compare_") else suite, road))
    _assert_names(message, change)


def _test_classes():
    import quorlin.testsuite.local_testsuite  # noqa: F401  (loads every test)
    from quorlin.testsuite.base import TestBase

    found, pending = {}, list(TestBase.__subclasses__())
    while pending:
        cls = pending.pop()
        pending.extend(cls.__subclasses__())
        if cls.__module__.startswith("quorlin.testsuite") and "run" in vars(cls):
            found[cls.__module__ + "." + cls.__name__] = cls
    return dict(sorted(found.items()))


TEST_CLASSES = _test_classes()


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("name", list(TEST_CLASSES))
def test_every_test_class_refuses_it_when_built(changed, name, change):
    ds, model, _, _ = changed(change)
    cls = TEST_CLASSES[name]
    given = [model, model] if ".compare." in cls.__module__ else model
    _assert_names(refused(lambda: cls(ds, given)), change)


PANEL_ROADS = {"panel check": panel_check, "leaderboard scores": leaderboard,
               "predict_proba": lambda ds, model: model.predict_proba(ds.test_x)}


@pytest.mark.parametrize("change", list(CHANGES))
@pytest.mark.parametrize("road", list(PANEL_ROADS))
def test_the_panels_and_the_model_refuse_it(changed, road, change):
    ds, model, _, _ = changed(change)
    _assert_names(refused(lambda: PANEL_ROADS[road](ds, model)), change)


def test_the_suite_refuses_it_when_built_and_when_given_it():
    from quorlin import TestSuite

    ds = _dataset()
    wrong = _fit(_model("xgb", ds), ds, columns=["b", "a", "c", "w2"])
    right = _fit(_model("xgb", ds), ds)
    _assert_names(refused(lambda: TestSuite(ds, wrong)), "fitted on a frame in another order")
    message = refused(lambda: TestSuite(ds, models=[right, wrong]))
    assert "The models[1] QoXGBClassifier was fitted on other columns" in message
    suite = TestSuite(ds, right)
    _assert_names(refused(lambda: suite.set_model(wrong)), "fitted on a frame in another order")
    reordered = _dataset(["b", "a", "c", "d", "w1", "w2", "g", "y"])
    _assert_names(refused(lambda: suite.set_dataset(reordered)), "same names reordered")
    assert suite.get_model() is right and suite.get_dataset() is ds


def test_a_model_fitted_without_names_is_refused_another_number_of_features(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    model = _model("xgb", ds).fit(np.array(ds.train_x), ds.train_y)
    suite = TestSuite(ds, model)
    assert suite.interpret_fi().key == "interpret_fi"
    ds.set_active_features(["a", "b", "c", "d", "w2"])
    expected = ("The data set 'names' has 5 features, but the model QoXGBClassifier is expecting 4 features as "
                "input: it was fitted on an array without feature names")
    # Before every test (where XGBoost refused the width from deep inside), and when built.
    assert refused(lambda: suite.interpret_fi()).startswith(expected)
    assert refused(lambda: TestSuite(ds, model)).startswith(expected)


# ---------------------------------------------------------------------- never falsely refused

@pytest.fixture(scope="module")
def fitted(module_mlflow_home):
    """Per (family, fitted on): a data set and a model fitted on its current features, as the data
    set's array or as a frame of its names in its order."""
    made = {}

    def get(family, as_frame):
        key = (family, as_frame)
        if key not in made:
            ds = _dataset()
            made[key] = ds, _fit(_model(family, ds), ds, as_frame=as_frame)
        return made[key]

    return get


def _renamed(model):
    """A copy of the model under another name: the models of a comparison are told apart by name."""
    import copy

    other = copy.deepcopy(model)
    other.name = "second"
    return other


def _name_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if "feature names" in str(w.message)]


@pytest.mark.parametrize("as_frame", [False, True], ids=["fitted on the array", "fitted on a frame"])
@pytest.mark.parametrize("road", ROADS)
def test_every_test_of_the_suite_takes_a_model_fitted_on_the_current_features(fitted, road, as_frame):
    from quorlin import TestSuite

    ds, model = fitted(_family(road), as_frame)
    suite = TestSuite(ds, models=[model, _renamed(model)]) if road.startswith("compare_") else TestSuite(ds, model)
    result, warned = _name_warnings(lambda: _call(suite, road))
    assert result is not None
    # The suite hands a frame-fitted model its rows as the frame of fit: no warning about names.
    assert warned == []


@pytest.mark.parametrize("as_frame", [False, True], ids=["fitted on the array", "fitted on a frame"])
@pytest.mark.parametrize("road", list(PANEL_ROADS))
def test_the_panels_take_it(fitted, road, as_frame):
    ds, model = fitted("xgb", as_frame)
    _, warned = _name_warnings(lambda: PANEL_ROADS[road](ds, model))
    assert warned == []


def test_the_zoo_fits_and_scores_on_the_current_features(module_mlflow_home):
    from quorlin.models import ModelZoo

    ds = _dataset()
    _weight_moved(ds, None)
    zoo = ModelZoo(ds)
    zoo.add_model(_model("xgb", ds), name="xgb")
    _, warned = _name_warnings(lambda: zoo.train("xgb"))
    assert warned == [] and zoo.leaderboard().shape[0] == 1


# ---------------------------------------------------------------------- arrays and frames

FAMILIES_FOR_ARRAYS = {
    "QoXGBClassifier": lambda ds: _model("xgb", ds),
    "QoLogisticRegression": lambda ds: _model("logistic", ds),
    "QoSKLearnClassifier": lambda ds: __import__("quorlin.models", fromlist=["QoSKLearnClassifier"])
    .QoSKLearnClassifier(__import__("sklearn.tree", fromlist=["DecisionTreeClassifier"])
                         .DecisionTreeClassifier(max_depth=3, random_state=0)),
    "QoLGBMClassifier": lambda ds: __import__("quorlin.models", fromlist=["QoLGBMClassifier"])
    .QoLGBMClassifier(n_estimators=5, max_depth=2, verbose=-1, n_jobs=1, random_state=0),
    "QoGLMTreeClassifier": lambda ds: __import__("quorlin.models", fromlist=["QoGLMTreeClassifier"])
    .QoGLMTreeClassifier(max_depth=1),
}


@pytest.mark.parametrize("family", list(FAMILIES_FOR_ARRAYS))
def test_an_array_to_a_frame_fitted_model_is_scored_with_scikit_learns_warning(family):
    ds = _dataset()
    model = _fit(FAMILIES_FOR_ARRAYS[family](ds), ds, as_frame=True)
    expected = model.predict_proba(_frame(ds, "test"))
    # An array, or a list of rows: one warning, the toolkit's (the estimator inside is given the frame).
    for rows in (np.array(ds.test_x), np.array(ds.test_x).tolist()):
        scores, warned = _name_warnings(lambda: model.predict_proba(rows))
        np.testing.assert_allclose(scores, expected, rtol=1e-9)
        assert warned == [NO_NAMES % family]
    with pytest.warns(UserWarning, match=NO_NAMES % family):
        model.predict(np.array(ds.test_x))
    # The data set's own array is known by its names: scored as the frame, without a word.
    scores, warned = _name_warnings(lambda: model.predict_proba(ds.test_x))
    np.testing.assert_allclose(scores, expected, rtol=1e-9)
    assert warned == []


UNNAMED_FIT = "X has feature names, but %s was fitted without feature names"


@pytest.mark.parametrize("family", list(FAMILIES_FOR_ARRAYS))
def test_a_frame_to_an_array_fitted_model_is_warned_of_only_when_the_model_knows_no_names(family):
    ds = _dataset()
    # Fitted on the data set's array, the model knows its names: a frame of those goes through.
    model = _fit(FAMILIES_FOR_ARRAYS[family](ds), ds)
    expected = model.predict_proba(ds.test_x)
    scores, warned = _name_warnings(lambda: model.predict_proba(_frame(ds, "test")))
    np.testing.assert_allclose(scores, expected, rtol=1e-9)
    assert warned == []
    # Fitted on an unnamed array, it reads a frame by position: one warning, the toolkit's.
    unnamed = FAMILIES_FOR_ARRAYS[family](ds).fit(np.array(ds.train_x), ds.train_y)
    expected, warned = _name_warnings(lambda: unnamed.predict_proba(np.array(ds.test_x)))
    assert warned == []
    scores, warned = _name_warnings(lambda: unnamed.predict_proba(_frame(ds, "test")))
    np.testing.assert_allclose(scores, expected, rtol=1e-9)
    assert warned == [UNNAMED_FIT % family]


# ---------------------------------------------------------------------- the model argument

def _model_class():
    from quorlin.models import QoXGBClassifier

    return QoXGBClassifier


@pytest.mark.parametrize("given, shown", [
    ("xgb", "'xgb', which has no predict method"), (3, "a int object, which has no predict method"),
    (pd.DataFrame(), "a DataFrame object, which has no predict method"),
    (_model_class(), "the class QoXGBClassifier itself, not a model built from it")])
def test_what_is_no_model_is_refused_by_the_argument_name(given, shown):
    from quorlin import TestSuite

    ds = _dataset()
    with pytest.raises(TypeError, match="^model must be a fitted quorlin model, .*; got " + shown + r"\."):
        TestSuite(ds, given)
    with pytest.raises(TypeError, match=r"^models\[1\] must be a fitted quorlin model"):
        TestSuite(ds, models=[_fit(_model("xgb", ds), ds), given])
    suite = TestSuite(ds)
    with pytest.raises(TypeError, match="^model must be a fitted quorlin model"):
        suite.set_model(given)


def test_a_model_fitted_later_is_taken_when_built_and_refused_at_its_tests_until_fitted():
    from sklearn.exceptions import NotFittedError

    from quorlin import TestSuite

    ds = _dataset()
    model = _model("xgb", ds)
    suite = TestSuite(ds, model)
    with pytest.raises(NotFittedError, match="The model QoXGBClassifier is not fitted yet"):
        suite.diagnose_accuracy_table()
    _fit(model, ds)
    assert suite.diagnose_accuracy_table().key == "diagnose_accuracy_table"

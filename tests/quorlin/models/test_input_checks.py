"""Every model of the package checks its input as scikit-learn's validation does: at
prediction the columns against those seen at fit, at fit the two-class contract."""
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import is_classifier
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

import quorlin.models as models
from quorlin.models import _checks

N = 160
GB = {"n_estimators": 5, "max_depth": 2, "random_state": 0}
FUSE = dict(gbdt_params=GB, spectral_params={"epochs": 2, "d_phi": 8, "m_nlml": 32, "H": 2, "K": 2})
GAMINET = dict(subnet_size_main_effect=(4,), subnet_size_interaction=(4,), max_epochs=(2, 2, 2),
               interact_num=1, batch_size=40, verbose=False)


def table(seed=0):
    rng = np.random.RandomState(seed)
    X = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    return X, (X["a"] + X["b"] > 0).astype(int).to_numpy(), (X["a"] - 2 * X["c"]).to_numpy()


X, LABELS, TARGET = table()


def xgb(kind):
    make = models.QoXGBClassifier if kind == "clf" else models.QoXGBRegressor
    return make(n_estimators=5, max_depth=2, n_jobs=1).fit(X.to_numpy(), LABELS if kind == "clf" else TARGET)


def directrs(kind):
    make = models.QoDirectRSClassifier if kind == "clf" else models.QoDirectRSRegressor
    return make(xgb(kind), n_passes=1).fit(X.to_numpy(), LABELS if kind == "clf" else TARGET)


# Quick settings of every model class the package publishes, by class name.
FACTORIES = {
    "QoElasticNet": lambda: models.QoElasticNet(alpha=0.01),
    "QoLogisticRegression": models.QoLogisticRegression,
    "QoDecisionTreeRegressor": lambda: models.QoDecisionTreeRegressor(max_depth=2),
    "QoDecisionTreeClassifier": lambda: models.QoDecisionTreeClassifier(max_depth=2),
    "QoGradientBoostingRegressor": lambda: models.QoGradientBoostingRegressor(n_estimators=3),
    "QoGradientBoostingClassifier": lambda: models.QoGradientBoostingClassifier(n_estimators=3),
    "QoRandomForestRegressor": lambda: models.QoRandomForestRegressor(n_estimators=3),
    "QoRandomForestClassifier": lambda: models.QoRandomForestClassifier(n_estimators=3),
    "QoXGBRegressor": lambda: models.QoXGBRegressor(n_estimators=3, n_jobs=1),
    "QoXGBClassifier": lambda: models.QoXGBClassifier(n_estimators=3, n_jobs=1),
    "QoLGBMRegressor": lambda: models.QoLGBMRegressor(n_estimators=3, verbose=-1, n_jobs=1),
    "QoLGBMClassifier": lambda: models.QoLGBMClassifier(n_estimators=3, verbose=-1, n_jobs=1),
    "QoCatBoostRegressor": lambda: models.QoCatBoostRegressor(iterations=3, verbose=0, thread_count=1),
    "QoCatBoostClassifier": lambda: models.QoCatBoostClassifier(iterations=3, verbose=0, thread_count=1),
    "QoGAMINetRegressor": lambda: models.QoGAMINetRegressor(**GAMINET),
    "QoGAMINetClassifier": lambda: models.QoGAMINetClassifier(**GAMINET),
    "QoReLUDNNRegressor": lambda: models.QoReLUDNNRegressor(hidden_layer_sizes=(4,), max_epochs=2),
    "QoReLUDNNClassifier": lambda: models.QoReLUDNNClassifier(hidden_layer_sizes=(4,), max_epochs=2),
    "QoGLMTreeRegressor": lambda: models.QoGLMTreeRegressor(max_depth=1),
    "QoGLMTreeClassifier": lambda: models.QoGLMTreeClassifier(max_depth=1),
    "QoGLMTreeBoostRegressor": lambda: models.QoGLMTreeBoostRegressor(n_estimators=2),
    "QoGLMTreeBoostClassifier": lambda: models.QoGLMTreeBoostClassifier(n_estimators=2),
    "QoNeuralTreeRegressor": lambda: models.QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=0),
    "QoNeuralTreeClassifier": lambda: models.QoNeuralTreeClassifier(n_estimators=2, nn_max_epochs=0),
    "QoMoERegressor": lambda: models.QoMoERegressor(n_clusters=2, calibration=False, n_estimators=3),
    "QoMoEClassifier": lambda: models.QoMoEClassifier(n_clusters=2, calibration=False, n_estimators=3),
    "QoDirectRSRegressor": lambda: models.QoDirectRSRegressor(xgb("reg"), n_passes=1),
    "QoDirectRSClassifier": lambda: models.QoDirectRSClassifier(xgb("clf"), n_passes=1),
    "QoDirectRSICLRegressor": lambda: models.QoDirectRSICLRegressor(directrs("reg"), k=10),
    "QoDirectRSICLClassifier": lambda: models.QoDirectRSICLClassifier(directrs("clf"), k=10),
    "QoGBDTKernelRegressor": lambda: models.QoGBDTKernelRegressor(
        xgb("reg"), kernel_topk=10, n_clusters=2, nystrom_landmarks=20),
    "QoGBDTKernelClassifier": lambda: models.QoGBDTKernelClassifier(
        xgb("clf"), kernel_topk=10, n_clusters=2, nystrom_landmarks=20),
    "QoFuseKernelRegressor": lambda: models.QoFuseKernelRegressor(**FUSE),
    "QoFuseKernelClassifier": lambda: models.QoFuseKernelClassifier(**FUSE),
    "QoRegressor": lambda: models.QoRegressor(
        predict_function=lambda X: np.asarray(X, dtype=float)[:, 0], fit_function=lambda X, y, w: None),
    "QoClassifier": lambda: models.QoClassifier(
        predict_proba_function=lambda X: np.column_stack([np.full(len(X), 0.4), np.full(len(X), 0.6)]),
        fit_function=lambda X, y, w: None),
    "QoSKLearnRegressor": lambda: models.QoSKLearnRegressor(RandomForestRegressor(n_estimators=3)),
    "QoSKLearnClassifier": lambda: models.QoSKLearnClassifier(RandomForestClassifier(n_estimators=3)),
}
# Published names that are no model one fits, and models that are never fitted.
NOT_FITTED = {
    "ModelBaseRegressor": "a base class",
    "ModelBaseClassifier": "a base class",
    "ModelTunePSO": "a tuner",
    "ModelTuneOptuna": "a tuner",
    "ModelTuneGridSearch": "a tuner",
    "ModelTuneRandomSearch": "a tuner",
    "QoScoredRegressor": "answers from a data set's stored column, never fitted",
    "QoScoredClassifier": "answers from a data set's stored column, never fitted",
}
REORDERED = "Feature names must be in the same order as they were in fit.\n"


def test_every_model_class_is_in_the_table():
    assert set(FACTORIES) | set(NOT_FITTED) == set(models.__all__)


@pytest.fixture(scope="module")
def fitted():
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, make in FACTORIES.items():
            model = make()
            out[name] = model.fit(X, LABELS if is_classifier(model) else TARGET)
    return out


def _outputs(model):
    methods = ["predict"]
    if hasattr(model, "predict_proba"):
        methods += ["predict_proba", "decision_function"]
    return [getattr(model, method) for method in methods]


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_scoring_checks_the_columns_seen_at_fit(fitted, name):
    model = fitted[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for output in _outputs(model):
            expected = np.asarray(output(X))
            # The columns of fit, as a frame or as an array of the right width.
            np.testing.assert_allclose(np.asarray(output(X.copy())), expected, rtol=1e-6)
            np.testing.assert_allclose(np.asarray(output(X.to_numpy())), expected, rtol=1e-6)
            with pytest.raises(ValueError, match="(?s)" + REORDERED + ".*- a: 0 -> 2\n- c: 2 -> 0"):
                output(X[["c", "b", "a"]])
            with pytest.raises(ValueError, match="Feature names seen at fit time, yet now missing:\n- c"):
                output(X[["a", "b"]])
            with pytest.raises(ValueError, match="X has 4 features, but|The number of features in predict") as wider:
                output(X.assign(d=1.0).to_numpy())
            # Every family's message says both counts, a family of its own words after them.
            counts = "X has 4 features, but %s is expecting 3 features as input." % name
            assert str(wider.value).endswith(counts)


def _takes_rows(parameter):
    return parameter in ("X", "x") or parameter.startswith("X_") or parameter.endswith("_X")


def _rows_methods(model):
    """{name: (method, its parameters)} of every public method of the model whose arguments take
    rows of its features, found by their names; fit, which learns the columns, aside."""
    found = {}
    # Its parameters (a user's own prediction function) are no methods of the model.
    parameters_of_model = set(model.get_params(deep=False))
    for name in dir(model):
        # scikit-learn's metadata requests (set_fit_request) name arguments and take no rows.
        if (name.startswith("_") or name.startswith("fit") or name.endswith("_request")
                or name in parameters_of_model):
            continue
        method = getattr(model, name, None)
        if not callable(method) or isinstance(method, type):
            continue
        parameters = inspect.signature(method).parameters
        if any(_takes_rows(parameter) for parameter in parameters):
            found[name] = (method, parameters)
    return found


def _with_effects(model):
    """The model after its functional-ANOVA extraction, where it has one: that gives it the
    instance's own ``predict_effect``."""
    extract = getattr(model, "extract_model_info", None)
    if extract is not None:
        given = {"X": X.to_numpy(), "feature_names": list(X.columns), "feature_types": ["numerical"] * 3}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                extract(**{name: given[name] for name in inspect.signature(extract).parameters})
            except ValueError as refused:
                # Ensembles of trees deeper than two have no exact effects to give.
                assert "Does not support max_depth > 2" in str(refused)
    return model


# Methods that read rows by position; each must be among those found.
READ_BY_POSITION = {
    "QoGLMTreeRegressor": ["decision_path", "decision_path_indice", "get_raw_output", "predict_effect"],
    "QoGLMTreeBoostClassifier": ["get_raw_output", "predict_effect"],
    "QoReLUDNNClassifier": ["get_raw_output", "predict_last_hidden_layer"],
    "QoLogisticRegression": ["predict_effect", "extract_model_info"],
    "QoFuseKernelRegressor": ["predict_effect", "predict_main_effect", "predict_interaction", "channel_contributions"],
    "QoMoEClassifier": ["get_raw_output", "get_pr_weight"],
    "QoGAMINetRegressor": ["get_raw_output", "predict_effect", "get_clarity_loss", "get_mono_loss"],
    "QoGBDTKernelRegressor": ["explain_local", "get_neighbor_analysis", "nominate_head", "predict_with_context"],
    "QoNeuralTreeClassifier": ["predict_effect", "get_aggregate_output", "get_sparsity"],
}


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_every_public_method_that_takes_rows_refuses_a_reordered_frame_as_predict_does(fitted, name):
    model = _with_effects(fitted[name])
    reordered = X[["c", "b", "a"]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as raised:
            model.predict(reordered)
    expected = str(raised.value)
    assert REORDERED in expected
    methods = _rows_methods(model)
    assert set(READ_BY_POSITION.get(name, [])) <= set(methods)
    for method_name, (method, parameters) in methods.items():
        # The other arguments need only bind: the rows are refused before any is read.
        arguments = {parameter: reordered if _takes_rows(parameter) else 0
                     for parameter, info in parameters.items()
                     if info.default is info.empty and info.kind not in (info.VAR_POSITIONAL, info.VAR_KEYWORD)
                     or _takes_rows(parameter)}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(ValueError) as raised:
                method(**arguments)
        assert str(raised.value) == expected, method_name


def _name_warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if "feature names" in str(w.message)]


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_an_array_of_the_fit_width_is_read_as_the_frame_of_fit(fitted, name):
    # Read by position as the frame of fit, with scikit-learn's warning once per call: the
    # array's columns may be others.
    model = fitted[name]
    for output in _outputs(model):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            expected = np.asarray(output(X))
        scores, warned = _name_warnings(lambda: output(X.to_numpy()))
        np.testing.assert_allclose(np.asarray(scores), expected, rtol=1e-6)
        assert warned == ["X does not have valid feature names, but %s was fitted with feature names"
                          % type(model).__name__]


def test_lightgbm_arrays_and_pandas_categories_are_read_as_at_fit():
    # LightGBM names the columns of an array fit itself ("Column_0", ...).
    from_array = models.QoLGBMRegressor(n_estimators=5, verbose=-1, n_jobs=1).fit(X.to_numpy(), TARGET)
    scores, warned = _name_warnings(lambda: from_array.predict(X.to_numpy()))
    assert warned == [] and np.allclose(scores, from_array.estimator.booster_.predict(X.to_numpy()))
    # Columns learned as pandas categories are read from a frame by their type only: an array of
    # their codes goes on as an array.
    coded = X.assign(c=pd.Categorical(np.arange(N) % 3))
    on_categories = models.QoLGBMClassifier(n_estimators=5, verbose=-1, n_jobs=1,
                                            min_child_samples=5).fit(coded, LABELS)
    codes = coded.assign(c=coded["c"].cat.codes.astype(float)).to_numpy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        np.testing.assert_allclose(on_categories.predict_proba(codes), on_categories.predict_proba(coded))


def test_lightgbm_on_pandas_categories_warns_of_an_array_without_names_once():
    coded = X.assign(c=pd.Categorical(np.arange(N) % 3))
    model = models.QoLGBMClassifier(n_estimators=5, verbose=-1, n_jobs=1, min_child_samples=5).fit(coded, LABELS)
    codes = coded.assign(c=coded["c"].cat.codes.astype(float)).to_numpy()
    for output in _outputs(model):
        # The model's warning alone, not LightGBM's copy of the same sentence.
        _, warned = _name_warnings(lambda: output(codes))
        assert warned == ["X does not have valid feature names, but QoLGBMClassifier was fitted with feature names"]


def _one_class_train_split():
    from quorlin import DataSet

    ds = DataSet(name="one class")
    ds.load_dataframe(X.assign(y=(np.arange(N) >= N // 2).astype(int)))
    ds.set_train_idx(np.arange(N // 3))
    ds.set_test_idx(np.arange(N // 3, N))
    return ds


ONE_CLASS = ("Only binary classification is supported, but y, the target 'y' of the train split, has 1 class: 0. "
             "The train split holds that class alone, and a classifier learns from two: split the data set so that "
             "its train rows hold both classes (set_random_split with another random_state or test_ratio, or "
             "set_train_idx), or check the target.")


@pytest.mark.parametrize("name", sorted(name for name, make in FACTORIES.items() if is_classifier(make())))
def test_classifiers_say_that_the_train_split_holds_one_class(name):
    ds = _one_class_train_split()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as raised:
            FACTORIES[name]().fit(ds.train_x, ds.train_y)
    assert str(raised.value) == ONE_CLASS
    # Labels that are no split's are one class of y, as ever.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as raised:
            FACTORIES[name]().fit(ds.train_x, np.array(ds.train_y))
    assert str(raised.value) == "Only binary classification is supported, but y has 1 class: 0."


def test_the_zoo_says_that_the_train_split_holds_one_class(mlflow_home):
    from quorlin.models.local_model_zoo import LocalModelZoo

    zoo = LocalModelZoo(_one_class_train_split())
    zoo.add_model(models.QoLogisticRegression(), "logistic")
    with pytest.raises(ValueError) as raised:
        zoo.train("logistic")
    assert str(raised.value) == ONE_CLASS


@pytest.mark.parametrize("name", sorted(name for name, make in FACTORIES.items() if is_classifier(make())))
def test_classifiers_refuse_a_third_class(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match="Only binary classification is supported, but y has 3 "
                                             "classes: 0, 1, 2"):
            FACTORIES[name]().fit(X, np.arange(N) % 3)


@pytest.mark.parametrize("seen, given, expected", [
    (["a", "b", "c"], ["c", "b", "a"],
     "Feature names must be in the same order as they were in fit.\n"
     "Feature names in another order than at fit (position at fit -> now):\n- a: 0 -> 2\n- c: 2 -> 0\n"),
    (["a", "b", "c"], ["b", "a", "z"],
     "Feature names unseen at fit time:\n- z\nFeature names seen at fit time, yet now missing:\n- c\n"
     "Feature names in another order than at fit (position at fit -> now):\n- a: 0 -> 1\n- b: 1 -> 0\n"),
    (["a", "b"], ["a", "b", "extra"], "Feature names unseen at fit time:\n- extra\nGive the columns"),
])
def test_the_message_lists_unseen_missing_and_moved_names(seen, given, expected):
    model_X = pd.DataFrame(np.zeros((2, len(given))), columns=given)
    with pytest.raises(ValueError) as raised:
        _checks.check_columns("M", model_X, len(seen), np.asarray(seen, dtype=object))
    text = str(raised.value)
    assert text.startswith("The feature names should match those that were passed during fit.\n")
    assert expected in text


def test_long_lists_are_cut_with_a_count():
    seen = ["f%02d" % i for i in range(30)]
    with pytest.raises(ValueError) as raised:
        _checks.check_columns("M", pd.DataFrame(np.zeros((1, 30)), columns=seen[::-1]), 30,
                              np.asarray(seen, dtype=object))
    assert "- ... (20 more)\n" in str(raised.value)


def test_a_replaced_estimator_is_checked_against_its_own_columns():
    model = models.QoXGBRegressor(n_estimators=2, n_jobs=1).fit(X, TARGET)
    other = models.QoXGBRegressor(n_estimators=2, n_jobs=1).fit(X[["c", "b", "a"]], TARGET).estimator
    model.set_params(estimator=other)
    assert np.asarray(model.predict(X[["c", "b", "a"]])).shape == (N,)
    with pytest.raises(ValueError, match=REORDERED):
        model.predict(X)


BAD_WEIGHTS = [
    (np.ones(N - 1), "^sample_weight needs one weight per row of X: got 159 weights for 160 rows"),
    (np.full(N, -1.0), "^sample_weight holds 160 negative values \\(for example -1.0\\)"),
    (np.full(N, np.inf), "^sample_weight holds 160 missing or infinite values"),
]


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_fit_refuses_weights_that_are_not_one_finite_non_negative_number_per_row(name):
    for weights, message in BAD_WEIGHTS:
        model = FACTORIES[name]()
        with pytest.raises(ValueError, match=message):
            model.fit(X, LABELS if is_classifier(model) else TARGET, sample_weight=weights)


# Models that count as fitted as soon as they are built.
FITTED_WHEN_BUILT = {"QoClassifier": "its prediction function answers before any fit"}


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_a_model_never_fitted_is_told_from_a_fitted_one(fitted, name):
    from sklearn.exceptions import NotFittedError

    _checks.check_fitted(fitted[name])
    if name in FITTED_WHEN_BUILT:
        _checks.check_fitted(FACTORIES[name]())
        return
    with pytest.raises(NotFittedError, match="^The model (%s|'.*' \\(a %s\\)) is not fitted yet" % (name, name)):
        _checks.check_fitted(FACTORIES[name]())


@pytest.mark.parametrize("name", sorted(set(FACTORIES) - {"QoRegressor", "QoClassifier"}))
def test_a_flat_row_is_refused_with_the_advice_to_reshape(fitted, name):
    # The two wrappers of user functions hand X to the user's function as it is.
    for output in _outputs(fitted[name]):
        with pytest.raises(ValueError, match="^Expected 2D array, got 1D array instead:(?s:.*)Reshape your data"):
            output(X.to_numpy()[0])


# Models whose estimators read X as 32-bit floats: XGBoost and what is built on it, scikit-learn's
# trees, and the PyTorch networks.
SINGLE_PRECISION = {
    "QoXGBRegressor", "QoXGBClassifier", "QoDecisionTreeRegressor", "QoDecisionTreeClassifier",
    "QoRandomForestRegressor", "QoRandomForestClassifier", "QoGradientBoostingRegressor",
    "QoGradientBoostingClassifier", "QoSKLearnRegressor", "QoSKLearnClassifier", "QoDirectRSRegressor",
    "QoDirectRSClassifier", "QoDirectRSICLRegressor", "QoDirectRSICLClassifier", "QoGBDTKernelRegressor",
    "QoGBDTKernelClassifier", "QoFuseKernelRegressor", "QoFuseKernelClassifier", "QoGAMINetRegressor",
    "QoGAMINetClassifier", "QoReLUDNNRegressor", "QoReLUDNNClassifier", "QoNeuralTreeRegressor",
    "QoNeuralTreeClassifier", "QoMoERegressor", "QoMoEClassifier",
}


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_values_beyond_single_precision_are_refused_by_the_models_that_read_it(fitted, name):
    huge = X.copy()
    huge.loc[5, "b"] = -1e308
    model = FACTORIES[name]()
    target = LABELS if is_classifier(model) else TARGET
    if name not in SINGLE_PRECISION:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model.fit(huge, target)
        assert np.isfinite(np.asarray(model.predict(huge), dtype=float)).all()
        return
    message = ("^Input X contains values too large for single precision \\(dtype\\('float32'\\) holds "
               "magnitudes up to 3.403e\\+38\\) in column 'b', and %s reads its input in single precision" % name)
    with pytest.raises(ValueError, match=message):
        model.fit(huge, target)
    with pytest.raises(ValueError, match=message):
        fitted[name].predict(huge)


# Cells that hold several values, which no model reads as one number: (value, the kind NumPy
# raises for it, the words that name it).
SEVERAL_VALUES = {
    "lists": ([1, 2], ValueError, "sequences of values \\(lists, tuples or arrays\\) in column 'b' "
                                  "\\(for example \\[1, 2\\]\\)"),
    "dictionaries": ({"k": 1}, TypeError, "dictionaries or sets in column 'b' \\(for example \\{'k': 1\\}\\), "
                                          "which no conversion reads as a number \\(a conversion's argument must be a "
                                          "single string or number, one per cell\\): "),
    "frozen sets": (frozenset({1, 2}), TypeError, "dictionaries or sets in column 'b' \\(for example "
                                                  "frozenset\\(\\{1, 2\\}\\)\\), which no conversion reads as "
                                                  "a number \\(a conversion's argument must be a single string or "
                                                  "number, one per cell\\): "),
}


# The two wrappers of user functions hand X to the user's functions as it is.
@pytest.mark.parametrize("kind", sorted(SEVERAL_VALUES))
@pytest.mark.parametrize("name", sorted(set(FACTORIES) - {"QoRegressor", "QoClassifier"}))
def test_cells_of_several_values_are_refused_by_every_model_naming_the_column(fitted, name, kind):
    value, error, words = SEVERAL_VALUES[kind]
    cells = X.assign(b=[value] * N)
    model = FACTORIES[name]()
    message = "^%s needs one number in each cell, but X holds %s" % (name, words)
    with pytest.raises(error, match=message):
        model.fit(cells, LABELS if is_classifier(model) else TARGET)
    with pytest.raises(error, match=message):
        fitted[name].predict(cells)


def _numpy_text_labels(frame):
    relabelled = frame.copy()
    relabelled.columns = pd.Index([np.str_(name) for name in frame.columns], dtype=object)
    return relabelled


# Column labels typed as NumPy's str_ are no feature names to scikit-learn: a model warns of them
# as its estimator would, once, and scores them by the names they equal.
@pytest.mark.parametrize("fit_labels, given_labels", [("str", "numpy str_"), ("numpy str_", "str"),
                                                      ("numpy str_", "numpy str_")])
@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_numpy_text_labels_are_warned_of_as_scikit_learn_warns(fitted, name, fit_labels, given_labels):
    from sklearn.linear_model import LogisticRegression

    frames = {"str": X, "numpy str_": _numpy_text_labels(X)}
    reference = LogisticRegression().fit(frames[fit_labels], LABELS)
    _, expected = _name_warnings(lambda: reference.predict(frames[given_labels]))
    if fit_labels == "str":
        model = fitted[name]
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            model = FACTORIES[name]()
            model.fit(frames[fit_labels], LABELS if is_classifier(model) else TARGET)
    scores, warned = _name_warnings(lambda: model.predict(frames[given_labels]))
    assert warned == [message.replace("LogisticRegression", name) for message in expected]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        np.testing.assert_allclose(np.asarray(scores, dtype=float), np.asarray(model.predict(X), dtype=float),
                                   rtol=1e-6)


@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_every_public_method_that_takes_a_data_set_refuses_one_of_other_columns(fitted, name, module_mlflow_home):
    from quorlin import DataSet
    from quorlin.utils._fit_names import check_fit_names

    model = fitted[name]
    ds = DataSet(name="moved")
    ds.load_dataframe(X[["c", "b", "a"]].assign(y=LABELS if is_classifier(model) else TARGET))
    ds.set_target("y")
    ds.set_task_type("Classification" if is_classifier(model) else "Regression")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    expected = str(pytest.raises(ValueError, check_fit_names, model, ds).value)
    assert REORDERED in expected
    for method_name in dir(model):
        method = getattr(model, method_name, None)
        if method_name.startswith("_") or not callable(method) or isinstance(method, type):
            continue
        parameters = inspect.signature(method).parameters
        if "dataset" not in parameters or method_name.startswith("fit"):
            continue
        arguments = {parameter: ds if parameter == "dataset" else 0 for parameter, info in parameters.items()
                     if info.default is info.empty and info.kind not in (info.VAR_POSITIONAL, info.VAR_KEYWORD)}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(ValueError) as raised:
                method(**arguments)
        assert str(raised.value) == expected, method_name


@pytest.fixture(scope="module")
def fitted_on_arrays():
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, make in FACTORIES.items():
            model = make()
            out[name] = model.fit(X.to_numpy(), LABELS if is_classifier(model) else TARGET)
    return out


KINDS = {"frame": lambda: X, "array": X.to_numpy}


def _sklearns_count(fit_kind, given_kind):
    """The warnings about names that scikit-learn's own estimator gives for one prediction."""
    from sklearn.linear_model import LinearRegression

    estimator = LinearRegression().fit(KINDS[fit_kind](), TARGET)
    return len(_name_warnings(lambda: estimator.predict(KINDS[given_kind]()))[1])


def _calibrations(model, calibrated, given):
    """Each method around the conformal and probability calibrations (and the context rows of a
    model that takes them), with the kinds of rows it is handed."""
    y = LABELS if is_classifier(model) else TARGET
    calls = {"calibrate_interval": (lambda: model.calibrate_interval(KINDS[calibrated](), y), [calibrated]),
             "predict_interval": (lambda: model.predict_interval(KINDS[given]()), [given])}
    if hasattr(model, "calibrate_proba"):
        calls["calibrate_proba"] = (lambda: model.calibrate_proba(KINDS[calibrated](), y), [calibrated])
    if hasattr(model, "predict_with_context"):
        calls["predict_with_context"] = (
            lambda: model.predict_with_context(KINDS[given](), KINDS[calibrated](), y), [given, calibrated])
    return calls


@pytest.mark.parametrize("fit_kind", list(KINDS))
@pytest.mark.parametrize("name", sorted(FACTORIES))
def test_calibrations_and_intervals_warn_of_names_as_scikit_learn_does(fitted, fitted_on_arrays, name, fit_kind):
    # The toolkit's own models inside (the interval's quantile models, the calibrators) see the
    # rows as the toolkit hands them: the user hears of their own model only, once per input.
    model = (fitted if fit_kind == "frame" else fitted_on_arrays)[name]
    for calibrated in KINDS:
        for given in KINDS:
            for method, (call, inputs) in _calibrations(model, calibrated, given).items():
                _, warned = _name_warnings(call)
                expected = 0 if (name, method) in READS_NO_ROWS else sum(
                    _sklearns_count(fit_kind, kind) for kind in inputs)
                assert all(type(model).__name__ + " was fitted" in text for text in warned), (method, warned)
                if method == "predict_with_context":
                    # Its rows are read by position without a word of their names.
                    assert len(warned) <= expected, (method, calibrated, given, warned)
                else:
                    assert len(warned) == expected, (method, calibrated, given, warned)


# Calibrations that take no prediction: the Gaussian-process intervals record alpha only.
READS_NO_ROWS = {("QoFuseKernelRegressor", "calibrate_interval")}

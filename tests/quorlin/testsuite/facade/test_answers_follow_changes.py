"""A suite's kept answers follow its data set and model: after a change, a call answers as a new
suite would; without one, it answers from memory."""
import functools
import types
import warnings

import numpy as np
import pandas as pd
import pytest

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _frame(n=300, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    y = x[:, 0] ** 2 + np.sin(2 * x[:, 1]) + 0.3 * x[:, 2] + rng.normal(scale=0.3, size=n)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2],
                         "w": np.where(x[:, 0] > 0, 5.0, 0.2),
                         "y2": 2 * x[:, 1] - x[:, 2] + rng.normal(scale=0.1, size=n), "y": y})


def _dataset():
    from quorlin import DataSet

    ds = DataSet(name="follows")
    ds.load_dataframe(_frame())
    ds.set_target("y")
    ds.set_active_features(["x1", "x2", "x3"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def _fitted(model, ds):
    return model.fit(ds.train_x, ds.train_y)


def _lgbm(n_estimators=5):
    from quorlin.models import QoLGBMRegressor

    return QoLGBMRegressor(n_estimators=n_estimators, max_depth=2, random_state=0, verbose=-1, n_jobs=1)


def _swap(ds, model):
    train, test = ds.train_idx, ds.test_idx
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the two splits overlap between the two calls
        ds.set_train_idx(test)
        ds.set_test_idx(train)


def _another_target(ds, model):
    ds.set_target("y2")
    ds.set_active_features(["x1", "x2", "x3"])


def _scaled(ds, model):
    ds.scale_numerical(features=["x1"], method="minmax")
    ds.preprocess()


def _refit_with_more_trees(ds, model):
    model.set_params(n_estimators=200)
    model.fit(ds.train_x, ds.train_y)


CHANGES = {
    "sample weight": lambda ds, model: ds.set_sample_weight("w"),
    "train and test swapped": _swap,
    "another random split": lambda ds, model: ds.set_random_split(test_ratio=0.4, random_state=3),
    "test rows switched off": lambda ds, model: ds.set_inactive_samples("test", list(range(30))),
    "another target": _another_target,
    "fewer active features": lambda ds, model: ds.set_active_features(["x1", "x2"]),
    "a preprocessing step": _scaled,
    "refitted with 200 trees instead of 5": _refit_with_more_trees,
    "refitted on the test rows": lambda ds, model: model.fit(ds.test_x, ds.test_y),
}

CALLS = {
    "explain_pdp": lambda ts: ts.explain_pdp("x1", grid_resolution=5),
    "explain_pfi": lambda ts: ts.explain_pfi(n_repeats=2),
    "diagnose_accuracy_table": lambda ts: ts.diagnose_accuracy_table(),
    "diagnose_slicing_accuracy": lambda ts: ts.diagnose_slicing_accuracy("x1", bins=4),
    "interpret_fi": lambda ts: ts.interpret_fi(),
}


def _numbers(value):
    """The numbers of a result's value, in a fixed order."""
    found = []

    def walk(item):
        if isinstance(item, dict):
            for key in sorted(item, key=str):
                walk(item[key])
        elif isinstance(item, (list, tuple)):
            for element in item:
                walk(element)
        elif isinstance(item, pd.DataFrame):
            walk(item.select_dtypes("number").to_numpy())
        elif isinstance(item, np.ndarray) and item.dtype.kind in "biuf":
            found.extend(np.ravel(item).astype(float))
        elif isinstance(item, (int, float, np.number)):
            found.append(float(item))

    walk(value)
    return np.array(found)


def _outcome(call, ts):
    """The numbers of the answer, or the error a call gives."""
    try:
        result = call(ts)
    except Exception as error:
        return type(error), str(error)
    return result, _numbers(result.value)


def _same(first, second):
    if isinstance(first[0], type) or isinstance(second[0], type):
        return first == second
    return first[1].shape == second[1].shape and np.allclose(first[1], second[1], rtol=1e-9, atol=1e-12,
                                                             equal_nan=True)


@pytest.mark.parametrize("call", list(CALLS), ids=list(CALLS))
@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_a_call_after_a_change_answers_as_a_new_suite(module_mlflow_home, change, call):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    _outcome(CALLS[call], ts)  # kept
    CHANGES[change](ds, model)
    after = _outcome(CALLS[call], ts)
    # A new suite is built inside: one of a model fitted on other features refuses it there.
    fresh = _outcome(lambda _: CALLS[call](TestSuite(ds, model)), None)
    assert _same(after, fresh)


@pytest.mark.parametrize("call, change, least", [
    ("explain_pdp", "sample weight", 1e-3),
    ("explain_pdp", "train and test swapped", 0.1),
    ("diagnose_accuracy_table", "train and test swapped", 0.1),
    ("diagnose_accuracy_table", "refitted with 200 trees instead of 5", 0.1),
])
def test_the_changes_that_were_answered_from_memory_move_the_answer(module_mlflow_home, call, change, least):
    """The changes above do move these answers: a suite that kept its answer was wrong by this much."""
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    before = CALLS[call](ts)
    CHANGES[change](ds, model)
    after = CALLS[call](ts)
    assert after is not before
    assert np.max(np.abs(_numbers(after.value) - _numbers(before.value))) > least


def test_without_a_change_the_suite_answers_from_memory(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ts = TestSuite(ds, model)
    kept = {name: call(ts) for name, call in CALLS.items()}
    # Reading the data set and asking the model for predictions change neither.
    ds.get_X_y_data("test"), ds.train_sample_weight, ds.summary()
    model.predict(ds.test_x)
    # The interpretation (above) keeps its effects on the model: the other answers stay kept.
    assert all(call(ts) is kept[name] for name, call in CALLS.items())
    ts.set_model(model)  # a new memory
    assert ts.diagnose_accuracy_table() is not kept["diagnose_accuracy_table"]


@pytest.mark.parametrize("change", ["wrapper fitted again", "its estimator fitted again"])
def test_a_wrapped_estimator_fitted_again(module_mlflow_home, change):
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    from quorlin import TestSuite
    from quorlin.models import QoSKLearnRegressor

    ds = _dataset()
    model = _fitted(QoSKLearnRegressor(make_pipeline(StandardScaler(), Ridge(alpha=1.0))), ds)
    ts = TestSuite(ds, model)
    before = ts.diagnose_accuracy_table()
    if change == "wrapper fitted again":
        model.estimator.set_params(ridge__alpha=500.0)
        model.fit(ds.train_x, ds.train_y)
    else:
        model.estimator.fit(ds.train_x.to_numpy() if hasattr(ds.train_x, "to_numpy") else ds.train_x,
                            np.asarray(ds.train_y) * 3)
    after = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    assert after[0] is not before
    assert _same(after, _outcome(lambda suite: suite.diagnose_accuracy_table(), TestSuite(ds, model)))


def test_another_extra_split_under_the_same_name(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    model = _fitted(_lgbm(), ds)
    ds.set_raw_extra_data("extra", _frame(n=80, seed=1))
    ts = TestSuite(ds, model)
    before = ts.explain_pdp("x1", dataset="extra", grid_resolution=5)
    ds.delete_extra_data("extra")
    ds.set_raw_extra_data("extra", _frame(n=80, seed=2) * 3)
    after = ts.explain_pdp("x1", dataset="extra", grid_resolution=5)
    fresh = TestSuite(ds, model).explain_pdp("x1", dataset="extra", grid_resolution=5)
    assert after is not before and np.allclose(_numbers(after.value), _numbers(fresh.value))


def test_a_comparison_follows_a_model_fitted_again(module_mlflow_home):
    from quorlin import TestSuite

    ds = _dataset()
    models = [_fitted(_lgbm(), ds), _fitted(_lgbm(3), ds)]
    models[1].name = "second"
    ts = TestSuite(ds, models=models)
    before = ts.compare_accuracy_table(metric="MSE")
    assert ts.compare_accuracy_table(metric="MSE") is before
    _refit_with_more_trees(ds, models[1])
    after = ts.compare_accuracy_table(metric="MSE")
    fresh = TestSuite(ds, models=models).compare_accuracy_table(metric="MSE")
    assert after is not before and np.allclose(_numbers(after.value), _numbers(fresh.value))
    assert not np.allclose(_numbers(after.value), _numbers(before.value))


def _classification(ds):
    ds.load_dataframe(_frame().assign(y=lambda frame: (frame["y"] > frame["y"].median()).astype(int)))
    ds.set_target("y")
    ds.set_active_features(["x1", "x2", "x3"])
    ds.set_task_type("Classification")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def _negated(array):
    array *= -1


def _wrapped(make):
    """A maker of the estimator ``make()`` fitted on the data set, in the toolkit's wrapper."""

    def fitted(ds):
        from quorlin.models import QoSKLearnClassifier, QoSKLearnRegressor

        wrapper = QoSKLearnRegressor if ds.task_type == "Regression" else QoSKLearnClassifier
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the small network does not converge
            return wrapper(make().fit(ds.train_x, ds.train_y), name="changed")

    return fitted


def _scaled_ridge():
    from sklearn.linear_model import Ridge
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    return make_pipeline(StandardScaler(), Ridge())


def _small_network():
    from sklearn.neural_network import MLPRegressor

    return MLPRegressor(hidden_layer_sizes=(4,), max_iter=50, random_state=0)


def _logistic():
    from sklearn.linear_model import LogisticRegression

    return LogisticRegression()


class _TorchRegressor:
    """A user's own PyTorch network with fit and predict."""

    def fit(self, X, y):
        import torch

        torch.manual_seed(0)
        self.net_ = torch.nn.Sequential(torch.nn.Linear(X.shape[1], 8), torch.nn.ReLU(), torch.nn.Linear(8, 1))
        self.optimizer_ = torch.optim.Adam(self.net_.parameters(), lr=0.05)
        for _ in range(30):
            self.step(X, y)
        return self

    def step(self, X, y):
        import torch

        self.optimizer_.zero_grad()
        inputs = torch.as_tensor(np.asarray(X, dtype=np.float32))
        target = torch.as_tensor(np.asarray(y, dtype=np.float32)).reshape(-1, 1)
        torch.nn.functional.mse_loss(self.net_(inputs), target).backward()
        self.optimizer_.step()

    def predict(self, X):
        import torch

        with torch.no_grad():
            return self.net_(torch.as_tensor(np.asarray(X, dtype=np.float32))).numpy()[:, 0].astype(float)


def _under_no_grad(change):
    import torch

    with torch.no_grad():
        change()


def _relu_network(ds):
    from quorlin.models import QoReLUDNNRegressor

    return QoReLUDNNRegressor(hidden_layer_sizes=(8,), max_epochs=3, random_state=0).fit(ds.train_x, ds.train_y)


def _gami_net(ds):
    from quorlin.models import QoGAMINetRegressor

    return QoGAMINetRegressor(interact_num=1, max_epochs=(2, 2, 2), random_state=0).fit(ds.train_x, ds.train_y)


def _xgboost(ds):
    from quorlin.models import QoXGBRegressor

    return QoXGBRegressor(n_estimators=5, max_depth=2, random_state=0, n_jobs=1).fit(ds.train_x, ds.train_y)


def _catboost(ds):
    from quorlin.models import QoCatBoostRegressor

    return QoCatBoostRegressor(iterations=5, depth=2, random_seed=0, verbose=False,
                               thread_count=1).fit(ds.train_x, ds.train_y)


def _another_booster_loaded(ds, model):
    import xgboost

    other = xgboost.XGBRegressor(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, -ds.train_y)
    model.get_booster().load_model(other.get_booster().save_raw())


def _one_more_round(ds, model):
    import xgboost

    booster = model.get_booster()
    booster.update(xgboost.DMatrix(ds.test_x, -ds.test_y), booster.num_boosted_rounds())


# A notebook's network, read by the prediction function below by its module-level name.
_notebook_network = None


def _notebook_predict(X):
    return _notebook_network.predict(X)


def _by_function(reach):
    """A maker of a user's prediction function, wrapped, that reaches a fitted network or Ridge
    as ``reach`` says: by a module-level name, a closure, or as a bound method."""

    def wrapped(ds):
        from sklearn.linear_model import Ridge

        from quorlin.models import QoRegressor

        global _notebook_network
        if reach == "closure":
            ridge = Ridge().fit(ds.train_x, ds.train_y)
            return QoRegressor(name="changed", predict_function=lambda X: ridge.predict(X))
        network = _TorchRegressor().fit(ds.train_x, ds.train_y)
        if reach == "module-level name":
            _notebook_network = network
            return QoRegressor(name="changed", predict_function=_notebook_predict)
        return QoRegressor(name="changed", predict_function=network.predict)

    return wrapped


# A notebook's table of weights, and a module of settings, read by the prediction functions below
# by their module-level names.
_weights = {}
_settings = types.ModuleType("settings")


def _weighted_sum(X, w):
    return np.asarray(X, dtype=float) @ w


def _weights_predict(X):
    return _weighted_sum(X, _weights["W"])


def _settings_predict(X):
    return _weighted_sum(X, _settings.W)


def _least_squares(ds):
    return np.linalg.lstsq(np.asarray(ds.train_x, dtype=float), np.asarray(ds.train_y), rcond=None)[0]


class _Holder:
    """A plain object of the user's, holding the weights a prediction function reads."""


def _by_weights(reach):
    """A maker of a user's prediction function, wrapped, that reads least-squares weights from a
    module-level dict, a module's attribute, an object its closure holds, or a partial's keywords."""

    def wrapped(ds):
        from quorlin.models import QoRegressor

        w = _least_squares(ds)
        if reach == "module-level dict":
            _weights["W"] = w
            return QoRegressor(name="changed", predict_function=_weights_predict)
        if reach == "module's attribute":
            _settings.W = w
            return QoRegressor(name="changed", predict_function=_settings_predict)
        if reach == "partial":
            return QoRegressor(name="changed", predict_function=functools.partial(_weighted_sum, w=w))
        holder = _Holder()
        holder.w = w
        return QoRegressor(name="changed", predict_function=lambda X: _weighted_sum(X, holder.w))

    return wrapped


def _keyword_predict(X, w, scale=1.0):
    return _weighted_sum(X, w) * scale


def _by_keywords(ds):
    """A user's prediction function wrapped with its keywords, which it gets at every call."""
    from quorlin.models import QoRegressor

    return QoRegressor(name="changed", predict_function=_keyword_predict, w=_least_squares(ds), scale=1.0)


def _holder_negated(ds, model):
    holder = model.predict_function.__closure__[0].cell_contents
    holder.w = -holder.w


def _calibrated_logistic():
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    return CalibratedClassifierCV(LogisticRegression(), cv=2)


def _forest():
    from sklearn.ensemble import RandomForestRegressor

    return RandomForestRegressor(n_estimators=5, max_depth=3, random_state=0, n_jobs=1)


def _boosted_trees():
    from sklearn.ensemble import GradientBoostingRegressor

    return GradientBoostingRegressor(n_estimators=5, max_depth=2, random_state=0)


def _tree_classifier():
    from sklearn.tree import DecisionTreeClassifier

    return DecisionTreeClassifier(max_depth=3, random_state=0)


def _own_tree_classifier(ds):
    from quorlin.models import QoDecisionTreeClassifier

    return QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.train_x, ds.train_y)


def _scaled_leaves(tree, factor):
    values = tree.tree_.value  # a view of the tree's own memory (the attribute takes no assignment)
    values *= factor


def _thresholds_moved(tree):
    thresholds = tree.tree_.threshold
    thresholds += 5


def _another_lightgbm_read(ds, model):
    import lightgbm

    other = lightgbm.LGBMRegressor(n_estimators=5, max_depth=2, verbose=-1, n_jobs=1).fit(ds.train_x, -ds.train_y)
    model.booster_.model_from_string(other.booster_.model_to_string())


def _first_parameter(network):
    return next(iter(network.parameters()))


# Each change keeps the identity of every attribute the model and its estimators hold: only the
# contents move (an array's, a tensor's, a booster's).
IN_PLACE = {
    "a wrapped LogisticRegression's coefficients negated": (
        "classification", _wrapped(_logistic), lambda ds, model: _negated(model.estimator.coef_)),
    "a pipeline's Ridge coefficients negated": (
        "regression", _wrapped(_scaled_ridge), lambda ds, model: _negated(model.estimator[-1].coef_)),
    "a network's first layer negated (a list of arrays)": (
        "regression", _wrapped(_small_network), lambda ds, model: _negated(model.estimator.coefs_[0])),
    "a wrapped torch network's optimizer step": (
        "regression", _wrapped(_TorchRegressor),
        lambda ds, model: model.estimator.step(ds.test_x, -ds.test_y)),
    "a wrapped torch network's weights negated without gradients": (
        "regression", _wrapped(_TorchRegressor),
        lambda ds, model: _under_no_grad(lambda: model.estimator.net_[0].weight.mul_(-1))),
    "a wrapped torch network's weights written through .data": (
        "regression", _wrapped(_TorchRegressor), lambda ds, model: model.estimator.net_[0].weight.data.mul_(-1)),
    "a torch layer's weights written through a NumPy view": (
        "regression", _wrapped(_TorchRegressor),
        lambda ds, model: _negated(model.estimator.net_[0].weight.detach().numpy())),
    "a network a prediction function reads by a module-level name, trained a step": (
        "regression", _by_function("module-level name"),
        lambda ds, model: _notebook_network.step(ds.test_x, -ds.test_y)),
    "a network whose bound predict is the prediction function, negated without gradients": (
        "regression", _by_function("bound method"),
        lambda ds, model: _under_no_grad(lambda: model.predict_function.__self__.net_[0].weight.mul_(-1))),
    "a Ridge a prediction function's closure holds, its coefficients negated": (
        "regression", _by_function("closure"),
        lambda ds, model: _negated(model.predict_function.__closure__[0].cell_contents.coef_)),
    "the ReLU network's first layer negated": (
        "regression", _relu_network,
        lambda ds, model: _under_no_grad(lambda: _first_parameter(model.net_).mul_(-1))),
    "GAMI-Net's subnetworks shifted": (
        "regression", _gami_net,
        lambda ds, model: _under_no_grad(lambda: [weight.add_(0.5) for weight in model.net_.parameters()])),
    "GAMI-Net's feature centres moved (a tensor it holds)": (
        "regression", _gami_net, lambda ds, model: _under_no_grad(lambda: model.mu_list_.add_(1.0))),
    "a wrapped XGBoost model fitted again on other targets": (
        "regression", _xgboost, lambda ds, model: model.fit(ds.train_x, -ds.train_y)),
    "an XGBoost booster trained one more round": ("regression", _xgboost, _one_more_round),
    "another XGBoost model loaded into the booster": ("regression", _xgboost, _another_booster_loaded),
    "an XGBoost booster's base score set": (
        "regression", _xgboost, lambda ds, model: model.get_booster().set_param({"base_score": 5.0})),
    "another LightGBM model read into the booster": (
        "regression", lambda ds: _fitted(_lgbm(), ds), _another_lightgbm_read),
    "a wrapped CatBoost model fitted again on other targets": (
        "regression", _catboost, lambda ds, model: model.fit(ds.train_x, -ds.train_y)),
    "a CatBoost model's scale and bias set": (
        "regression", _catboost, lambda ds, model: model.estimator.set_scale_and_bias(-1.0, 0.5)),
    "a LightGBM booster's leaf output set": (
        "regression", lambda ds: _fitted(_lgbm(), ds), lambda ds, model: model.booster_.set_leaf_output(4, 1, 50.0)),
    "a calibrated classifier's base coefficients negated": (
        "classification", _wrapped(_calibrated_logistic),
        lambda ds, model: [_negated(part.estimator.coef_) for part in model.estimator.calibrated_classifiers_]),
    "a random forest's leaf values scaled in place": (
        "regression", _wrapped(_forest),
        lambda ds, model: [_scaled_leaves(tree, -4) for tree in model.estimator.estimators_]),
    "one tree of a gradient boosting's leaf values scaled in place": (
        "regression", _wrapped(_boosted_trees),
        lambda ds, model: _scaled_leaves(model.estimator.estimators_[-1, 0], 40)),
    "a wrapped DecisionTreeClassifier's thresholds moved": (
        "classification", _wrapped(_tree_classifier), lambda ds, model: _thresholds_moved(model.estimator)),
    "QoDecisionTreeClassifier's thresholds moved": (
        "classification", _own_tree_classifier, lambda ds, model: _thresholds_moved(model.estimator)),
    "a module-level dict a prediction function reads, its value replaced": (
        "regression", _by_weights("module-level dict"), lambda ds, model: _weights.update(W=-_weights["W"])),
    "a module's attribute a prediction function reads, replaced": (
        "regression", _by_weights("module's attribute"), lambda ds, model: setattr(_settings, "W", -_settings.W)),
    "an object a prediction function's closure holds, its attribute replaced": (
        "regression", _by_weights("closure"), _holder_negated),
    "a wrapped function's keyword set as an attribute": (
        "regression", _by_keywords, lambda ds, model: setattr(model, "scale", -1.0)),
    "a wrapped function's keyword set by set_params": (
        "regression", _by_keywords, lambda ds, model: model.set_params(scale=-1.0)),
    "a partial's keyword array negated": (
        "regression", _by_weights("partial"), lambda ds, model: _negated(model.predict_function.keywords["w"])),
}


@pytest.mark.parametrize("change", list(IN_PLACE), ids=list(IN_PLACE))
def test_a_model_changed_in_place_is_asked_anew(module_mlflow_home, change):
    """A remembered answer stands for what the model is: unchanged, a suite answers from memory and
    the split's prediction cache hands out its kept prediction; changed in place, both answer as a
    new suite (and the model itself) would, and the answer moved."""
    from quorlin import TestSuite
    from quorlin.models._prediction_cache import SplitPredictions

    task, make, alter = IN_PLACE[change]
    ds = _dataset() if task == "regression" else _classification(_dataset())
    model = make(ds)
    ts = TestSuite(ds, model)
    kept = ts.diagnose_accuracy_table()
    predictions, X = SplitPredictions(model), ds.test_x
    prediction = predictions.get("test", "predict", X)
    assert ts.diagnose_accuracy_table() is kept
    assert predictions.get("test", "predict", X) is prediction
    before = _outcome(lambda suite: kept, ts)
    alter(ds, model)
    after = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    assert _same(after, _outcome(lambda suite: suite.diagnose_accuracy_table(), TestSuite(ds, model)))
    assert not _same(after, before)
    moved = predictions.get("test", "predict", X)
    assert np.array_equal(moved, model.predict(X)) and not np.allclose(moved, prediction)


# Weights a prediction function reaches past what the suite reads of a model (the user guide's
# limits): four dicts below the name it reads, and past the first items of a list.
_nested = {}
_long_list = []


def _nested_predict(X):
    return _weighted_sum(X, _nested["a"]["b"]["c"]["w"])


def _long_list_predict(X):
    return _weighted_sum(X, _long_list[-1])


def _reading_nested(ds):
    from quorlin.models import QoRegressor

    _nested["a"] = {"b": {"c": {"w": _least_squares(ds)}}}
    return QoRegressor(name="changed", predict_function=_nested_predict)


def _reading_long_list(ds):
    from quorlin.models import QoRegressor

    _long_list[:] = [None] * 40 + [_least_squares(ds)]
    return QoRegressor(name="changed", predict_function=_long_list_predict)


UNSEEN = {
    "a value four dicts below the name a function reads": (
        _reading_nested, lambda: _nested["a"]["b"]["c"].update(w=-_nested["a"]["b"]["c"]["w"])),
    "an item past the first 32 of a list a function reads": (
        _reading_long_list, lambda: _long_list.__setitem__(-1, -_long_list[-1])),
}


@pytest.mark.parametrize("change", list(UNSEEN), ids=list(UNSEEN))
def test_a_change_past_the_read_is_forgotten_when_the_model_is_given_again(module_mlflow_home, change):
    """Such a change is answered from memory, as the limits say; set_model forgets every answer."""
    from quorlin import TestSuite

    make, alter = UNSEEN[change]
    ds = _dataset()
    model = make(ds)
    ts = TestSuite(ds, model)
    kept = ts.diagnose_accuracy_table()
    alter()
    assert ts.diagnose_accuracy_table() is kept
    ts.set_model(model)
    after = _outcome(lambda suite: suite.diagnose_accuracy_table(), ts)
    assert _same(after, _outcome(lambda suite: suite.diagnose_accuracy_table(), TestSuite(ds, model)))
    assert not _same(after, _outcome(lambda suite: kept, ts))

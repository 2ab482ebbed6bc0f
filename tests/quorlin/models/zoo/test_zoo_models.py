"""Model zoo: construction, models by name, training logs, progress bar and leaderboard."""
import re

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.metrics import log_loss, mean_squared_error, r2_score, roc_auc_score

import quorlin
from quorlin.exceptions import ModelNotSupported
from quorlin.models import (
    QoDecisionTreeRegressor,
    QoRegressor,
    QoSKLearnClassifier,
    QoSKLearnRegressor,
)
from quorlin.models.base import ModelBaseClassifier
from quorlin.models.local_model_zoo import LocalModelZoo, ModelBase

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")

REG_KEYS = ["start_time", "end_time", "Duration",
            "train MSE", "test MSE", "train MAE", "test MAE", "train R2", "test R2"]
CLF_METRICS = ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
TIME_PATTERN = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$")


def _linear(name=None):
    return QoSKLearnRegressor(estimator=LinearRegression(), name=name)


def _failing_fit(X, y, sample_weight):
    raise RuntimeError("fit exploded")


def test_published_and_reexports():
    assert quorlin.ModelZoo is LocalModelZoo
    assert "ModelZoo" in quorlin.__all__
    assert ModelBase is quorlin.models.base.ModelBase
    assert LocalModelZoo.__doc__.splitlines()[0] == (
        "A class for managing multiple models, their training, and evaluation."
    )


def test_experiment_naming_and_reuse(reg_ds):
    generated = LocalModelZoo(reg_ds)
    assert re.fullmatch(r"modelzoo-[0-9a-f]{8}", generated.experiment_name)
    assert LocalModelZoo(reg_ds, name="zoo-by-name").experiment_name == "zoo-by-name"
    first = LocalModelZoo(reg_ds, name="ignored", experiment_name="zoo-shared")
    assert first.experiment_name == "zoo-shared"
    experiment = first.mlflow_client.get_experiment(first.experiment_id)
    assert experiment.tags["register_purpose"] in ("True", "1")
    second = LocalModelZoo(reg_ds, experiment_name="zoo-shared")
    assert second.experiment_id == first.experiment_id
    assert first.mlflow_client.get_experiment_by_name("zoo-shared").experiment_id == first.experiment_id
    assert second.mlflow_tag == "quorlin_model"
    assert second.run_logs == {} and second.random_state == 0


def test_models_dictionary_is_shared_and_unchecked(reg_ds):
    models = {"odd": object()}
    zoo = LocalModelZoo(reg_ds, models=models, experiment_name="zoo-dict")
    assert zoo.models is models and zoo.dataset is reg_ds
    zoo.add_model(_linear("lin"))
    assert list(models) == ["odd", "lin"] == zoo.list_model_names()
    assert zoo.list_model_names() is not zoo.list_model_names()


def test_add_model_names_replace_and_errors(reg_ds, clf_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-add")
    first, second = QoDecisionTreeRegressor(max_depth=2), QoDecisionTreeRegressor(max_depth=3)
    zoo.add_model(first)
    with pytest.raises(NameError, match="^Model name QoDecisionTreeRegressor exists, please provide a new name.$"):
        zoo.add_model(second)
    # The name test comes before the model check.
    with pytest.raises(NameError):
        zoo.add_model(object(), name="QoDecisionTreeRegressor")
    zoo.add_model(_linear(), name="lin")
    zoo.add_model(second, replace=True)
    assert zoo.list_model_names() == ["QoDecisionTreeRegressor", "lin"]
    assert zoo.get_model("QoDecisionTreeRegressor") is second
    with pytest.raises(ModelNotSupported) as refused:
        zoo.add_model(LinearRegression(), name="lin", replace=True)
    assert str(refused.value) == (
        "Model not supported. Make sure to wrap your model using "
        "quorlin.models.wrappers.api.quorlin_sklearn_regressor or quorlin_arbitrary_regressor "
        "(the classes QoSKLearnRegressor(estimator) or QoRegressor(predict_function) of quorlin.models)."
    )
    assert zoo.get_model("lin").estimator.__class__ is LinearRegression
    clf_zoo = LocalModelZoo(clf_ds, experiment_name="zoo-add")
    # Unwrapped, with a name or without one (an estimator has no name to read).
    for unwrapped, name in ((object(), None), (LogisticRegression(), "raw"), (LogisticRegression(), None)):
        with pytest.raises(ModelNotSupported, match=r"quorlin_sklearn_classifier or quorlin_arbitrary_classifier "
                           r"\(the classes QoSKLearnClassifier\(estimator\) or QoClassifier\(predict_proba_function\) "
                           r"of quorlin.models\)\.$"):
            clf_zoo.add_model(unwrapped, name=name)
    assert clf_zoo.list_model_names() == []
    with pytest.raises(ValueError, match="^Model 'missing' not found; the zoo holds 'QoDecisionTreeRegressor', 'lin' "):
        zoo.get_model("missing")
    assert zoo.list_model_names() == ["QoDecisionTreeRegressor", "lin"]


def test_regression_log_matches_scikit_learn(reg_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-reg")
    zoo.add_model(_linear("lin"))
    zoo.train("lin")
    log = zoo.run_logs["lin"]
    assert list(log) == REG_KEYS
    assert TIME_PATTERN.match(log["start_time"]) and TIME_PATTERN.match(log["end_time"])
    assert log["Duration"] >= 0
    model = zoo.get_model("lin")
    for split in ("train", "test"):
        X, y, w = reg_ds.get_X_y_data(dataset=split)
        prediction = model.predict(X)
        assert log[split + " MSE"] == pytest.approx(mean_squared_error(y, prediction, sample_weight=w))
        assert log[split + " R2"] == pytest.approx(r2_score(y, prediction, sample_weight=w))
        assert log[split + " MSE"] > 0 and log[split + " MAE"] > 0


def test_classification_log_and_weights(clf_ds):
    zoo = LocalModelZoo(clf_ds, experiment_name="zoo-clf")
    zoo.add_model(QoSKLearnClassifier(estimator=LogisticRegression(), name="logit"))
    zoo.train("logit")
    log = zoo.run_logs["logit"]
    assert list(log)[3:] == [split + " " + m for m in CLF_METRICS for split in ("train", "test")]
    X, y, w = clf_ds.get_X_y_data(dataset="test")
    proba = zoo.get_model("logit").predict_proba(X)[:, 1]
    assert log["test AUC"] == pytest.approx(roc_auc_score(y, proba, sample_weight=w))
    assert log["test LogLoss"] == pytest.approx(log_loss(y, proba, sample_weight=w, labels=[0, 1]))
    assert log["test LogLoss"] > 0 and log["test Brier"] > 0


def test_train_unknown_name_reads_nothing(reg_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-unknown")
    with pytest.raises(ValueError) as refused:
        zoo.train("ghost")
    assert str(refused.value) == ("Model 'ghost' not found; the zoo holds no model yet (add one with "
                                  "add_model(model, name=...))")
    assert zoo.run_logs == {}


def test_leaderboard_order_rows_and_retraining(reg_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-board")
    assert zoo.leaderboard().empty
    zoo.add_model(QoDecisionTreeRegressor(max_depth=1), name="stump")
    zoo.add_model(_linear("lin"))
    zoo.add_model(QoDecisionTreeRegressor(max_depth=4), name="untrained")
    zoo.train("stump")
    zoo.train("lin")
    board = zoo.leaderboard()
    assert list(board.index) == ["stump", "lin"] and board.index.name is None
    assert list(board.columns) == REG_KEYS
    assert list(zoo.leaderboard(order_by="test MSE").index) == ["stump", "lin"]
    assert list(zoo.leaderboard(order_by="test MSE", ascending=True).index) == ["lin", "stump"]
    with pytest.raises(KeyError):
        zoo.leaderboard(order_by="test AUC")
    old = dict(zoo.run_logs["stump"])
    zoo.add_model(QoDecisionTreeRegressor(max_depth=6), name="stump", replace=True)
    assert zoo.run_logs["stump"] == old
    zoo.train("stump")
    assert list(zoo.leaderboard().index) == ["stump", "lin"]
    assert zoo.run_logs["stump"]["train MSE"] < old["train MSE"]


def test_train_all_progress_bar_and_silence(reg_ds, capsys):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-bar")
    zoo.add_model(_linear("a"))
    zoo.add_model(_linear("b"))
    zoo.train_all()
    shown = capsys.readouterr().err
    assert "Training models: 100%" in shown and "2/2 [" in shown and "it/s" not in shown
    assert re.search(r"(model/s|s/model), b\]", shown)  # counted in models, the last one named
    zoo.train_all(silent=True)
    assert capsys.readouterr().err == ""
    assert list(zoo.run_logs) == ["a", "b"]


def test_failed_training_is_marked_and_stops_train_all(reg_ds):
    zoo = LocalModelZoo(reg_ds, experiment_name="zoo-fail")
    zoo.add_model(_linear("first"))
    zoo.add_model(QoRegressor(predict_function=lambda X: np.zeros(len(X)),
                              fit_function=_failing_fit), name="broken")
    zoo.add_model(_linear("last"))
    with pytest.raises(RuntimeError, match="fit exploded"):
        zoo.train_all(silent=True)
    assert list(zoo.run_logs) == ["first", "broken"]
    board = zoo.leaderboard()
    assert board.loc["first", "Status"] == "trained"
    assert board.loc["broken", "Status"] == "failed: RuntimeError: fit exploded"
    assert np.isnan(board.loc["broken", "test MSE"])
    # A model that trained once and then fails keeps no stale scores.
    zoo.train("last")
    zoo.add_model(QoRegressor(predict_function=lambda X: np.zeros(len(X)),
                              fit_function=_failing_fit), name="last", replace=True)
    with pytest.raises(RuntimeError):
        zoo.train("last")
    assert zoo.leaderboard().loc["last", "Status"].startswith("failed")
    assert np.isnan(zoo.run_logs["last"]["train R2"])


def test_dataset_without_target(module_mlflow_home):
    from quorlin.data.local_dataset import LocalDataSet
    import pandas as pd

    ds = LocalDataSet(name="no-target")
    ds.load_dataframe(pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "b": [0.0, 1.0, 0.0, 1.0]}))
    ds.set_target(None)
    ds.set_task_type(None)
    zoo = LocalModelZoo(ds, experiment_name="zoo-no-target")
    with pytest.raises(ModelNotSupported, match="quorlin_sklearn_regressor, quorlin_arbitrary_regressor, "):
        zoo.add_model(LinearRegression(), name="raw")
    zoo.add_model(_linear("lin"))
    with pytest.raises(ValueError, match="task type is None"):
        zoo.train("lin")
    assert zoo.run_logs == {}


def _with_target(name, target, test_rows_missing=0, first_train_targets=None):
    from quorlin.data.local_dataset import LocalDataSet
    import pandas as pd

    rng = np.random.RandomState(3)
    frame = pd.DataFrame(rng.normal(size=(120, 2)), columns=["x0", "x1"])
    frame["y"] = target(frame)
    ds = LocalDataSet(name=name)
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.25, random_state=0)
    if test_rows_missing or first_train_targets is not None:
        # The table with the targets spoiled, loaded and split as before.
        if test_rows_missing:
            frame.loc[ds.test_idx[:test_rows_missing], "y"] = np.nan
        if first_train_targets is not None:
            frame.loc[ds.train_idx[:2], "y"] = first_train_targets
        ds.load_dataframe(frame)
        ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


@pytest.mark.parametrize("bad, counts", [(np.nan, "2 missing (NaN) and 0 infinite"),
                                         (np.inf, "0 missing (NaN) and 2 infinite")])
def test_missing_or_infinite_train_targets_are_refused_by_name(module_mlflow_home, bad, counts):
    ds = _with_target("bad-target", lambda f: f["x0"] * 2, first_train_targets=bad)
    zoo = LocalModelZoo(ds, experiment_name="zoo-bad-target")
    zoo.add_model(_linear("lin"))
    with pytest.raises(ValueError, match="^The target column 'y' holds " + re.escape(counts)
                       + r" value\(s\) in the train rows"):
        zoo.train("lin")
    assert zoo.leaderboard().loc["lin", "Status"].startswith("failed: ValueError: The target column 'y'")


def test_missing_test_targets_are_left_out_of_the_test_scores(module_mlflow_home):
    import warnings

    ds = _with_target("nan-test", lambda f: f["x0"] * 2 + f["x1"], test_rows_missing=5)
    zoo = LocalModelZoo(ds, experiment_name="zoo-nan-test")
    zoo.add_model(_linear("lin"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        zoo.train("lin")
    assert any("5 of 30 rows of the split 'test' have no target value (NaN)" in str(w.message) for w in caught)
    X, y, _ = ds.get_X_y_data(dataset="test")
    kept = ~np.isnan(y)
    prediction = zoo.get_model("lin").predict(X)
    log = zoo.run_logs["lin"]
    assert log["test MSE"] == pytest.approx(mean_squared_error(y[kept], prediction[kept]))
    assert np.isfinite(zoo.leaderboard()[["test MSE", "test MAE", "test R2"]].to_numpy(dtype=float)).all()


def test_constant_target_is_classification_and_a_regressor_is_told(module_mlflow_home):
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    ds = _with_target("constant", lambda f: 1.0)
    # A target of at most five distinct values is categorical, so the task is classification.
    assert ds.task_type == "Classification"
    zoo = LocalModelZoo(ds, experiment_name="zoo-constant")
    zoo.add_model(_linear("lin"))
    with pytest.raises(ValueError, match="^The model 'lin' \\(a \\w+\\) is a regressor, but the data set '.*' is a "
                                         "'Classification' task") as by_zoo:
        zoo.train("lin")
    model = _linear("lin")
    model.fit(*ds.get_X_y_data(dataset="train")[:2])
    with pytest.raises(ValueError) as by_suite:
        LocalTestSuite(ds, model).diagnose_accuracy_table()
    assert str(by_zoo.value) == str(by_suite.value)
    ds.set_task_type("Regression")
    zoo.train("lin")
    assert zoo.run_logs["lin"]["test MSE"] == pytest.approx(0.0)



def _flags_with_a_hole():
    """A 0/1 target with one missing value, in a test row, declared numerical: a regression task."""
    from quorlin.data.local_dataset import LocalDataSet
    import pandas as pd

    rng = np.random.RandomState(4)
    frame = pd.DataFrame(rng.normal(size=(120, 2)), columns=["x0", "x1"])
    frame["y"] = (frame["x0"] > 0).astype(float)
    frame.loc[100, "y"] = np.nan
    ds = LocalDataSet(name="zoo-flags")
    ds.load_dataframe(frame)
    # The gap leaves the two values categorical; declared numerical, the target is one to regress.
    ds.set_feature_type("y", "numerical")
    ds.set_target("y")
    ds.set_train_idx(np.arange(90))
    ds.set_test_idx(np.arange(90, 120))
    return ds


def _classifier(name):
    return QoSKLearnClassifier(estimator=LogisticRegression(), name=name)


class _OwnClassifier(ModelBaseClassifier):
    """A user's classifier built on the toolkit's base alone, without estimator tags."""

    def fit(self, X, y, sample_weight=None):
        self.classes_ = np.array([0.0, 1.0])
        return self

    def _predict_proba(self, X):
        return np.full((np.shape(X)[0], 2), 0.5)


def _own_classifier(name):
    model = _OwnClassifier()
    model.name = name
    return model


@pytest.mark.parametrize("train", [lambda zoo: zoo.train("odd"), lambda zoo: zoo.train_all(silent=True)],
                         ids=["train", "train_all"])
@pytest.mark.parametrize("data, fitting, odd, message", [
    (_flags_with_a_hole, _linear, _classifier,
     "^The model 'odd' \\(a QoSKLearnClassifier\\) is a classifier, but the data set 'zoo-flags' is a 'Regression' "
     "task \\(its target 'y' is typed 'numerical'\\), so its tests would score the classifier with regression "
     "metrics\\. If the target holds classes, say so with set_task_type\\(\"Classification\"\\)"),
    (_flags_with_a_hole, _linear, _own_classifier,
     "^The model 'odd' \\(a _OwnClassifier\\) is a classifier, but the data set 'zoo-flags' is a 'Regression' task"),
    (lambda: _with_target("zoo-labels", lambda f: (f["x0"] > 0).astype(int)), _classifier, _linear,
     "^The model 'odd' \\(a QoSKLearnRegressor\\) is a regressor, but the data set 'zoo-labels' is a "
     "'Classification' task \\(its target 'y' is typed 'categorical'\\)"),
], ids=["classifier on regression", "own classifier on regression", "regressor on classification"])
def test_a_model_of_the_other_task_is_refused_before_any_model_is_trained(module_mlflow_home, data, fitting, odd,
                                                                         message, train):
    zoo = LocalModelZoo(data(), experiment_name="zoo-kinds")
    zoo.add_model(fitting("first"))
    zoo.add_model(odd("odd"))
    with pytest.raises(ValueError, match=message):
        train(zoo)
    assert zoo.run_logs == {}

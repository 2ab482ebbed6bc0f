"""The common mistakes of a first session give errors that say what to do, never
an AttributeError or KeyError from deep inside."""
import numpy as np
import pandas as pd
import pytest

from quorlin.models import QoXGBClassifier


def frame(n=200, seed=0):
    rng = np.random.RandomState(seed)
    x = rng.normal(size=(n, 3))
    y = (x[:, 0] - x[:, 1] + rng.normal(size=n) > 0).astype(int)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "y": y})


@pytest.fixture(scope="module")
def world(module_mlflow_home):
    from quorlin import DataSet, ModelZoo, TestSuite

    empty = DataSet(name="empty")
    unsplit = DataSet(name="unsplit")
    unsplit.load_dataframe(frame())
    unsplit.set_target("y")
    split = DataSet(name="split")
    split.load_dataframe(frame())
    split.set_target("y")
    split.set_random_split(random_state=0)
    model = QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1)
    model.fit(split.train_x, split.train_y)

    unsplit_zoo = ModelZoo(unsplit, name="mistakes-unsplit")
    unsplit_zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1))
    trained_zoo = ModelZoo(split, name="mistakes-trained")
    trained_zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1))
    trained_zoo.train_all(silent=True)
    return {
        "empty": empty,
        "unsplit_suite": TestSuite(unsplit, model, name="mistakes"),
        "suite": TestSuite(split, model, name="mistakes"),
        "unsplit_zoo": unsplit_zoo,
        "new_zoo": ModelZoo(split, name="mistakes-new"),
        "trained_zoo": trained_zoo,
    }


NO_DATA = "^No data is loaded: load a data set first"
NO_SPLIT = "has no train/test split"

CASES = [
    ("target before loading", lambda w: w["empty"].set_target("y"), ValueError, NO_DATA),
    ("split before loading", lambda w: w["empty"].set_random_split(), ValueError, NO_DATA),
    ("feature names before loading", lambda w: w["empty"].feature_names, ValueError, NO_DATA),
    ("training before a split", lambda w: w["unsplit_zoo"].train_all(silent=True), ValueError,
     NO_SPLIT + ".*set_random_split"),
    ("accuracy table before a split", lambda w: w["unsplit_suite"].diagnose_accuracy_table(),
     ValueError, NO_SPLIT + ", so it has no 'train' split"),
    ("residual analysis before a split", lambda w: w["unsplit_suite"].diagnose_residual_analysis(),
     ValueError, NO_SPLIT + ", so it has no 'test' split"),
    ("explanation before a split", lambda w: w["unsplit_suite"].explain_pfi(),
     ValueError, NO_SPLIT + ", so it has no 'test' split"),
    ("drift test before a split", lambda w: w["unsplit_suite"].get_dataset().data_drift_test(),
     ValueError, NO_SPLIT + ", so it has no 'train' split"),
    ("leaderboard by a bare metric name", lambda w: w["trained_zoo"].leaderboard(order_by="AUC"),
     ValueError, "^order_by 'AUC' is not a leaderboard column; the columns are .*'test AUC'"),
    ("leaderboard before training", lambda w: w["new_zoo"].leaderboard(order_by="test AUC"),
     ValueError, "no model has been trained yet"),
    ("unknown metric name", lambda w: w["suite"].diagnose_accuracy_table(metric="auc"),
     ValueError, "^Invalid metric name encountered\\."),
    ("registering a plain dictionary", lambda w: w["suite"].register("t", {"key": "x"}),
     TypeError, "must be the ValidationResult that a test returned, not dict"),
    ("registering nothing", lambda w: w["suite"].register("t", None),
     TypeError, "not NoneType"),
    ("registering without a name", lambda w: w["suite"].register(None, w["suite"].diagnose_accuracy_table()),
     TypeError, "^name is None: give the name to register the test under, such as 'diagnose_accuracy_table' "
                "\\(register_name, when given, takes its place\\)\\.$"),
]


@pytest.mark.parametrize("call, error, message", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_mistake_gives_a_clear_error(world, call, error, message):
    with pytest.raises(error, match=message) as raised:
        call(world)
    # Kinds that callers relied on stay, but the text is the toolkit's own.
    assert "object has no attribute" not in str(raised.value)


def test_unknown_metric_lists_the_valid_names(world):
    with pytest.raises(ValueError) as raised:
        world["suite"].diagnose_accuracy_table(metric="auc")
    assert str(raised.value) == "Invalid metric name encountered."
    (note,) = raised.value.__notes__
    assert note.startswith("'auc' is not a metric name")
    for name in ("MSE", "MAE", "R2", "AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"):
        assert name in note


def test_errors_keep_the_kinds_callers_catch(world):
    # Reading the record of an empty data set stays an AttributeError, an unknown
    # leaderboard column a KeyError.
    with pytest.raises(AttributeError):
        world["empty"].feature_names
    assert not hasattr(world["empty"], "feature_names")
    with pytest.raises(KeyError):
        world["trained_zoo"].leaderboard(order_by="nope")
    assert list(world["trained_zoo"].leaderboard(order_by="test AUC").index) == ["QoXGBClassifier"]

"""The zoo end to end on the built-in tables, as the demo drives it."""
import numpy as np
import pytest

from quorlin import DataSet, ModelZoo
from quorlin.models import QoDecisionTreeClassifier, QoDecisionTreeRegressor, QoLGBMClassifier, QoLGBMRegressor, \
    QoXGBClassifier, QoXGBRegressor


@pytest.mark.parametrize(
    "table, target, models, metric",
    [
        ("BikeSharing", "cnt",
         [QoXGBRegressor(n_estimators=10, max_depth=3, n_jobs=1),
          QoLGBMRegressor(n_estimators=10, n_jobs=1, verbose=-1),
          QoDecisionTreeRegressor(max_depth=3)], "test MSE"),
        ("TaiwanCredit", "FLAG",
         [QoXGBClassifier(n_estimators=10, max_depth=3, n_jobs=1),
          QoLGBMClassifier(n_estimators=10, n_jobs=1, verbose=-1),
          QoDecisionTreeClassifier(max_depth=3)], "test AUC"),
    ],
)
def test_builtin_table_train_board_register_load(module_mlflow_home, table, target, models, metric):
    ds = DataSet(name=table)
    ds.load(table)
    ds.set_random_split()
    ds.set_target(target)
    zoo = ModelZoo(ds, name="demo-" + table)
    for model in models:
        zoo.add_model(model)
    zoo.train_all(silent=True)
    board = zoo.leaderboard(order_by=metric)
    assert list(board.index) != [] and sorted(board.index) == sorted(zoo.list_model_names())
    assert board[metric].notna().all() and "Status" not in board.columns
    best = board.index[0]
    zoo.register(best)
    loaded = zoo.load_registered_model(best)
    X = ds.get_X_y_data(dataset="test")[0]
    np.testing.assert_allclose(loaded.predict(X), zoo.get_model(best).predict(X))
    assert zoo.list_registered_models(name=best)["Tags"].tolist() == [{"dataset": table}]


def test_models_the_toolkit_builds_fit_with_a_bounded_thread_count(clf_ds):
    zoo = ModelZoo(clf_ds, experiment_name="zoo-threads")
    built = {"xgb": QoXGBClassifier(n_estimators=5, max_depth=2),
             "lgbm": QoLGBMClassifier(n_estimators=5, verbose=-1),
             "tree": QoDecisionTreeClassifier(max_depth=2)}
    for name, model in built.items():
        zoo.add_model(model, name=name, bound_threads=True)
    zoo.add_model(QoLGBMClassifier(n_estimators=5, n_jobs=3, verbose=-1), name="set", bound_threads=True)
    zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2), name="user")
    zoo.train_all(silent=True)

    def n_jobs(name):
        return zoo.get_model(name).estimator.get_params().get("n_jobs")

    assert (n_jobs("xgb"), n_jobs("lgbm")) == (1, 1)
    assert zoo.get_model("xgb").estimator.get_booster().save_config().count('"nthread":"1"') == 1
    # Nothing to bound on an estimator without a thread setting; a count set on the model stays,
    # and so does the library's default on a model the user built.
    assert "n_jobs" not in zoo.get_model("tree").estimator.get_params()
    assert (n_jobs("set"), n_jobs("user")) == (3, None)
    # A model the user puts in a built model's place is left alone too.
    zoo.add_model(QoXGBClassifier(n_estimators=5, max_depth=2), name="xgb", replace=True)
    zoo.train("xgb")
    assert n_jobs("xgb") is None
    assert zoo.leaderboard()["test AUC"].notna().all()

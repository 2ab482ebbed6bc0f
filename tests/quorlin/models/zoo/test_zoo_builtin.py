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

"""The Leaderboard's scores on several threads are those of one thread, model by model, with the
refused models asked about in the same order; threads are taken only where they pay."""
import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.utils import _board_scores
from quorlin.testsuite.utils._board_scores import accuracy_values, scoring_threads
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier, QoLogisticRegression, QoXGBClassifier


def split_dataset(name, columns=("x1", "x2", "x3"), seed=0, n=160):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({column: rng.normal(size=n) for column in columns})
    frame["y"] = (frame[columns[0]] - frame[columns[1]] + rng.normal(scale=0.7, size=n) > 0).astype(int)
    dataset = DataSet(name=name)
    dataset.load_dataframe(frame)
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.4, random_state=0)
    return dataset


def fitted(model, dataset):
    x, y = dataset.train_x, dataset.train_y
    return model.fit(x, np.ravel(y))


@pytest.fixture(scope="module")
def scored():
    """A data set and models of several kinds: trees, linear models, a booster (whose prediction
    runs without the interpreter's lock), one object listed twice and two that cannot score
    (fitted on other columns)."""
    dataset = split_dataset("parallel")
    other = split_dataset("other", columns=("a", "b", "c"), seed=1)
    models = [fitted(QoDecisionTreeClassifier(max_depth=depth, random_state=depth), dataset) for depth in (1, 2, 4)]
    models += [fitted(QoLogisticRegression(C=c), dataset) for c in (0.05, 1.0)]
    models.append(fitted(QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=2), dataset))
    models.insert(2, fitted(QoDecisionTreeClassifier(max_depth=2, random_state=5), other))
    models.append(models[1])
    models.append(fitted(QoLogisticRegression(), other))
    for index, model in enumerate(models):
        model.name = "m%d-1" % index
    return dataset, models


def values_and_refusals(dataset, models, n_threads):
    asked = []

    def refused(model, error):
        asked.append((model.name, type(error).__name__))
        return True

    values = accuracy_values(dataset, models, ["AUC", "ACC"], refused=refused, n_threads=n_threads)
    return values, asked


@pytest.mark.parametrize("n_threads", [2, 3, 8])
def test_several_threads_score_as_one(scored, n_threads):
    dataset, models = scored
    serial, serial_asked = values_and_refusals(dataset, models, 1)
    assert [value is None for value in serial] == [False, False, True] + [False] * 5 + [True]
    assert [name for name, _ in serial_asked] == ["m2-1", "m8-1"]
    threaded, threaded_asked = values_and_refusals(dataset, models, n_threads)
    # Exactly the same floats, model by model, and the same models asked about in the same order.
    assert threaded == serial and threaded_asked == serial_asked


def test_a_refusal_that_stands_raises_the_models_error_on_any_thread_count(scored):
    dataset, models = scored
    for n_threads in (1, 3):
        with pytest.raises(ValueError):
            accuracy_values(dataset, models, ["AUC"], refused=lambda model, error: False, n_threads=n_threads)


@pytest.mark.parametrize("n_models, n_rows, free, expected", [
    (750, 240, 8, 1),        # a few hundred rows: the interpreter's lock rules, one thread
    (750, 39_999, 8, 1),
    (10, 40_000, 8, 2),
    (10, 1_000_000, 8, 8),   # no more than the free cores
    (3, 1_000_000, 8, 3),    # no more than the models
    (1, 1_000_000, 8, 1),
    (10, 1_000_000, 1, 1),   # busy cores
])
def test_threads_are_taken_only_where_they_pay(monkeypatch, n_models, n_rows, free, expected):
    from quorlin.utils import _threads

    monkeypatch.setattr(_threads, "free_core_threads", lambda: free)
    assert scoring_threads(n_models, n_rows) == expected


def test_the_leaderboards_first_opening_on_several_threads_shows_the_rows_of_one(mlflow_home, monkeypatch):
    from quorlin.dashboard.experiment import Experiment
    from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
    from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo

    shown = []
    for n_threads in (1, 3):
        # Two experiments on two data sets of the same rows: each Leaderboard's first opening scores.
        name = "threads_%d" % n_threads
        experiment = Experiment(name)
        experiment.data_load(split_dataset(name + "_data"))
        zoo = ModelZoo(experiment.get_dataset(), experiment_name=name + "_data:" + name)
        for index, model in enumerate([QoDecisionTreeClassifier(max_depth=2, random_state=0),
                                       QoLogisticRegression(C=0.1), QoDecisionTreeClassifier(max_depth=4, random_state=1),
                                       QoXGBClassifier(n_estimators=4, max_depth=2)]):
            zoo.add_model(model, name="model_%d" % index)
            zoo.train("model_%d" % index)
            experiment.register_model("model_%d" % index, zoo)
        monkeypatch.setattr(_board_scores, "scoring_threads", lambda n_models, n_rows, __n=n_threads: __n)
        panel = ModelLeaderboardPanel(experiment)
        panel.show_panel()
        shown.append((panel.leaderboard_out.items, panel.leaderboard_out.item_to_edit))
    assert len(shown[0][0]) == 4 and shown[1] == shown[0]

"""Registers one model of every kind, or loads them back, in a process of its own.

Run as ``python registered_models_child.py register`` with ``MLFLOW_HOME`` set, it fits and
registers one model of each kind of ``kinds()`` (every own family and every wrapper of
``quorlin.models``, and models holding functions of this script, which runs as ``__main__``: a
``QoClassifier`` of a prediction and a fit function, one of a lambda, a pipeline with a
``FunctionTransformer`` and a closure), each in a model zoo on a small data set of its task, and
prints, as JSON, each registered name with the scores of the test rows (a classifier's
probability of its positive class, a regressor's prediction) and what a registration refused.

Run as ``python registered_models_child.py load``, in another process, it builds the same data
sets, loads each registered name with ``ModelZoo.load_registered_model`` and prints the same
scores of the loaded models (or the error that loading or scoring gave).

``python registered_models_child.py names`` prints the names of the kinds.
"""
import json
import os
import sys
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "testsuite"))

# The scale that the user's functions below read from this script's globals.
SCALE = 1.5


def main_proba(X):
    p = 1.0 / (1.0 + np.exp(-SCALE * np.asarray(X, dtype=float)[:, 0]))
    return np.column_stack([1.0 - p, p])


FITTED = {}


def main_fit(X, y, sample_weight):
    FITTED["rows"] = len(y)


def main_squares(X):
    return np.asarray(X, dtype=float) ** 2


def scaled_by(scale):
    def predict(X):
        return scale * np.asarray(X, dtype=float)[:, 1] + SCALE
    return predict


def table(task, n_rows=160, seed=0):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame(rng.normal(size=(n_rows, 3)), columns=["x0", "x1", "x2"])
    signal = frame["x0"] - 0.5 * frame["x1"] + 0.3 * rng.normal(size=n_rows)
    frame["y"] = (signal > 0).astype(int) if task == "clf" else signal
    frame["pred"] = frame["x0"] * 0.7
    frame["proba"] = 1.0 / (1.0 + np.exp(-frame["x1"]))
    return frame


def dataset(task):
    from quorlin import DataSet

    ds = DataSet(name="kinds-" + task)
    ds.load_dataframe(table(task))
    ds.set_target("y")
    ds.set_task_type("Classification" if task == "clf" else "Regression")
    ds.set_inactive_features(["pred", "proba"])
    ds.set_random_split(test_ratio=0.25, random_state=0)
    return ds


def _own_families():
    """Every model class of ``quorlin.models`` that needs no other model to build it, by its name."""
    import quorlin.models as models
    from quorlin.models.base import ModelBase

    special = {"QoRegressor", "QoClassifier", "QoSKLearnRegressor", "QoSKLearnClassifier", "QoScoredRegressor",
               "QoScoredClassifier", "QoDirectRSRegressor", "QoDirectRSClassifier", "QoDirectRSICLRegressor",
               "QoDirectRSICLClassifier", "QoGBDTKernelRegressor", "QoGBDTKernelClassifier"}
    return sorted(name for name in models.__all__
                  if isinstance(getattr(models, name), type) and issubclass(getattr(models, name), ModelBase)
                  and name.startswith("Qo") and name not in special)


def _task(name):
    return "reg" if name.endswith("Regressor") or name == "QoElasticNet" else "clf"


def _fitted_booster(task, ds):
    from quorlin.models import QoXGBClassifier, QoXGBRegressor

    booster = (QoXGBClassifier if task == "clf" else QoXGBRegressor)(n_estimators=5, max_depth=2, n_jobs=1,
                                                                     random_state=0)
    return booster.fit(ds.train_x, ds.train_y)


def kinds():
    """{name: (task, a function of the data set giving the model, whether the zoo trains it)}."""
    import quorlin.models as models
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer
    from sklearn.tree import DecisionTreeRegressor
    from test_interpret_every_family import _settings

    made = {}
    for name in _own_families():
        made[name] = (_task(name), lambda ds, name=name: getattr(models, name)(**_settings(name)), True)
    for task, suffix in (("reg", "Regressor"), ("clf", "Classifier")):
        made["QoDirectRS" + suffix] = (task, lambda ds, task=task, suffix=suffix: getattr(
            models, "QoDirectRS" + suffix)(_fitted_booster(task, ds)), True)
        made["QoDirectRSICL" + suffix] = (task, lambda ds, task=task, suffix=suffix: getattr(
            models, "QoDirectRSICL" + suffix)(getattr(models, "QoDirectRS" + suffix)(
                _fitted_booster(task, ds)).fit(ds.train_x, ds.train_y), k=15), True)
        made["QoGBDTKernel" + suffix] = (task, lambda ds, task=task, suffix=suffix: getattr(
            models, "QoGBDTKernel" + suffix)(_fitted_booster(task, ds), kernel_topk=20, n_clusters=2,
                                             nystrom_landmarks=30), True)
    made.update({
        "QoSKLearnRegressor": ("reg", lambda ds: models.QoSKLearnRegressor(DecisionTreeRegressor(max_depth=2)), True),
        "QoSKLearnClassifier": ("clf", lambda ds: models.QoSKLearnClassifier(LogisticRegression()), True),
        "QoScoredRegressor": ("reg", lambda ds: models.QoScoredRegressor(dataset=ds, prediction_name="pred"), False),
        "QoScoredClassifier": ("clf", lambda ds: models.QoScoredClassifier(dataset=ds, prediction_proba_name="proba"),
                               False),
        "QoRegressor": ("reg", lambda ds: models.QoRegressor(predict_function=lambda X: np.asarray(X)[:, 0] * SCALE),
                        False),
        # The user's own functions, defined in this script (its __main__).
        "QoClassifier": ("clf", lambda ds: models.QoClassifier(main_proba, fit_function=main_fit), True),
        "lambda": ("clf", lambda ds: models.QoClassifier(lambda X: main_proba(np.asarray(X)[:, ::-1])), False),
        "pipeline": ("clf", lambda ds: models.QoSKLearnClassifier(
            make_pipeline(FunctionTransformer(main_squares), LogisticRegression())), True),
        "closure": ("reg", lambda ds: models.QoRegressor(predict_function=scaled_by(2.0)), False),
    })
    return made


def scores(model, ds):
    X = ds.get_X_y_data(dataset="test")[0]
    if ds.task_type == "Classification":
        return np.asarray(model.predict_proba(X))[:, 1].tolist()
    return np.asarray(model.predict(X)).tolist()


def register():
    from quorlin import ModelZoo

    datasets = {task: dataset(task) for task in ("reg", "clf")}
    zoos = {task: ModelZoo(ds, experiment_name="kinds") for task, ds in datasets.items()}
    said = {}
    for name, (task, make, train) in kinds().items():
        zoo = zoos[task]
        zoo.add_model(make(datasets[task]), name=name)
        if train:
            zoo.train(name)
        try:
            zoo.register(name)
        except Exception as error:
            said[name] = "refused: " + type(error).__name__ + ": " + str(error)
            continue
        said[name] = scores(zoo.get_model(name), datasets[task])
    return said


def load():
    from quorlin import DataSet, ModelZoo

    datasets = {task: dataset(task) for task in ("reg", "clf")}
    zoo = ModelZoo(DataSet(), experiment_name="kinds-loading")
    said = {}
    for name, (task, _, _) in kinds().items():
        try:
            model = zoo.load_registered_model(name)
            said[name] = [type(model).__name__, model.name, scores(model, datasets[task])]
        except Exception as error:
            said[name] = "failed: " + type(error).__name__ + ": " + str(error)
    return said


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    step = sys.argv[1]
    if step == "names":
        print(json.dumps(sorted(kinds())))
    else:
        print(json.dumps(register() if step == "register" else load()))

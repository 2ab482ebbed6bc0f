"""Small registered data sets and models for the weakness and fairness panel tests.

Imported by the test modules (a conftest would be shadowed by the sibling folders' ones).
"""
import time

import numpy as np
import pandas as pd

from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier, QoDecisionTreeRegressor
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo


def table(n=200, seed=0):
    rng = np.random.default_rng(seed)
    data = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(size=n), "x3": rng.normal(size=n),
                         "c": rng.choice([0, 1, 2], n)})
    data["y"] = ((data.x1 + 0.5 * data.c + rng.normal(scale=0.6, size=n)) > 0.5).astype(int)
    data["r"] = data.x1 * 2 + data.x2 + rng.normal(scale=0.3, size=n)
    protected = pd.DataFrame({"gender": rng.choice(["F", "M"], n), "age": rng.integers(18, 80, n),
                              "region": rng.choice([0, 1], n)})
    return data, protected


def register_data(experiment, name, task, processed, protected_columns=True):
    """Register a split data set ``name`` (target "y", or "r" for regression), with protected
    columns unless ``protected_columns`` is false."""
    data, protected = table()
    ds = DataSet(name=name)
    ds.load_dataframe(data.drop(columns=["r"] if task == "classification" else ["y"]))
    ds.set_target("y" if task == "classification" else "r")
    ds.set_random_split()
    if protected_columns:
        ds.set_protected_data(protected)
    ds.register(name=name)
    if processed:
        experiment.link_dataset(name, md=True)
    else:
        experiment.data_load(name)
    return ds


def register_models(experiment, ds, depths):
    """Register one decision tree per (name, depth) for ``ds`` in the experiment's model registry."""
    zoo = ModelZoo(ds, experiment_name=ds.name + ":" + experiment.name)
    X, y, _ = ds.get_X_y_data("train")
    family = QoDecisionTreeClassifier if ds.task_type == "Classification" else QoDecisionTreeRegressor
    for name, depth in depths:
        model = family(name=name, max_depth=depth, random_state=0)
        model.fit(X, y)
        zoo.add_model(model, name=name)
        zoo.register(name)


def build_experiment(experiment, classification_models, regression_models):
    """A regression data set registered as processed, then (newer, so offered first) a
    classification raw data set, each with its models."""
    reg = register_data(experiment, "reg_md_" + experiment.name, "regression", processed=True)
    register_models(experiment, reg, regression_models)
    time.sleep(1.1)
    clf = register_data(experiment, "clf", "classification", processed=False)
    register_models(experiment, clf, classification_models)
    experiment.support_multiple_datasets()
    return experiment


class Shown:
    """Records what a panel shows in its output areas (no notebook front end draws them)."""

    def __init__(self, module, monkeypatch):
        self.calls = []
        real = module.show_in

        def show_in(output, widget=None, options=None):
            self.calls.append((output, widget, options))
            real(output, widget=widget, options=options)

        monkeypatch.setattr(module, "show_in", show_in)

    def last(self, output):
        """(widget, options) last shown in ``output``."""
        for area, widget, options in reversed(self.calls):
            if area is output:
                return widget, options
        return None

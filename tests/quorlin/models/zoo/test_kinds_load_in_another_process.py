"""Every kind of model registered in one process loads and scores the same in another: every own
family and wrapper of the package (enumerated from it, so that a family added later is covered),
and models holding the user's own functions, defined in the registering script (its ``__main__``):
a ``QoClassifier`` of a prediction and a fit function, one of a lambda, a pipeline with a
``FunctionTransformer`` and a closure. Registered with dill, such a model was read back with the
standard pickle loader, which failed on it in every process."""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

CHILD = Path(__file__).resolve().parents[2] / "registered_models_child.py"
OWN_FUNCTIONS = ("QoClassifier", "lambda", "pipeline", "closure")


def _child(step, home):
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", QUORLIN_NUM_THREADS="1")
    done = subprocess.run([sys.executable, str(CHILD), step], env=env, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_every_kind_registered_in_one_process_scores_the_same_in_another(tmp_path):
    registered = _child("register", tmp_path / "home")
    loaded = _child("load", tmp_path / "home")
    assert set(OWN_FUNCTIONS) <= set(registered) and len(registered) > 40
    refused = {name: said for name, said in registered.items() if isinstance(said, str)}
    assert refused == {}
    failed = {name: said for name, said in loaded.items() if isinstance(said, str)}
    assert failed == {}
    for name, scores in registered.items():
        kind, shown, scores_back = loaded[name]
        assert shown == name + "-1"
        assert kind == (name if name.startswith("Qo") else "QoRegressor" if name == "closure" else
                        "QoSKLearnClassifier" if name == "pipeline" else "QoClassifier")
        np.testing.assert_allclose(scores_back, scores, rtol=1e-6, atol=1e-9, err_msg=name)


def _notebook_proba(X):
    p = 1.0 / (1.0 + np.exp(-np.asarray(X, dtype=float)[:, 0]))
    return np.column_stack([1.0 - p, p])


# As a function defined in a notebook cell is.
_notebook_proba.__module__ = "__main__"


def test_a_model_of_a_notebooks_function_keeps_its_leaderboard_row(mlflow_home, dataset_factory):
    from quorlin.dashboard.experiment import Experiment
    from quorlin.models import QoClassifier
    from quorlin.models.local_model_zoo import LocalModelZoo
    from quorlin.testsuite.utils._board_scores import wait_for_kept_rows

    experiment = Experiment("notebook")
    experiment.data_load(dataset_factory("clf", "cells", weighted=False), register_name="cells")
    zoo = LocalModelZoo(experiment.get_dataset())
    zoo.add_model(QoClassifier(_notebook_proba), name="cell")
    experiment.register_model("cell", zoo)
    wait_for_kept_rows()
    client = zoo.mlflow_client
    tags = client.get_run(client.get_model_version("cells", "1").run_id).data.tags
    assert [key for key in tags if key.startswith("quorlin.leaderboard.")] != []
    X = zoo.dataset.get_X_y_data(dataset="test")[0]
    np.testing.assert_allclose(zoo.load_registered_model("cell").predict_proba(X), _notebook_proba(X))

"""Tuning results register in the tracking store and show in the report like any test result."""
import numpy as np
import pytest
from scipy import stats
from sklearn.model_selection import KFold

from quorlin.models import ModelTuneGridSearch, ModelTuneOptuna, ModelTunePSO, ModelTuneRandomSearch


@pytest.fixture(scope="module")
def suite(module_mlflow_home):
    from quorlin import TestSuite

    return TestSuite(name="tuning_suite")


def _results(reg_ds, model):
    space = {"max_depth": stats.randint(1, 4), "splitter": ["best", "random"]}
    return {
        "grid": ModelTuneGridSearch(reg_ds, model).run({"max_depth": [1, 2], "max_features": [None, "sqrt"]},
                                                       metric=["MSE", "MAE"], cv=2),
        "random": ModelTuneRandomSearch(reg_ds, model).run(space, n_iter=3, cv=KFold(2)),
        "optuna": ModelTuneOptuna(reg_ds, model).run(space, n_iter=3, cv=2, sampler_args={"seed": 0}),
        "pso": ModelTunePSO(reg_ds, model).run({"max_depth": [1, 3], "splitter": ["best", "random"]},
                                               {"max_depth": "int", "splitter": "categorical"},
                                               n_iter=1, n_particles=2, cv=2),
    }


def test_tuning_results_register_load_and_report(suite, reg_ds, tree_reg, tmp_path):
    results = _results(reg_ds, tree_reg)
    for name, result in results.items():
        suite.register(name, result)
    grid = suite.load_registered_test("grid")
    assert grid["key"] == "model_tune_grid_search"
    assert list(grid["options"]) == ["max_depth_-_-_MSE", "max_depth_-_-_MAE", "max_features_-_-_MSE",
                                     "max_features_-_-_MAE", "parallel"]
    assert grid["options"]["parallel"]["series"] == results["grid"].options["parallel"]["series"]
    assert grid["value"]["params"][1] == {"max_depth": 1, "max_features": "sqrt"}
    assert list(grid["table"].columns) == list(results["grid"].table.columns)
    np.testing.assert_allclose(grid["table"]["MSE"].to_numpy(dtype=float), results["grid"].table["MSE"])
    # Arguments that JSON cannot hold are written as their texts.
    random = suite.load_registered_test("random")
    assert random["inputs"]["param_distributions"] == {"max_depth": "<distribution randint(1, 4)>",
                                                       "splitter": ["best", "random"]}
    assert random["inputs"]["cv"] == "KFold(n_splits=2, random_state=None, shuffle=False)"
    assert list(suite.load_registered_test("pso")["options"])[-1] == "parallel"
    assert suite.load_registered_test("optuna")["inputs"]["sampler"] == "tpe"

    page = tmp_path / "report.html"
    suite.export_report(str(page))
    text = page.read_text(encoding="utf-8")
    assert all(name in text for name in results)

"""The particle-swarm search engine and tuner on real models."""
import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.exceptions import FitFailedWarning

from quorlin.models import ModelTunePSO
from quorlin.models.tune.pso import PSOSearchCV
from quorlin.models.tune.utils import METRIC_DICT

MSE = {"MSE": METRIC_DICT["MSE"]}


def _search(model, bounds, types=None, **kwargs):
    return PSOSearchCV(model, bounds, param_types=types, scoring=kwargs.pop("scoring", MSE), refit=False,
                       cv=kwargs.pop("cv", 2), **kwargs)


def test_box_layout(tree_reg):
    bounds = {"a": [0, 1], "b": (np.array([1.0, 2.0, 3.0]), np.array([4.0, 5.0, 6.0])), "c": ["x", "y"]}
    search = _search(tree_reg, bounds, {"c": "categorical"})
    assert search.dimensions == 5
    assert [list(idx) for idx in search.index_list] == [[0], [1, 2, 3], [4]]
    np.testing.assert_array_equal(search.bounds[0], [0, 1, 2, 3, -0.5])
    np.testing.assert_array_equal(search.bounds[1], [1, 4, 5, 6, 1.5])
    assert search.options == {"c1": 0.3, "c2": 0.5, "w": 0.9}
    untyped = _search(tree_reg, {"a": [0, 1]})
    assert untyped.param_types == {}
    assert untyped._get_params(np.array([[0.25]])) == [{"a": 0.25}]
    with pytest.raises(IndexError):
        _search(tree_reg, {"a": [0]})


@pytest.mark.parametrize("types, bounds, coordinate, expected", [
    ({"d": "int"}, [1, 5], 2.5, 2),
    ({"d": "int"}, [1, 5], 3.5, 4),
    ({"d": "int"}, [1, 5], 7.2, 5),
    ({"d": "float"}, [1, 5], 7.2, 5.0),
    ({"d": "categorical"}, ["exact", "approx", "hist"], -0.5, "exact"),
    ({"d": "categorical"}, ["exact", "approx", "hist"], -3.0, "exact"),
    ({"d": "categorical"}, ["exact", "approx", "hist"], 0.5, "exact"),
    ({"d": "categorical"}, ["exact", "approx", "hist"], 1.5, "hist"),
    ({"d": "categorical"}, ["exact", "approx", "hist"], 2.5, "hist"),
    # The upper edge of an even number of categories rounds past the list: the last one.
    ({"d": "categorical"}, ["best", "random"], 1.5, "random"),
    ({"d": "categorical"}, ["best", "random"], 9.0, "random"),
    ({"d": "categorical"}, [0.1, 1], 0.7, 1.0),
    ({"d": "categorical"}, [1, "a"], 0.2, "1"),
    ({"d": "categorical"}, [(4,), (4, 4)], 1.2, (4, 4)),
])
def test_decoding(tree_reg, types, bounds, coordinate, expected):
    value = _search(tree_reg, {"d": bounds}, types)._get_params(np.array([[coordinate]]))[0]["d"]
    assert value == expected and type(value) is type(expected)


def test_vector_parameters_decode_to_arrays(tree_reg):
    bounds = {"v": (np.zeros(4), np.full(4, 3.0)), "one": (np.array([0.0]), np.array([1.0]))}
    search = _search(tree_reg, bounds, {"v": "int"})
    params = search._get_params(np.array([[0.4, 1.6, 2.5, 9.0, 0.3]]))[0]
    np.testing.assert_array_equal(params["v"], [0, 2, 2, 3])
    assert params["v"].dtype.kind == "i"
    assert params["one"] == 0.3 and isinstance(params["one"], float)


def test_swarm_follows_the_update_rule(reg_ds, tree_reg):
    """Replays the search with the inertia-weight global-best update on the recorded scores."""
    X, y, _ = reg_ds.get_X_y_data("train")
    bounds = {"min_samples_leaf": [0.01, 0.3], "ccp_alpha": [0.0, 0.5]}
    n, iterations = 4, 3
    search = _search(tree_reg, bounds, n_particles=n, n_iter=iterations, random_state=7,
                     scoring={"MSE": METRIC_DICT["MSE"], "MAE": METRIC_DICT["MAE"]})
    search.fit(X, np.ravel(y))
    record = search.cv_results_
    assert len(record["params"]) == 2 * n * iterations
    scores = np.asarray(record["mean_test_MSE"])
    evaluated = np.array([[p["min_samples_leaf"], p["ccp_alpha"]] for p in record["params"]])

    low, high = np.array([0.01, 0.0]), np.array([0.3, 0.5])
    rng = np.random.RandomState(7)
    position = rng.uniform(low=np.tile(low, (n, 1)), high=np.tile(high, (n, 1)), size=(n, 2))
    velocity = rng.random_sample(size=(n, 2))
    best_position, best_pos, best_cost = position, None, np.inf
    for i in range(iterations):
        current = evaluated[2 * n * i:2 * n * i + n]
        personal = evaluated[2 * n * i + n:2 * n * (i + 1)]
        np.testing.assert_allclose(current, np.clip(position, low, high))
        np.testing.assert_allclose(personal, np.clip(best_position, low, high))
        current_cost = -scores[2 * n * i:2 * n * i + n]
        personal_cost = -scores[2 * n * i + n:2 * n * (i + 1)]
        better = current_cost < personal_cost
        best_position = np.where(better[:, None], position, best_position)
        personal_cost = np.where(better, current_cost, personal_cost)
        if personal_cost.min() < best_cost:
            best_pos, best_cost = best_position[np.argmin(personal_cost)], personal_cost.min()
        r1 = rng.uniform(0, 1, (n, 2))
        r2 = rng.uniform(0, 1, (n, 2))
        velocity = 0.9 * velocity + 0.3 * r1 * (best_position - position) + 0.5 * r2 * (best_pos - position)
        position = position + velocity
    # Both metrics are recorded for every candidate; only the first steers.
    assert len(record["mean_test_MAE"]) == 2 * n * iterations


def test_verbose_prints_each_iteration(reg_ds, tree_reg, capsys):
    X, y, _ = reg_ds.get_X_y_data("train")
    _search(tree_reg, {"max_depth": [1, 3]}, {"max_depth": "int"}, n_particles=2, n_iter=3,
            verbose=1, random_state=0).fit(X, np.ravel(y))
    printed = [line for line in capsys.readouterr().out.splitlines() if line.startswith("PSO")]
    assert printed == ["PSO iteration 0.", "PSO iteration 1.", "PSO iteration 2."]


def test_search_needs_a_scorer_dictionary(reg_ds, tree_reg):
    X, y, _ = reg_ds.get_X_y_data("train")
    with pytest.raises(TypeError):
        _search(tree_reg, {"max_depth": [1, 3]}, scoring=None).fit(X, np.ravel(y))


def test_failed_candidates_cost_nothing_and_the_swarm_goes_on(reg_ds, tree_reg):
    # Leaf shares of 1 and above cannot be fitted: some particles fail in every iteration.
    X, y, _ = reg_ds.get_X_y_data("train")
    search = _search(tree_reg, {"min_samples_leaf": [0.05, 1.8]}, n_particles=4, n_iter=3,
                     random_state=2)
    with pytest.warns(FitFailedWarning, match="fits failed out of a total of 8"), \
            pytest.warns(UserWarning, match="^One or more of the test scores are non-finite"):
        search.fit(X, np.ravel(y))
    scores = np.asarray(search.cv_results_["mean_test_MSE"])
    leaves = np.array([p["min_samples_leaf"] for p in search.cv_results_["params"]])
    assert np.isnan(scores[leaves >= 1]).all() and np.isfinite(scores[leaves < 1]).all()
    assert (leaves >= 1).any() and len(scores) == 24


@pytest.fixture(scope="module")
def pso_result(clf_ds):
    from quorlin.models import QoDecisionTreeClassifier

    model = QoDecisionTreeClassifier(name="tree-clf", random_state=0)
    bounds = {"max_depth": [1, 5], "splitter": ["best", "random"], "min_samples_leaf": [0.01, 0.2]}
    types = {"max_depth": "int", "splitter": "categorical"}
    result = ModelTunePSO(clf_ds, model).run(bounds, types, n_iter=2, n_particles=3, metric=("AUC", "ACC"),
                                             cv=2)
    return result, bounds, types


def test_tuner_result(pso_result, clf_ds):
    result, bounds, types = pso_result
    assert result.key == "model_tune_pso" and result.data == clf_ds.name and result.model == "tree-clf"
    assert list(result.inputs) == ["param_bounds", "param_types", "dataset", "n_iter", "n_particles",
                                   "metric", "n_jobs", "cv", "error_score", "random_state"]
    assert result.inputs["param_bounds"] is bounds and result.inputs["param_types"] is types
    assert len(result.value["params"]) == 12 and len(result.table) == 12
    assert list(result.table.columns) == ["max_depth", "splitter", "min_samples_leaf", "AUC", "ACC",
                                          "AUC_rank", "ACC_rank", "mean_fit_time"]
    assert result.table["AUC_rank"].tolist() == sorted(result.table["AUC_rank"])
    assert set(result.table["splitter"]) <= {"best", "random"}
    # The first iteration's second batch repeats the initial positions.
    assert result.value["params"][3:6] == result.value["params"][0:3]
    assert list(result.options) == [("max_depth", "AUC"), ("max_depth", "ACC"), ("splitter", "AUC"),
                                    ("splitter", "ACC"), ("min_samples_leaf", "AUC"),
                                    ("min_samples_leaf", "ACC"), "parallel"]
    assert {opt["title"]["text"] for key, opt in result.options.items() if key != "parallel"} == {
        "HPO (PSO Search)"}
    axes = {axis["name"]: axis for axis in result.options["parallel"]["parallelAxis"]}
    assert axes["splitter"]["type"] == "category" and "type" not in axes["max_depth"]


def test_tuner_default_metric_and_repeatability(reg_ds, tree_reg):
    bounds = {"max_depth": [1, 4]}
    first = ModelTunePSO(reg_ds, tree_reg).run(bounds, {"max_depth": "int"}, n_iter=2, n_particles=2, cv=2)
    assert list(first.table.columns) == ["max_depth", "MSE", "MSE_rank", "mean_fit_time"]
    assert (first.table["MSE"] > 0).all() and (np.asarray(first.value["mean_test_MSE"]) < 0).all()
    assert first.inputs["metric"] is None
    again = ModelTunePSO(reg_ds, tree_reg).run(bounds, {"max_depth": "int"}, n_iter=2, n_particles=2, cv=2)
    assert again.value["params"] == first.value["params"]


# Twenty iterations keep the networks fast; they stop before they converge.
@pytest.mark.filterwarnings("ignore:Stochastic Optimizer. Maximum iterations:sklearn.exceptions.ConvergenceWarning")
def test_vector_parameter_has_a_column_but_no_box(reg_ds):
    from sklearn.neural_network import MLPRegressor

    from quorlin.models import QoSKLearnRegressor

    model = QoSKLearnRegressor(MLPRegressor(max_iter=20, random_state=0), name="mlp")
    bounds = {"hidden_layer_sizes": (np.array([2, 2]), np.array([4, 4])), "alpha": [1e-4, 1e-2]}
    result = ModelTunePSO(reg_ds, model).run(bounds, {"hidden_layer_sizes": "int"}, n_iter=1,
                                             n_particles=2, cv=2)
    assert list(result.table.columns)[:2] == ["hidden_layer_sizes", "alpha"]
    assert all(isinstance(v, np.ndarray) and v.shape == (2,) for v in result.table["hidden_layer_sizes"])
    assert list(result.options) == [("alpha", "MSE"), "parallel"]
    assert [axis["name"] for axis in result.options["parallel"]["parallelAxis"]] == ["Index", "alpha", "MSE"]


def _run_python(code, cwd):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=600, cwd=cwd)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_the_process_logging_is_kept(tmp_path):
    # Loggers that exist before the import stay enabled, and a search leaves the root logger's
    # handlers and level and the working folder as they were.
    state = _run_python("""
        import json, logging, os
        import numpy as np
        mine = logging.getLogger("mine")
        root = logging.getLogger()
        handler = logging.StreamHandler()
        root.addHandler(handler)
        root.setLevel(logging.WARNING)
        from quorlin.models.tune.pso import PSOSearchCV
        from quorlin.models.tune.utils import METRIC_DICT
        from sklearn.tree import DecisionTreeRegressor
        imported = {"mine_disabled": mine.disabled, "handlers": root.handlers == [handler]}
        X = np.random.RandomState(0).normal(size=(40, 2))
        PSOSearchCV(DecisionTreeRegressor(), {"max_depth": [1, 3]}, param_types={"max_depth": "int"},
                    n_iter=1, n_particles=2, scoring={"MSE": METRIC_DICT["MSE"]}, refit=False,
                    cv=2).fit(X, X[:, 0])
        import pyswarms
        print(json.dumps(dict(imported, after_handlers=root.handlers == [handler], level=root.level,
                              files=os.listdir("."), pyswarms_loaded=True,
                              variable="LOG_CFG" in os.environ)))
    """, cwd=tmp_path)
    assert state == {"mine_disabled": False, "handlers": True, "after_handlers": True, "level": 30,
                     "files": [], "pyswarms_loaded": True, "variable": False}

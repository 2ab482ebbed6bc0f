"""The Optuna search engine and tuner on real models."""
import importlib.util
import sys

import numpy as np
import pytest
from scipy import stats

from quorlin.models import ModelTuneOptuna
from quorlin.models.tune.optuna import OptunaSearchCV, _make_sampler
from quorlin.models.tune.utils import METRIC_DICT


def _engine(model, space, n_iter=5, seed=0, **kwargs):
    import optuna

    return OptunaSearchCV(model, space, optuna.samplers.RandomSampler(seed=seed), n_iter=n_iter,
                          scoring={"MSE": METRIC_DICT["MSE"], "MAE": METRIC_DICT["MAE"]}, refit=False,
                          cv=2, **kwargs)


@pytest.fixture(scope="module")
def engine_fit(reg_ds):
    from quorlin.models import QoDecisionTreeRegressor

    X, y, _ = reg_ds.get_X_y_data("train")
    space = {"max_depth": stats.randint(1, 10), "min_samples_leaf": stats.loguniform(1e-4, 1),
             "ccp_alpha": stats.norm(), "splitter": ["random"], "criterion": ["squared_error", "friedman_mse"]}
    search = _engine(QoDecisionTreeRegressor(random_state=0), dict(space, ccp_alpha=[0.0]), random_state=3)
    assert search.study is None and search.best_params_ is None and search.best_score_ is None
    search.fit(X, np.ravel(y))
    after_fit = np.random.rand()
    return search, space, after_fit


def test_engine_runs_one_candidate_per_trial(engine_fit):
    search, _, _ = engine_fit
    results = search.cv_results_
    assert len(results["params"]) == 5 and len(search.study.trials) == 5
    # Each trial reports its own candidate's objective score, the first scorer's.
    np.testing.assert_allclose([trial.value for trial in search.study.trials], results["mean_test_MSE"])
    assert [trial.params["max_depth"] for trial in search.study.trials] == list(results["param_max_depth"])
    assert search.best_params_ == search.study.best_params
    assert search.best_score_ == search.study.best_value == np.max(results["mean_test_MSE"])
    assert set(results["param_splitter"]) == {"random"}
    assert all(isinstance(v, str) for v in results["param_criterion"])


def test_engine_bounds_are_the_quantiles(engine_fit):
    search, space, _ = engine_fit
    distributions = search.study.trials[0].distributions
    assert (distributions["max_depth"].low, distributions["max_depth"].high) == (1, 9)
    assert distributions["min_samples_leaf"].low == pytest.approx(space["min_samples_leaf"].ppf(1e-5))
    assert distributions["min_samples_leaf"].low == pytest.approx(0.00010001, rel=1e-4)
    assert distributions["min_samples_leaf"].high == pytest.approx(0.99991, rel=1e-4)
    assert not distributions["min_samples_leaf"].log
    assert search._suggest_param(FixedValue(), "z", stats.norm()) == pytest.approx((-4.2649, 4.2649), abs=1e-4)


class FixedValue:
    """A stand-in trial that answers with the bounds it is given."""

    def suggest_float(self, name, low, high):
        return low, high


def test_engine_seeds_the_global_generator(engine_fit):
    _, _, after_fit = engine_fit
    assert after_fit == np.random.RandomState(3).rand()


def test_engine_refuses_other_search_spaces(reg_ds, tree_reg):
    X, y, _ = reg_ds.get_X_y_data("train")
    search = _engine(tree_reg, {"max_depth": (1, 2)}, n_iter=2)
    with pytest.raises(ValueError, match=r"^Unsupported parameter type for max_depth: <class 'tuple'>$"):
        search.fit(X, np.ravel(y))
    with pytest.raises(TypeError):
        OptunaSearchCV(tree_reg, {"max_depth": [1]}, None, n_iter=1, cv=2, refit=False).fit(X, np.ravel(y))


@pytest.fixture(scope="module")
def tuned(reg_ds):
    from quorlin.models import QoDecisionTreeRegressor

    model = QoDecisionTreeRegressor(name="tree", random_state=0)
    space = {"max_depth": stats.randint(1, 5), "splitter": ["best", "random"]}
    return ModelTuneOptuna(reg_ds, model).run(space, n_iter=6, cv=2, sampler_args={"seed": 1}), space


def test_tuner_result(tuned, reg_ds):
    result, space = tuned
    assert result.key == "model_tune_optuna" and result.data == reg_ds.name and result.model == "tree"
    assert list(result.inputs) == ["param_distributions", "dataset", "n_iter", "sampler", "sampler_args",
                                   "metric", "n_jobs", "cv", "error_score", "random_state"]
    assert result.inputs["metric"] is None and result.inputs["sampler"] == "tpe"
    assert result.inputs["sampler_args"] == {"seed": 1}
    table = result.table
    assert list(table.columns) == ["max_depth", "splitter", "MSE", "MSE_rank", "mean_fit_time"]
    assert len(table) == 6 and table["MSE_rank"].iloc[0] == 1 and (table["MSE"] > 0).all()
    assert table.index[0] == int(np.argmin(-np.asarray(result.value["mean_test_MSE"])))
    assert list(result.options) == [("max_depth", "MSE"), ("splitter", "MSE"), "parallel"]
    assert result.options[("splitter", "MSE")]["title"]["text"] == "HPO (Optuna Search)"
    assert result.options[("splitter", "MSE")]["xAxis"][0]["data"] == sorted(set(table["splitter"]))
    axes = {axis["name"]: axis for axis in result.options["parallel"]["parallelAxis"]}
    assert axes["splitter"]["data"] == ["best", "random"] and "type" not in axes["max_depth"]


def test_sampler_seed_repeats_the_candidates(tuned, reg_ds, tree_reg):
    result, space = tuned
    again = ModelTuneOptuna(reg_ds, tree_reg).run(space, n_iter=6, cv=2, sampler_args={"seed": 1})
    assert again.value["params"] == result.value["params"]


@pytest.mark.parametrize("name, class_name, args", [
    ("grid", "GridSampler", {"search_space": {"max_depth": [1, 2]}}),
    ("random", "RandomSampler", None),
    ("tpe", "TPESampler", {"seed": 2}),
    ("gp", "GPSampler", {"seed": 2}),
    ("qmc", "QMCSampler", {"seed": 2}),
])
def test_samplers_by_name(name, class_name, args):
    import optuna

    sampler = _make_sampler(optuna, name, args)
    assert type(sampler) is getattr(optuna.samplers, class_name)


@pytest.mark.parametrize("name", ["grid", "random", "qmc"])
def test_samplers_run(name, reg_ds, tree_reg):
    args = {"search_space": {"max_depth": [1, 2, 3]}} if name == "grid" else {"seed": 0}
    space = {"max_depth": [1, 2, 3]} if name == "grid" else {"max_depth": stats.randint(1, 4)}
    result = ModelTuneOptuna(reg_ds, tree_reg).run(space, n_iter=3, sampler=name, sampler_args=args, cv=2)
    assert len(result.table) == 3
    if name == "grid":
        assert sorted(result.table["max_depth"]) == [1, 2, 3]


def test_cma_es_sampler(reg_ds, tree_reg):
    space = {"min_samples_leaf": stats.uniform(0.02, 0.2)}
    if importlib.util.find_spec("cmaes") is None:
        with pytest.raises(ImportError, match="cmaes"):
            ModelTuneOptuna(reg_ds, tree_reg).run(space, n_iter=3, sampler="cma-es", cv=2)
    else:
        assert len(ModelTuneOptuna(reg_ds, tree_reg).run(space, n_iter=3, sampler="cma-es", cv=2).table) == 3


@pytest.mark.parametrize("name", ["TPE", "cmaes", "", None])
def test_unknown_sampler_is_refused_before_any_fit(name, tree_reg):
    class NoData:
        task_type = "Regression"
        name = "nothing"

        def get_X_y_data(self, dataset):
            return np.zeros((10, 2)), np.zeros(10), None

    with pytest.raises(ValueError, match=r"Unknown sampler .*'grid', 'random', 'tpe', 'cma-es', 'gp', 'qmc'"):
        ModelTuneOptuna(NoData(), tree_reg).run({"max_depth": [1]}, sampler=name)


def test_sampler_arguments_reach_the_constructor(reg_ds, tree_reg):
    with pytest.raises(TypeError):
        ModelTuneOptuna(reg_ds, tree_reg).run({"max_depth": [1]}, sampler_args={"seeds": 1})


# Thirty iterations keep the networks fast; they stop before they converge.
@pytest.mark.filterwarnings("ignore:Stochastic Optimizer. Maximum iterations:sklearn.exceptions.ConvergenceWarning")
def test_classification_metrics_and_sequence_choices(clf_ds):
    from sklearn.neural_network import MLPClassifier

    from quorlin.models import QoSKLearnClassifier

    model = QoSKLearnClassifier(MLPClassifier(max_iter=30, random_state=0), name="mlp")
    # Optuna notes that tuples could not be kept in a study store (this study is in memory).
    with pytest.warns(UserWarning, match="^Choices for a categorical distribution should be a tuple of None"):
        result = ModelTuneOptuna(clf_ds, model).run({"hidden_layer_sizes": [(3,), (3, 3)]}, n_iter=4,
                                                    metric=("AUC", "ACC"), cv=2,
                                                    sampler_args={"seed": 0})
    assert list(result.table.columns) == ["hidden_layer_sizes", "AUC", "ACC", "AUC_rank", "ACC_rank",
                                          "mean_fit_time"]
    assert result.table["AUC_rank"].tolist() == sorted(result.table["AUC_rank"])
    # The best candidate's value is a tuple: no box chart, a category axis in the parallel chart.
    assert list(result.options) == ["parallel"]
    axes = result.options["parallel"]["parallelAxis"]
    assert axes[1]["type"] == "category" and axes[1]["data"] == ["(3,)", "(3, 3)"]


def test_failed_fit_with_raise_stops_the_run(reg_ds, tree_reg):
    with pytest.raises(ValueError, match="min_samples_leaf"):
        ModelTuneOptuna(reg_ds, tree_reg).run({"min_samples_leaf": [1.5]}, n_iter=1, cv=2,
                                              error_score="raise")


def test_missing_optuna_is_reported(monkeypatch, capsys, reg_ds, tree_reg):
    monkeypatch.setitem(sys.modules, "optuna", None)
    assert ModelTuneOptuna(reg_ds, tree_reg).run({"max_depth": [1]}) is None
    assert capsys.readouterr().out == ('This API requires optuna. Please run "pip install optuna" '
                                       "in terminal.\n")


def _non_finite_scores():
    """scikit-learn's note that failed candidates leave scores that are not numbers."""
    return pytest.warns(UserWarning, match="^One or more of the test scores are non-finite")


def test_failed_candidate_scores_nan_and_the_search_goes_on(reg_ds, tree_reg):
    from sklearn.exceptions import FitFailedWarning

    with pytest.warns(FitFailedWarning, match="All fits of trial"), _non_finite_scores():
        result = ModelTuneOptuna(reg_ds, tree_reg).run({"min_samples_leaf": [1.5, 3]}, n_iter=6, cv=2,
                                                       sampler="random", sampler_args={"seed": 0})
    values = result.value
    leaves = [params["min_samples_leaf"] for params in values["params"]]
    # Every trial keeps its position; the last ones fail here, so none may be dropped at the end.
    assert len(leaves) == 6 and set(leaves) == {1.5, 3} and leaves[-1] == 1.5
    failed = np.array([leaf == 1.5 for leaf in leaves])
    assert np.isnan(values["mean_test_MSE"][failed]).all()
    assert np.isfinite(values["mean_test_MSE"][~failed]).all()
    assert (values["rank_test_MSE"][failed] > values["rank_test_MSE"][~failed].max()).all()
    assert len(result.table) == 6 and result.table["MSE"].isna().sum() == failed.sum()


def test_failed_candidates_keep_the_best_index_of_a_refitted_search(reg_ds, tree_reg):
    import optuna
    from sklearn.exceptions import FitFailedWarning

    X, y, _ = reg_ds.get_X_y_data("train")
    search = OptunaSearchCV(tree_reg, {"min_samples_leaf": [1.5, 3]}, optuna.samplers.RandomSampler(seed=0),
                            n_iter=6, scoring={"MSE": METRIC_DICT["MSE"]}, refit="MSE", cv=2)
    with pytest.warns(FitFailedWarning), _non_finite_scores():
        search.fit(X, np.ravel(y))
    assert search.cv_results_["params"][search.best_index_] == {"min_samples_leaf": 3}
    assert search.best_estimator_.min_samples_leaf == 3
    assert [trial.value is None for trial in search.study.trials] == [
        params["min_samples_leaf"] == 1.5 for params in search.cv_results_["params"]]


def test_search_whose_trials_all_fail_ends_with_the_study_error(reg_ds, tree_reg):
    X, y, _ = reg_ds.get_X_y_data("train")
    search = _engine(tree_reg, {"min_samples_leaf": [1.5]}, n_iter=2)
    with pytest.warns(Warning), pytest.raises(ValueError, match="No trials are completed yet"):
        search.fit(X, np.ravel(y))

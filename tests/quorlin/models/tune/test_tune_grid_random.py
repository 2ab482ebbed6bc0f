"""Grid and random searches on real models: the tuning record, its table and its charts."""
import copy

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.exceptions import FitFailedWarning
from sklearn.model_selection import KFold

from quorlin.models import ModelTuneGridSearch, ModelTuneOptuna, ModelTunePSO, ModelTuneRandomSearch
from quorlin.models.tune.utils import categorical_params
from quorlin.utils.results import ValidationResult

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


@pytest.fixture(scope="module")
def grid_result(reg_ds):
    from quorlin.models import QoDecisionTreeRegressor

    model = QoDecisionTreeRegressor(name="tree", random_state=0)
    before = copy.deepcopy(model.get_params())
    result = ModelTuneGridSearch(reg_ds, model).run(
        {"max_depth": [1, 2, 3], "criterion": ["squared_error", "absolute_error"]},
        metric=("MSE", "MAE"), cv=3)
    return result, model, before


def test_grid_result_record(grid_result, reg_ds):
    result, model, before = grid_result
    assert isinstance(result, ValidationResult)
    assert result.key == "model_tune_grid_search"
    assert result.data == reg_ds.name and result.model == "tree" and result.func is None
    assert list(result.inputs) == ["param_grid", "dataset", "metric", "n_jobs", "cv", "error_score"]
    assert result.inputs["metric"] == ("MSE", "MAE") and np.isnan(result.inputs["error_score"])
    assert len(result.value["params"]) == 6
    # The user's model is neither fitted nor changed.
    assert model.get_params() == before
    assert not hasattr(model.estimator, "tree_")


def test_grid_table_is_ranked_in_natural_orientation(grid_result):
    result, _, _ = grid_result
    table = result.table
    assert list(table.columns) == ["max_depth", "criterion", "MSE", "MAE", "MSE_rank", "MAE_rank", "Time"]
    assert (table["MSE"] > 0).all()
    np.testing.assert_allclose(np.sort(table["MSE"].to_numpy()),
                               np.sort(-np.asarray(result.value["mean_test_MSE"])))
    assert table["MSE_rank"].tolist() == sorted(table["MSE_rank"])
    assert table["MSE_rank"].iloc[0] == 1
    # Row labels are the candidates' positions in the search's order.
    for label, row in table.iterrows():
        assert result.value["params"][label] == {"max_depth": row["max_depth"], "criterion": row["criterion"]}


def test_grid_options_pairs_then_parallel(grid_result):
    result, _, _ = grid_result
    assert list(result.options) == [("max_depth", "MSE"), ("max_depth", "MAE"), ("criterion", "MSE"),
                                    ("criterion", "MAE"), "parallel"]
    box = result.options[("max_depth", "MAE")]
    assert box["title"]["text"] == "HPO (Grid Search)"
    assert box["yAxis"][0]["name"] == "MAE" and box["xAxis"][0]["name"] == "max_depth"
    assert box["tooltip"]["precision"] == 4
    assert len(box["series"][0]["data"]) == 3
    # Text candidates are drawn at their sorted names after all fitting is done.
    text_box = result.options[("criterion", "MSE")]
    assert text_box["xAxis"][0]["data"] == ["absolute_error", "squared_error"]
    assert len(text_box["series"][0]["data"]) == 2
    axes = result.options["parallel"]["parallelAxis"]
    assert [axis["name"] for axis in axes] == ["Index", "criterion", "max_depth", "MSE", "MAE"]
    assert axes[1]["data"] == ["squared_error", "absolute_error"]


def test_default_metric_follows_the_task(reg_ds, clf_ds, tree_reg, tree_clf):
    reg = ModelTuneGridSearch(reg_ds, tree_reg).run({"max_depth": [1, 2]}, cv=2)
    assert list(reg.table.columns) == ["max_depth", "MSE", "MSE_rank", "Time"]
    assert list(reg.options) == [("max_depth", "MSE"), "parallel"]
    assert reg.inputs["metric"] is None
    clf = ModelTuneGridSearch(clf_ds, tree_clf).run({"max_depth": [1, 2]}, cv=2, dataset="test")
    assert list(clf.table.columns) == ["max_depth", "AUC", "AUC_rank", "Time"]
    assert clf.data == clf_ds.name
    named = ModelTuneGridSearch(clf_ds, tree_clf).run({"max_depth": [1, 2]}, cv=2, dataset="test",
                                                      metric="AUC")
    np.testing.assert_allclose(named.table["AUC"], clf.table["AUC"])


@pytest.mark.parametrize("space, expected", [
    ({"p": ["a", "b"]}, {"p": ["a", "b"]}),
    ({"p": [1, "a"]}, {}),
    ({"p": [True, False]}, {}),
    ({"p": [None]}, {"p": [None]}),
    ({"p": []}, {"p": []}),
    ({"p": ("x", "y")}, {"p": ("x", "y")}),
    ({"p": np.array(["a", "b"])}, {}),
    ({"p": stats.uniform(0, 1)}, {}),
    ({"p": ["a", None], "q": [0.1, 0.2]}, {"p": ["a", None]}),
])
def test_categorical_parameters(space, expected):
    found = categorical_params(space)
    assert list(found) == list(expected)
    for name in expected:
        assert found[name] is space[name]


def test_unknown_metric_fails_before_reading_data(tree_reg):
    class NoData:
        task_type = "Regression"
        name = "nothing"

        def get_X_y_data(self, dataset):
            raise AssertionError("the data must not be read")

    with pytest.raises(KeyError, match="Gini"):
        ModelTuneGridSearch(NoData(), tree_reg).run({"max_depth": [1]}, metric=["MSE", "Gini"])


def test_bad_inputs_are_refused_before_fitting(reg_ds, tree_reg):
    with pytest.raises(TypeError):
        ModelTuneGridSearch(reg_ds, tree_reg).run({"max_depth": [1]}, dataset="validation")
    with pytest.raises(TypeError, match="one dictionary"):
        ModelTuneGridSearch(reg_ds, tree_reg).run([{"max_depth": [1]}, {"max_depth": [2]}])
    with pytest.raises(ValueError, match="task type"):
        ModelTuneGridSearch(type("Untargeted", (), {"task_type": None})(), tree_reg).run({"max_depth": [1]})


@pytest.mark.parametrize("split_it, split, listed", [
    (True, "validation", r"no split 'validation': its splits are 'main', 'train', 'test'\.$"),
    (False, "validation", r"no split 'validation': its splits are 'main' \(it is not split"),
    (False, "train", r"no split 'train': its splits are 'main' \(it is not split"),
])
def test_unknown_split_is_named_before_fitting(tuning_frame, module_mlflow_home, tree_reg,
                                               split_it, split, listed):
    from quorlin import DataSet
    from quorlin.data._splits import UnknownSplit

    ds = DataSet(name="tune-splits")
    ds.load_dataframe(tuning_frame("reg", n_rows=40))
    ds.set_target("y")
    if split_it:
        ds.set_random_split(test_ratio=0.25, random_state=0)
    with pytest.raises(UnknownSplit, match=listed):
        ModelTuneGridSearch(ds, tree_reg).run({"max_depth": [1]}, dataset=split, metric="MSE", cv=2)


def _non_finite_scores():
    """scikit-learn's note that failed candidates leave scores that are not numbers."""
    return pytest.warns(UserWarning, match="^One or more of the test scores are non-finite")


def test_failed_candidates_score_nan_or_raise(reg_ds, tree_reg):
    # A float leaf share must lie below 1: the second candidate cannot be fitted.
    grid = {"min_samples_leaf": [0.1, 1.5]}
    with pytest.warns(FitFailedWarning, match="2 fits failed out of a total of 4"), _non_finite_scores():
        result = ModelTuneGridSearch(reg_ds, tree_reg).run(grid, cv=2)
    assert np.isnan(result.table.loc[1, "MSE"]) and np.isfinite(result.table.loc[0, "MSE"])
    assert result.table.index[0] == 0
    with pytest.raises(ValueError, match="min_samples_leaf"):
        ModelTuneGridSearch(reg_ds, tree_reg).run(grid, cv=2, error_score="raise")


def test_text_and_absent_values_draw_boxes_after_fitting(reg_ds, tree_reg):
    result = ModelTuneGridSearch(reg_ds, tree_reg).run({"max_features": [None, "sqrt", 2]}, cv=2)
    box = result.options[("max_features", "MSE")]
    assert box["xAxis"][0]["data"] == ["2", "None", "sqrt"]
    assert len(box["series"][0]["data"]) == 3
    assert result.table["max_features"].tolist().count(None) == 1


@pytest.fixture(scope="module")
def random_result(reg_ds):
    from quorlin.models import QoDecisionTreeRegressor

    model = QoDecisionTreeRegressor(name="tree", random_state=0)
    space = {"min_samples_leaf": stats.uniform(0.01, 0.2), "splitter": ["best", "random"]}
    return ModelTuneRandomSearch(reg_ds, model).run(space, cv=3), model, space


def test_random_search_defaults(random_result, reg_ds):
    result, _, space = random_result
    assert result.key == "model_tune_random_search" and result.data == reg_ds.name
    assert list(result.inputs) == ["param_distributions", "dataset", "n_iter", "metric", "n_jobs", "cv",
                                   "error_score", "random_state"]
    assert result.inputs["n_iter"] == 10 and result.inputs["random_state"] == 0
    assert result.inputs["metric"] is None and result.inputs["param_distributions"] is space
    assert list(result.table.columns) == ["min_samples_leaf", "splitter", "MSE", "MSE_rank", "Time"]
    assert len(result.table) == 10 and result.table["MSE_rank"].iloc[0] == 1
    assert list(result.options) == [("min_samples_leaf", "MSE"), ("splitter", "MSE"), "parallel"]
    assert {opt["title"]["text"] for key, opt in result.options.items() if key != "parallel"} == {
        "HPO (Random Search)"}
    # A continuous distribution gives one box per drawn value and a value axis.
    assert len(result.options[("min_samples_leaf", "MSE")]["series"][0]["data"]) == 10
    axes = {axis["name"]: axis for axis in result.options["parallel"]["parallelAxis"]}
    assert "type" not in axes["min_samples_leaf"]
    assert axes["splitter"]["type"] == "category" and axes["splitter"]["data"] == ["best", "random"]
    assert axes["Index"]["data"] == list(range(10))


def test_random_search_repeats_with_its_seed(random_result, reg_ds):
    result, model, space = random_result
    again = ModelTuneRandomSearch(reg_ds, model).run(space, cv=3)
    columns = ["min_samples_leaf", "splitter", "MSE", "MSE_rank"]
    assert again.table[columns].equals(result.table[columns])
    other = ModelTuneRandomSearch(reg_ds, model).run(space, cv=3, n_iter=3, random_state=5,
                                                     metric=["MAE", "MSE"])
    assert len(other.table) == 3 and other.table["MAE_rank"].iloc[0] == 1
    assert list(other.table.columns) == ["min_samples_leaf", "splitter", "MAE", "MSE", "MAE_rank",
                                         "MSE_rank", "Time"]


def test_weights_and_splitter_reach_every_fit(module_mlflow_home, tree_reg, tuning_frame):
    from sklearn.base import clone
    from sklearn.metrics import mean_squared_error

    from quorlin import DataSet

    frame = tuning_frame("reg", n_rows=90, seed=3)
    frame["w"] = np.random.RandomState(4).uniform(0.2, 3.0, size=len(frame))
    ds = DataSet(name="tune-weighted")
    ds.load_dataframe(frame)
    ds.set_random_split(test_ratio=0.25, random_state=0)
    ds.set_target("y")
    ds.set_sample_weight("w")
    splitter = KFold(3, shuffle=True, random_state=1)
    result = ModelTuneRandomSearch(ds, tree_reg).run({"max_depth": [3]}, n_iter=1, cv=splitter)
    X, y, w = ds.get_X_y_data("train")
    y = np.ravel(y)
    scores = []
    for train, test in splitter.split(X, y):
        model = clone(tree_reg).set_params(max_depth=3).fit(X[train], y[train], sample_weight=w[train])
        # scikit-learn's search also weighs the held-out rows when it scores them.
        scores.append(mean_squared_error(y[test], model.predict(X[test]), sample_weight=w[test]))
    assert result.table["MSE"].iloc[0] == pytest.approx(np.mean(scores))
    assert result.inputs["cv"] is splitter


@pytest.mark.parametrize("tune", [
    lambda tuner: tuner(ModelTuneGridSearch).run({"max_depth": [1, 2]}, cv=2),
    lambda tuner: tuner(ModelTuneRandomSearch).run({"max_depth": [1, 2]}, n_iter=2, cv=2),
    lambda tuner: tuner(ModelTunePSO).run({"max_depth": (1, 3)}, {"max_depth": "int"}, n_iter=1, n_particles=2, cv=2),
    lambda tuner: tuner(ModelTuneOptuna).run({"max_depth": [1, 2]}, n_iter=1, cv=2),
], ids=["grid", "random", "pso", "optuna"])
@pytest.mark.parametrize("task, message", [
    ("Regression", "^The model 'tree-clf' \\(a QoDecisionTreeClassifier\\) is a classifier, but the data set "
                   "'tune-clf' is a 'Regression' task \\(its target 'y' is typed 'categorical'\\), so its tests would "
                   "score the classifier with regression metrics\\."),
    ("Classification", "^The model 'tree' \\(a QoDecisionTreeRegressor\\) is a regressor, but the data set "
                       "'tune-clf' is a 'Classification' task"),
], ids=["classifier on regression", "regressor on classification"])
def test_a_model_of_the_other_task_is_refused_before_fitting(clf_ds, tree_reg, tree_clf, tune, task, message):
    model = tree_clf if task == "Regression" else tree_reg
    clf_ds.set_task_type(task)
    try:
        with pytest.raises(ValueError, match=message):
            tune(lambda kind: kind(clf_ds, model))
    finally:
        clf_ds.set_task_type("Classification")


@pytest.mark.parametrize("tuner, extra", [(ModelTuneGridSearch, {}), (ModelTuneRandomSearch, {"n_iter": 3})],
                         ids=["grid", "random"])
@pytest.mark.parametrize("given", [
    lambda: (depth for depth in (1, 2, 3)),
    lambda: iter([1, 2, 3]),
    lambda: map(int, "123"),
    lambda: pd.Series([1, 2, 3]),
], ids=["generator", "iterator", "map", "series"])
def test_candidates_of_any_iterable_are_read_once_as_a_list(reg_ds, tree_reg, tuner, extra, given):
    # A generator once reached the search whole, as one value, which no fit could copy.
    listed = tuner(reg_ds, tree_reg).run({"max_depth": [1, 2, 3], "splitter": "best"}, cv=2, **extra)
    result = tuner(reg_ds, tree_reg).run({"max_depth": given(), "splitter": "best"}, cv=2, **extra)
    space = result.inputs["param_grid" if tuner is ModelTuneGridSearch else "param_distributions"]
    assert space["max_depth"] == [1, 2, 3] and space["splitter"] == "best"
    assert sorted(result.table["max_depth"]) == [1, 2, 3]
    assert result.table.drop(columns="Time").equals(listed.table.drop(columns="Time"))
    with pytest.raises(ValueError, match="gives the parameter 'max_depth' no candidate"):
        tuner(reg_ds, tree_reg).run({"max_depth": (depth for depth in ())}, cv=2, **extra)


def test_the_other_tuners_refuse_a_generator_by_name(reg_ds, tree_reg):
    with pytest.raises(ValueError, match="^Unsupported parameter type for max_depth: <class 'generator'>$"):
        ModelTuneOptuna(reg_ds, tree_reg).run({"max_depth": (depth for depth in (1, 2))}, n_iter=1, cv=2)
    with pytest.raises(ValueError, match="^param_bounds gives the categorical parameter 'max_depth' <generator"):
        ModelTunePSO(reg_ds, tree_reg).run({"max_depth": (depth for depth in (1, 2))}, {"max_depth": "categorical"},
                                           n_iter=1, n_particles=2, cv=2)


# Every tuner with a small space of its own kind.
_TUNERS = {
    "grid": (ModelTuneGridSearch, {"max_depth": [1, 2]}, {}),
    "random": (ModelTuneRandomSearch, {"max_depth": [1, 2]}, {"n_iter": 2}),
    "pso": (ModelTunePSO, {"min_samples_split": (0.1, 0.5)}, {"n_iter": 1, "n_particles": 2}),
    "optuna": (ModelTuneOptuna, {"max_depth": stats.randint(1, 3)}, {"n_iter": 2}),
}


@pytest.mark.parametrize("given", [lambda: np.array(["AUC", "ACC"]), lambda: pd.Index(["AUC", "ACC"]),
                                   lambda: pd.Series(["AUC", "ACC"]), lambda: (name for name in np.array(["AUC", "ACC"]))],
                         ids=["array", "Index", "Series", "generator"])
@pytest.mark.parametrize("tuner", list(_TUNERS))
def test_metric_names_given_in_any_form_are_the_tables_and_keys_plain_text(clf_ds, tree_clf, tuner, given):
    kind, space, settings = _TUNERS[tuner]
    result = kind(clf_ds, tree_clf).run(space, cv=2, metric=given(), **settings)
    assert list(result.table.columns)[-5:-1] == ["AUC", "ACC", "AUC_rank", "ACC_rank"]
    assert all(type(label) is str for label in result.table.columns)
    assert all(type(key[1]) is str for key in result.options if isinstance(key, tuple))

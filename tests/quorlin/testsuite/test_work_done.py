"""A figure only for work done: a perturbation that moves no row, a column named by a number, a
deletion of what the store does not hold and a chart of clusters none of which has a score each
say so by name, instead of answering with the unperturbed score, a library's error, silence or
an axis a page cannot draw."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import make_column_transformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder

from quorlin.utils._warning import QuorlinWarning

N = 200


def _floats(rows):
    return np.asarray(rows, dtype=float)


def _frame(rows):
    frame = pd.DataFrame(np.asarray(rows, dtype=object), columns=["x", "k", "cat", "mix"])
    return frame.astype({"x": float, "k": float, "mix": str})


@pytest.fixture(scope="module")
def perturbed(module_mlflow_home):
    """A suite over a numerical feature, a constant one, a categorical one and a mixed one (ints
    beside text), the model reading all four."""
    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(0)
    x = rng.normal(size=N)
    mix = np.array([int(v) if i % 2 else "t%d" % v for i, v in enumerate(rng.integers(0, 4, N))], dtype=object)
    frame = pd.DataFrame({"x": x, "k": 1.0, "cat": rng.integers(0, 3, N), "mix": mix,
                          "y": (x + rng.normal(size=N) > 0).astype(int)})
    ds = DataSet(name="work done")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe(frame)
    ds.set_target("y")
    # A constant column of numbers (a column of one value reads as a category otherwise).
    ds.set_feature_type("k", "numerical")
    ds.set_random_split(random_state=0)
    assert dict(zip(ds.feature_names, ds.feature_types)) == {"x": "numerical", "k": "numerical",
                                                             "cat": "categorical", "mix": "mixed"}
    models = []
    for name, c in (("first", 1.0), ("second", 0.1)):
        columns = make_column_transformer((FunctionTransformer(_floats), ["x", "k"]),
                                          (OneHotEncoder(handle_unknown="ignore"), ["cat", "mix"]))
        model = make_pipeline(FunctionTransformer(_frame), columns, LogisticRegression(C=c))
        model = model.fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="work done")


@pytest.mark.parametrize("test", ["diagnose_robustness", "compare_robustness"])
def test_a_mixed_column_is_not_perturbed_as_if_it_were(perturbed, test):
    # Before: the score stayed the unperturbed one at every noise level, without a word.
    with pytest.raises(ValueError, match=r"^The perturbation of \w+ cannot take the mixed feature 'mix' \(numbers "
                       r"beside text, such as \d, 't\d'\)"):
        getattr(perturbed, test)(perturb_features=("mix",), n_repeats=2)
    # Every active feature, the mixed one among them: the others alone are the way out.
    with pytest.raises(ValueError, match=r"Or perturb the other features alone: perturb_features=\('x', 'k', 'cat'\)"
                                         r"\.$"):
        getattr(perturbed, test)(n_repeats=2)
    assert getattr(perturbed, test)(perturb_features=("x", "k", "cat"), n_repeats=2).table.shape[0] == 2


@pytest.mark.parametrize("method", ["normal", "quantile"])
def test_a_perturbation_that_moves_no_row_is_refused_by_name(perturbed, method):
    with pytest.raises(ValueError, match=r"^The perturbation of diagnose_robustness moved no row of perturb_features "
                       r"\('k'\) at noise level 0\.3 in 3 copies of the 40 rows: a numerical feature without spread"):
        perturbed.diagnose_robustness(perturb_features="k", perturb_method=method, noise_levels=0.3, n_repeats=3)
    # A level of 0 leaves the rows as they are, as it says; beside it, the column that varies moves.
    table = perturbed.diagnose_robustness(perturb_features=("k", "x"), perturb_method=method,
                                          noise_levels=(0, 0.3), n_repeats=3).table
    assert list(table.columns) == [0.0, 0.0, 0.3]
    assert table.iloc[:, 1].nunique() == 1 and table.iloc[:, 2].nunique() > 1


def test_the_perturbation_of_residual_clusters_passes_the_same_door(module_mlflow_home):
    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(2)
    frame = pd.DataFrame({"x": rng.normal(size=N), "k": 1.0})
    frame["y"] = (frame["x"] + rng.normal(size=N) > 0).astype(int)
    ds = DataSet(name="constant")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_feature_type("k", "numerical")
    ds.set_random_split(random_state=0)
    model = LogisticRegression().fit(ds.train_x, ds.train_y)
    model.name = "constant"
    with pytest.raises(ValueError, match=r"^The perturbation of diagnose_robustness moved no row of perturb_features "
                       r"\('k'\) at noise level 0\.1 in 2 copies of the 40 rows: a numerical feature without spread"):
        TestSuite(ds, model, name="constant").diagnose_residual_cluster(
            response_type="abs_residual_perturb", perturb_features="k", n_estimators=5, n_clusters=3, n_repeats=2)


@pytest.fixture(scope="module")
def numbered(module_mlflow_home):
    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(1)
    frame = pd.DataFrame({5: rng.normal(size=N), "b": rng.normal(size=N)})
    frame["y"] = (frame[5] + rng.normal(size=N) > 0).astype(int)
    ds = DataSet(name="numbered")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    assert ds.feature_names == ["5", "b"]
    model = LogisticRegression().fit(ds.train_x, ds.train_y)
    model.name = "numbered"
    return TestSuite(ds, model, name="numbered")


@pytest.mark.parametrize("test, given, fixed", [
    ("explain_ale", 5, "'5'"), ("explain_pdp", 5, "'5'"), ("explain_pdp", (5, "b"), r"\('5', 'b'\)"),
    ("explain_hstatistic", (5, "b"), r"\('5', 'b'\)"), ("diagnose_slicing_accuracy", 5, "'5'"),
    ("diagnose_robustness", 5, "'5'")])
def test_a_column_named_by_a_number_is_named_by_its_text(numbered, test, given, fixed):
    # Before: TypeError: 'int' object is not iterable, or "features must be a string, tuple, or None."
    argument = "perturb_features" if test == "diagnose_robustness" else "features"
    with pytest.raises(ValueError, match=r"^%s=%s names the column 5 by a number, and the data set names its columns "
                       r"by text: it holds that column as '5' .*Give %s=%s\.$" % (argument, _escaped(given), argument,
                                                                                fixed)):
        getattr(numbered, test)(**{argument: given})
    assert getattr(numbered, test)(**{argument: eval(fixed.replace("\\", ""))}).key


def _escaped(value):
    import re

    return re.escape(repr(value))


def test_a_number_that_names_no_column_keeps_the_words_of_the_feature_check(numbered):
    from quorlin.exceptions import InvalidArgument

    with pytest.raises(InvalidArgument, match=r"^features must be a string, tuple, or None\. features=7 holds 7, a "
                       r"number, where a column is named by its text, and the data set has no column '7'"):
        numbered.diagnose_slicing_accuracy(features=7)


def test_deleting_what_the_suite_does_not_hold_says_so(numbered):
    from quorlin.testsuite._test_registry import RegisteredTestNotFound

    with pytest.raises(RegisteredTestNotFound) as refused:
        numbered.load_registered_test("nope")
    before = numbered.list_registered_tests()
    with pytest.warns(QuorlinWarning) as caught:
        assert numbered.delete_registed_test("nope") is None
    assert [str(w.message) for w in caught] == [str(refused.value) + " Nothing was deleted."]
    assert caught[0].filename == __file__
    pd.testing.assert_frame_equal(numbered.list_registered_tests(), before)


@pytest.fixture(scope="module")
def one_class_clusters(module_mlflow_home):
    """Clusters of one class each: every cluster's AUC is NaN."""
    from quorlin import DataSet, TestSuite

    n = 40
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({"k": pd.Categorical(np.repeat(np.arange(n // 2), 2)), "x": rng.normal(size=n),
                          "y": np.arange(n) % 2})
    ds = DataSet(name="one class clusters")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    models = []
    for name, c in (("first", 1.0), ("second", 0.1)):
        model = make_pipeline(FunctionTransformer(_floats), LogisticRegression(C=c)).fit(ds.train_x, ds.train_y)
        model.name = name
        models.append(model)
    return TestSuite(ds, models[0], models=models, name="one class clusters")


def _bounds(chart):
    axes = chart["yAxis"] if isinstance(chart["yAxis"], list) else [chart["yAxis"]]
    return [(axis.get("min"), axis.get("max")) for axis in axes]


@pytest.mark.parametrize("test", ["diagnose_residual_cluster", "compare_residual_cluster"])
def test_clusters_without_a_score_draw_an_axis_and_say_why(one_class_clusters, test):
    reason = ("No cluster has a score by AUC: the rows of each cluster hold one class only, and AUC compares two. "
              "Score the clusters by another metric (metric), or form fewer, larger clusters (n_clusters).")
    with pytest.warns(QuorlinWarning) as caught:
        result = getattr(one_class_clusters, test)(n_estimators=5, n_clusters=3, n_repeats=2)
    assert reason in [str(w.message) for w in caught]
    assert result.table.filter(like="AUC").isna().all().all() if test.startswith("diagnose") else True
    chart = result.options["cluster_performance"]
    # Before: NaN bounds on the score axis.
    for low, high in _bounds(chart):
        assert low is None or (np.isfinite(low) and np.isfinite(high) and low < high)
    title = chart["title"][0] if isinstance(chart["title"], list) else chart["title"]
    assert " ".join(title["subtext"].split("\n")) == reason


def test_a_page_draws_the_chart_of_clusters_without_a_score(one_class_clusters, draw_chart):
    with pytest.warns(QuorlinWarning):
        chart = one_class_clusters.diagnose_residual_cluster(n_estimators=5, n_clusters=3, random_state=1).options[
            "cluster_performance"]
    drawn = draw_chart(chart)
    # The score bars (none of them a number) and the size bars below them, without a page error.
    assert [series[0] for series in drawn] == ["bar", "bar"]
    assert drawn[1][2] == 3

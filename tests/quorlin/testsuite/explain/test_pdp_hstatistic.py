"""Partial dependence and H-statistic: scikit-learn's grids and averages, one model call per grid
(or per bounded batch of its points)."""
import numpy as np
import pytest
from counted_calls import Counted
from sklearn.inspection import partial_dependence

from quorlin.testsuite.explain._grid import batched_partial_dependence, grid_values
from quorlin.testsuite.explain.hstatistic import HStatistics
from quorlin.testsuite.explain.pdp import PDPExplainer
from quorlin.utils._warning import QuorlinWarning


def counting_regressor(function):
    from quorlin.models import QoRegressor

    counted = Counted(function)
    return QoRegressor(predict_function=counted), counted


def counting_classifier(logit):
    from quorlin.models import QoClassifier

    def proba(X):
        p = 1 / (1 + np.exp(-logit(X)))
        return np.column_stack([1 - p, p])

    counted = Counted(proba)
    model = QoClassifier(predict_proba_function=counted)
    model.classes_ = np.array([0, 1])
    return model, counted


@pytest.mark.parametrize("response_method", ["auto", "predict_proba", "decision_function"])
@pytest.mark.parametrize("columns", [[0], [3], [0, 2], [1, 3]])
def test_batched_average_equals_scikit_learn(clf_case, columns, response_method):
    ds, model = clf_case
    X = ds.test_x
    expected = partial_dependence(model, X, columns, percentiles=(0, 1), grid_resolution=6,
                                  response_method=response_method, kind="average", method="brute")
    values, averaged = batched_partial_dependence(model, X, columns, percentiles=(0, 1), grid_resolution=6,
                                                  response_method=response_method)
    assert all(np.array_equal(a, b) for a, b in zip(values, grid_values(expected)))
    assert averaged.shape == expected["average"].shape
    assert np.allclose(averaged, expected["average"], rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("columns", [[0], [0, 2]])
def test_grid_spans_the_present_values_and_averages_every_row(clf_case, columns):
    # A missing value used to be a grid point of its own (NaN), or spoil the percentiles.
    ds, model = clf_case
    X = ds.test_x.copy()
    X[[2, 5, 7], 0] = np.nan
    values, averaged = batched_partial_dependence(model, X, columns, percentiles=(0, 1), grid_resolution=6)
    present = ~np.isnan(X[:, 0])
    expected = partial_dependence(model, X[present], [0], percentiles=(0, 1), grid_resolution=6,
                                  kind="average", method="brute")
    np.testing.assert_array_equal(values[0], grid_values(expected)[0])
    if len(columns) == 2:  # the other axis from all rows, as its one-feature call has it
        other = batched_partial_dependence(model, X, columns[1:], percentiles=(0, 1), grid_resolution=6)[0]
        np.testing.assert_array_equal(values[1], other[0])
    # Every row is averaged over the grid, the rows whose value is missing included.
    first = X.copy()
    first[:, columns[0]] = values[0][0]
    if len(columns) == 2:
        first[:, columns[1]] = values[1][0]
    assert averaged.ravel()[0] == pytest.approx(np.mean(model.predict_proba(first)[:, 1]))
    X[:, 0] = np.nan
    with pytest.raises(ValueError, match="^The feature at position 0 holds no value in these rows"):
        batched_partial_dependence(model, X, columns)


def test_grid_record_keys_of_old_and_new_releases():
    from sklearn.utils import Bunch

    assert grid_values(Bunch(grid_values=[1], average=[2])) == [1]
    assert grid_values(Bunch(values=[3], average=[2])) == [3]


def test_dependency_checks_still_apply(reg_case):
    ds, model = reg_case
    with pytest.raises(ValueError, match="percentiles"):
        PDPExplainer(ds, model).run(features="x1", percentiles=(0.9, 0.1), response_method="auto")
    with pytest.raises(ValueError, match="ignored for regressors"):
        PDPExplainer(ds, model).run(features="x1")  # the test's own default, "decision_function"


def test_pdp_one_call_per_grid_and_scikit_learn_values(clf_case):
    ds, _ = clf_case
    model, counted = counting_classifier(lambda X: X[:, 0] - X[:, 1] * X[:, 2])
    X = ds.test_x
    # Laid out in the data set's column order, which the call says.
    with pytest.warns(QuorlinWarning) as said:
        result = PDPExplainer(ds, model).run(features=("x2", "x1"), response_method="predict_proba")
    assert [str(warning.message) for warning in said] == [
        "The pair ('x2', 'x1') is laid out in the data set's column order: 'x1' along the x axis (the table's rows, "
        "the first grid of \"Value\"), 'x2' along the y axis (the table's columns)."]
    assert len(counted.calls) == 1 and counted.calls[0] == 20 * 20 * len(X)
    reference = partial_dependence(model, X, [0, 1], grid_resolution=20, percentiles=(0, 1), kind="average",
                                   response_method="predict_proba")
    assert np.allclose(result.value["Effect"], reference["average"][0])
    assert np.array_equal(result.value["Value"][0], reference["grid_values"][0])
    table = result.table
    assert table.index.name == "x1" and table.columns.name == "x2"
    assert np.array_equal(table.index.to_numpy(), reference["grid_values"][0])
    assert result.options["xAxis"][0]["name"] == "x1" and result.options["yAxis"][0]["name"] == "x2"
    assert result.options["title"]["text"] == "Partial Dependence Plot"
    assert result.inputs["features"] == ("x2", "x1")


@pytest.mark.parametrize("points, calls", [(10 ** 6, 1), (4, 100), (0, 400)],
                         ids=["one call", "four points a call", "one point a call"])
def test_pair_grid_in_bounded_batches(clf_case, monkeypatch, points, calls):
    """A batch holds at most MAX_BATCH_CELLS cells (whole grid points, at least one), and the
    parts average exactly as one call does."""
    from quorlin.testsuite.explain import _grid

    ds, _ = clf_case
    X = ds.test_x
    assert X.shape[1] == 4
    model, counted = counting_classifier(lambda X: X[:, 0] - X[:, 1] * X[:, 2])
    cells = max(points * X.size, 1)
    monkeypatch.setattr(_grid, "MAX_BATCH_CELLS", cells)
    values, averaged = batched_partial_dependence(model, X, [0, 1], percentiles=(0, 1), grid_resolution=20,
                                                  response_method="predict_proba")
    assert len(counted.calls) == calls and sum(counted.calls) == 400 * len(X)
    assert max(counted.calls) * X.shape[1] <= max(cells, X.size)
    reference = partial_dependence(model, X, [0, 1], grid_resolution=20, percentiles=(0, 1), kind="average",
                                   response_method="predict_proba")
    np.testing.assert_array_equal(averaged, reference["average"])


def test_pdp_forms(clf_case):
    ds, model = clf_case
    run = PDPExplainer(ds, model).run
    batch = run(response_method="auto")
    assert list(batch.options) == ds.feature_names
    assert len(batch.value) == len(batch.table) == 4
    assert all(list(table.columns) == ["Value", "Effect"] for table in batch.table)
    assert batch.inputs["features"] is None

    single = [run(features=form, response_method="auto") for form in ("x1", ("x1",), ["x1"])]
    for result in single:
        assert "chart_id" in result.options
        assert np.array_equal(result.value["Effect"], single[0].value["Effect"])
        assert result.options["yAxis"][0]["axisLine"] == {"show": False}
        assert result.options["xAxis"][0]["name"] == "x1"
    assert np.array_equal(single[0].value["Effect"], batch.value[0]["Effect"])

    assert run(features=["x1", "x2"], response_method="auto").value["Effect"].ndim == 2
    first_only = run(features=(("x1", "x2"),), response_method="auto")
    assert list(first_only.options) == ["x1"] and first_only.value[0]["Effect"].ndim == 1
    twice = run(features=(("x1",), ("x1",)), response_method="auto")
    assert list(twice.options) == ["x1"] and len(twice.value) == len(twice.table) == 2

    categorical = run(features="c", response_method="auto")
    assert categorical.options["series"][0]["type"] == "bar"
    assert categorical.options["xAxis"][0]["data"] == ["0.0", "1.0", "2.0"]
    assert categorical.table["Value"].tolist() == [0.0, 1.0, 2.0]

    for bad in ("x9", ("x1", "x2", "x3"), (("x9",),)):
        with pytest.raises(ValueError):
            run(features=bad, response_method="auto")


def test_pdp_sample_is_seeded_and_leaves_numpy_as_it_was(clf_case):
    """The rows are those NumPy's generator seeded with the seed draws; the process-wide one is
    the user's and is left as it was."""
    ds, model = clf_case
    X = ds.get_X_y_data("main")[0]
    np.random.seed(11)
    before = np.random.get_state()[1].copy()
    result = PDPExplainer(ds, model).run(features="x1", dataset="main", sample_size=40, random_state=3,
                                         response_method="auto")
    assert np.array_equal(np.random.get_state()[1], before)
    rows = np.random.RandomState(3).choice(X.shape[0], 40, replace=False)
    reference = partial_dependence(model, X[rows], [0], grid_resolution=20, percentiles=(0, 1), kind="average")
    assert np.allclose(result.value["Effect"], reference["average"][0])


@pytest.mark.parametrize("test_class", [PDPExplainer, HStatistics])
def test_classifier_without_classes_is_left_without(clf_case, test_class):
    ds, _ = clf_case
    model, _ = counting_classifier(lambda X: X[:, 0] * X[:, 1])
    del model.classes_
    result = test_class(ds, model).run(features=("x1", "x2"), response_method="auto")
    assert not hasattr(model, "classes_")
    model.classes_ = np.array([0, 1])
    again = test_class(ds, model).run(features=("x1", "x2"), response_method="auto")
    assert np.allclose(result.table.to_numpy(), again.table.to_numpy(), equal_nan=True)


def test_hstatistic_separates_additive_and_product_terms(reg_case):
    ds, _ = reg_case
    model, counted = counting_regressor(lambda X: np.sin(X[:, 0]) + X[:, 1] ** 2 + 3 * X[:, 0] * X[:, 2] + X[:, 3])
    result = HStatistics(ds, model).run()
    n = 4
    assert len(counted.calls) == 1 + n + n * (n - 1) // 2
    table = result.table
    assert list(table.index) == list(table.columns) == ds.feature_names
    assert np.isnan(np.diag(table.to_numpy())).all()
    assert np.allclose(table.to_numpy(), table.to_numpy().T, equal_nan=True)
    assert table.loc["x1", "x3"] > 0.1
    others = [("x1", "x2"), ("x1", "c"), ("x2", "x3"), ("x2", "c"), ("x3", "c")]
    assert all(abs(table.loc[a, b]) < 1e-10 for a, b in others)
    assert result.value["x3"]["x1"] == table.loc["x1", "x3"]
    assert result.inputs["features"] is None
    assert result.options["title"]["text"] == "H-statistic"
    assert result.options["xAxis"][0]["data"] == ds.feature_names

    reverse = HStatistics(ds, model).run(features=("x3", "x1"))
    assert list(reverse.table.index) == ["x3", "x1"]
    assert reverse.options["yAxis"][0]["data"] == ["x3", "x1"]
    assert reverse.table.loc["x3", "x1"] == pytest.approx(table.loc["x1", "x3"], rel=1e-9)


def test_hstatistic_equals_the_statistic_from_scikit_learn(clf_case):
    ds, model = clf_case
    X = ds.test_x
    result = HStatistics(ds, model).run(features=("x1", "x2"), grid_resolution=5, response_method="predict_proba")
    mu = model.predict_proba(X)[:, 1].mean()

    def centred(columns):
        return partial_dependence(model, X, columns, grid_resolution=5, percentiles=(0, 1), kind="average",
                                  response_method="predict_proba")["average"][0] - mu

    joint = centred([0, 1])
    purified = joint - centred([0])[:, None] - centred([1])[None, :]
    assert result.table.loc["x1", "x2"] == pytest.approx(np.sum(purified ** 2) / np.sum(joint ** 2), rel=1e-10)


def test_hstatistic_degenerate_cases(reg_case):
    ds, _ = reg_case
    constant, _ = counting_regressor(lambda X: np.zeros(len(X)))
    assert np.isnan(HStatistics(ds, constant).run().table.to_numpy()).all()
    single = HStatistics(ds, constant).run(features=("x2",))
    assert single.table.shape == (1, 1) and np.isnan(single.value["x2"]["x2"])

    model, counted = counting_regressor(lambda X: X[:, 0])
    with pytest.raises(ValueError):
        HStatistics(ds, model).run(features=("x1", "x9"))
    assert counted.calls == []


def test_hstatistic_sample_is_seeded(reg_case):
    ds, model = reg_case
    first = HStatistics(ds, model).run(features=("x1", "x2"), dataset="main", sample_size=30, random_state=4)
    np.random.seed(99)
    second = HStatistics(ds, model).run(features=("x1", "x2"), dataset="main", sample_size=30, random_state=4)
    assert first.table.loc["x1", "x2"] == second.table.loc["x1", "x2"]
    small = HStatistics(ds, model).run(features=("x1", "x2"), sample_size=None, random_state=4)
    other_seed = HStatistics(ds, model).run(features=("x1", "x2"), sample_size=None, random_state=5)
    assert small.table.loc["x1", "x2"] == other_seed.table.loc["x1", "x2"]


def test_hstatistic_with_missing_values_in_a_feature(reg_case, new_dataset):
    ds, model = reg_case
    frame = ds.raw_data.copy()
    frame.loc[ds.test_idx[::6], "x1"] = np.nan
    holed = new_dataset(frame)
    result = HStatistics(holed, model).run(features=("x1", "x2", "c"), grid_resolution=5)
    off_diagonal = result.table.to_numpy()[~np.eye(3, dtype=bool)]
    assert np.isfinite(off_diagonal).all()


# ---------------------------------------------------------------------- categorical grids and sample weights

LETTERS = np.array(["k" + chr(97 + i) for i in range(25)])


def categorical_frame(n_categories, n=300, seed=1):
    """A numerical feature and a categorical one held twice: as codes with uneven gaps (so that
    evenly spaced points between them are no category) and as text; weights far from even."""
    import pandas as pd

    rng = np.random.RandomState(seed)
    kinds = rng.randint(0, n_categories, n)
    x = rng.normal(size=n)
    codes = (kinds * 3 + kinds % 2).astype(float)
    return pd.DataFrame({"x": x, "code": codes, "text": LETTERS[kinds], "w": rng.choice([0.2, 1.0, 7.0], n),
                         "y": x + kinds})


def categorical_model():
    """A regressor of the three features that reads the text column itself (no encoder)."""
    from quorlin.models import QoRegressor

    effect = dict(zip(LETTERS, np.cos(np.arange(25.0))))

    def predict(X):
        X = np.asarray(X, dtype=object)
        x, code = X[:, 0].astype(float), X[:, 1].astype(float)
        text = np.array([effect[value] for value in X[:, 2]])
        return x * np.sin(code) + 2 * text * (x > 0) + 0.1 * code

    return QoRegressor(predict_function=predict)


def categorical_case(n_categories, weight=False):
    from quorlin import DataSet

    ds = DataSet(name="categories")
    ds.load_dataframe(categorical_frame(n_categories))
    ds.set_feature_type("code", "categorical")
    ds.set_target("y")
    if weight:
        ds.set_sample_weight("w")
    else:
        ds.set_inactive_features(["w"])
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


@pytest.fixture(scope="module")
def categories(module_mlflow_home):
    return {n: categorical_case(n) for n in (4, 25)}


GRID = 10
CATEGORICAL_CASES = [(column, n) for column in ("code", "text") for n in (4, 25)]
CATEGORICAL_IDS = ["%s, %s categories %s the grid resolution" % (column, n, "below" if n < GRID else "above")
                   for column, n in CATEGORICAL_CASES]


def reference_pd(X, columns, categorical, sample_weight=None, percentiles=(0, 1)):
    model = categorical_model()
    return partial_dependence(model, X, columns, categorical_features=categorical, grid_resolution=GRID,
                              percentiles=percentiles, kind="average", method="brute",
                              sample_weight=sample_weight)


@pytest.mark.parametrize("column, n_categories", CATEGORICAL_CASES, ids=CATEGORICAL_IDS)
def test_a_categorical_grid_is_its_categories_as_in_scikit_learn(categories, column, n_categories):
    ds = categories[n_categories]
    X = ds.test_x
    idx = ds.feature_names.index(column)
    result = PDPExplainer(ds, categorical_model()).run(features=column, grid_resolution=GRID,
                                                       percentiles=(0.2, 0.8), response_method="auto")
    reference = reference_pd(X, [idx], [idx], percentiles=(0.2, 0.8))
    grid = list(result.value["Value"])
    # Every category of the rows, however many, and nothing between them.
    assert grid == list(reference["grid_values"][0]) == sorted(set(X[:, idx].tolist()))
    np.testing.assert_allclose(result.value["Effect"], reference["average"][0], rtol=1e-12)
    assert result.options["series"][0]["type"] == "bar"
    assert result.options["xAxis"][0]["data"] == [str(value) for value in grid]

    # A pair with the numerical feature: the categories along their axis, each cell named.
    with pytest.warns(QuorlinWarning, match="laid out in the data set's column order"):
        pair = PDPExplainer(ds, categorical_model()).run(features=(column, "x"), grid_resolution=GRID,
                                                         response_method="auto")
    reference = reference_pd(X, [0, idx], [idx])
    np.testing.assert_allclose(pair.value["Effect"], reference["average"][0], rtol=1e-12)
    assert pair.options["yAxis"][0]["data"] == grid
    assert len(pair.options["xAxis"][0]["data"]) == GRID


@pytest.mark.parametrize("column, n_categories", CATEGORICAL_CASES, ids=CATEGORICAL_IDS)
def test_the_h_statistic_of_a_categorical_feature_is_taken_over_its_categories(categories, column, n_categories):
    ds = categories[n_categories]
    X = ds.test_x
    idx = ds.feature_names.index(column)
    model = categorical_model()
    result = HStatistics(ds, model).run(features=("x", column), grid_resolution=GRID)
    mu = model.predict(X).mean()

    def centred(columns):
        return reference_pd(X, columns, [idx])["average"][0] - mu

    joint = centred([0, idx])
    assert joint.shape == (GRID, len(set(X[:, idx].tolist())))
    purified = joint - centred([0])[:, None] - centred([idx])[None, :]
    assert result.table.loc["x", column] == pytest.approx(np.sum(purified ** 2) / np.sum(joint ** 2), rel=1e-10)


def test_a_pair_of_categorical_features_names_both_axes(categories):
    ds = categories[25]
    X = ds.test_x
    with pytest.warns(QuorlinWarning, match="laid out in the data set's column order"):
        result = PDPExplainer(ds, categorical_model()).run(features=("text", "code"), grid_resolution=GRID,
                                                           response_method="auto")
    reference = reference_pd(X, [1, 2], [1, 2])
    np.testing.assert_allclose(result.value["Effect"], reference["average"][0], rtol=1e-12)
    assert result.options["xAxis"][0]["data"] == list(reference["grid_values"][0])
    assert result.options["yAxis"][0]["data"] == list(reference["grid_values"][1])


@pytest.fixture(scope="module")
def weighted(module_mlflow_home):
    return categorical_case(25, weight=True)


@pytest.mark.parametrize("column", ["x", "code", "text"])
@pytest.mark.parametrize("sample_size", [None, 40], ids=["every row", "a sample"])
def test_partial_dependence_weighs_rows_as_scikit_learn_does(weighted, column, sample_size):
    ds = weighted
    X, _, w = ds.get_X_y_data("test")
    idx = ds.feature_names.index(column)
    categorical = [idx] if column != "x" else None
    result = PDPExplainer(ds, categorical_model()).run(features=column, grid_resolution=GRID,
                                                       sample_size=sample_size, random_state=2,
                                                       response_method="auto")
    rows = np.arange(len(X))
    if sample_size is not None:
        np.random.seed(2)
        rows = np.random.choice(len(X), sample_size, replace=False)
    reference = reference_pd(X[rows], [idx], categorical, sample_weight=w[rows])
    np.testing.assert_allclose(result.value["Effect"], reference["average"][0], rtol=1e-12)
    unweighted = reference_pd(X[rows], [idx], categorical)
    assert not np.allclose(result.value["Effect"], unweighted["average"][0], rtol=1e-3)


def test_the_h_statistic_weighs_rows_in_each_average(weighted):
    ds = weighted
    X, _, w = ds.get_X_y_data("test")
    model = categorical_model()
    result = HStatistics(ds, model).run(features=("x", "text"), grid_resolution=GRID)
    mu = np.average(model.predict(X), weights=w)

    def centred(columns):
        return reference_pd(X, columns, [2], sample_weight=w)["average"][0] - mu

    joint = centred([0, 2])
    purified = joint - centred([0])[:, None] - centred([2])[None, :]
    assert result.table.loc["x", "text"] == pytest.approx(np.sum(purified ** 2) / np.sum(joint ** 2), rel=1e-10)


def test_rows_whose_weights_are_all_zero_are_refused_by_split():
    from quorlin.testsuite.explain._grid import sampled_rows

    X = np.arange(12.0).reshape(6, 2)
    weight = np.array([0, 0, 0, 0, 0, 3.0])
    np.random.seed(0)
    with pytest.raises(ValueError, match="^The sample weights of the 2 rows averaged from the split 'test' are "
                                         "all zero, so there is no weighted average over them"):
        sampled_rows(X, weight, 2, 1, "test")
    kept, kept_weight = sampled_rows(X, weight, None, 1, "test")
    assert kept_weight.dtype == np.float64 and np.array_equal(kept, X)


def test_a_feature_without_a_value_in_the_split_is_refused_by_name(module_mlflow_home):
    import pandas as pd

    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    rng = np.random.default_rng(0)
    x = rng.normal(size=300)
    ds = DataSet(name="gaps")
    ds.load_dataframe(pd.DataFrame({"x": x, "c": np.r_[rng.normal(size=200), np.full(100, np.nan)],
                                    "y": (x > 0).astype(int)}))
    ds.set_target("y")
    ds.set_train_idx(np.arange(200))
    ds.set_test_idx(np.arange(200, 300))  # "c" holds no value in any test row
    suite = TestSuite(ds, QoXGBClassifier(n_estimators=5, max_depth=2, n_jobs=1).fit(ds.train_x, ds.train_y))
    words = "^The feature 'c' holds no value in these rows .*Choose a split where it holds values"
    for run in (lambda: suite.explain_pdp(features="c"), lambda: suite.explain_hstatistic(features=("x", "c"))):
        with pytest.raises(ValueError, match=words):
            run()
    assert suite.explain_pdp(features="c", dataset="train").value["Effect"].size

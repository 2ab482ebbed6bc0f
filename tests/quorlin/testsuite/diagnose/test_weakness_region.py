"""The weakness-region test on the geometry-by-information grid."""
import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score, mean_squared_error

from quorlin.testsuite.diagnose.weakness_region import WeaknessRegion

SMALL = dict(geometry_method="carf", geometry_n_estimators=8, geometry_min_samples_leaf=5, mi_n_estimators=8,
             mi_n_splits=2, bins=3, min_count=5)


def _reference_heat(value, rows, y, prediction, score, bins, min_count):
    heat = np.full((bins, bins), np.nan)
    for gi in range(bins):
        for mi in range(bins):
            cell = (value["g_bins"] == gi) & (value["m_bins"] == mi) & rows
            if cell.sum() >= min_count:
                heat[gi, mi] = score(y[cell], prediction[cell])
    return heat


@pytest.fixture(scope="module")
def reg_result(reg_case):
    ds, model = reg_case
    return WeaknessRegion(ds, model).run(**SMALL)


def test_grid_cells_and_weak_cells(reg_case, reg_result):
    ds, model = reg_case
    res, value = reg_result, reg_result.value
    test = WeaknessRegion(ds, model)
    assert (test.key, test.name) == ("diagnose_weakness_region", "Weakness Region")
    assert res.key == "diagnose_weakness_region" and res.data == ds.name
    assert res.inputs["metric"] is None and value["metric"] == "MSE" and value["score_sign"] == -1
    assert list(res.inputs)[:4] == ["train_dataset", "test_dataset", "metric", "geometry_method"]
    assert len(res.inputs) == 18
    assert list(value) == ["geometry_scores", "mi_scores", "g_bins", "m_bins", "train_heat", "test_heat",
                           "count_heat", "weak_bins", "weak_sample_mask", "js_ranking", "mi_feature_importances",
                           "metric", "score_sign", "cutoff", "n_weak_samples", "n_total_samples"]
    X, y, _ = ds.get_X_y_data("main")
    prediction = model.predict(X)
    n = len(y)
    train = np.isin(np.arange(n), ds.train_idx)
    test_rows = np.isin(np.arange(n), ds.test_idx)
    for rows, key in ((train, "train_heat"), (test_rows, "test_heat")):
        np.testing.assert_allclose(value[key], _reference_heat(value, rows, y, prediction, mean_squared_error, 3, 5),
                                   rtol=1e-10)
    counts = np.array([[np.sum((value["g_bins"] == g) & (value["m_bins"] == m)) for m in range(3)] for g in range(3)])
    np.testing.assert_array_equal(value["count_heat"], counts)

    valid = value["test_heat"][~np.isnan(value["test_heat"])]
    assert value["cutoff"] == pytest.approx(np.quantile(valid, 0.8))
    weak = value["test_heat"] >= value["cutoff"]
    assert value["weak_bins"] == [(int(g), int(m)) for g, m in zip(*np.nonzero(weak))]
    in_weak = np.isin(value["g_bins"] * 3 + value["m_bins"], [g * 3 + m for g, m in value["weak_bins"]])
    np.testing.assert_array_equal(value["weak_sample_mask"], in_weak)
    assert value["n_weak_samples"] == int((in_weak & test_rows).sum())
    assert value["n_total_samples"] == len(ds.test_idx)
    assert value["mi_feature_importances"].sum() == pytest.approx(1.0)


def test_table_worst_first_and_cells_without_test_metric_last(reg_case):
    ds, model = reg_case
    with pytest.warns(UserWarning, match="^No region holds min_count=30 test rows"):
        res = WeaknessRegion(ds, model).run(**dict(SMALL, min_count=30))
    table = res.table
    assert list(table.columns) == ["Geometry Bin", "MI Bin", "MSE (Train)", "MSE (Test)", "Sample Count", "Is Weak"]
    assert list(table.index) == list(range(len(table))) and len(table) == int((res.value["count_heat"] > 0).sum())
    test = table["MSE (Test)"].to_numpy()
    known = test[~np.isnan(test)]
    assert len(known) < len(test)  # some cells have fewer than 30 test rows
    assert np.all(np.diff(known) <= 0) and np.all(np.isnan(test[len(known):]))
    assert table["Is Weak"].dtype == bool and not table["Is Weak"][np.isnan(test)].any()


def test_no_test_metric_and_a_single_cell(reg_case):
    ds, model = reg_case
    with pytest.warns(UserWarning, match="^No region holds min_count=1000000 test rows \\(the fullest holds [0-9]+\\), "
                      "so no region has a test score and none is weak; the cut-off is NaN\\."):
        none = WeaknessRegion(ds, model).run(**dict(SMALL, min_count=10 ** 6))
    assert np.isnan(none.value["cutoff"]) and none.value["weak_bins"] == [] and none.value["js_ranking"] == []
    assert "js_divergence_ranking" not in none.options and "mi_importance_ranking" in none.options
    assert not none.table["Is Weak"].any() and len(none.table) > 0
    one = WeaknessRegion(ds, model).run(**dict(SMALL, bins=1))
    assert one.value["weak_bins"] == [(0, 0)] and one.value["n_weak_samples"] == len(ds.test_idx)
    assert one.value["js_ranking"] == []


def test_splits_are_honoured_and_inactive_samples_mapped(reg_case):
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    gapped = DataSet(name="gapped")
    gapped.load_dataframe(frame)
    gapped.set_target("y")
    gapped.set_train_idx(ds.train_idx)
    gapped.set_test_idx(ds.test_idx)
    inactive = np.arange(0, len(frame), 7)
    gapped.set_inactive_samples(sample_idx=inactive)  # rows of both splits leave the "main" arrays
    res = WeaknessRegion(gapped, model).run(**SMALL)
    active = gapped.main_idx
    test_rows = np.isin(active, ds.test_idx)
    assert res.value["n_total_samples"] == int(test_rows.sum()) == len(np.setdiff1d(ds.test_idx, inactive))
    X, y, _ = gapped.get_X_y_data("main")
    np.testing.assert_allclose(
        res.value["test_heat"],
        _reference_heat(res.value, test_rows, y, model.predict(X), mean_squared_error, 3, 5), rtol=1e-10)

    swapped = WeaknessRegion(gapped, model).run(train_dataset="test", test_dataset="main", **SMALL)
    assert swapped.value["n_total_samples"] == len(active)
    assert swapped.inputs["train_dataset"] == "test" and swapped.inputs["test_dataset"] == "main"
    np.testing.assert_allclose(
        swapped.value["train_heat"],
        _reference_heat(swapped.value, test_rows, y, model.predict(X), mean_squared_error, 3, 5), rtol=1e-10)
    with pytest.raises(ValueError, match="test_dataset must be 'main', 'train' or 'test'"):
        WeaknessRegion(gapped, model).run(test_dataset="extra", **SMALL)


def test_classification_charts_and_geometry_choice(clf_case):
    ds, model = clf_case
    res = WeaknessRegion(ds, model).run(geometry_num_trees=4, geometry_max_iters=2, mi_n_estimators=8, mi_n_splits=2,
                                        bins=3, min_count=5, top_n_features=2)
    value = res.value
    assert value["metric"] == "ACC" and value["score_sign"] == 1
    X, y, _ = ds.get_X_y_data("main")
    test_rows = np.isin(np.arange(len(y)), ds.test_idx)
    np.testing.assert_allclose(value["test_heat"],
                               _reference_heat(value, test_rows, y, model.predict(X), accuracy_score, 3, 5))
    assert len(value["js_ranking"]) == 2
    assert [key for key in res.options if isinstance(key, tuple) and key[0] == "feature_distribution"] == [
        ("feature_distribution", name) for name, _ in value["js_ranking"]]
    assert ("confusion_matrix", "all_test") in res.options
    assert res.options["region_performance_test"]["title"]["text"] == "ACC (Test)"
    with pytest.raises(ValueError) as caught:
        WeaknessRegion(ds, model).run(geometry_method="ARF")
    assert str(caught.value) == "geometry_method must be 'arf' or 'carf', got 'ARF'"



def test_the_default_geometry_gives_the_same_table_twice(reg_case):
    ds, model = reg_case
    settings = dict(geometry_num_trees=6, geometry_max_iters=3, mi_n_estimators=8, mi_n_splits=2, bins=3, min_count=5,
                    random_state=7)
    first, second = (WeaknessRegion(ds, model).run(**settings) for _ in range(2))
    assert first.inputs["geometry_method"] == "arf"
    for key in ("geometry_scores", "mi_scores", "test_heat", "weak_sample_mask"):
        np.testing.assert_array_equal(first.value[key], second.value[key])
    pd.testing.assert_frame_equal(first.table, second.table)

def test_jensen_shannon_ranking():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(200, 3))
    X[:, 2] = X[:, 0]  # equal distances keep column order
    weak = np.zeros(200, dtype=bool)
    weak[np.argsort(X[:, 0])[-40:]] = True
    ranking = WeaknessRegion._rank_features_by_js(X, ["a", "b", "c"], weak, ~weak, top_n=5)
    assert [name for name, _ in ranking] == ["a", "c", "b"]
    assert ranking[0][1] == ranking[1][1] and 0 < ranking[0][1] <= np.sqrt(np.log(2))
    assert WeaknessRegion._rank_features_by_js(X, ["a", "b", "c"], weak, ~weak, top_n=1) == ranking[:1]
    assert WeaknessRegion._rank_features_by_js(X, ["a", "b", "c"], np.zeros(200, bool), ~weak, 5) == []


@pytest.mark.parametrize("settings, units", [
    (SMALL, 4 + 2 + 2),  # CARF's 4 rounds at most, 2 folds, grid and charts
    (dict(SMALL, geometry_method="arf", geometry_num_trees=4, geometry_max_iters=3), 4 + 2 + 2),
])
def test_a_run_reports_its_progress(reg_case, capsys, settings, units):
    ds, model = reg_case
    WeaknessRegion(ds, model).run(**settings)
    shown = capsys.readouterr().err
    # One bar, the test's name first, the step under way after it; each forest fitted is a unit.
    assert "Weakness Region" in shown and f"{units}/{units}" in shown
    for step in ("geometry scores", "information scores", "region grid", "charts"):
        assert step in shown


def test_every_forest_fitted_moves_the_bar(reg_case):
    from quorlin.testsuite.utils.amif.arf_scorer import ARFScorer
    from quorlin.testsuite.utils.amif.carf import CARF
    from quorlin.testsuite.utils.amif.rf_mi import RFMIRegressor

    X, y, _ = reg_case[0].get_X_y_data("main")
    frame = pd.DataFrame(X)
    for fit, forests in (
        (lambda tick: ARFScorer(num_trees=4, max_iters=3).fit(frame, progress=tick), lambda s: len(s.model_.acc)),
        (lambda tick: CARF(n_estimators=4, auc_stop=0.0).fit(frame, progress=tick), lambda s: 4),
        (lambda tick: RFMIRegressor(n_estimators=4, n_splits=3).fit_scores(X, y, progress=tick), lambda s: 3),
    ):
        ticks = []
        fitted = fit(lambda: ticks.append(1))
        assert len(ticks) == forests(fitted)


def test_jensen_shannon_ranking_counts_missing_values_in_a_bin_of_their_own():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(300, 3))
    weak = np.zeros(300, dtype=bool)
    weak[:60] = True
    X[:30, 1] = np.nan  # half of the weak rows miss "b", no other row does
    X[:, 2] = np.nan  # "c" holds no value at all
    ranking = dict(WeaknessRegion._rank_features_by_js(X, ["a", "b", "c"], weak, ~weak, top_n=5))
    assert ranking["c"] == pytest.approx(0.0, abs=1e-6)
    assert ranking["b"] > 2 * ranking["a"]
    # The shares written out: ten value bins over the present values, then the missing bin.
    edges = np.histogram_bin_edges(X[~np.isnan(X[:, 1]), 1], bins=17)
    weak_vals, rest_vals = X[weak, 1], X[~weak, 1]
    shares = [np.append(np.histogram(v[~np.isnan(v)], bins=edges)[0], np.isnan(v).sum()) / len(v) + 1e-10
              for v in (weak_vals, rest_vals)]
    from scipy.spatial.distance import jensenshannon

    assert ranking["b"] == pytest.approx(jensenshannon(shares[0] / shares[0].sum(), shares[1] / shares[1].sum()))


@pytest.mark.parametrize("geometry", [
    dict(geometry_method="carf", geometry_n_estimators=8, geometry_min_samples_leaf=5),
    dict(geometry_method="arf", geometry_num_trees=4, geometry_max_iters=1),
])
def test_missing_feature_values_keep_their_rows_in_the_grid(gappy_weakness_case, geometry):
    ds, model = gappy_weakness_case
    small = dict(SMALL, **geometry)
    res = WeaknessRegion(ds, model).run(**small, top_n_features=3)
    value = res.value
    n = ds.get_X_y_data("main")[0].shape[0]
    assert value["geometry_scores"].shape == (n,) and np.isfinite(value["geometry_scores"]).all()
    assert np.isfinite(value["mi_scores"]).all() and value["count_heat"].sum() == n
    assert [name for name, _ in value["js_ranking"]][:1] and all(np.isfinite(d) for _, d in value["js_ranking"])
    drawn = [key[1] for key in res.options if isinstance(key, tuple) and key[0] == "feature_distribution"]
    # "empty" holds no value: it is ranked but has no distribution chart.
    assert "empty" not in drawn and set(drawn) <= {name for name, _ in value["js_ranking"]}


@pytest.fixture(scope="module")
def gappy_weakness_case(module_mlflow_home):
    """A classification data set with a few missing values in x2 and a column without values."""
    import pandas as pd

    from quorlin import DataSet
    from quorlin.models import QoXGBClassifier

    rng = np.random.RandomState(5)
    frame = pd.DataFrame(rng.normal(size=(240, 2)), columns=["x1", "x2"])
    frame["empty"] = np.nan
    frame["y"] = (frame["x1"] + rng.normal(scale=0.5, size=240) > 0).astype(int)
    frame.loc[frame.index[::9], "x2"] = np.nan
    ds = DataSet(name="gappy")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = QoXGBClassifier(n_estimators=10, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.mark.parametrize("scale, shift", [(1e6, 0.0), (1e12, 0.0), (1.0, 1e6), (-3.0, 7.5), (86400e9, -42.0)])
@pytest.mark.parametrize("gaps", [False, True])
def test_jensen_shannon_ranking_does_not_depend_on_a_features_units(scale, shift, gaps):
    rng = np.random.RandomState(2)
    X = np.column_stack([rng.uniform(0, 300, 400), rng.normal(size=400)])
    weak = (X[:, 0] > 200) & (rng.uniform(size=400) < 0.7)
    if gaps:
        X[rng.uniform(size=400) < 0.1, 0] = np.nan
    moved = X.copy()
    moved[:, 0] = X[:, 0] * scale + shift
    before = WeaknessRegion._rank_features_by_js(X, ["d", "x"], weak, ~weak, top_n=5)
    after = WeaknessRegion._rank_features_by_js(moved, ["d", "x"], weak, ~weak, top_n=5)
    assert [name for name, _ in after] == [name for name, _ in before] == ["d", "x"]
    np.testing.assert_allclose([s for _, s in after], [s for _, s in before], rtol=1e-9)
    assert before[0][1] > 0.3


def _finite(X):
    X = np.asarray(X, dtype=float)
    return np.where(np.isfinite(X), X, 0.0)


@pytest.mark.parametrize("geometry_method", ["arf", "carf"])
@pytest.mark.parametrize("value, rows", [(np.inf, [3]), (-np.inf, [0, 7, 9])])
def test_an_infinite_feature_value_is_refused_by_name(module_mlflow_home, geometry_method, value, rows):
    from sklearn.linear_model import LinearRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import FunctionTransformer

    from quorlin import DataSet

    rng = np.random.default_rng(3)
    x, z = rng.normal(size=120), rng.normal(size=120)
    x[rows] = value
    ds = DataSet(name="infinite")
    ds.load_dataframe(pd.DataFrame({"z": z, "x": x, "y": z + rng.normal(size=120)}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    # A model that reads an infinite value (as a tree booster does).
    model = make_pipeline(FunctionTransformer(_finite), LinearRegression()).fit(ds.train_x, ds.train_y)
    model.name = "finite"
    count = str(len(rows)) + (" row" if len(rows) == 1 else " rows")
    with pytest.raises(ValueError, match="^Feature 'x' holds infinite values in " + count + " of the split 'main': "
                       "the weakness region's ranking cuts a numerical feature into bins between its least and "
                       "largest values, which must be finite. Replace them \\(by missing values, which the weakness "
                       "region keeps in its grid, or by a large finite number\\) or leave those rows out.$"):
        WeaknessRegion(ds, model).run(geometry_method=geometry_method, **{k: v for k, v in SMALL.items()
                                                                          if k != "geometry_method"})


# The forests' rows: each column less its least finite value, over its range, rounded once to the
# forests' type, and row-major whatever the table's layout (the forests would copy a table in
# column order whole).
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64, bool])
@pytest.mark.parametrize("order", ["C", "F"])
@pytest.mark.parametrize("to", [np.float32, np.float64])
def test_forest_rows_start_at_zero_row_major(dtype, order, to):
    from quorlin.testsuite.diagnose.weakness_region import _from_zero

    rng = np.random.default_rng(0)
    table = rng.normal(1e6, 5.0, size=(40_000, 3))  # more rows than one block of the conversion
    if dtype is bool:
        table = table > 1e6
    elif np.dtype(dtype).kind == "i":
        table = np.round(table)
    else:
        table[::7, 1] = np.nan
        table[:, 2] = np.nan  # a column of missing values only
    table = np.asarray(table, dtype=dtype, order=order)
    moved = _from_zero(table, to)
    assert moved.dtype == to and moved.flags.c_contiguous
    wide = table.astype(np.float64)
    expected = np.empty_like(wide)
    for j in range(wide.shape[1]):
        finite = wide[:, j][np.isfinite(wide[:, j])]
        low, high = (finite.min(), finite.max()) if finite.size else (0.0, 0.0)
        expected[:, j] = (wide[:, j] - low) / (high - low if high > low else 1.0)
    np.testing.assert_array_equal(moved, expected.astype(to))

"""Selection by association with the target and by permutation importance."""
import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.inspection import permutation_importance

from fs_fixtures import TYPES, make_dataset, selection_table
from quorlin.data.feature_selection.correlation import FeatureSelectCORR
from quorlin.data.feature_selection.xgbpfi import FeatureSelectXGBPFI
from quorlin.data.utils.correlation import correlation_ratio, xicor

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


@pytest.fixture(scope="module")
def typed_ds():
    """selection_table plus a mixed, a date and a constant column."""
    table = selection_table()
    rng = np.random.default_rng(1)
    table["m"] = rng.integers(0, 50, size=len(table)).astype(object)
    table.loc[[3, 8], "m"] = "unknown"
    table["d"] = pd.date_range("2021-01-01", periods=len(table)).astype(str)
    table["const"] = 2.0
    ds = make_dataset(table, dict(TYPES, m="mixed", d="date", const="numerical"))
    # "const", the last column, came in as the target: a feature only once named.
    ds.set_active_features()
    return ds


def _train(ds, feature):
    X, y, _ = ds.get_X_y_data("train")
    return X[:, ds.feature_names.index(feature)], np.ravel(y)


def test_correlation_importances_follow_the_feature_types(typed_ds):
    result = FeatureSelectCORR(typed_ds).run()
    table = result.table
    importance = dict(zip(table["Name"], table["Importance"]))
    a, y = _train(typed_ds, "a")
    assert importance["a"] == pytest.approx(abs(stats.pearsonr(a.astype(float), y.astype(float))[0]))
    k, _ = _train(typed_ds, "k")
    # A categorical feature against a numerical target: the ratio of the target by its categories.
    assert importance["k"] == pytest.approx(correlation_ratio(k, y))
    # A constant column has no correlation; mixed and date features have no measure at all.
    assert np.isnan([importance[name] for name in ("m", "d", "const")]).all()
    assert result.value == {"selected": ["a", "k"]}  # feature order
    assert list(table["Name"]) == ["a", "k", "b", "c", "m", "d", "const"]
    assert list(table.index) == [0, 3, 1, 2, 4, 5, 6]  # positions before the sort
    assert list(table["Selected"]) == [True, True, False, False, False, False, False]
    assert result.key == "data_fs_corr" and result.data == "selection"
    assert result.inputs == {"dataset": "train", "method": "pearson", "threshold": 0.2,
                             "random_state": 0}
    # The bars run from the least to the most important feature, the threshold in red.
    assert result.options["yAxis"][0]["data"] == list(table["Name"])[::-1]
    assert result.options["series"][0]["markLine"]["data"][0]["xAxis"] == 0.2
    assert result.options["series"][0]["markLine"]["data"][0]["lineStyle"] == {
        "type": "dashed", "color": "red"}
    assert result.options["title"]["text"] == "Feature Selection (Correlation)"


def test_correlation_thresholds(typed_ds):
    importance = FeatureSelectCORR(typed_ds).run().table.set_index("Name")["Importance"]
    at_c = FeatureSelectCORR(typed_ds).run(threshold=float(importance["c"]))
    assert "c" not in at_c.value["selected"] and "b" in at_c.value["selected"]
    assert not at_c.table.set_index("Name").loc["c", "Selected"]
    # A negative threshold takes every feature whose importance is a number, never the others.
    assert FeatureSelectCORR(typed_ds).run(threshold=-1.0).value["selected"] == ["a", "b", "c", "k"]
    assert FeatureSelectCORR(typed_ds).run(threshold=-1.0, random_state=5).table.equals(
        FeatureSelectCORR(typed_ds).run(threshold=-1.0).table)


def test_the_method_matters_for_numerical_pairs_only(typed_ds):
    pearson = FeatureSelectCORR(typed_ds).run().table.set_index("Name")["Importance"]
    spearman = FeatureSelectCORR(typed_ds).run(method="spearman").table.set_index("Name")["Importance"]
    a, y = _train(typed_ds, "a")
    assert spearman["a"] == pytest.approx(abs(stats.spearmanr(a.astype(float), y.astype(float))[0]))
    assert spearman["a"] != pearson["a"] and spearman["k"] == pearson["k"]
    xi = FeatureSelectCORR(typed_ds).run(method="xicor").table.set_index("Name")["Importance"]
    b, _ = _train(typed_ds, "b")
    assert xi["b"] == pytest.approx(abs(xicor(b, y)[0])) and xi["k"] == pearson["k"]
    with pytest.raises(ValueError, match="Unknown correlation method"):
        FeatureSelectCORR(typed_ds).run(method="cosine")

    table = selection_table()
    table["y"] = (table["y"] > table["y"].median()).astype(int)
    classes = make_dataset(table, dict(TYPES, y="categorical"))
    assert FeatureSelectCORR(classes).run().table.equals(
        FeatureSelectCORR(classes).run(method="kendall").table)


def test_a_target_without_a_measure_selects_nothing():
    table = selection_table()
    table["y"] = pd.date_range("2020-01-01", periods=len(table)).astype(str)
    # set_target refuses a column of dates; loading makes the last column the target whatever it holds.
    dated = make_dataset(table, dict(TYPES, y="date"), target=None)
    assert dated.target_feature_name == "y"
    result = FeatureSelectCORR(dated).run(threshold=-1.0)
    assert result.value["selected"] == [] and result.table["Importance"].isna().all()


@pytest.fixture(scope="module")
def pfi(numeric_ds):
    return FeatureSelectXGBPFI(numeric_ds).run()


def test_permutation_importance_shares(numeric_ds, pfi):
    from quorlin.models import QoXGBRegressor

    X, y, _ = numeric_ds.get_X_y_data("train")
    model = QoXGBRegressor(max_depth=2, n_estimators=500).fit(X, y)
    reference = permutation_importance(model, X, np.ravel(y), n_repeats=10, random_state=0)
    clipped = np.clip(reference.importances_mean, 0, None)
    shares = dict(zip(numeric_ds.feature_names, clipped / clipped.sum()))
    table = pfi.table
    assert dict(zip(table["Name"], table["Importance"])) == pytest.approx(shares)
    assert table["Importance"].sum() == pytest.approx(1.0)
    assert list(table["Importance"]) == sorted(table["Importance"], reverse=True)
    assert list(table.index) == [numeric_ds.feature_names.index(n) for n in table["Name"]]
    assert pfi.value["selected"] == [n for n in numeric_ds.feature_names if shares[n] > 0.1]
    assert set(pfi.value["selected"]) == {"a", "b"}
    assert pfi.key == "data_fs_xgbpfi" and pfi.data == "selection"
    assert pfi.inputs == {"dataset": "train", "n_repeats": 10, "threshold": 0.1, "random_state": 0}
    assert pfi.options["title"]["text"] == "Feature Selection (XGB-PFI)"
    assert pfi.options["yAxis"][0]["data"] == list(table["Name"])[::-1]


def test_permutation_importance_of_a_classifier():
    table = selection_table()
    table["y"] = (table["a"] + 0.3 * table["k"] > 0.3).astype(int)
    classes = make_dataset(table, dict(TYPES, y="categorical"))
    result = FeatureSelectXGBPFI(classes).run(dataset="main", n_repeats=3)
    assert classes.task_type == "Classification"
    assert "a" in result.value["selected"] and "c" not in result.value["selected"]
    assert result.table["Importance"].sum() == pytest.approx(1.0)


def test_one_or_no_informative_feature():
    rng = np.random.default_rng(0)
    n = 200
    a = rng.normal(size=n)
    one = pd.DataFrame({"a": a, "flat": np.ones(n), "also": np.full(n, 3.0), "y": 2 * a})
    ds = make_dataset(one, {"a": "numerical", "flat": "numerical", "also": "numerical"})
    result = FeatureSelectXGBPFI(ds).run(n_repeats=2)
    assert list(result.table["Importance"]) == [1.0, 0.0, 0.0]
    assert result.value["selected"] == ["a"]
    assert FeatureSelectXGBPFI(ds).run(n_repeats=2, threshold=1.0).value["selected"] == []
    # No feature helps: every share is 0 / 0.
    none = make_dataset(one[["flat", "also", "y"]], {"flat": "numerical", "also": "numerical"})
    result = FeatureSelectXGBPFI(none).run(n_repeats=2, threshold=-1.0)
    assert result.value["selected"] == [] and result.table["Importance"].isna().all()
    assert not result.table["Selected"].any()


def test_permutation_importance_needs_a_target():
    ds = make_dataset(selection_table(), TYPES)
    ds.set_target(None)
    ds.set_task_type(None)
    with pytest.raises(ValueError, match="needs a target"):
        FeatureSelectXGBPFI(ds).run()


@pytest.mark.parametrize("target_type", ["numerical", "categorical"])
def test_a_feature_with_missing_values_is_measured_on_its_complete_rows(target_type):
    # One missing value used to make the feature's whole measure NaN: never selected.
    from fs_fixtures import selection_table

    table = selection_table()
    if target_type == "categorical":
        table["y"] = (table["y"] > table["y"].median()).astype(int)
    table.loc[::7, "a"] = np.nan
    ds = make_dataset(table, dict(TYPES, y=target_type))
    importance = FeatureSelectCORR(ds).run().table.set_index("Name")["Importance"]
    a, y = _train(ds, "a")
    kept = ~np.isnan(a.astype(float))
    expected = (correlation_ratio(y[kept], a[kept]) if target_type == "categorical"
                else abs(stats.pearsonr(a[kept].astype(float), y[kept].astype(float))[0]))
    assert kept.sum() < len(a) and importance["a"] == pytest.approx(expected) and importance["a"] > 0.2

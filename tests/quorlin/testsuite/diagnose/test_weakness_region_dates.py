"""A date among the active features: the weakness region takes it by its instants, whatever its
storage, and the tests that vary features over numbers refuse it by name."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer
from date_days import day_numbers

N = 300
_RNG = np.random.default_rng(4)
STAMPS = pd.Series(pd.Timestamp("2025-01-01") + pd.to_timedelta(_RNG.integers(0, 300 * 24, N), unit="h"))
STAMPS[::17] = pd.NaT
X = _RNG.normal(size=N)
Y = ((STAMPS.dt.dayofyear.fillna(0) > 150).to_numpy() ^ (X > 1)).astype(int)
STORAGES = {
    "datetime64": STAMPS,
    # The same instants in a zone of their own and written as text.
    "zoned": STAMPS.dt.tz_localize("UTC").dt.tz_convert("Europe/Berlin"),
    "text": STAMPS.dt.strftime("%Y-%m-%d %H:%M:%S").astype(object).where(STAMPS.notna(), None),
}


def _suite(storage):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="dated")
    ds.load_dataframe(pd.DataFrame({"d": STORAGES[storage], "x": X, "y": Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    assert ds.feature_names == ["d", "x"] and ds.feature_types[0] == "date"
    model = make_pipeline(FunctionTransformer(day_numbers), LogisticRegression()).fit(ds.train_x, ds.train_y)
    model.name = "days"
    return TestSuite(ds, model, name="dated")


def _run(storage):
    return _suite(storage).diagnose_weakness_region(
        bins=3, min_count=5, mi_n_estimators=20, mi_n_splits=3, geometry_num_trees=5, geometry_max_iters=3)


def test_a_date_feature_is_taken_by_its_instants_in_every_storage(module_mlflow_home):
    results = {storage: _run(storage).value for storage in STORAGES}
    expected = results["datetime64"]
    assert {name for name, _ in expected["js_ranking"]} == {"d", "x"}
    for storage, value in results.items():
        for key in ("geometry_scores", "mi_scores", "mi_feature_importances", "weak_sample_mask"):
            np.testing.assert_allclose(value[key], expected[key], err_msg=storage + ": " + key)
        assert [name for name, _ in value["js_ranking"]] == [name for name, _ in expected["js_ranking"]]
        assert [score for _, score in value["js_ranking"]] == pytest.approx(
            [score for _, score in expected["js_ranking"]])


@pytest.mark.parametrize("test, call", [
    ("explain_pdp", lambda ts: ts.explain_pdp(features="d")),
    ("explain_pdp", lambda ts: ts.explain_pdp(features=("x", "d"))),
    ("explain_ale", lambda ts: ts.explain_ale(features="d")),
    ("explain_hstatistic", lambda ts: ts.explain_hstatistic()),
    ("explain_lime", lambda ts: ts.explain_lime(sample_index=0)),
    ("diagnose_residual_cluster", lambda ts: ts.diagnose_residual_cluster()),
])
def test_a_test_that_reads_features_as_numbers_refuses_a_date_by_name(module_mlflow_home, test, call):
    ts = _suite("text")
    with pytest.raises(ValueError, match="^" + test + " cannot take the date feature 'd': it reads its features as "
                       "numbers"):
        call(ts)
    # The other feature alone is taken.
    if test == "explain_pdp":
        assert ts.explain_pdp(features="x").value is not None


# One stamp a day at a random time (no two rows close, no row halfway between two others), as
# dates and as their day numbers in other units: days, days x 1e-6, x 1e-3, x 1e6 and x 1e12, days from
# other origins (far from zero too, where float32 rows would keep only whole tens of days).
_DAY_NUMBERS = (pd.Timestamp("2025-01-01") - pd.Timestamp("1970-01-01")).days + _RNG.permutation(N) \
    + _RNG.uniform(0.2, 0.8, N)
_UNITS = {"days": (1.0, 0.0), "days x 1e-6": (1e-6, 0.0), "days x 1e-3": (1e-3, 0.0), "days x 1e6": (1e6, 0.0),
          "days x 1e12": (1e12, 0.0), "days - 20000": (1.0, -20000.0), "days + 1e5": (1.0, 1e5),
          "days + 1e9": (1.0, 1e9)}


def _in_days(frame, scale, shift):
    """The model's reading of a day number given in other units."""
    values = np.asarray(frame, dtype=float)
    return np.column_stack([(values[:, 0] - shift) / scale, values[:, 1]])


def _weakness(column, reader, y, geometry_method="arf", x=X, **settings):
    """The weakness region of a model reading ``column`` (the feature "d", beside "x") with ``reader``."""
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="units")
    ds.load_dataframe(pd.DataFrame({"d": column, "x": x, "y": y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    model = make_pipeline(FunctionTransformer(reader[0], kw_args=reader[1]), LogisticRegression()).fit(
        ds.train_x, ds.train_y)
    model.name = "days"
    settings = settings or dict(bins=3, min_count=5, mi_n_estimators=20, mi_n_splits=3, geometry_num_trees=5,
                                geometry_max_iters=3)
    return TestSuite(ds, model, name="units").diagnose_weakness_region(geometry_method=geometry_method,
                                                                       **settings).value


def _run_in_units(units, geometry_method="arf"):
    if units == "datetime64":
        column = pd.Timestamp("1970-01-01") + pd.to_timedelta(np.round(_DAY_NUMBERS * 86400), unit="s")
        reader = (day_numbers, None)
    else:
        scale, shift = _UNITS[units]
        column = _DAY_NUMBERS * scale + shift
        reader = (_in_days, {"scale": scale, "shift": shift})
    days = _DAY_NUMBERS - _DAY_NUMBERS.min()
    return _weakness(column, reader, ((days > 150) ^ (X > 1)).astype(int), geometry_method)


@pytest.mark.parametrize("geometry_method", ["arf", "carf"])
def test_the_weak_region_and_its_ranking_do_not_depend_on_a_features_units(module_mlflow_home, geometry_method):
    results = {units: _run_in_units(units, geometry_method) for units in list(_UNITS) + ["datetime64"]}
    expected = results["days"]
    assert expected["weak_sample_mask"].any() and dict(expected["js_ranking"])["d"] > 0.1
    for units, value in results.items():
        np.testing.assert_array_equal(value["weak_sample_mask"], expected["weak_sample_mask"], err_msg=units)
        np.testing.assert_allclose(value["geometry_scores"], expected["geometry_scores"], err_msg=units)
        np.testing.assert_allclose(value["mi_scores"], expected["mi_scores"], err_msg=units)
        assert [name for name, _ in value["js_ranking"]] == [name for name, _ in expected["js_ranking"]], units
        np.testing.assert_allclose([s for _, s in value["js_ranking"]], [s for _, s in expected["js_ranking"]],
                                   rtol=1e-9, err_msg=units)


# Whole days, many shared by several rows and many halfway between two others: in nanoseconds
# rounded to float32 such a row falls to either side of a cut between its neighbours. A thousand
# rows and the forests' own sizes, where such rows come up.
_DAYS_RNG = np.random.default_rng(3)
_MIDNIGHTS = pd.Series(pd.Timestamp("2019-01-01") + pd.to_timedelta(_DAYS_RNG.integers(0, 3000, 1000), unit="D"))
_X_DAYS = _DAYS_RNG.normal(size=1000)
_WHOLE_DAYS = {
    "datetime64": _MIDNIGHTS,
    "zoned": _MIDNIGHTS.dt.tz_localize("Europe/Berlin"),
    "text": _MIDNIGHTS.dt.strftime("%Y-%m-%d").astype(object),
}


def _days_of(stamps):
    return day_numbers(np.column_stack([np.asarray(stamps, dtype=object), _X_DAYS]))[:, 0]


@pytest.mark.parametrize("geometry_method", ["arf", "carf"])
@pytest.mark.parametrize("storage", ["datetime64", "zoned", "text", "seconds", "zoned seconds"])
def test_a_date_gives_the_weak_region_of_its_own_day_numbers(module_mlflow_home, storage, geometry_method):
    # Zoned midnights are whole days less an hour or two: their day numbers are not whole.
    stamps = _WHOLE_DAYS[{"seconds": "datetime64", "zoned seconds": "zoned"}.get(storage, storage)]
    days = _days_of(stamps)
    y = ((days > np.median(days)) ^ (_X_DAYS > 0.5)).astype(int)
    settings = dict(x=_X_DAYS, bins=4, min_count=10)
    expected = _weakness(days, (_in_days, {"scale": 1.0, "shift": 0.0}), y, geometry_method, **settings)
    if storage.endswith("seconds"):
        value = _weakness(days * 86400, (_in_days, {"scale": 86400.0, "shift": 0.0}), y, geometry_method, **settings)
    else:
        value = _weakness(stamps, (day_numbers, None), y, geometry_method, **settings)
    assert expected["weak_sample_mask"].any()
    np.testing.assert_array_equal(value["weak_sample_mask"], expected["weak_sample_mask"])
    np.testing.assert_allclose(value["geometry_scores"], expected["geometry_scores"])
    np.testing.assert_allclose(value["mi_scores"], expected["mi_scores"])
    assert [name for name, _ in value["js_ranking"]] == [name for name, _ in expected["js_ranking"]]
    np.testing.assert_allclose([s for _, s in value["js_ranking"]], [s for _, s in expected["js_ranking"]],
                               rtol=1e-9)

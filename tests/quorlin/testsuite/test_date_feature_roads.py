"""A date among the active features, on every road that reads rows: each public test of the suite
(enumerated from the class, so that a test added later is covered) and each exploration of the
data set either takes the date or refuses it by name, never failing inside NumPy, pandas or
scikit-learn; in datetime64, zoned and text storage."""
import re
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import FunctionTransformer

from date_days import day_numbers
from suite_roads import road_arguments, suite_roads

N = 160
_RNG = np.random.default_rng(7)
STAMPS = pd.Series(pd.Timestamp("2025-01-01") + pd.to_timedelta(_RNG.integers(0, 300 * 24, N), unit="h"))
STAMPS[::17] = pd.NaT
X = _RNG.normal(size=N)
Y = ((STAMPS.dt.dayofyear.fillna(0) > 150).to_numpy() ^ (X > 1)).astype(int)
GROUP = _RNG.integers(0, 2, N)
STORAGES = {
    "datetime64": STAMPS,
    "zoned": STAMPS.dt.tz_localize("UTC").dt.tz_convert("Europe/Berlin"),
    "text": STAMPS.dt.strftime("%Y-%m-%d %H:%M:%S").astype(object).where(STAMPS.notna(), None),
}


def _data_set(values):
    from quorlin import DataSet

    ds = DataSet(name="dated roads")
    ds.load_dataframe(pd.DataFrame({"d": values, "x": X, "y": Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": GROUP}))
    assert ds.feature_names == ["d", "x"] and ds.feature_types[0] == "date"
    return ds


def _model(ds, name, c=1.0):
    model = make_pipeline(FunctionTransformer(day_numbers), LogisticRegression(C=c)).fit(ds.train_x, ds.train_y)
    model.name = name
    return model


@pytest.fixture(scope="module", params=list(STORAGES))
def suite(request, module_mlflow_home):
    from quorlin import TestSuite

    ds = _data_set(STORAGES[request.param])
    models = [_model(ds, "days"), _model(ds, "days, stronger penalty", c=0.1)]
    return TestSuite(ds, models[0], models=models, name="dated roads")


def _taken_or_refused_by_name(call):
    """Run ``call``: a result, or a ValueError of the toolkit's own that names the date column."""
    with warnings.catch_warnings():
        # Missing dates are left out of some tests with a warning: not the matter here.
        warnings.simplefilter("ignore")
        try:
            return call()
        except ValueError as error:
            where = traceback.extract_tb(error.__traceback__)[-1].filename
            # The explorations' own messages name a column without quotes.
            assert re.search(r"(^|\W)d(\W|$)", str(error)), str(error)
            assert "/quorlin/" in where and "site-packages" not in where, (where, str(error))
            return error


@pytest.mark.parametrize("name, named", suite_roads(), ids=lambda value: str(value))
def test_every_test_that_reads_rows_takes_a_date_feature_or_refuses_it_by_name(suite, name, named):
    _taken_or_refused_by_name(lambda: getattr(suite, name)(**road_arguments(name, named, "d", partner="x")))


@pytest.mark.parametrize("test", ["diagnose_resilience", "compare_resilience"])
@pytest.mark.parametrize("method", ["worst-sample", "worst-cluster", "outer-sample", "hard-sample"])
def test_every_resilience_method_takes_a_date_feature(suite, test, method):
    result = _taken_or_refused_by_name(lambda: getattr(suite, test)(method=method, n_clusters=3))
    assert not isinstance(result, Exception), result


def _resilience(values, method):
    from quorlin import TestSuite

    ds = _data_set(values)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return TestSuite(ds, _model(ds, "days")).diagnose_resilience(method=method, n_clusters=3).value


# The resilience test ranks rows by their features with a date as its days since 1970: the same
# ranking in every storage, and that of the days themselves given as a number.
@pytest.mark.parametrize("method", ["worst-cluster", "outer-sample", "hard-sample"])
def test_resilience_takes_a_date_as_its_days_in_every_storage(module_mlflow_home, method):
    from quorlin import DataSet, TestSuite

    expected = {storage: _resilience(values, method) for storage, values in STORAGES.items()}
    days = (STAMPS.astype("int64") / 8.64e13).where(STAMPS.notna())
    ds = DataSet(name="days")
    ds.load_dataframe(pd.DataFrame({"d": days, "x": X, "y": Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    as_days = make_pipeline(FunctionTransformer(lambda rows: np.nan_to_num(np.asarray(rows, dtype=float))),
                            LogisticRegression()).fit(ds.train_x, ds.train_y)
    as_days.name = "days"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        numbers = TestSuite(ds, as_days).diagnose_resilience(method=method, n_clusters=3).value
    for storage, value in expected.items():
        for alpha in numbers:
            assert value[alpha]["data_info"]["sample_idx1"] == numbers[alpha]["data_info"]["sample_idx1"], storage
            np.testing.assert_allclose(value[alpha]["score"], numbers[alpha]["score"], rtol=1e-9)


# The interpretation of a model of the toolkit's own families reads every active feature as a
# number: a date among them is refused by name before the model is asked for its interpretation.
@pytest.mark.parametrize("name", ["interpret_fi", "interpret_effects", "get_main_effects"])
def test_an_interpretable_model_refuses_a_date_feature_by_name(module_mlflow_home, name):
    from quorlin import TestSuite
    from quorlin.models import QoXGBClassifier

    ds = _data_set(STORAGES["text"])
    model = QoXGBClassifier(n_estimators=5, max_depth=2, random_state=0, n_jobs=1).fit(day_numbers(ds.train_x), ds.train_y)
    with pytest.raises(ValueError, match="^" + name + " cannot take the date feature 'd': it reads its features as "
                       "numbers"):
        getattr(TestSuite(ds, model), name)()


@pytest.mark.parametrize("storage", list(STORAGES))
def test_every_exploration_takes_a_date_feature_or_refuses_it_by_name(module_mlflow_home, storage):
    ds = _data_set(STORAGES[storage])
    explorations = [
        lambda: ds.eda_1d("d"), lambda: ds.eda_2d("d", "x"), lambda: ds.eda_2d("x", "d"),
        lambda: ds.eda_2d("d", "y"), lambda: ds.eda_2d("y", "d"),
        lambda: ds.eda_2d("x", "x", feature_color="d"), lambda: ds.eda_3d("d", "x", "x"),
        lambda: ds.eda_3d("x", "x", "x", feature_color="d"), lambda: ds.eda_correlation(),
        lambda: ds.eda_correlation(features=["d", "x"]), lambda: ds.eda_pca(), lambda: ds.eda_pca(features=["d", "x"]),
        lambda: ds.eda_umap(features=["d", "x"]), lambda: ds.summary(), lambda: ds.data_drift_test(),
    ]
    # Every public exploration of the data set is walked.
    walked = {"eda_1d", "eda_2d", "eda_3d", "eda_correlation", "eda_pca", "eda_umap"}
    assert walked == {name for name in dir(ds) if name.startswith("eda_")}
    for explore in explorations:
        _taken_or_refused_by_name(explore)


def test_a_date_against_a_category_is_refused_before_any_row_is_read(module_mlflow_home):
    ds = _data_set(STORAGES["text"])
    # No warning of the missing dates comes first: the pair of types is refused as it stands.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(ValueError, match="^The type of d is date, and the type of y is categorical which is "
                           "not supported\\.$"):
            ds.eda_2d("d", "y")


def test_a_date_against_a_number_draws_its_points_without_a_smoother_warning(module_mlflow_home, capsys):
    ds = _data_set(STORAGES["text"])
    with pytest.warns(Warning, match="left out"):
        options = ds.eda_2d("d", "x", smoother_order=2).options
    assert "Smoother" not in capsys.readouterr().out
    points = [series for series in options["series"] if series["type"] == "scatter"]
    assert sum(len(series["data"]) for series in points) == int(STAMPS.notna().sum())

"""Missing-value imputation: the indicator imputer and the pipeline step."""
import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from quorlin.data.preprocessing.imputataion import DataImputation, IndicatorImputer
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)

NAN = np.nan


@pytest.mark.parametrize("values, kwargs, fill, indicators", [
    ([1.0, NAN, 3.0], {}, 2.0, ["x_missing_nan"]),
    ([1, -1, 3, 5], {"missing_values": -1}, 3.0, ["x_missing_-1"]),
    ([1.0, 999.0, 3.0], {"special_values": [999]}, 2.0, ["x_special_999"]),
    ([1.0, NAN, 998.0, 999.0, 4.0], {"special_values": [999, 998]}, 2.5,
     ["x_missing_nan", "x_special_999", "x_special_998"]),
    ([1.0, 2.0, 3.0], {"special_values": (999,)}, 2.0, None),
    ([2.0, 1.0, 2.0, 1.0, NAN], {"strategy": "most_frequent"}, 1.0, ["x_missing_nan"]),
    ([1.0, 2.0, 10.0, NAN], {"strategy": "median"}, 2.0, ["x_missing_nan"]),
    ([1.0, NAN], {"strategy": "constant", "fill_value": -7}, -7, ["x_missing_nan"]),
    ([NAN, NAN], {}, NAN, ["x_missing_nan"]),
    (["b", "a", None, "a"], {"strategy": "most_frequent"}, "a", ["x_missing_nan"]),
    (["1", "3", None], {}, 2.0, ["x_missing_nan"]),
])
def test_fill_values_and_indicator_names(values, kwargs, fill, indicators):
    imputer = IndicatorImputer(**kwargs).fit(pd.DataFrame({"x": values}))
    learned = imputer.imputation_values_["x"]
    if isinstance(fill, float) and np.isnan(fill):
        assert np.isnan(learned)
    else:
        assert learned == fill
    assert imputer.indicator_columns_.get("x") == indicators
    assert imputer.get_feature_names_out().tolist() == ["x"] + (indicators or [])


def test_transform_fills_and_marks_rows():
    frame = pd.DataFrame({"x": [1.0, NAN, 999.0, 5.0]})
    imputer = IndicatorImputer(special_values=[999]).fit(frame)
    out = imputer.transform(frame)
    assert list(out.columns) == ["x", "x_missing_nan", "x_special_999"]
    np.testing.assert_allclose(out["x"], [1.0, 3.0, 3.0, 5.0])
    np.testing.assert_array_equal(out["x_missing_nan"], [0.0, 1.0, 0.0, 0.0])
    np.testing.assert_array_equal(out["x_special_999"], [0.0, 0.0, 1.0, 0.0])
    assert (out.dtypes == np.float64).all()
    assert frame["x"].isna().sum() == 1  # the input is not changed

    # An array in the fitted order; later missing values are filled as well.
    later = imputer.transform(np.array([[NAN], [999.0]]))
    np.testing.assert_allclose(later["x"], [3.0, 3.0])

    text = pd.DataFrame({"t": ["a", None, "a", "b"]})
    out = IndicatorImputer(strategy="most_frequent").fit(text).transform(text)
    assert out["t"].tolist() == ["a", "a", "a", "b"]
    assert out["t_missing_nan"].tolist() == [0, 1, 0, 0] and out["t_missing_nan"].dtype.kind == "i"


def test_without_indicators_and_without_missing_values_at_fit():
    frame = pd.DataFrame({"x": [1.0, NAN, 3.0], "z": [1.0, 2.0, 3.0]})
    imputer = IndicatorImputer(add_indicators=False).fit(frame)
    assert imputer.indicator_columns_ == {"x": ["x_missing_nan"]}
    assert imputer.get_feature_names_out().tolist() == ["x", "z"]
    out = imputer.transform(pd.DataFrame({"x": [NAN, 1.0], "z": [NAN, 5.0]}))
    assert list(out.columns) == ["x", "z"]
    np.testing.assert_allclose(out.to_numpy(), [[2.0, 2.0], [1.0, 5.0]])


@pytest.mark.parametrize("values, kwargs, error, message", [
    ([1.0, NAN], {"strategy": "constant"}, ValueError,
     "`fill_value` must be specified when `strategy='constant'`."),
    (["a", "b"], {"strategy": "mean"}, TypeError,
     "Imputation strategy 'mean' is not supported for non-numeric data types."),
    (["a", "b"], {"strategy": "nearest"}, TypeError,
     "Imputation strategy 'nearest' is not supported for non-numeric data types."),
    ([1.0, 2.0], {"strategy": "nearest"}, ValueError, "Imputation strategy 'nearest' is unknown"),
    ([NAN, NAN], {"strategy": "most_frequent"}, IndexError, None),
])
def test_fit_failures(values, kwargs, error, message):
    with pytest.raises(error) as caught:
        IndicatorImputer(**kwargs).fit(pd.DataFrame({"x": values}))
    if message is not None:
        assert str(caught.value).startswith(message)


def test_not_fitted_imputer_refuses():
    with pytest.raises(NotFittedError):
        IndicatorImputer().transform(pd.DataFrame({"x": [1.0]}))
    with pytest.raises(NotFittedError):
        IndicatorImputer().get_feature_names_out()


def _missing_table(make_table):
    table = make_table(n=12)
    table.loc[[0, 4], "a"] = NAN
    table["col"] = table["col"].astype(object)
    table.loc[[1, 2, 3], "col"] = ["green", "green", None]
    return table


def test_run_result_and_configuration(make_ds, make_table):
    ds = make_ds(_missing_table(make_table), name="imp")
    ds.set_feature_type("b", "categorical")
    step = DataImputation(dataset=ds)
    assert step.key == "data_preprocess_imputing" and step.fitted_ is False
    result = step.run()
    assert step.fitted_ and result.key == "data_preprocess_imputing" and result.data == "imp"
    assert result.value is step.config and result.table is None and result.options is None
    assert list(result.inputs) == ["features", "dataset", "method", "fill_value",
                                   "missing_values", "special_values", "add_indicators"]
    assert result.inputs["features"] is None and result.inputs["special_values"] is None
    assert list(step.config) == ["a", "b", "col", "c", "y"]  # every column, target included
    assert step.config["a"]["fidx"] == 0
    assert step.config["a"]["feature_names_out"] == ["a", "a_missing_nan"]
    assert step.config["col"]["imputer"].strategy == "most_frequent"  # categorical and "mean"
    assert step.all_feature_names_out_ == ["a", "a_missing_nan", "b", "col", "col_missing_nan",
                                           "c", "y"]

    out = step.transform(ds.raw_data)
    assert list(out) == ["a", "b", "col", "c", "y"]
    assert out["col"]["col"].tolist()[3] == "green"
    np.testing.assert_allclose(out["a"]["a"].iloc[[0, 4]], ds.raw_data["a"].mean())
    assert step.inverse_transform(ds.raw_data) == {}

    constant = DataImputation(dataset=ds)
    constant.run(features="col", method="constant", fill_value="none")
    assert constant.transform(ds.raw_data)["col"]["col"].tolist()[3] == "none"


@pytest.mark.parametrize("features, expected", [
    ("a", ["a"]), (("a",), ["a"]), (["no-such", "a", "a"], ["a"]), ((), []),
])
def test_selection(make_ds, make_table, features, expected):
    ds = make_ds(_missing_table(make_table))
    step = DataImputation(dataset=ds)
    result = step.run(features=features)
    assert list(step.config) == expected and result.inputs["features"] == features
    if not expected:
        assert step.transform(ds.raw_data) == {} and result.value == {}
        assert step.all_feature_names_out_ == step.all_feature_names_in_


def test_in_the_pipeline_and_unknown_split(make_ds, make_table):
    ds = make_ds(_missing_table(make_table))
    ds.impute_missing(features=("a", "col"))
    ds.preprocess()
    data = ds.to_df()
    assert list(data.columns) == ["a", "a_missing_nan", "b", "col", "col_missing_nan", "c", "y"]
    assert data["a"].notna().all() and data["a_missing_nan"].tolist()[:5] == [1, 0, 0, 0, 1]
    assert data["col"].tolist()[3] == "green"
    back = ds.inverse_transform(data)
    assert list(back.columns) == ["a", "b", "col", "c", "y"]

    step = DataImputation(dataset=ds)
    with pytest.raises(ValueError, match="^nope not found.$"):
        step.run(dataset="nope")
    assert step.fitted_ is False and step.config == {}


_ZIPS = ["00017", "02139", "00017", None, "10001", "02139", "00017", None, "09999", "10001"]


@pytest.mark.parametrize("storage", ["object", "string", "category"])
@pytest.mark.parametrize("method, kwargs, fill", [
    ("mean", {}, "00017"),  # categorical: the most frequent code, as text
    ("most_frequent", {}, "00017"),
    ("constant", {"fill_value": "00000"}, "00000"),
    ("constant", {"fill_value": -1}, -1),
])
def test_categorical_text_codes_are_imputed_as_text(make_ds, storage, method, kwargs, fill):
    table = pd.DataFrame({"zip": pd.Series(_ZIPS, dtype=object).astype(storage),
                          "y": np.arange(len(_ZIPS), dtype=float)})
    ds = make_ds(table)
    assert ds.all_feature_types[0] == "categorical"
    step = DataImputation(dataset=ds)
    step.run(features="zip", method=method, **kwargs)
    assert step.config["zip"]["imputer"].imputation_values_["zip"] == fill

    ds.impute_missing(features="zip", method=method, **kwargs)
    ds.preprocess()
    data = ds.to_df()
    expected = [fill if value is None else value for value in _ZIPS]
    assert data["zip"].tolist() == expected
    assert data["zip_missing_nan"].tolist() == [int(value is None) for value in _ZIPS]
    assert ds.all_feature_names[0] == "zip" and ds.all_feature_types[0] == "categorical"

    # New rows with gaps are filled with the same code.
    later = pd.DataFrame({"zip": pd.Series(["00420", None], dtype=object).astype(storage), "y": [0.0, 1.0]})
    assert ds.transform(later)["zip"].tolist() == ["00420", fill]


def test_categorical_numbers_and_numerical_text_keep_their_reading(make_ds):
    # A categorical column of numbers is imputed as numbers, and text that a user typed
    # "numerical" is read as numbers, as before.
    table = pd.DataFrame({"b": [1.0, 2.0, 2.0, NAN, 3.0, 2.0], "n": ["1", "2", "2", None, "3", "4"],
                          "y": np.arange(6, dtype=float)})
    ds = make_ds(table)
    ds.set_feature_type("n", "numerical")
    step = DataImputation(dataset=ds)
    step.run(features=("b", "n"))
    assert step.config["b"]["imputer"].imputation_values_["b"] == 2.0
    assert step.config["n"]["imputer"].imputation_values_["n"] == pytest.approx(2.4)
    out = step.transform(ds.raw_data)
    assert out["n"]["n"].tolist() == [1.0, 2.0, 2.0, 2.4, 3.0, 4.0]


@pytest.mark.parametrize("storage", ["category", "string"])
def test_imputer_fills_text_storage_with_a_new_value(storage):
    frame = pd.DataFrame({"t": pd.Series(["a", None, "b"], dtype=object).astype(storage)})
    out = IndicatorImputer(strategy="constant", fill_value="none").fit(frame).transform(frame)
    assert out["t"].tolist() == ["a", "none", "b"]

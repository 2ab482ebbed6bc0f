"""What the preprocessing steps fit on: the chosen split's active rows and model input columns.

Each step is compared with scikit-learn or NumPy fitted on exactly the train rows, directly and
through the data set's pipeline, so that a test row reaching a fit shows up as a difference.
"""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import StandardScaler, TargetEncoder

from quorlin.data.preprocessing.binning import NumericalBinning
from quorlin.data.preprocessing.encoding import CategoricalEncoding
from quorlin.data.preprocessing.imputataion import DataImputation
from quorlin.data.preprocessing.scaling import NumericalScaling
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _roles_table(n=120, seed=3):
    """Numerical a, c; categorical b (codes) and col (texts); role and inactive columns."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.integers(0, 3, size=n),
        "col": rng.choice(["red", "green", "blue"], size=n),
        "c": rng.normal(size=n) * 10 + 5,
        "w": rng.uniform(1, 2, size=n),
        "off": rng.normal(size=n),
        "offcat": rng.choice(["u", "v"], size=n),
        "y": rng.normal(size=n),
    })
    # A test row stands far away, so that any test row in a fit moves its statistics.
    table.loc[:, "a"] += np.where(np.arange(n) % 2 == 0, 0.0, 5.0)
    return table


@pytest.fixture
def roles_ds(make_ds):
    ds = make_ds(_roles_table(), name="roles")
    ds.set_feature_type("b", "categorical")
    ds.set_feature_type("w", "numerical")
    ds.set_feature_type("off", "numerical")
    ds.set_sample_weight("w")
    ds.set_inactive_features(["off", "offcat"])
    # Even rows train, odd rows test: the two splits differ in "a" by 5.
    ds.set_train_idx(np.arange(0, 120, 2))
    ds.set_test_idx(np.arange(1, 120, 2))
    return ds


@pytest.mark.parametrize("step_class, target_type, expected", [
    (NumericalScaling, "numerical", ["a", "c"]),
    (NumericalBinning, "numerical", ["a", "c"]),
    (CategoricalEncoding, "categorical", ["b", "col"]),
])
def test_default_selection_is_the_active_model_inputs(roles_ds, step_class, target_type,
                                                      expected):
    if target_type == "categorical":
        roles_ds.set_target("b")
        expected = ["col"]
    step = step_class(dataset=roles_ds)
    step.run()
    assert list(step.config) == expected
    # Named explicitly, role and inactive columns are still taken.
    named = ["off"] if target_type == "numerical" else ["offcat"]
    step.run(features=named)
    assert list(step.config) == named


def test_imputation_and_scaling_fit_on_train_rows_only(roles_ds):
    table = _roles_table()
    train = table.iloc[np.arange(0, 120, 2)]
    missing = roles_ds.raw_data.copy()
    missing.loc[[0, 1, 2, 3], "a"] = np.nan
    roles_ds.load_dataframe(missing)
    roles_ds.set_train_idx(np.arange(0, 120, 2))
    roles_ds.set_test_idx(np.arange(1, 120, 2))

    imputer = DataImputation(dataset=roles_ds)
    imputer.run(features="a", dataset="train")
    fill = imputer.config["a"]["imputer"].imputation_values_["a"]
    assert fill == pytest.approx(train["a"].iloc[2:].mean())
    imputer.run(features="a", dataset="main")
    assert imputer.config["a"]["imputer"].imputation_values_["a"] == pytest.approx(
        missing["a"].mean())

    scaler = NumericalScaling(dataset=roles_ds)
    scaler.run(features=["c"], dataset="train", method="standardize")
    fitted = scaler.config["c"]["scaler"]
    reference = StandardScaler().fit(train[["c"]])
    np.testing.assert_allclose(fitted.mean_, reference.mean_)
    np.testing.assert_allclose(fitted.scale_, reference.scale_)
    np.testing.assert_allclose(scaler.transform(table)["c"]["c"],
                               reference.transform(table[["c"]])[:, 0])

    # Inactive train rows take no part either.
    roles_ds.set_inactive_samples("train", np.arange(10))
    scaler.run(features=["c"], dataset="train", method="standardize")
    np.testing.assert_allclose(scaler.config["c"]["scaler"].mean_,
                               table["c"].iloc[np.arange(20, 120, 2)].mean())
    roles_ds.set_inactive_samples("main", np.arange(5))
    scaler.run(features=["c"], dataset="main", method="standardize")
    np.testing.assert_allclose(scaler.config["c"]["scaler"].mean_, table["c"].iloc[5:].mean())


def test_bin_edges_and_categories_come_from_train_rows(roles_ds):
    table = _roles_table()
    train = table.iloc[np.arange(0, 120, 2)]
    binning = NumericalBinning(dataset=roles_ds)
    binning.run(features="a", dataset="train", bins=4)
    np.testing.assert_allclose(binning.config["a"]["bins"],
                               np.linspace(train["a"].min(), train["a"].max(), 5))

    only_in_test = roles_ds.raw_data.copy()
    only_in_test.loc[1, "col"] = "purple"  # row 1 is a test row
    roles_ds.load_dataframe(only_in_test)
    roles_ds.set_train_idx(np.arange(0, 120, 2))
    roles_ds.set_test_idx(np.arange(1, 120, 2))
    encoding = CategoricalEncoding(dataset=roles_ds)
    encoding.run(features="col", dataset="train")
    assert encoding.config["col"]["encoder"].categories_[0].tolist() == ["blue", "green", "red"]
    assert encoding.transform(only_in_test)["col"]["col"].iloc[1] == -1.0
    encoding.run(features="col", dataset="main")
    assert "purple" in encoding.config["col"]["encoder"].categories_[0].tolist()


def test_target_encoding_cross_fits_on_train_and_never_reads_test_targets(roles_ds):
    table = _roles_table()
    train_rows, test_rows = np.arange(0, 120, 2), np.arange(1, 120, 2)
    train = table.iloc[train_rows]
    step = CategoricalEncoding(dataset=roles_ds)
    step.run(features="col", method="target")  # "main" of a split data set: the train rows
    encoder = step.config["col"]["encoder"]
    reference = TargetEncoder(random_state=0)
    cross_fitted = reference.fit_transform(train[["col"]], train["y"])
    np.testing.assert_allclose(encoder.encodings_[0], reference.encodings_[0])

    out = step.transform(table)["col"]["col"].to_numpy()
    np.testing.assert_allclose(out[train_rows], cross_fitted[:, 0])
    np.testing.assert_allclose(out[test_rows],
                               reference.transform(table.iloc[test_rows][["col"]])[:, 0])
    # Another table (an extra split, new data) gets the plain encoding in every row.
    np.testing.assert_allclose(step.transform(table.iloc[:60])["col"]["col"],
                               reference.transform(table.iloc[:60][["col"]])[:, 0])

    # The test rows' target never reaches the fit.
    changed = table.copy()
    changed.loc[test_rows, "y"] = 100.0
    roles_ds.load_dataframe(changed)
    roles_ds.set_train_idx(train_rows)
    roles_ds.set_test_idx(test_rows)
    again = CategoricalEncoding(dataset=roles_ds)
    again.run(features="col", method="target", dataset="train")
    np.testing.assert_allclose(again.config["col"]["encoder"].encodings_[0],
                               reference.encodings_[0])
    with pytest.raises(ValueError, match="^Target encoding cannot be fitted on the test split: "
                                         "the test rows' target must not reach the encoding.$"):
        again.run(features="col", method="target", dataset="test")


def test_pipeline_fits_each_step_on_train_rows(roles_ds):
    table = _roles_table()
    table.loc[[0, 1], "c"] = np.nan
    roles_ds.load_dataframe(table)
    roles_ds.set_target("y")
    roles_ds.set_feature_type("b", "categorical")
    roles_ds.set_sample_weight("w")
    roles_ds.set_inactive_features(["off", "offcat"])
    train_rows, test_rows = np.arange(0, 120, 2), np.arange(1, 120, 2)
    roles_ds.set_train_idx(train_rows)
    roles_ds.set_test_idx(test_rows)
    roles_ds.set_raw_extra_data("extra", table.iloc[:30].reset_index(drop=True))
    roles_ds.impute_missing(features="c", dataset="train", add_indicators=False)
    roles_ds.scale_numerical(dataset="train", method="standardize")
    roles_ds.encode_categorical(features="col", dataset="train", method="target")
    roles_ds.preprocess()
    data = roles_ds.to_df()

    train = table.iloc[train_rows]
    filled = table["c"].fillna(train["c"].mean())
    for name, column in (("a", table["a"]), ("c", filled)):
        reference = StandardScaler().fit(column.iloc[train_rows].to_frame())
        np.testing.assert_allclose(data[name], reference.transform(column.to_frame())[:, 0])
    # Role and inactive columns are not scaled by default.
    for name in ("w", "off", "y"):
        np.testing.assert_array_equal(data[name], table[name])

    reference = TargetEncoder(random_state=0)
    cross_fitted = reference.fit_transform(train[["col"]], train["y"])[:, 0]
    np.testing.assert_allclose(data["col"].iloc[train_rows], cross_fitted)
    np.testing.assert_allclose(data["col"].iloc[test_rows],
                               reference.transform(table.iloc[test_rows][["col"]])[:, 0])
    # Replaying the steps on the raw table gives the data set's data back.
    pd.testing.assert_frame_equal(roles_ds.transform(roles_ds.raw_data), data)
    np.testing.assert_allclose(roles_ds.extra_data["extra"]["col"],
                               reference.transform(table.iloc[:30][["col"]])[:, 0])


def test_unsplit_data_set_cannot_fit_on_train(make_ds):
    ds = make_ds(name="unsplit")
    with pytest.raises(ValueError, match="^The split 'train' has no active rows to fit on; "
                                         "split the data set first.$"):
        NumericalScaling(dataset=ds).run(dataset="train")
    step = CategoricalEncoding(dataset=ds)
    step.run(features="col", method="target")  # no split: every active row is fitted on
    assert step.cross_fitted_["col"]["rows"].tolist() == list(range(40))


@pytest.mark.parametrize("missing", [np.nan, None, "n/a"])
def test_a_missing_value_falls_into_the_last_bin(make_ds, missing):
    values = pd.Series([0.0, 1.0, 2.0, 3.0, 4.0, 10.0, missing], dtype=object)
    ds = make_ds(pd.DataFrame({"v": values, "y": range(7)}), name="bins")
    # The data set refuses "numerical" for a column holding "n/a"; a record (one registered
    # before that check) can still say so, and the marker then counts as missing.
    ds.meta_info.set_feature_type("v", "numerical")
    step = NumericalBinning(dataset=ds)
    step.run(features="v", bins=5)
    # Missing values take no part in the edges.
    np.testing.assert_allclose(step.config["v"]["bins"], [0, 2, 4, 6, 8, 10])
    codes = step.transform(pd.DataFrame({"v": pd.Series([missing, 1.0, 11.0], dtype=object)}))
    assert codes["v"]["v"].tolist() == [4, 0, 4]
    back = step.inverse_transform(codes["v"])["v"]["v"].tolist()
    assert back == [9.0, 1.0, 9.0]
    assert "last bin" in NumericalBinning.__doc__ and "last bin" in NumericalBinning.run.__doc__

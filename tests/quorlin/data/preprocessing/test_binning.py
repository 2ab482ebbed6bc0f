"""Numerical binning step."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.preprocessing.binning import NumericalBinning
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)

NAN = np.nan


def _table():
    return pd.DataFrame({
        "v": np.arange(11.0),
        "p": np.linspace(0.0, 1.0, 11),
        "k": [4.0] * 11,
        "many": [1.0] * 8 + [2.0, 3.0, 4.0],
        "col": list("abcabcabcab"),
        "t": np.linspace(10.0, 20.0, 11),
    })


@pytest.fixture
def ds(make_ds):
    ds = make_ds(_table(), name="bn")
    for name in ("k", "many"):
        ds.set_feature_type(name, "numerical")
    return ds


def _codes(step, name, values):
    return step.transform(pd.DataFrame({name: values}))[name][name].tolist()


def _back(step, name, codes):
    return step.inverse_transform(pd.DataFrame({name: codes}))[name][name].tolist()


def test_uniform_bins(ds):
    step = NumericalBinning(dataset=ds)
    result = step.run(features="v", bins=5)
    assert result.key == "data_preprocess_binning" and result.data == "bn"
    assert result.inputs == {"features": "v", "dataset": "main", "method": "uniform", "bins": 5}
    assert result.value is step.config and list(step.config) == ["v"]
    entry = step.config["v"]
    np.testing.assert_allclose(entry["bins"], [0, 2, 4, 6, 8, 10])
    assert entry["fidx"] == 0 and entry["feature_names_out"] == ["v"]
    assert step.all_feature_names_out_ == step.all_feature_names_in_ == list(_table().columns)
    assert _codes(step, "v", [1, 2, 3, 10, 11, -5, NAN]) == [0, 1, 1, 4, 4, 0, 4]
    assert _back(step, "v", [1, 4, 7, -1, NAN]) == pytest.approx([3.0, 9.0, NAN, NAN, NAN],
                                                                 nan_ok=True)


@pytest.mark.parametrize("given", [[0.1, 0.5, 0.9], [0.9, 0.5, 0.1, 0.5]])
def test_precomputed_bins(ds, given):
    step = NumericalBinning(dataset=ds)
    step.run(features=("p", "v"), method="precompute", bins={"p": given})
    np.testing.assert_allclose(step.config["p"]["bins"], [0.1, 0.5, 0.9])
    assert _codes(step, "p", [0.0, 0.49, 0.5, 1.0]) == [0, 0, 1, 1]
    assert _back(step, "p", [0, 1]) == pytest.approx([0.3, 0.7])
    # Not listed: one bin from the minimum to the maximum.
    assert _codes(step, "v", [0.0, 10.0]) == [0, 0] and _back(step, "v", [0]) == [5.0]


def test_constant_and_repeated_values(ds):
    step = NumericalBinning(dataset=ds)
    step.run(features="k", bins=4)
    assert set(step.transform(ds.raw_data)["k"]["k"]) == {3} and _back(step, "k", [3]) == [4.0]
    step.run(features="many", method="quantile", bins=10)
    assert len(step.config["many"]["bins"]) - 1 < 10
    step.run(features="k", method="quantile", bins=3)  # a single edge: its own only value
    assert _codes(step, "k", [4.0, 9.0]) == [0, 0] and _back(step, "k", [0]) == [4.0]


def test_selection(ds):
    step = NumericalBinning(dataset=ds)
    step.run()
    assert list(step.config) == ["v", "p", "k", "many"]  # numerical features, never the target
    assert ds.target_feature_name == "t"
    for features in ("p", ("p",), ["p", "no-such"]):
        step.run(features=features)
        assert list(step.config) == ["p"]
    result = step.run(features=())
    assert result.value == {} and step.transform(ds.raw_data) == {}
    assert step.inverse_transform(ds.raw_data) == {}


@pytest.mark.parametrize("kwargs, error, message", [
    ({"method": "equal"}, ValueError,
     "'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'."),
    ({"bins": {"v": [1, 2]}}, TypeError, None),
    ({"method": "precompute", "bins": 3}, TypeError, None),
    ({"dataset": "nope"}, ValueError, "nope not found."),
    ({"features": "col"}, ValueError, "Only numerical features can be binned: 'col' is categorical."),
])
def test_failures_leave_the_previous_state(ds, kwargs, error, message):
    step = NumericalBinning(dataset=ds)
    step.run(features="v", bins=2)
    config = step.config
    with pytest.raises(error) as caught:
        step.run(**{"features": "v", **kwargs})
    if message is not None:
        assert str(caught.value) == message
    assert step.config is config and step.fitted_


def test_in_the_pipeline(make_ds):
    ds = make_ds()
    ds.bin_numerical(features=("a", "c"), method="quantile", bins=4)
    assert [step["name"] for step in ds.get_preprocessor().get_status()["pending_steps"]] == [
        "numerical_binning"
    ]
    ds.preprocess()
    data = ds.to_df()
    assert sorted(set(data["a"])) == [0, 1, 2, 3] and data["a"].value_counts().max() == 10
    restored = ds.inverse_transform(data)
    edges = ds.get_preprocessor().get_status()["executed_steps"][0]["test_obj"].config["a"]["bins"]
    assert set(restored["a"]) == set((edges[:-1] + edges[1:]) / 2)

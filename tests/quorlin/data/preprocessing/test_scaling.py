"""Numerical scaling step."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.preprocessing.scaling import NumericalScaling
from preprocessing_fixtures import make_ds, make_table  # noqa: F401 (fixtures)

NAN = np.nan
V = np.array([0.5, 1.0, 2.0, 4.0, NAN])
_SEEN = V[:4]


def _table():
    return pd.DataFrame({
        "v": V,
        "k": [3.0] * 5,
        "neg": [-2.0, -1.0, 0.0, 1.0, 2.0],
        "col": ["a", "b", "a", "b", "a"],
        "t": [1.5, 2.5, 3.5, 4.5, 5.5],
    })


@pytest.fixture
def ds(make_ds):
    ds = make_ds(_table(), name="sc")
    ds.set_target("t")
    ds.set_feature_type("v", "numerical")
    ds.set_feature_type("neg", "numerical")
    ds.set_feature_type("k", "numerical")
    ds.set_feature_type("t", "numerical")
    return ds


@pytest.mark.parametrize("method, kwargs, expected", [
    ("standardize", {}, (V - _SEEN.mean()) / _SEEN.std()),
    ("minmax", {}, (V - 0.5) / 3.5),
    ("minmax", {"minmax_range": (-1, 1)}, (V - 0.5) / 3.5 * 2 - 1),
    # Five quantiles (one per row): 0.5, 0.875, 1.5, 2.5, 4, interpolated linearly.
    ("quantile", {}, np.array([0.0, 0.3, 0.625, 1.0, NAN])),
    ("log1p", {}, np.log1p(V)),
    ("square", {}, V ** 2),
])
def test_methods_forward_and_back(ds, method, kwargs, expected):
    step = NumericalScaling(dataset=ds)
    result = step.run(features="v", method=method, **kwargs)
    assert result.key == "data_preprocess_scaling" and result.data == "sc"
    assert result.value is step.config and result.table is None
    entry = step.config["v"]
    assert entry["fidx"] == 0 and entry["feature_names_out"] == ["v"]
    assert step.all_feature_names_out_ == step.all_feature_names_in_
    out = step.transform(ds.raw_data)
    assert list(out) == ["v"] and list(out["v"].columns) == ["v"]
    np.testing.assert_allclose(out["v"]["v"], expected, atol=1e-12)
    back = step.inverse_transform(out["v"])
    np.testing.assert_allclose(back["v"]["v"], V, rtol=1e-9)


def test_selection_and_inputs(ds):
    step = NumericalScaling(dataset=ds)
    result = step.run()
    assert list(step.config) == ["v", "k", "neg"]  # numerical features, never the target
    assert result.inputs == {"features": None, "dataset": "main", "method": "minmax",
                             "minmax_range": (0, 1), "n_quantiles": 1000}
    for features in ("neg", ("neg",), ["neg", "missing-name"]):
        step.run(features=features)
        assert list(step.config) == ["neg"]
    assert step.run(features=(), method="no-such").value == {}
    assert step.transform(ds.raw_data) == {} and step.inverse_transform(ds.raw_data) == {}


def test_edge_values(ds):
    step = NumericalScaling(dataset=ds)
    step.run(features=("k",), minmax_range=(2, 5))
    np.testing.assert_allclose(step.transform(ds.raw_data)["k"]["k"], 2.0)
    step.run(features="k", method="standardize")
    np.testing.assert_allclose(step.transform(ds.raw_data)["k"]["k"], 0.0)

    step.run(features="v")
    beyond = step.transform(pd.DataFrame({"v": [-3.0, 11.0]}))["v"]["v"]
    np.testing.assert_allclose(beyond, [-1.0, 3.0])
    step.run(features="v", method="quantile")
    np.testing.assert_allclose(step.transform(pd.DataFrame({"v": [-3.0, 11.0]}))["v"]["v"], [0, 1])

    step.run(features="neg", method="log1p")
    logs = step.transform(ds.raw_data)["neg"]["neg"]
    assert np.isnan(logs[0]) and logs[1] == -np.inf
    step.run(features="neg", method="square")
    back = step.inverse_transform(step.transform(ds.raw_data)["neg"])["neg"]["neg"]
    np.testing.assert_allclose(back, np.abs(_table()["neg"]))

    # A missing column is treated as all-missing.
    assert step.transform(pd.DataFrame({"v": [1.0]}))["neg"]["neg"].isna().all()


def test_splits_and_failures(ds, make_table):
    step = NumericalScaling(dataset=ds)
    for split in ("train", "test"):
        with pytest.raises(ValueError, match="^The split '" + split + "' has no active rows to "
                                             "fit on; split the data set first.$"):
            step.run(features="v", dataset=split)
    ds.set_train_idx(np.array([1, 2, 3]))
    ds.set_test_idx(np.array([0, 4]))
    fitted = []
    for split in ("main", "train", "test"):
        step.run(features="v", dataset=split)
        fitted.append(step.config["v"]["scaler"].data_min_[0])
    assert fitted == [0.5, 1.0, 0.5]  # each split's own rows

    step = NumericalScaling(dataset=ds)
    with pytest.raises(ValueError, match="Unknown scaling method 'Minmax'"):
        step.run(features="v", method="Minmax")
    assert step.fitted_ is False
    with pytest.raises(ValueError, match="^nope not found.$"):
        step.run(dataset="nope")
    with pytest.raises(ValueError):
        step.run(features="col")  # text values do not convert
    assert step.fitted_ is False


def test_in_the_pipeline(make_ds):
    ds = make_ds()
    ds.scale_numerical(method="quantile", n_quantiles=10)
    ds.preprocess()
    data = ds.to_df()
    assert data["a"].between(0, 1).all() and data["c"].between(0, 1).all()
    assert data["b"].tolist() == ds.raw_data["b"].tolist()  # categorical: untouched
    restored = ds.inverse_transform(data)
    np.testing.assert_allclose(restored[["a", "c"]], ds.raw_data[["a", "c"]], atol=0.6)

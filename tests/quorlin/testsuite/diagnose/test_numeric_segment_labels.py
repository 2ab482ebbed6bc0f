"""A numerical segment's label holds the rows its segment counts, read back by pandas, at every
scale of the feature and on every road that labels segments."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from quorlin.testsuite.compare.slicing_accuracy import CompareSlicingAccuracy

N = 400
_RNG = np.random.default_rng(11)
# Values on three decimals (the largest 361.643, as prices are), so that two decimals drop rows.
_X = np.round(_RNG.uniform(100, 361.6, N), 3)
_X[:2] = 361.643
_Z = _RNG.normal(size=N)
_Y = np.sin(_X / 40) + _Z


def _inside(label, values):
    """pandas' count of ``values`` inside the interval a label prints."""
    low, high = (float(text) for text in label[1:-1].split(", "))
    return int(pd.Series(values).between(low, high, inclusive="both" if label.endswith("]") else "left").sum())


def _suite(scale, shift):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="labels")
    ds.load_dataframe(pd.DataFrame({"x": _X * scale + shift, "z": _Z, "y": _Y}))
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    model = LinearRegression().fit(ds.train_x, ds.train_y)
    model.name = "linear"
    return ds, model, TestSuite(ds, model, name="labels")


def _split_x(ds, split):
    return np.asarray(ds.train_x if split == "train" else ds.test_x, dtype=float)


def _check_1d(records, ds, sizes):
    """Every labelled segment holds, in each split, the rows that split counts; labels differ."""
    labels = [r["Segment"] for r in records if r["Segment"] != "Missing"]
    assert len(set(labels)) == len(labels), labels
    for record in records:
        for split, size_key in sizes.items():
            assert _inside(record["Segment"], _split_x(ds, split)[:, 0]) == record[size_key], (record, split)


def _other(ds):
    other = LinearRegression(fit_intercept=False).fit(ds.train_x, ds.train_y)
    other.name = "through zero"
    return other


def _pair(ts, ds, model):
    records = ts.diagnose_slicing_accuracy(("x", "z"), bins=4).value
    x, z = _split_x(ds, "test").T
    for record in records:
        inside = [_inside(record["Segment1"], [a]) and _inside(record["Segment2"], [b]) for a, b in zip(x, z)]
        assert sum(inside) == record["Size"], record


_SCALES = {"units": (1.0, 0.0), "x 1e-9": (1e-9, 0.0), "x 1e9": (1e9, 0.0), "far from zero": (1.0, 1e9),
           "x 1e-6 far from zero": (1e-6, 1e3)}
_ROADS = {
    "accuracy uniform": lambda ts, ds, model: _check_1d(
        ts.diagnose_slicing_accuracy("x").value, ds, {"test": "Size"}),
    "accuracy quantile": lambda ts, ds, model: _check_1d(
        ts.diagnose_slicing_accuracy("x", method="quantile", bins=7).value, ds, {"test": "Size"}),
    "accuracy of every feature": lambda ts, ds, model: _check_1d(
        [r for r in ts.diagnose_slicing_accuracy(bins=5).value if r["Feature"] == "x"], ds, {"test": "Size"}),
    "overfit": lambda ts, ds, model: _check_1d(
        ts.diagnose_slicing_overfit("x", bins=12).value, ds, {"train": "train-Size", "test": "test-Size"}),
    "robustness": lambda ts, ds, model: _check_1d(
        ts.diagnose_slicing_robustness("x", bins=6, n_repeats=2).value, ds, {"test": "Size"}),
    "comparison": lambda ts, ds, model: [
        _check_1d(records, ds, {"test": "Size"})
        for records in CompareSlicingAccuracy(ds, [model, _other(ds)]).run("x", bins=9).value.values()],
    "pair": _pair,
}


@pytest.mark.parametrize("road", list(_ROADS))
@pytest.mark.parametrize("scale", list(_SCALES))
def test_a_segment_label_holds_the_rows_it_counts(module_mlflow_home, scale, road):
    ds, model, ts = _suite(*_SCALES[scale])
    _ROADS[road](ts, ds, model)

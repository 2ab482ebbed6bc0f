"""Random subsampling of one split of a data set."""
import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from quorlin.data.base import DataSetBase
from quorlin.data.subsampling.base import SubSampling


def _dataset(n, extra=None, **columns):
    ds = DataSetBase(name="sub")
    frame = pd.DataFrame({"x": np.arange(n, dtype=float), **columns})
    ds.load_dataframe(frame)
    if extra is not None:
        ds.set_raw_extra_data("extra", frame.iloc[:extra])
    return ds


def _draw(ds, *args, **kwargs):
    return SubSampling(dataset=ds).subsample_random(*args, **kwargs)


def test_result_record():
    ds = _dataset(10)
    res = _draw(ds)
    assert res.key == "subsample_random" and res.data == "sub"
    assert res.inputs == {"dataset": "main", "sample_size": 0.2, "shuffle": True,
                          "stratify": None, "random_state": 0}
    assert list(res.value) == ["sample_idx"]
    idx = res.value["sample_idx"]
    assert idx.dtype == np.int64 and len(idx) == 2 and len(set(idx)) == 2
    assert res.table is None and res.options is None and res.func is None and res.model is None
    np.testing.assert_array_equal(_draw(ds).value["sample_idx"], idx)  # same seed, same rows


@pytest.mark.parametrize("n, size, shuffle, expected_len, expected", [
    (11, 0.5, True, 6, None),
    (10, 3, True, 3, None),
    (10, 0.2, False, 2, [8, 9]),
    (10, 0.25, False, 3, [7, 8, 9]),
])
def test_sizes_and_order(n, size, shuffle, expected_len, expected):
    idx = _draw(_dataset(n), sample_size=size, shuffle=shuffle).value["sample_idx"]
    assert len(idx) == expected_len
    if expected is not None:
        assert idx.tolist() == expected


def test_stratification_keeps_shares_and_unknown_column_is_ignored():
    labels = np.array([0] * 30 + [1] * 70)
    ds = _dataset(100, g=labels)
    idx = _draw(ds, sample_size=0.1, stratify="g").value["sample_idx"]
    assert sorted(np.bincount(labels[idx]).tolist()) == [3, 7]
    unknown = _draw(ds, stratify="no-such-column")
    np.testing.assert_array_equal(unknown.value["sample_idx"], _draw(ds).value["sample_idx"])
    assert unknown.inputs["stratify"] == "no-such-column"


def _labels_with_gaps(kind):
    """20 rows without a value, 30 "a" and 50 "b", stored as pandas and users give them."""
    values = np.array([None] * 20 + ["a"] * 30 + ["b"] * 50, dtype=object)
    if kind == "string":
        return pd.array(values, dtype="string")
    if kind == "category":
        return pd.Categorical(values)
    if kind == "numbers":
        return np.where(values == None, np.nan, np.where(values == "a", 1.0, 2.0))  # noqa: E711
    return values


@pytest.mark.parametrize("kind", ["object", "string", "category", "numbers"])
def test_rows_without_a_value_are_a_stratum_of_their_own(kind):
    ds = _dataset(100, g=_labels_with_gaps(kind))
    idx = _draw(ds, sample_size=0.1, stratify="g").value["sample_idx"]
    assert np.bincount(np.repeat([0, 1, 2], [20, 30, 50])[idx]).tolist() == [2, 3, 5]
    # Without gaps the draw is the one of the plain values.
    plain = np.repeat([2.0, 1.0], [70, 30])
    expected = train_test_split(np.arange(100), test_size=0.1, stratify=plain, random_state=4)[1]
    np.testing.assert_array_equal(
        _draw(_dataset(100, g=plain), sample_size=0.1, stratify="g", random_state=4).value["sample_idx"], expected)


@pytest.mark.parametrize("one_row, named", [(np.nan, "a missing value occurs"), ("c", "'c' occurs")])
def test_a_stratum_of_one_row_is_refused_by_name(one_row, named):
    labels = np.array(["a", "b"] * 10 + [one_row], dtype=object)
    with pytest.raises(ValueError, match="^Column 'g' cannot stratify the sample of the split 'main': " + named
                       + " in one row only, and each value needs at least two rows"):
        _draw(_dataset(21, g=labels), stratify="g")


def test_train_and_test_draw_from_their_own_rows():
    ds = _dataset(40)
    ds.set_random_split(test_ratio=0.25)
    for split, rows in (("train", ds.train_idx), ("test", ds.test_idx)):
        idx = _draw(ds, dataset=split, sample_size=0.5).value["sample_idx"]
        assert len(idx) == len(rows) // 2
        assert set(idx) <= set(rows.tolist())
    # Inactive rows of a split are not candidates.
    ds.set_inactive_samples("train", np.arange(10))
    idx = _draw(ds, dataset="train", sample_size=5).value["sample_idx"]
    assert set(idx) <= set(ds.train_idx.tolist())


def test_extra_split_positions():
    ds = _dataset(30, extra=8)
    idx = _draw(ds, dataset="extra", sample_size=0.5).value["sample_idx"]
    assert len(idx) == 4 and idx.max() < 8


@pytest.mark.parametrize("kwargs, message", [
    ({"dataset": "nowhere"}, "nowhere not found."),
    ({"sample_size": 0}, None),
    ({"sample_size": 1.0}, None),
    ({"sample_size": 10}, None),
    ({"shuffle": False, "stratify": "g"}, None),
    ({"dataset": "train"}, "The data set has no train/test split, so it has no 'train' split to draw from: call "
                           "set_random_split() (or set_train_idx and set_test_idx) first, or draw from \"main\"."),
    ({"dataset": "test", "stratify": "g"}, "The data set has no train/test split, so it has no 'test' split to "
                                           "draw from: call set_random_split() (or set_train_idx and "
                                           "set_test_idx) first, or draw from \"main\"."),
])
def test_errors(kwargs, message):
    ds = _dataset(10, g=np.array([0, 1] * 5))
    with pytest.raises(ValueError) as err:
        _draw(ds, **kwargs)
    if message is not None:
        assert str(err.value) == message


def test_through_the_data_set(module_mlflow_home):
    from quorlin.data.local_dataset import LocalDataSet

    ds = LocalDataSet("facade-sub")
    ds.load_dataframe(pd.DataFrame({"x": np.arange(20.0)}))
    res = ds.subsample_random(sample_size=5, random_state=3)
    np.testing.assert_array_equal(
        res.value["sample_idx"],
        SubSampling(dataset=ds).subsample_random(sample_size=5, random_state=3).value["sample_idx"],
    )
    assert res.data == "facade-sub"

"""Active and inactive samples of a data set's splits."""
import numpy as np

from quorlin.data._dataset.records import _BUILT_IN_SPLITS, _MAX_SHOWN
from quorlin.data._dataset.checks import _integral_positions
from quorlin.data._dataset import columns as _columns
from quorlin.data._dataset import splits as _splits


_MSG_INVALID_SPLIT = "Invalid dataset name."


def active_sample_idx(ds):
    # The record first: before any load, that is what is missing.
    inactive = ds._DataSetBase__meta_info.inactive_sample_idx
    n_rows = int(ds._DataSetBase__data.shape[0])
    return ds._DataSetBase__active_rows["main"].rows(n_rows, inactive)


def _raw_split_list(ds, dataset):
    raw = ds._DataSetBase__meta_info.raw_train_idx if dataset == "train" else ds._DataSetBase__meta_info.raw_test_idx
    if raw is None:
        raise IndexError("The data set is not split: there are no " + dataset + " rows to select.")
    return np.asarray(raw)


def _store_inactive(ds, dataset, rows):
    _columns._new_state(ds)
    if dataset == "main":
        ds._DataSetBase__meta_info.set_inactive_sample_idx(rows)
    elif dataset == "train":
        ds._DataSetBase__meta_info.set_inactive_sample_idx_train(rows)
    else:
        ds._DataSetBase__meta_info.set_inactive_sample_idx_test(rows)


def set_active_samples(ds, dataset="main", sample_idx=None):
    if dataset not in _BUILT_IN_SPLITS:
        raise ValueError(_MSG_INVALID_SPLIT)
    if sample_idx is None:
        _store_inactive(ds, dataset, None)
        return
    if dataset == "main":
        keep = _splits._checked_rows(ds, sample_idx, "sample_idx")
        inactive = np.setdiff1d(np.arange(ds._DataSetBase__data.shape[0]), keep)
    else:
        raw = _raw_split_list(ds, dataset)
        inactive = np.setdiff1d(raw, _split_rows(ds, dataset, sample_idx))
    _store_inactive(ds, dataset, inactive.astype(np.int64).tolist())


def set_inactive_samples(ds, dataset="main", sample_idx=None):
    if dataset not in _BUILT_IN_SPLITS:
        raise ValueError(_MSG_INVALID_SPLIT)
    if sample_idx is None:
        _store_inactive(ds, dataset, None)
        return
    if dataset == "main":
        rows = _splits._checked_rows(ds, sample_idx, "sample_idx")
    else:
        rows = _split_rows(ds, dataset, sample_idx).tolist()
    _store_inactive(ds, dataset, rows)


def _split_rows(ds, dataset, sample_idx):
    """The rows of the stored list of ``dataset`` ("train" or "test") at the positions
    ``sample_idx``: negative ones count from its end, and a boolean mask of its length picks
    the positions it marks. A position outside the list is refused, naming the argument."""
    raw = _raw_split_list(ds, dataset)
    # Lists, index objects and one-column frames are taken like the array of their values.
    positions = np.asarray(sample_idx)
    if positions.ndim > 1:
        positions = positions.ravel()
    if positions.size == 0:
        return raw[positions.astype(np.int64)]
    n_rows = int(raw.size)
    if positions.dtype.kind == "b":
        if positions.size != n_rows:
            raise IndexError("sample_idx is a mask of " + str(positions.size) + " entries, but the " + dataset
                             + " split lists " + str(n_rows) + " rows: give one entry per row of it.")
        return raw[positions]
    positions = _integral_positions(positions, "sample_idx")
    outside = positions[(positions < -n_rows) | (positions >= n_rows)]
    if outside.size:
        shown = ", ".join(str(v) for v in outside[:_MAX_SHOWN].tolist())
        more = outside.size - min(outside.size, _MAX_SHOWN)
        raise IndexError(
            "sample_idx holds position" + ("s " if outside.size > 1 else " ") + shown
            + (" and " + str(more) + " more" if more else "") + " outside the " + dataset + " split: it lists "
            + str(n_rows) + " row" + ("" if n_rows == 1 else "s") + ", at positions 0 to " + str(n_rows - 1)
            + " (-1 and below count from its end); rows of the whole table are set with dataset=\"main\"."
        )
    return raw[positions]

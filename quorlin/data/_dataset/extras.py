"""Extra splits and protected columns of a data set."""
import numpy as np
import pandas as pd

from quorlin.data._dataset.records import _MSG_NOT_LOADED, ROW_LABELS
from quorlin.data._dataset.checks import _held_kinds, _no_valid_format, _repeated_labels
from quorlin.data._dataset import columns as _columns
from quorlin.data._dataset import dates as _ds_dates


_MSG_PROTECTED_ROWS = "The number of rows in protected data is inconsistent with raw data."


_MSG_NO_GROUP = "This group of data does not exist."


def _preprocess_data(ds):
    """Refresh the preprocessed extra splits; the core has no pipeline, so they stay raw."""


def set_raw_extra_data(ds, name, data):
    ds._set_raw_extra_data(name=name, data=data)
    _ds_dates._read_extra_dates(ds, name)
    ds._preprocess_data()


def _refuse_reordered(data, labels, split):
    """Refuse a table beside the data set (its protected columns) whose rows hold the labels of
    the rows the data set was given for ``split`` (``labels``), in another order: it is read by
    position, and each row would stand beside another row's features and predictions. pandas'
    default row labels (0, 1, 2, ...) are positions, read as such."""
    index = data.index
    if labels is None or index.equals(labels) or _positions(index):
        return
    if not (index.is_unique and labels.is_unique):
        return
    if index.dtype != labels.dtype and not (index.dtype.kind in "iu" and labels.dtype.kind in "iu"):
        return
    found = labels.get_indexer(index)
    if (found < 0).any():
        # Other labels than the data set's: rows read by position, as given.
        return
    first = (found != np.arange(len(found))).argmax()
    where = "the data set's" if split == "main" else "the split " + repr(split) + "'s"
    raise ValueError(
        "The protected data (data) holds " + where + " row labels in another order (its row " + str(first)
        + " is labelled " + _label(index[first]) + ", where " + where + " row " + str(first) + " is labelled "
        + _label(labels[first]) + "), and it is read by position, each row beside the data set's row of the same "
        "place: its groups would be read beside other rows. Give it in the data set's row order, by label: "
        "data.loc[index], index being the row labels of the table the data set was given (such as "
        "data.loc[frame.index]).")


def _label(value):
    return repr(value.item() if isinstance(value, np.generic) else value)


def _positions(index):
    """Whether ``index`` is pandas' default row labels 0, 1, 2, ...: positions, not labels."""
    return isinstance(index, pd.RangeIndex) and index.start == 0 and index.step == 1


def _checked_protected(data, n_rows, labels=None, split="main"):
    if isinstance(data, pd.DataFrame):
        if data.shape[0] != n_rows:
            raise ValueError(_MSG_PROTECTED_ROWS)
        _refuse_reordered(data, labels, split)
        repeated = _repeated_labels(data.columns)
        if repeated:
            # Fairness groups name their column: two columns of one name would be one group's
            # two definitions at once.
            raise ValueError("Duplicate column names in protected data: "
                             + ", ".join(repr(label) for label in repeated) + ". Give each protected column "
                             "its own name.")
        # Groups are told apart by their values: held as those of the table's own columns.
        return _held_kinds(data.reset_index(drop=True))
    if isinstance(data, np.ndarray):
        if data.shape[0] != n_rows:
            raise ValueError(_MSG_PROTECTED_ROWS)
        table = pd.DataFrame(data)
        table.columns = ["Protected-X" + str(i + 1) for i in range(table.shape[1])]
        return _held_kinds(table)
    raise _no_valid_format(data)


def set_protected_data(ds, data):
    _columns._new_state(ds)
    if ds._DataSetBase__raw_data is None:
        raise ValueError(_MSG_NOT_LOADED)
    ds._DataSetBase__protected_data = _checked_protected(data, ds._DataSetBase__raw_data.shape[0],
                                                         _row_labels(ds, "main"))


def set_protected_extra_data(ds, name, data):
    _columns._new_state(ds)
    if name not in ds._DataSetBase__raw_extra_data:
        raise ValueError(_MSG_NO_GROUP)
    ds._DataSetBase__protected_extra_data[name] = _checked_protected(
        data, ds._DataSetBase__raw_extra_data[name].shape[0], _row_labels(ds, name), name
    )


def _row_labels(ds, split):
    """The row labels of the table the data set was given for ``split``; those it holds (0, 1,
    2, ...) where it does not know them (a copy made before they were kept)."""
    labels = vars(ds).get(ROW_LABELS, {}).get(split)
    if labels is None:
        table = ds._DataSetBase__raw_data if split == "main" else ds._DataSetBase__raw_extra_data[split]
        labels = table.index
    return labels


def delete_extra_data(ds, name):
    _columns._new_state(ds)
    vars(ds).get(ROW_LABELS, {}).pop(name, None)
    if name in ds._DataSetBase__raw_extra_data:
        del ds._DataSetBase__raw_extra_data[name]
        if name in ds._DataSetBase__protected_extra_data:
            del ds._DataSetBase__protected_extra_data[name]
    if name in ds._DataSetBase__extra_data:
        del ds._DataSetBase__extra_data[name]


def _extra_data_colname(ds):
    """Label of the split-name column of stacked extra tables: the first free "Data-Name"."""
    if ds._DataSetBase__raw_data is None:
        raise ValueError(_MSG_NOT_LOADED)
    labels = set(ds._DataSetBase__raw_data.columns)
    candidate, counter = "Data-Name", 0
    while candidate in labels:
        counter += 1
        candidate = "Data-Name-" + str(counter)
    return candidate


def get_extra_data_list(ds):
    return list(ds._DataSetBase__extra_data.keys())


def get_data_list(ds):
    names = ["main", "train", "test"] if ds.is_splitted() else ["main"]
    return names + ds.get_extra_data_list()

"""Reading a data set's tables: features and target by split, the main/extra/protected tables."""
import numpy as np
import pandas as pd

from quorlin.data._table_views import read_only_values
from quorlin.utils.constants import DATE, NUMERICAL
from quorlin.data._dataset.records import _BUILT_IN_SPLITS
from quorlin.data._dataset.checks import _missing_as_nan, _model_rows, _model_values, _weight_values
from quorlin.data._dataset import dates as _ds_dates
from quorlin.data._dataset import splits as _splits


_MSG_SET_PROTECTED = (
    " Call DataSet.set_protected_data(data) to set the protected columns of the data set "
    "(set_protected_extra_data(name, data) for an extra split)."
)


def _active_columns(ds, present, column):
    # As for a split, the column property is read only when the role is present.
    if not present:
        return None
    values = _model_rows(ds._DataSetBase__data, ds.active_sample_idx, getattr(ds, column))
    return _splits._named(ds, values, column)


def x(ds):
    return _active_columns(ds, ds._DataSetBase__meta_info.has_features(), "feature_indices")


def first_x_rows(ds, count):
    """The first ``count`` rows of ``x``, read alone: a look at a few rows pays for those rows
    only, and holds nothing of the others."""
    if not ds._DataSetBase__meta_info.has_features():
        return None
    rows = np.asarray(ds.active_sample_idx)[:count]
    values = _model_rows(ds._DataSetBase__data, rows, ds.feature_indices)
    return _splits._named(ds, values, "feature_indices")


def y(ds):
    return _active_columns(ds, ds._DataSetBase__meta_info.has_target(), "target_feature_index")


def sample_weight(ds):
    return _weight_values(_active_columns(ds, ds._DataSetBase__meta_info.has_sample_weight(), "sample_weight_index"))


def get_X_y_data(ds, dataset="main"):
    if dataset == "main":
        return ds.x, ds.y, ds.sample_weight
    if dataset == "train":
        return ds.train_x, ds.train_y, ds.train_sample_weight
    if dataset == "test":
        return ds.test_x, ds.test_y, ds.test_sample_weight
    if dataset in ds._DataSetBase__extra_data:
        table = ds._DataSetBase__extra_data[dataset]
        x = _splits._named(ds, _model_values(table.iloc[:, ds.feature_indices]), "feature_indices")
        y = _model_values(table.iloc[:, [ds.target_feature_index]])
        weight_index = ds.sample_weight_index
        weight = None if weight_index is None else _weight_values(table.iloc[:, weight_index].to_numpy())
        return x, y, weight
    return None


def get_active_sample_idx(ds, dataset="main"):
    if dataset == "main":
        return ds.main_idx
    if dataset == "train":
        return ds.train_idx
    if dataset == "test":
        return ds.test_idx
    if dataset in ds._DataSetBase__extra_data:
        return np.arange(ds._DataSetBase__extra_data[dataset].shape[0])
    raise ValueError("dataset " + str(dataset) + " not available.")


def get_active_feature_idx(ds):
    meta_info = ds._DataSetBase__meta_info
    positions = [
        i for i, name in enumerate(meta_info.all_feature_names)
        if meta_info.get_feature(name).is_active()
    ]
    return np.asarray(positions, dtype=np.int64)


def _stored_table(ds, dataset):
    """The stored table that holds the split ``dataset`` (the main table for a built-in split)."""
    if dataset in _BUILT_IN_SPLITS:
        return ds._DataSetBase__data
    if dataset in ds._DataSetBase__extra_data:
        return ds._DataSetBase__extra_data[dataset]
    raise ValueError(str(dataset) + " not found.")


def _numbers(values):
    """A numerical column's values (a 1-D array) as numbers, as ``pandas.to_numeric(values,
    errors="coerce")`` reads them, time spans as their seconds (as a date is read as its time):
    pandas' conversion would make every one of them missing."""
    if values.dtype.kind == "m" or (values.dtype == object and pd.api.types.infer_dtype(
            values[:1000], skipna=True) == "timedelta"):
        return np.asarray(pd.to_timedelta(pd.Series(values, dtype=object), errors="coerce").dt.total_seconds())
    return pd.to_numeric(values, errors="coerce")


def get_data(ds, dataset="main", active_sample=False, active_feature=False, columns=None):
    table = _stored_table(ds, dataset)
    if columns is not None:
        if active_feature:
            raise ValueError("get_data takes 'columns' or 'active_feature', not both.")
        return _selected_columns(ds, table, dataset, columns, active_sample)
    if _whole_array_dtype(ds, table) != object:
        return _plain_whole_array(ds, table, dataset, active_sample, active_feature)
    positions = ds.get_active_feature_idx() if active_feature else np.arange(table.shape[1])
    return _assembled(ds, table, dataset, positions, active_sample)


def _plain_whole_array(ds, table, dataset, active_sample, active_feature):
    """The whole array of a table whose values one plain type holds (numbers, or stamps only):
    read in one piece, as NumPy holds it, each numerical (or date) column then converted."""
    values = table.to_numpy(copy=True)
    for i, feature_type in enumerate(ds.all_feature_types):
        if feature_type == DATE:
            values[:, i] = _ds_dates._dates_of(ds, i, values[:, i]).to_numpy()
        elif feature_type == NUMERICAL:
            values[:, i] = _numbers(values[:, i])
    if active_sample:
        values = values[ds.get_active_sample_idx(dataset=dataset)]
    if active_feature:
        values = values[:, ds.get_active_feature_idx()]
    return values


def _whole_array_dtype(ds, table):
    """The element type of ``get_data``'s whole array of ``table``, asked of no rows."""
    dtype = table.iloc[:0].to_numpy().dtype
    types = ds.all_feature_types
    if (DATE in types and dtype.kind not in "OM") or (NUMERICAL in types and dtype.kind == "M"):
        return np.dtype(object)
    return dtype


def _column_positions(columns, width):
    """``columns`` (a position, or positions in any sequence, set, array, Index, Series or
    iterator) as int64 positions; anything but integers is refused."""
    given = columns
    if hasattr(columns, "__next__") or isinstance(columns, (set, frozenset)):
        columns = list(columns)
    positions = np.asarray(columns)
    if isinstance(given, (str, bytes)) or (positions.size and positions.dtype.kind not in "iu"):
        raise ValueError("get_data: 'columns' takes column positions (integers) among the table's %d columns, "
                         "got %r." % (width, given))
    return positions.astype(np.int64).ravel()


def _selected_columns(ds, table, dataset, columns, active_sample):
    width = table.shape[1]
    positions = _column_positions(columns, width)
    if np.any((positions < -width) | (positions >= width)):
        raise ValueError("get_data: column positions must lie within the table's %d columns." % width)
    return _assembled(ds, table, dataset, positions % width, active_sample)


def _assembled(ds, table, dataset, positions, active_sample):
    """The columns at ``positions`` of ``get_data``'s whole array of ``table``, of the split's
    active rows with ``active_sample`` (else every row), side by side.

    Each column is read and converted on its own, as the whole array holds it: a wide table's
    other columns cost nothing, and a column of numbers or of stamps is converted in its own
    type, only the rows handed out then boxed among general objects when the array holds them."""
    dtype = _whole_array_dtype(ds, table)
    rows = np.asarray(ds.get_active_sample_idx(dataset=dataset), dtype=np.int64) if active_sample else None
    n_rows = table.shape[0] if rows is None else len(rows)
    out = np.empty((n_rows, len(positions)), dtype=dtype, order="F")
    for k, i in enumerate(positions):
        out[:, k] = _whole_array_column(ds, table, int(i), dtype, rows)
    return out


def typed_columns(ds, dataset="main"):
    """Every column of ``get_data(dataset)`` (every row), each in a type of its own: a number
    column as the numbers the whole array holds, a date column as its dates, any other as the
    whole array holds it. A summary of every column then reads no array of general objects of
    the whole table (nor its dates one stamp at a time)."""
    table = _stored_table(ds, dataset)
    dtype = _whole_array_dtype(ds, table)
    columns = []
    for i, feature_type in enumerate(ds.all_feature_types):
        if feature_type == DATE:
            values = table.iloc[:, i]
            values = _missing_as_nan(table.iloc[:, [i]], table.iloc[:, [i]].to_numpy(dtype=object))[:, 0] \
                if not pd.api.types.is_datetime64_any_dtype(values.dtype) else values.to_numpy()
            columns.append(np.asarray(_ds_dates._dates_of(ds, i, values).to_numpy()))
        elif feature_type == NUMERICAL and dtype == object and table.dtypes.iloc[i] in _PLAIN_NUMBERS:
            # What the conversion of their general objects gives back: the numbers themselves.
            columns.append(table.iloc[:, i].to_numpy(copy=True))
        elif feature_type == NUMERICAL and dtype == object:
            single = table.iloc[:, [i]]
            values = _missing_as_nan(single, single.to_numpy(dtype=object))[:, 0]
            columns.append(np.asarray(_numbers(values)))
        else:
            columns.append(_whole_array_column(ds, table, i, dtype))
    return columns


_PLAIN_NUMBERS = (np.dtype(np.float64), np.dtype(np.int64))


def _boxed(values):
    """``values`` as general objects, each cell as NumPy's conversion of the whole array gives it."""
    boxed = np.empty(len(values), dtype=object)
    boxed[:] = values
    return boxed


def _taken(values, rows):
    return values if rows is None else values[rows]


def _held_dates(values):
    """A column held as naive stamps (``datetime64``), read as dates as ``_dates_of`` reads its
    stamps: in nanoseconds, or, when a date lies beyond them (a 9999-12-31 sentinel), the whole
    column in microseconds. No stamp is made a Python object on the way."""
    dates = pd.DatetimeIndex(values)
    if dates.unit == "ns":
        return dates
    try:
        return dates.as_unit("ns")
    except (OverflowError, pd.errors.OutOfBoundsDatetime):
        return dates.as_unit("us")


def _whole_array_column(ds, table, i, dtype, rows=None):
    """Column ``i`` of the whole array of ``table`` (its ``rows``, or every row), converted as
    ``get_data`` converts it; the stored table is never written.

    A conversion that reads the column as a whole (a date format or a kind of numbers guessed
    from its entries) converts every row before the rows are taken; one that reads each cell
    alone takes the rows first."""
    single = table.iloc[:, [i]]
    feature_type = ds.all_feature_types[i]
    stored = single.dtypes.iloc[0]
    plain = isinstance(stored, np.dtype)
    if feature_type not in (DATE, NUMERICAL):
        if rows is not None:
            single = single.iloc[rows]
        if dtype == object:
            return _missing_as_nan(single, single.to_numpy(dtype=object))[:, 0]
        return np.asarray(single.iloc[:, 0].to_numpy(), dtype=dtype)
    if feature_type == NUMERICAL and plain and stored in _PLAIN_NUMBERS:
        # What their conversion from general objects gives back: boxed once, only the rows taken.
        values = _taken(single.iloc[:, 0].to_numpy(), rows)
        return _boxed(values) if dtype == object else np.asarray(values, dtype=dtype)
    if feature_type == NUMERICAL and plain and stored == np.dtype("timedelta64[ns]"):
        # Time spans as their seconds, as pandas reads them from general objects.
        seconds = np.asarray(pd.TimedeltaIndex(_taken(single.iloc[:, 0].to_numpy(), rows)).total_seconds())
        return _boxed(seconds) if dtype == object else np.asarray(seconds, dtype=dtype)
    if feature_type == DATE and plain and stored.kind == "M":
        converted = _held_dates(single.iloc[:, 0].to_numpy())
    else:
        if dtype == object:
            values = _missing_as_nan(single, single.to_numpy(dtype=object))[:, 0]
        else:
            values = np.asarray(single.iloc[:, 0].to_numpy(), dtype=dtype)
        if feature_type == NUMERICAL:
            numbers = _taken(np.asarray(_numbers(values)), rows)
            return _boxed(numbers) if dtype == object else np.asarray(numbers, dtype=dtype)
        converted = _ds_dates._dates_of(ds, i, values)
    if rows is not None:
        converted = converted.take(rows)
    return converted.to_numpy(dtype=object) if dtype == object else converted.to_numpy()


def get_raw_data(ds, dataset="main"):
    if dataset == "main":
        return read_only_values(ds._DataSetBase__raw_data)
    if dataset in ("train", "test"):
        rows = ds.raw_train_idx if dataset == "train" else ds.raw_test_idx
        if rows is None:
            return None
        return ds._DataSetBase__raw_data.iloc[list(rows)].to_numpy()
    if dataset in ds._DataSetBase__raw_extra_data:
        return read_only_values(ds._DataSetBase__raw_extra_data[dataset])
    return None


def get_protected_data(ds, dataset="main"):
    rows = ds.get_active_sample_idx(dataset=dataset)
    if dataset in _BUILT_IN_SPLITS:
        table = ds._DataSetBase__protected_data
    else:
        table = ds._DataSetBase__protected_extra_data.get(dataset)
    if table is None:
        raise ValueError(
            "No protected data is set for dataset " + str(dataset) + "." + _MSG_SET_PROTECTED
        )
    return table.to_numpy()[rows]

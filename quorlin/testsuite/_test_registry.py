"""Reading and writing of registered test results and the data of the report page."""


import numpy as np
import pandas as pd

# Column labels of several levels are stored joined by this separator and split again on loading.
from quorlin.utils.helper import LEVEL_SEPARATOR as _LEVEL_SEPARATOR
from quorlin.utils.helper import file_name_problem, join_tuple_keys  # noqa: F401
from quorlin import _native
from quorlin.utils.results import value_fault
from quorlin.utils._record_json import FIGURE_TYPES, PLAIN_TYPES, StoredRecord, plain_items, stored_form
from quorlin.utils._record_values import LabelledColumn, TableColumn
from quorlin.utils._warning import QuorlinWarning, warn

_ARTIFACT_ENDING = ".json"


class RegisteredTestNotFound(ValueError):
    """No registered test of the name (and run id) asked for: a value error, as the data set and
    model loaders raise for a name the store does not hold."""


def artifact_file_name(name, new=True):
    """File name of a test's artefact; names that cannot be one file in the artefact folder are refused.

    ``new`` is false when the file is only read: then only names that could leave the folder are refused.
    """
    text = str(name)
    problem = file_name_problem(text, _ARTIFACT_ENDING, new=new)
    if problem is not None:
        raise ValueError("Invalid test name " + repr(text) + ": " + problem + ".")
    return text + _ARTIFACT_ENDING


def _columns_dict(table):
    """The column-wise form of a table, made with the fewest reads of the frame: its index, its
    columns (``items``) and each one's values. Each read of a frame costs microseconds when it is
    not in the caches (as at a registration), more than writing a short table. What this road does
    not cover (repeated column labels, or labels that join to the same key; values that are no
    plain array) is made by `_columns_dict_general`, whose form it is."""
    index = table.index
    # A RangeIndex (most tables) holds distinct integers: told by its type, without a read.
    if type(index) is pd.RangeIndex:
        integer_labels = True
    else:
        dtype = index.dtype
        if not isinstance(dtype, np.dtype):
            # Labels of a category, of nullable numbers, of zoned dates.
            return _columns_dict_general(table)
        integer_labels = dtype.kind in "iu" and index.is_unique
    label_array = index.values if integer_labels else None
    labels = None
    # Distinct text labels: a column of numbers is kept as its array beside them.
    text_labels = None
    columns = {}
    count = 0
    for key, series in table.items():
        count += 1
        if isinstance(key, tuple):
            key = _LEVEL_SEPARATOR.join(map(str, key))
        array = series.values
        # A column of NumPy numbers or objects is read as the array it is; any other (dates, a
        # category, nullable numbers) as ``to_dict`` makes it.
        if type(array) is not np.ndarray or array.dtype.kind not in "biufO" or (
                array.dtype.kind == "f" and array.dtype.itemsize > 8):
            columns[key] = series.to_dict()
            continue
        if integer_labels and array.dtype.kind != "O":
            columns[key] = TableColumn(label_array, array)
            continue
        if labels is None:
            labels = index.tolist() if type(index) is pd.RangeIndex else list(index)
        if array.dtype.kind != "O":
            if text_labels is None:
                text_labels = set(map(type, labels)) == {str} and len(set(labels)) == len(labels)
            if text_labels:
                columns[key] = LabelledColumn(labels, array)
                continue
        cells = array.tolist()
        if array.dtype.kind == "O" and not set(map(type, cells)) <= PLAIN_TYPES:
            columns[key] = series.to_dict()
            continue
        columns[key] = dict(zip(labels, cells))
    if len(columns) != count:
        # Repeated labels (warned of, the last column kept) or labels joined to one key.
        return _columns_dict_general(table)
    return columns


def _columns_dict_general(table):
    """The column-wise form of any table: each column as ``to_dict`` makes it, a column of numbers
    of distinct integer labels as a ``TableColumn``, of a repeated label the last column."""
    if not table.columns.is_unique:
        repeated = table.columns[table.columns.duplicated()].unique()
        # One member per column label: of a repeated label the record keeps the last column.
        warn("The table holds the column label" + ("s " if len(repeated) > 1 else " ")
             + ", ".join(repr(label) for label in repeated) + " more than once; the "
             "registered record keeps the last column of each.", QuorlinWarning, stacklevel=3)
        table = table.loc[:, ~table.columns.duplicated(keep="last")]
    index = table.index
    # What every column shares, made once: whether its labels are distinct integers (a column of
    # numbers then stays an array, written from its buffer as the dictionary of its rows), their
    # array, and the labels as the column's dictionary has them (``to_dict`` takes them so).
    integer_labels = index.dtype.kind in "iu" and index.is_unique
    label_array = np.asarray(index) if integer_labels else None
    labels = None
    columns = {}
    # ``items``, not ``iloc`` per column, whose indexing costs more than a short table's text.
    for key, values in table.items():
        key = _LEVEL_SEPARATOR.join(str(part) for part in key) if isinstance(key, tuple) else key
        dtype = values.dtype
        if not isinstance(dtype, np.dtype) or dtype.kind not in "biufO" or (dtype.kind == "f" and dtype.itemsize > 8):
            columns[key] = values.to_dict()
            continue
        array = values.values
        if integer_labels and dtype.kind != "O":
            columns[key] = TableColumn(label_array, array)
            continue
        cells = array.tolist()
        # ``to_dict`` boxes the cells of objects as Python values: those of plain types are so
        # already (a text, a number; NumPy's numbers are written as the values they box to).
        if dtype.kind == "O" and not set(map(type, cells)) <= PLAIN_TYPES:
            columns[key] = values.to_dict()
            continue
        if labels is None:
            labels = list(index)
        columns[key] = dict(zip(labels, cells))
    return columns


def flatten_table(table):
    if isinstance(table, pd.DataFrame):
        return _columns_dict(table)
    if isinstance(table, dict):
        return {key: _columns_dict(item) for key, item in table.items()}
    if isinstance(table, list) and all(isinstance(item, pd.DataFrame) for item in table):
        # One table per feature (the effect explanations of every feature).
        return [_columns_dict(item) for item in table]
    return table


def _toolkit_object_text(value):
    """The text that stands for an object of the toolkit's own (a model, a data set, a test suite,
    such as the residual model of a residual interpretation) in a registered record, or None."""
    # A record's figures are no object of the toolkit's own: told without the look at its classes.
    if type(value) in PLAIN_TYPES or type(value) in FIGURE_TYPES:
        return None
    from quorlin.data.base import DataSetBase
    from quorlin.models.base import ModelBase

    # The suite by its class's name: its module imports this one.
    suite = any(kind.__name__ == "LocalTestSuite" and kind.__module__ == "quorlin.testsuite.local_testsuite"
                for kind in type(value).__mro__)
    if suite or isinstance(value, (ModelBase, DataSetBase)):
        name = getattr(value, "name", None)
        return "<" + type(value).__name__ + ("" if name is None else " " + repr(str(name))) + ">"
    return None


def _storable(value):
    """``value`` as a registered record holds it: its keys of several parts (per parameter and
    metric, per chart and split) joined as ``join_tuple_keys`` joins them, its long lists of
    numbers (sample indices, a chart's rows) marked once so that no later step walks them item by
    item, and what is no JSON value of its own as `_stored_value` makes it: one native walk of its
    dictionaries and lists, which copies only those that change (the record is only written)."""
    return stored_form(value, _stored_value)


def _stored_value(value):
    """What the native walk of the stored form hands over (no plain value or figure, no dictionary,
    list or tuple of those very types): the toolkit's own objects as the text naming them, a data
    frame in the column-wise form of a table, a series as its dictionary; subclasses of a
    dictionary or a list walked here."""
    if isinstance(value, dict):
        return {(_LEVEL_SEPARATOR.join(str(part) for part in key) if type(key) is tuple else key):
                (item if type(item) in PLAIN_TYPES else _storable(item)) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        if plain_items(value) or not any(isinstance(item, (dict, list, tuple, pd.DataFrame, pd.Series))
                                         or _toolkit_object_text(item) for item in value):
            return value
        return [_storable(item) for item in value]
    if isinstance(value, pd.DataFrame):
        return _storable(_columns_dict(value))
    if isinstance(value, pd.Series):
        return _storable(value.to_dict())
    text = _toolkit_object_text(value)
    return value if text is None else text


def stored_record(test_result):
    """The record that registering ``test_result`` writes: its key, inputs, model, data, value and
    options, with what they hold that is no JSON value written as a text or a dictionary (the
    toolkit's own objects, such as the residual model of a residual interpretation, as the text
    naming them; a data frame as a table is written), and its flattened table. Per-row figures
    that the result holds as arrays stay arrays (``RowList``), which `record_bytes` writes as
    the lists they stand for. The parts of plain values only (most inputs, a chart's options) are
    their own stored form: the one walk that tells so writes their texts too (``StoredRecord``)."""
    parts = {"key": test_result.key, "inputs": test_result.inputs, "model": test_result.model,
             "data": test_result.data, "value": test_result._held_value(), "options": test_result.options,
             "table": flatten_table(test_result.table)}
    try:
        made = _native.plain_texts(parts)
        if not made[2]:
            # The table is stored as flattened; the other parts that are not plain by their walk.
            texts = made[0]
            parts.update(_storable({name: part for name, part in parts.items() if name not in texts and name != "table"}))
    except (RecursionError, ValueError):
        # A part that holds itself, or nests too deep for the walks (changed in place after the
        # result was made, or options and inputs, which are not checked when it is made): named.
        for name in ("value", "inputs", "options"):
            fault = value_fault(name, parts[name], "The result " + repr(test_result.key))
            if fault is not None:
                raise fault from None
        raise
    record = StoredRecord(parts)
    record.made = made
    return record


def _get_depth(value):
    if not isinstance(value, dict):
        return 0
    if not value:
        return 1
    return 1 + max(_get_depth(item) for item in value.values())


def _frame_from_columns(columns):
    labels = [tuple(key.split(_LEVEL_SEPARATOR)) if _LEVEL_SEPARATOR in key else key for key in columns]
    frame = pd.DataFrame({i: pd.Series(column, dtype=object if not column else None)
                          for i, column in enumerate(columns.values())})
    rows = list(next(iter(columns.values())).keys()) if columns else []
    frame = frame.reindex(rows) if rows else frame
    if any(isinstance(label, tuple) for label in labels):
        frame.columns = pd.MultiIndex.from_tuples([label if isinstance(label, tuple) else (label,) for label in labels])
    else:
        frame.columns = labels
    return frame.infer_objects()


def rebuild_table(table):
    if isinstance(table, list):
        return [_frame_from_columns(item) for item in table]
    if not table:
        return {}
    depths = [_get_depth(item) for item in table.values()]
    if all(depth == 2 for depth in depths):
        return {key: _frame_from_columns(item) for key, item in table.items()}
    return _frame_from_columns(table)


def report_charts(options):
    if not options:
        return []
    if "chart_id" in options:
        return [options]
    charts = []
    for item in options.values():
        if isinstance(item, dict) and "chart_id" in item:
            charts.append(item)
        else:
            charts.extend(item.values())
    return charts


def report_tables(table):
    if table is None:
        return []
    if isinstance(table, dict):
        return list(table.values())
    if isinstance(table, list):
        return table
    return [table]


def split_table(table):
    return table.round(6).to_dict(orient="split")


def null_nan(value):
    """Not-a-number values (and infinities, which JSON.parse refuses) as null."""
    if isinstance(value, dict):
        return {key: null_nan(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [null_nan(item) for item in value]
    if isinstance(value, (float, np.floating)) and not np.isfinite(value):
        return None
    return value


def name_gaps(value):
    if isinstance(value, dict):
        return {key: (40 if key == "nameGap" and item == "auto" else name_gaps(item)) for key, item in value.items()}
    if isinstance(value, list):
        return [name_gaps(item) for item in value]
    return value

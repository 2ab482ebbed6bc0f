"""Columns and their roles: feature types, active features, target, weights, predictions."""

import numpy as np
import pandas as pd

from quorlin.data._dates import to_dates
from quorlin.data._table_views import handed_out, handed_out_tables
from quorlin.data.utils.checks import non_numeric_flags
from quorlin.utils._feature_checks import coerced_weights
from quorlin.utils.constants import CLASSIFICATION, DATE, NUMERICAL, REGRESSION
from quorlin.data._dataset.records import _MAX_SHOWN, _MAX_SHOWN_COLUMNS
from quorlin.data._dataset import dates as _ds_dates
from quorlin.data._dataset.states import new_state as _new_state  # noqa: F401 (its callers name it here)


# The record's refusal of a name that is no column.
_MSG_INVALID_FEATURE = "Invalid feature name"


# Every change of a data set takes the next number: a number names one state of one data set,
# also after a registered version or a saved record is installed whole.


def _type_contradictions(column, feature_type):
    """The distinct present values of ``column`` that a column of ``feature_type`` cannot hold
    (values that are not numbers for "numerical", not dates for "date"), in order of first
    appearance; empty for the other types."""
    if feature_type == NUMERICAL:
        if pd.api.types.is_numeric_dtype(column) or pd.api.types.is_datetime64_any_dtype(column):
            return []
        return list(pd.unique(column[non_numeric_flags(column)]))
    if feature_type == DATE:
        if pd.api.types.is_datetime64_any_dtype(column) or pd.api.types.is_numeric_dtype(column):
            return []
        parsed = to_dates(column)
        return list(pd.unique(column[column.notna() & parsed.isna()]))
    return []


def _weight_column_problem(name, column):
    """Why the column ``name`` cannot hold sample weights (values that are not numbers, or every
    value zero), or None when it can."""
    kind = getattr(column, "dtype", np.dtype(object)).kind
    if kind == "O":
        # Time stamps with a zone come as objects.
        inferred = pd.api.types.infer_dtype(column, skipna=True)
        kind = {"datetime": "M", "datetime64": "M", "timedelta": "m", "timedelta64": "m"}.get(inferred, kind)
    if kind in "mM":
        # Their nanoseconds would pass for numbers: the scores would be weighted by dates.
        stored = str(column.dtype) if column.dtype.kind in "mM" else ("time stamps" if kind == "M" else "durations")
        return ("The column " + repr(name) + " cannot hold the sample weights: it holds "
                + ("dates" if kind == "M" else "durations") + " (" + stored + "), not numbers; weights "
                "are numbers of at least 0, one per row.")
    flat = pd.Series(np.asarray(column, dtype=object) if column.dtype == object else column, copy=False)
    converted, present, odd = coerced_weights(flat)
    if odd.any():
        examples = ", ".join(repr(value) for value in list(pd.unique(flat[odd].astype(object)))[:3])
        count = int(odd.sum())
        return ("The column " + repr(name) + " cannot hold the sample weights: " + str(count)
                + (" value is not a number" if count == 1 else " values are not numbers") + " (for example "
                + examples + "); weights are numbers of at least 0, one per row.")
    if present.any() and not converted[present].any():
        return ("The column " + repr(name) + " cannot hold the sample weights: every value is 0, so no row would "
                "count in any score; give the rows weights above 0, or set_sample_weight(None) to count every "
                "row alike.")
    return None


def _is_known_label(name, known):
    try:
        return name in known
    except TypeError:  # an unhashable element (a list inside the list) names no column
        return False


def _stored(ds, layer):
    """The stored table itself ("raw", "data", "protected"), or a new dictionary of the stored
    extra tables ("raw_extra", "extra", "protected_extra"): for the toolkit's own readers and
    pipelines, which read the tables as they are (without the copy a caller is handed) and
    install tables of their own, so that an unchanged table stays the very same."""
    tables = {"raw": ds._DataSetBase__raw_data, "data": ds._DataSetBase__data,
              "raw_extra": ds._DataSetBase__raw_extra_data, "extra": ds._DataSetBase__extra_data,
              "protected": ds._DataSetBase__protected_data,
              "protected_extra": ds._DataSetBase__protected_extra_data}[layer]
    return dict(tables) if isinstance(tables, dict) else tables


def raw_data(ds):
    return handed_out(ds._DataSetBase__raw_data)


def data(ds):
    return handed_out(ds._DataSetBase__data)


def raw_extra_data(ds):
    return handed_out_tables(ds._DataSetBase__raw_extra_data)


def extra_data(ds):
    return handed_out_tables(ds._DataSetBase__extra_data)


def protected_data(ds):
    return handed_out(ds._DataSetBase__protected_data)


def protected_extra_data(ds):
    return handed_out_tables(ds._DataSetBase__protected_extra_data)


def _state_token(ds):
    """A number that stands for what the data set holds now; every change gives a new one
    (never one it had before), so that results computed from the data set can tell they
    are stale without reading its tables."""
    state = vars(ds).get("_DataSetBase__state")
    if state is None:
        # A data set unpickled from before the numbers were kept.
        state = _new_state(ds)
    return state


def protected_feature_names(ds):
    if ds._DataSetBase__protected_data is None:
        return []
    return list(ds._DataSetBase__protected_data.columns)


def n_features(ds):
    return len(ds.feature_names)


def set_feature_type(ds, feature, feature_type):
    table = ds._DataSetBase__data
    if table is not None and isinstance(feature, str) and feature in table.columns:
        contradictions = _type_contradictions(table[feature], feature_type)
        if contradictions:
            shown = ", ".join(repr(value) for value in contradictions[:_MAX_SHOWN])
            more = len(contradictions) - min(len(contradictions), _MAX_SHOWN)
            raise ValueError(
                "Column " + repr(feature) + " cannot be " + repr(feature_type) + ": it holds "
                + ("values that are not numbers" if feature_type == NUMERICAL
                   else "values that are not dates")
                + ", such as " + shown + (" and " + str(more) + " more" if more else "")
                + ". Replace those values first, or give the column the type \"mixed\" "
                "or \"categorical\"."
            )
    _on_column(ds, ds._DataSetBase__meta_info.set_feature_type, feature, feature_type)
    if feature_type == DATE and table is not None:
        _ds_dates._warn_date_reading(ds, ds.all_feature_names.index(feature), stacklevel=4)


def _on_column(ds, command, feature, *args):
    """Run a record command on the column ``feature``; a name that is no column is refused
    with the name given and the names the table holds."""
    _new_state(ds)
    try:
        command(feature, *args)
    except ValueError as error:
        if feature is None or not str(error).startswith(_MSG_INVALID_FEATURE):
            raise
        raise ValueError(_unknown_column_message(ds, feature)) from None


def _unknown_column_message(ds, feature):
    return _unknown_columns_message(ds, [feature])


def _unknown_columns_message(ds, unknown):
    names = ds.all_feature_names
    shown = ", ".join(repr(name) for name in names[:_MAX_SHOWN_COLUMNS])
    more = len(names) - min(len(names), _MAX_SHOWN_COLUMNS)
    listed = ", ".join(repr(name) for name in unknown)
    message = (_MSG_INVALID_FEATURE + ": " + listed + (" is not a column" if len(unknown) == 1
                                                        else " are not columns")
               + " of the table. Its columns are " + shown + (" and " + str(more) + " more" if more else "")
               + ".")
    # Labels are kept as text (integer labels and tuples of several header rows included).
    texts = [str(name) for name in unknown if not isinstance(name, str) and str(name) in names]
    if texts:
        message += " Column labels are text: pass " + ", ".join(repr(text) for text in texts) + "."
    return message


def _checked_column_list(ds, features, argument):
    """``features`` (one name, or a list, tuple, set or array of names) as a list of column
    names, each once; a name that is no column, or one listed twice, is refused before
    anything changes, since the record would pass over the first and merge the second."""
    if isinstance(features, str):
        listed = [features]
    elif isinstance(features, np.ndarray):
        listed = features.ravel().tolist()
    elif hasattr(features, "__iter__"):
        listed = list(features)
    else:
        raise TypeError(argument + " takes a list of column names (or one name); got " + repr(features) + ".")
    known = set(ds.all_feature_names)
    unknown = list(dict.fromkeys(name for name in listed if not _is_known_label(name, known)))
    if unknown:
        raise ValueError(_unknown_columns_message(ds, unknown))
    counts = {}
    for name in listed:
        counts[name] = counts.get(name, 0) + 1
    repeated = [(name, count) for name, count in counts.items() if count > 1]
    if repeated:
        raise ValueError(argument + " lists " + ", ".join(repr(name) + " " + str(count) + " times"
                                                         for name, count in repeated)
                         + ": give each column once.")
    return listed


def _checked_columns(ds, features, argument):
    """``features`` as a list of column names, each once, refusing by name (with the columns of
    the table) a name that is no column or one given twice; for the operations that take
    column names."""
    return _checked_column_list(ds, features, argument)


def set_active_features(ds, features=None):
    _new_state(ds)
    if features is None:
        features = ds.all_feature_names
    features = _checked_column_list(ds, features, "set_active_features")
    ds._DataSetBase__meta_info.set_active_features(features)


def set_inactive_features(ds, features=None):
    _new_state(ds)
    if features is None:
        features = ()
    features = _checked_column_list(ds, features, "set_inactive_features")
    ds._DataSetBase__meta_info.set_inactive_features(features)


def _target_column_problem(ds, feature):
    """Why the column ``feature`` cannot be the target (dates, or no value at all), or None:
    such a target would be taken, and refused only at the next fit."""
    position = ds.all_feature_names.index(feature)
    column = ds._DataSetBase__data.iloc[:, position]
    present = column.notna()
    if not present.any():
        return ("The column " + repr(feature) + " cannot be the target: every one of its " + str(len(column))
                + " values is missing, so no model can learn or be scored on it. Choose a column that holds "
                "the values to predict.")
    if ds.all_feature_types[position] == DATE:
        example = column[present].iloc[0]
        return ("The column " + repr(feature) + " cannot be the target: it holds dates (for example "
                + repr(example if isinstance(example, str) else str(example)) + "), and a target is a number "
                "to predict or a label of two classes. Derive a number from the dates first (for example the "
                "days since a start date, in a new table loaded with load_dataframe), or choose another column.")
    return None


def set_target(ds, feature):
    if feature is not None and ds._DataSetBase__data is not None and _is_known_label(feature, ds.all_feature_names):
        # Decided before the record moves the role: a refused target leaves the former one.
        problem = _target_column_problem(ds, feature)
        if problem is not None:
            raise ValueError(problem)
    _on_column(ds, ds._DataSetBase__meta_info.set_target_feature, feature)


def set_task_type(ds, task_type):
    # Every test picks its metrics by the task: another value would fail inside the first one.
    known = isinstance(task_type, str) and task_type in (REGRESSION, CLASSIFICATION)
    if not known and not (task_type is None and ds.target_feature_name is None):
        target = ds.target_feature_name
        raise ValueError(
            "set_task_type takes " + repr(REGRESSION) + " or " + repr(CLASSIFICATION) + " (None only for a data "
            "set without a target" + ("" if target is None else ", and " + repr(target) + " is the target") + "); got "
            + repr(task_type) + ".")
    _new_state(ds)
    ds._DataSetBase__meta_info.set_task_type(task_type)


def set_sample_weight(ds, feature):
    if feature is not None and ds._DataSetBase__data is not None and _is_known_label(feature, ds.all_feature_names):
        column = ds._DataSetBase__data.iloc[:, ds.all_feature_names.index(feature)].to_numpy()
        problem = _weight_column_problem(feature, column)
        if problem is not None:
            raise ValueError(problem)
    _on_column(ds, ds._DataSetBase__meta_info.set_sample_weight, feature)


def set_prediction(ds, feature):
    _on_column(ds, ds._DataSetBase__meta_info.set_prediction, feature)


def set_prediction_proba(ds, feature):
    _on_column(ds, ds._DataSetBase__meta_info.set_prediction_proba, feature)

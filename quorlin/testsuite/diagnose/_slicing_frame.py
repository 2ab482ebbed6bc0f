"""The run frame that the five slicing tests share: what to slice, the data of a split, the
model's output and residuals, the bins, and the slicing of one feature, one pair or a batch."""
import copy

import numpy as np
import pandas as pd

from quorlin.data._splits import kept_rows, scored_split, split_data
from quorlin.data._shared_reads import active_reads, split_columns
from quorlin.models._shared_reads import _same_rows
from quorlin.testsuite.utils.slicing_base import refuse_unsliceable
from quorlin.testsuite.utils.slicing_utils import feature_major, get_slicing_bins, refuse_infinite_columns
from quorlin.utils._feature_checks import refuse_several_values_columns, several_values_columns
from quorlin.utils._progress import progress_part, report_progress
from quorlin.utils.arg_valid import validate_features
from quorlin.utils.constants import (CATEGORICAL, CLASSIFICATION, CLASSIFICATION_METRIC_DEFAULT, DATE, NUMERICAL,
                                      REGRESSION, REGRESSION_METRIC_DEFAULT)

_BATCH_COLUMNS = ["Feature", "Segment", "Size", None, "Threshold", "Weak"]


def normalise_features(dataset, features, method, test=None):
    """Validate ``features`` and return it as a tuple without repeats.

    Validation is against the active features under "auto-xgb1" (the only ones it bins)
    and against every column otherwise. None becomes a batch of every active feature.
    A feature of a type no segment is cut along is refused here, before any data is read,
    naming ``test`` (the public name of the test that slices).
    """
    names = dataset.feature_names if method == "auto-xgb1" else dataset.all_feature_names
    validate_features(features, names)
    if features is None:
        features = tuple((name,) for name in dataset.feature_names)
    elif isinstance(features, str):
        features = (features,)
    features = tuple(dict.fromkeys(features))
    types = dict(zip(dataset.all_feature_names, dataset.all_feature_types))
    named = [part for entry in features for part in ((entry,) if isinstance(entry, str) else entry)]
    for name in named:
        if types.get(name) not in (CATEGORICAL, NUMERICAL, DATE):
            refuse_unsliceable(name, types.get(name), test)
    refuse_several_values_columns(dataset, test or "This slicing test", named)
    return features


def default_metric(dataset, metric):
    """The task's default metric when ``metric`` is None."""
    if metric is None:
        if dataset.task_type == REGRESSION:
            return REGRESSION_METRIC_DEFAULT
        if dataset.task_type == CLASSIFICATION:
            return CLASSIFICATION_METRIC_DEFAULT
    return metric


def model_output(dataset, model, X):
    """Predicted values (regression) or the probability of class 1 (classification)."""
    if dataset.task_type == REGRESSION:
        return np.ravel(model.predict(X))
    if dataset.task_type == CLASSIFICATION:
        return np.asarray(model.predict_proba(X))[:, 1]
    raise ValueError("Slicing needs a data set whose task type is 'Regression' or 'Classification', got "
                     + repr(dataset.task_type) + ".")


class SlicedColumns:
    """Some columns of a split's active rows, read by their position among all columns
    (``data[:, j]``) as the whole table would be; ``table`` holds them side by side."""

    def __init__(self, table, positions, width):
        self.table = table
        self.positions = list(positions)
        self.__where = {j: k for k, j in enumerate(self.positions)}
        self.shape = (table.shape[0], width)

    def __getitem__(self, key):
        if not (isinstance(key, tuple) and len(key) == 2 and key[0] == slice(None) and key[1] in self.__where):
            raise IndexError("only the sliced columns are read, one at a time: " + repr(key))
        return self.table[:, self.__where[key[1]]]

    def feature_rows(self, positions):
        """The columns at these positions as rows of one array (a view when they lie side by side)."""
        ks = [self.__where[j] for j in positions]
        rows = self.table.T
        if ks == list(range(ks[0], ks[0] + len(ks))):
            return rows[ks[0]:ks[0] + len(ks)]
        return rows[ks]


def sliced_names(dataset, features):
    """The distinct feature names that ``features`` (one name, a pair or a batch) slices along."""
    if slicing_form(dataset, features) == "single":
        return list(dict.fromkeys(features))
    return list(dict.fromkeys(element[0] for element in features))


def split_tables(dataset, split, names=None, model=None, scored=True):
    """Every column of the split's active rows that have a target value (the slicing data),
    their (X, y, weights), and their positions among the split's active rows.

    With ``names``, the slicing data holds those columns only (a `SlicedColumns`). With
    ``model``, a classification target is read against the model's positive class (1.0 for
    its ``classes_[1]``, 0.0 for the other), as the slicing scores take it. Rows without a
    target are left out as ``scored_split`` leaves them out, unless ``scored`` is false (a
    measure that reads the predictions only).
    """
    if scored:
        X, y, weight, kept = scored_split(dataset, split, model)
    else:
        X, y, weight = split_data(dataset, split, model)
        kept = np.arange(X.shape[0])
    if names is not None:
        positions = [dataset.all_feature_names.index(name) for name in names]
        columns = split_columns(dataset, split, positions,
                                lambda: dataset.get_data(dataset=split, active_sample=True, columns=positions))
        table = kept_rows(columns, kept)
        return SlicedColumns(table, positions, len(dataset.all_feature_names)), X, y, weight, kept
    # Column by column from here on: binning and segments read one column at a time.
    table = kept_rows(dataset.get_data(dataset=split, active_sample=True, active_feature=False), kept)
    return feature_major(table), X, y, weight, kept


def sliced_rows(dataset, split, names, rows):
    """The columns ``names`` of the split's active rows at the positions ``rows`` (a
    `SlicedColumns`), as ``split_tables`` reads them."""
    positions = [dataset.all_feature_names.index(name) for name in names]
    columns = split_columns(dataset, split, positions,
                            lambda: dataset.get_data(dataset=split, active_sample=True, columns=positions))
    return SlicedColumns(columns[np.asarray(rows, dtype=np.int64)], positions, len(dataset.all_feature_names))


def _binned_columns(dataset, slicing_data, X, method):
    """(table, names, types) of the columns that ``bin_split`` bins."""
    if method == "auto-xgb1":
        return X, dataset.feature_names, dataset.feature_types
    if isinstance(slicing_data, SlicedColumns):
        return (slicing_data.table, [dataset.all_feature_names[j] for j in slicing_data.positions],
                [dataset.all_feature_types[j] for j in slicing_data.positions])
    names, types = list(dataset.all_feature_names), list(dataset.all_feature_types)
    unread = several_values_columns(dataset)
    if unread:
        # A column of cells of several values has no bins; it is never sliced (a test naming it is
        # refused), so the other columns are binned without it.
        keep = [j for j, name in enumerate(names) if name not in unread]
        return slicing_data[:, keep], [names[j] for j in keep], [types[j] for j in keep]
    return slicing_data, names, types


def refuse_infinite_values(dataset, slicing_data, X, method, bins, split):
    """Refuse a numerical column that ``bin_split`` would bin and that holds an infinite value,
    naming the column and the split, before the model is asked: its bins run between its least
    and largest values, which an infinite value leaves without edges."""
    table, names, types = _binned_columns(dataset, slicing_data, X, method)
    refuse_infinite_columns(table, names, types, method, bins, split)


def _same_part(first, second):
    if first is None or second is None:
        return first is second
    return _same_rows(np.asarray(first), np.asarray(second))


def _shared_fit(parts, arguments, compute):
    """``compute()``, a fit on ``parts`` (a split's table, the residuals fitted to, their weights)
    with ``arguments``, computed once inside ``shared_reads`` for equal parts; the caller gets
    its own copy of the answer."""
    reads = active_reads()
    if reads is None:
        return compute()
    fits = reads.runs.setdefault(("fit", repr(arguments)), [])
    for kept, answer in fits:
        if all(_same_part(old, new) for old, new in zip(kept, parts)):
            return copy.deepcopy(answer)
    answer = compute()
    # The parts are kept as they were fitted (a read-only part, read once in the block, as it is):
    # the caller's arrays are its own to change.
    fits.append((tuple(part if part is None or not np.asarray(part).flags.writeable else np.array(part)
                       for part in parts), answer))
    return copy.deepcopy(answer)


def bin_split(dataset, slicing_data, X, residuals, sample_weight, method, bins, n_estimators, counts=True):
    """(bins, densities) of a split: every column, or the active features under "auto-xgb1".

    Sliced columns (a `SlicedColumns`) get bins of their own, except under "auto-xgb1", whose
    model is fitted to every active feature. Without ``counts`` the densities are None (under
    "auto-xgb1" they are counted all the same: its fit is shared by the runs that ask for it).
    """
    data, names, types = _binned_columns(dataset, slicing_data, X, method)
    if method == "auto-xgb1":
        known = np.isfinite(np.asarray(residuals, dtype=float))
        if not known.all():
            # The edges follow the residuals: they are fitted where the target is known.
            data, residuals = data[known], np.asarray(residuals)[known]
            sample_weight = None if sample_weight is None else np.asarray(sample_weight)[known]
        # Fitted once for the same split and residuals: a comparison of every feature in turn,
        # and the first model's own run, ask for the same edges (counted once for all of them).
        def fit():
            # The fit is the long step of a large split: the running card names it.
            with progress_part(0, 1, label="auto-xgb1 bins"):
                return get_slicing_bins(X=data, residuals=residuals, sample_weight=sample_weight, feature_names=names,
                                        feature_types=types, method=method, bins=bins, n_estimators=n_estimators)

        return _shared_fit((data, residuals, sample_weight),
                           ("auto-xgb1", tuple(names), tuple(types), bins, n_estimators), fit)
    return get_slicing_bins(X=data, residuals=residuals, sample_weight=sample_weight, feature_names=names,
                            feature_types=types, method=method, bins=bins, n_estimators=n_estimators,
                            counts=counts)


def slicing_form(dataset, features):
    """"single" (one feature or a pair), "batch" (one-name tuples), or an error for a mix."""
    names = set(dataset.all_feature_names)
    if all(isinstance(f, str) and f in names for f in features):
        return "single"
    if all(isinstance(f, (tuple, list)) and len(f) > 0 and f[0] in names for f in features):
        return "batch"
    raise ValueError("features mixes feature names and one-name tuples: give one name or a pair of names, "
                     "or a tuple of one-name tuples.")


def sort_worst_first(table, metric, score_sign):
    """Rows sorted by the metric, worst first (ascending for a positive sign), NaN last."""
    return table.sort_values(metric, ascending=score_sign > 0, na_position="last", kind="stable")


def batch_table(records_by_feature, metric, score_sign):
    """One table of the segments of every feature, worst first, renumbered from 0."""
    columns = [metric if c is None else c for c in _BATCH_COLUMNS]
    tables = [pd.DataFrame(records, columns=columns) for records in records_by_feature]
    if not tables:
        return pd.DataFrame(columns=columns)
    table = pd.concat(tables)[columns]
    return sort_worst_first(table, metric, score_sign).reset_index(drop=True)


def split_positions(records, kept):
    """Turn each record's "Sample_ID" (positions among the rows sliced) into positions among the
    split's active rows, those ``split_tables`` kept."""
    if len(kept) == 0 or kept[-1] == len(kept) - 1:
        # Every row was kept (the positions ascend): they are the split's already.
        return records
    for record in records:
        record["Sample_ID"] = kept[np.asarray(record["Sample_ID"], dtype=np.int64)]
    return records


def slice_split(test, slicing_data, split, features, bins_dict, metric, threshold, score_sign, score_func,
                kept=None, **score_kwargs):
    """Slice along one feature or pair, or every feature of a batch in turn.

    ``kept``, the positions of the sliced rows among the split's (from ``split_tables``), makes
    each record's "Sample_ID" name the split's rows.

    Returns
    -------
    tuple
        (value, table, options): for a batch the records of every feature, one table
        renumbered from 0 and a chart per feature name.
    """
    value, table, options = _slice_split(test, slicing_data, split, features, bins_dict, metric, threshold,
                                         score_sign, score_func, **score_kwargs)
    if kept is not None:
        split_positions(value, kept)
    return value, table, options


def _slice_split(test, slicing_data, split, features, bins_dict, metric, threshold, score_sign, score_func,
                 **score_kwargs):
    arguments = dict(X=slicing_data, dataset=split, bins_dict=bins_dict, metric=metric, threshold=threshold,
                     score_sign=score_sign, score_func=score_func, **score_kwargs)
    if slicing_form(test.dataset, features) == "single":
        return test._run(features=list(features), **arguments)
    value, per_feature, options = [], [], {}
    # Every numerical (and every date) feature of the batch binned and scored in one native pass;
    # each feature's table is left out: the batch has one table of its own.
    grouped = test._batch_segments(slicing_data, [element[0] for element in features], bins_dict, score_func,
                                   **score_kwargs)
    for position, element in enumerate(features):
        report_progress(position, len(features), unit="feature")
        name = element[0]
        records, _, options[name] = test._run(features=[name], grouped=grouped.get(name), with_table=False,
                                              **arguments)
        value.extend(records)
        per_feature.append(records)
    report_progress(len(features), len(features))
    return value, batch_table(per_feature, metric, score_sign), options

"""Checks of a feature table's values against what a model takes."""
from collections.abc import Mapping, Set as AbstractSet

import numpy as np
import pandas as pd
from pandas.api import types as pd_types

from quorlin.exceptions import InvalidArgument


# How many names or values a message lists before it says how many more there are.
_MAX_LISTED = 10


_MAX_EXAMPLES = 3


# Mixed label or cell kinds are told apart on at most this many values.
_KIND_SAMPLE = 1000


# The largest magnitude a 32-bit float holds; models that read their input in single
# precision turn anything beyond it into infinity.
_SINGLE_MAX = float(np.finfo(np.float32).max)


_DOUBLE_MAX = float(np.finfo(np.float64).max)


ENCODE_HINT = (
    "encode such columns as numbers first (for example with DataSet.encode_categorical, or "
    "one-hot or ordinal encoding), or use a model that encodes text itself"
)


_MISSING_HINT = (
    "impute them first (for example with DataSet.impute_missing() then DataSet.preprocess(): "
    "the first records the step, the second fills the values) or use a model that takes "
    "missing values, such as XGBoost, LightGBM, CatBoost, HistGradientBoosting or a "
    "scikit-learn tree"
)


# Cell values that hold several values, which no model reads as one number: NumPy refuses a
# sequence with a ValueError ("setting an array element with a sequence"), a mapping or a set with
# a TypeError (float() takes neither).
_SEQUENCES = (list, tuple, np.ndarray)
_MAPPINGS_AND_SETS = (dict, set, frozenset, Mapping, AbstractSet)


class FeatureScan:
    """What a scan of X found, per column: text values (with a few of them), dates, time
    spans, numbers stored as text, complex numbers, sequences of values (lists, tuples, arrays),
    dictionaries and sets, missing values, infinite values and, for a model that reads single precision, values beyond
    its range.

    The largest and smallest values of the float columns are taken first; only blocks that
    hold a missing, an infinite or (when the range of single precision matters) an
    out-of-range value are kept, and those values are located when first asked for (a model
    that takes missing values never asks where they are).
    """

    def __init__(self, n):
        self.text = np.zeros(n, dtype=bool)
        self.examples = {}
        self.dates = np.zeros(n, dtype=bool)
        self.date_examples = {}
        self.spans = np.zeros(n, dtype=bool)
        self.span_examples = {}
        self.text_numbers = np.zeros(n, dtype=bool)
        self.number_examples = {}
        self.complex = np.zeros(n, dtype=bool)
        self.sequences = np.zeros(n, dtype=bool)
        self.sequence_examples = {}
        self.mappings = np.zeros(n, dtype=bool)
        self.mapping_examples = {}
        self._missing = np.zeros(n, dtype=bool)
        self._infinite = np.zeros(n, dtype=bool)
        self._too_large = np.zeros(n, dtype=bool)
        # (block, positions, largest value, smallest value); the two extremes, which skip
        # NaN, are found once and only for a block that needs them.
        self._blocks = []

    def mark(self, position, missing=False, infinite=False, too_large=False):
        """Record what the column at ``position`` (not one of a float block) holds."""
        self._missing[position] |= bool(missing)
        self._infinite[position] |= bool(infinite)
        self._too_large[position] |= bool(too_large)

    def add_float_block(self, block, positions, bounded=False):
        """Keep the float columns ``block`` (rows by columns, the columns ``positions`` of
        X) when they hold a missing or an infinite value, or, when ``bounded``, a value
        beyond single precision."""
        if block.size == 0:
            return
        # A NaN makes the largest value NaN and an infinity is an extreme, so both fail the
        # comparison. Unlike a sum, the extremes cannot overflow, and they read a frame's
        # column-ordered values in one quick pass each.
        limit = _SINGLE_MAX if bounded else _DOUBLE_MAX
        with np.errstate(all="ignore"):
            clean = np.max(block) <= limit and np.min(block) >= -limit
        if not clean:
            self._blocks.append([block, np.asarray(positions), None, None])

    def any(self):
        return bool(self.text.any() or self.dates.any() or self.spans.any() or self.text_numbers.any()
                    or self.complex.any() or self.sequences.any() or self.mappings.any() or self._missing.any() or self._infinite.any()
                    or self._too_large.any() or self._blocks)

    def _extremes(self, entry):
        if entry[2] is None:
            # The largest and smallest values that are not NaN: one pass each, no copy.
            entry[2] = np.fmax.reduce(entry[0], axis=None)
            entry[3] = np.fmin.reduce(entry[0], axis=None)
        return entry[2], entry[3]

    def infinite(self):
        """Per column, whether it holds an infinite value."""
        flags = self._infinite.copy()
        for entry in self._blocks:
            largest, smallest = self._extremes(entry)
            if largest == np.inf or smallest == -np.inf:
                flags[entry[1]] |= np.isinf(entry[0]).any(axis=0)
        return flags

    def too_large(self):
        """Per column, whether it holds a finite value beyond the range of single precision."""
        flags = self._too_large.copy()
        for entry in self._blocks:
            largest, smallest = self._extremes(entry)
            if largest > _SINGLE_MAX or smallest < -_SINGLE_MAX:
                block = entry[0]
                with np.errstate(invalid="ignore"):
                    beyond = np.isfinite(block) & (np.abs(block) > _SINGLE_MAX)
                flags[entry[1]] |= beyond.any(axis=0)
        return flags

    def missing(self):
        """Per column, whether it holds a missing value."""
        flags = self._missing.copy()
        for entry in self._blocks:
            flags[entry[1]] |= np.isnan(entry[0]).any(axis=0)
        return flags


def _has_text(values):
    """Whether the values (present, not numbers) hold text rather than other objects."""
    kind = pd_types.infer_dtype(values, skipna=True)
    if kind in ("string", "bytes"):
        return True
    if kind in ("mixed", "mixed-integer"):
        return any(isinstance(value, (str, bytes)) for value in values[:_KIND_SAMPLE])
    return False


_DATE_KINDS = ("datetime", "datetime64", "date")


def _has_dates(values):
    """Whether the values (present, not numbers, not text) are dates."""
    return pd_types.infer_dtype(values[:_KIND_SAMPLE], skipna=True) in _DATE_KINDS


def _has_spans(values):
    """Whether the values (present, not numbers, not text, not dates) are time spans."""
    return pd_types.infer_dtype(values[:_KIND_SAMPLE], skipna=True) == "timedelta"


def _scan_object_column(values, position, scan):
    """Flag text, dates, time spans, numbers stored as text, missing and infinite values of one
    column of general objects."""
    column = pd.Series(values, copy=False) if not isinstance(values, pd.Series) else values
    present = column.notna().to_numpy()
    if pd_types.is_datetime64_any_dtype(column.dtype):
        # pandas reads an array column of nothing but dates as dates.
        scan.dates[position] = True
        scan.date_examples[position] = list(column[present].iloc[:1])
        scan.mark(position, missing=(~present).any())
        return
    if pd_types.is_timedelta64_dtype(column.dtype):
        # Likewise, a column of nothing but time spans is read as time spans.
        scan.spans[position] = True
        scan.span_examples[position] = list(column[present].iloc[:1])
        scan.mark(position, missing=(~present).any())
        return
    try:
        converted = pd.to_numeric(column, errors="coerce").to_numpy(dtype=np.float64)
    except (TypeError, ValueError):
        # Values pandas cannot even try to convert: the model's own check words them.
        return
    not_numbers = present & np.isnan(converted)
    objects = column.to_numpy(dtype=object)
    if not_numbers.any():
        odd = objects[not_numbers]
        if _has_text(odd):
            scan.text[position] = True
            texts = [value for value in odd[:_KIND_SAMPLE] if isinstance(value, (str, bytes))]
            scan.examples[position] = list(pd.unique(np.asarray(texts, dtype=object)))[:_MAX_EXAMPLES]
        elif _has_dates(odd):
            scan.dates[position] = True
            scan.date_examples[position] = list(odd[:1])
        elif _has_spans(odd):
            scan.spans[position] = True
            scan.span_examples[position] = list(odd[:1])
        else:
            # Cells that hold several values: a sequence (list, tuple, array), or a dictionary or a
            # set; other objects are the model's own to refuse.
            _mark_several_values(odd, position, scan)
    numbers = objects[present & ~not_numbers]
    if len(numbers) and _has_text(numbers):
        # Numbers written as text ('1.5'): read as numbers by some models, by none that
        # reads a data frame's columns by their storage type.
        scan.text_numbers[position] = True
        texts = [value for value in numbers[:_KIND_SAMPLE] if isinstance(value, (str, bytes))]
        scan.number_examples[position] = list(pd.unique(np.asarray(texts, dtype=object)))[:_MAX_EXAMPLES]
    with np.errstate(invalid="ignore"):
        too_large = np.isfinite(converted) & (np.abs(converted) > _SINGLE_MAX)
    scan.mark(position, missing=(~present).any(), infinite=np.isinf(converted).any(),
              too_large=too_large.any())


def _scan_frame(X, bounded):
    n = X.shape[1]
    scan = FeatureScan(n)
    dtypes = list(X.dtypes)
    floats, others = [], []
    for j, dtype in enumerate(dtypes):
        if pd_types.is_bool_dtype(dtype) or pd_types.is_integer_dtype(dtype):
            if pd_types.is_extension_array_dtype(dtype):
                # Nullable integers and booleans hold pd.NA for a missing value.
                scan.mark(j, missing=X.iloc[:, j].isna().any())
        elif pd_types.is_float_dtype(dtype):
            floats.append(j)
        elif isinstance(dtype, pd.CategoricalDtype):
            column = X.iloc[:, j]
            if pd_types.is_numeric_dtype(dtype.categories.dtype):
                scan.mark(j, missing=column.isna().any(),
                          infinite=np.isinf(np.asarray(dtype.categories, dtype=float)).any())
            else:
                present = column.dropna()
                if len(present):
                    scan.text[j] = True
                    scan.examples[j] = list(pd.unique(present))[:_MAX_EXAMPLES]
                scan.mark(j, missing=len(present) < len(column))
        elif pd_types.is_datetime64_any_dtype(dtype):
            present = X.iloc[:, j].dropna()
            scan.dates[j] = True
            scan.date_examples[j] = list(present.iloc[:1])
        elif pd_types.is_timedelta64_dtype(dtype):
            scan.spans[j] = True
            scan.span_examples[j] = list(X.iloc[:, j].dropna().iloc[:1])
        elif pd_types.is_complex_dtype(dtype):
            scan.complex[j] = True
        elif pd_types.is_object_dtype(dtype) or pd_types.is_string_dtype(dtype):
            others.append(j)
    if floats:
        positions = np.asarray(floats)
        if len(floats) == n and all(isinstance(dtype, np.dtype) for dtype in dtypes):
            block = X.to_numpy()
        else:
            block = X.iloc[:, floats].to_numpy(dtype=np.float64, na_value=np.nan)
        scan.add_float_block(block, positions, bounded)
    for j in others:
        _scan_object_column(X.iloc[:, j], j, scan)
    return scan


def scan_features(X, bounded=False):
    """Look for text, dates, time spans, numbers stored as text, complex, missing and infinite
    values in the columns of X, and, when ``bounded`` (the model reads single precision), for
    values beyond the range of single precision.

    Returns None when X holds none (or is no table this scan reads: sparse matrices and
    arrays that are not two-dimensional are left to the model's own check), else the
    ``FeatureScan``.
    """
    # The class is asked, not the frame: a frame builds its dtypes anew at each reading.
    if hasattr(X, "iloc") and hasattr(type(X), "dtypes"):
        scan = _scan_frame(X, bounded)
    else:
        if hasattr(X, "tocsr") or hasattr(X, "toarray"):
            return None
        try:
            array = X if isinstance(X, np.ndarray) else np.asarray(X)
        except (TypeError, ValueError):
            return None
        if array.ndim != 2:
            return None
        kind = array.dtype.kind
        scan = FeatureScan(array.shape[1])
        if kind == "f":
            scan.add_float_block(array, np.arange(array.shape[1]), bounded)
        elif kind in "OUS":
            for j in range(array.shape[1]):
                _scan_object_column(array[:, j], j, scan)
        elif kind in "Mm":
            flags, examples = ((scan.dates, scan.date_examples) if kind == "M"
                               else (scan.spans, scan.span_examples))
            flags[:] = True
            for j in range(array.shape[1]):
                examples[j] = list(pd.Series(array[:, j]).dropna().iloc[:1])
        elif kind == "c":
            scan.complex[:] = True
        else:
            return None
    return scan if scan.any() else None


def _column_label(labels, position):
    if labels is not None:
        return repr(labels[position])
    return "at position %d" % position


def _columns_text(labels, positions):
    shown = [_column_label(labels, j) for j in positions[:_MAX_LISTED]]
    more = len(positions) - len(shown)
    return ", ".join(shown) + (" and %d more" % more if more > 0 else "")


def _cells(labels, position, table="X"):
    """The column at ``position`` as code that reads it from ``table``."""
    return ("%s[%s]" % (table, _column_label(labels, position)) if labels is not None
            else "%s[:, %d]" % (table, position))


def _refuse_several_values(subject, scan, labels, own, table, way_out):
    """Raise for the columns (among ``own``) whose cells hold several values: a ``ValueError``
    for sequences, as NumPy raises for them, a ``TypeError`` for dictionaries and sets, in the
    words scikit-learn's own check of such a cell expects. ``subject`` begins the message
    ("... holds"), ``table`` names the frame in the example code, ``way_out`` ends it."""
    sequences = np.flatnonzero(scan.sequences & own)
    if sequences.size:
        raise ValueError(
            "%s sequences of values (lists, tuples or arrays) in %s: spread such a column over columns of its "
            "own (for example pandas.DataFrame(%s.tolist())), %s"
            % (subject, _described(labels, sequences, scan.sequence_examples), _cells(labels, sequences[0], table),
               way_out)
        )
    mappings = np.flatnonzero(scan.mappings & own)
    if mappings.size:
        # scikit-learn's check of such a cell looks for "argument must be ... string ... number".
        raise TypeError(
            "%s dictionaries or sets in %s, which no conversion reads as a number (a conversion's argument must be "
            "a single string or number, one per cell): spread such a column over columns of its own (for example "
            "pandas.DataFrame(%s.tolist()) for dictionaries, one column of 0 and 1 per member for sets), %s"
            % (subject, _described(labels, mappings, scan.mapping_examples),
               _cells(labels, mappings[0], table), way_out)
        )


def _mark_several_values(values, position, scan):
    """Flag the column at ``position`` when one of ``values`` (at most ``_KIND_SAMPLE`` of them are
    looked at) holds several values: a sequence, or a dictionary or a set."""
    for value in values[:_KIND_SAMPLE]:
        if isinstance(value, _SEQUENCES):
            scan.sequences[position] = True
            scan.sequence_examples[position] = [value]
            return
        if isinstance(value, _MAPPINGS_AND_SETS):
            scan.mappings[position] = True
            scan.mapping_examples[position] = [value]
            return


def refuse_several_values(X, labels, subject, table, way_out):
    """Refuse the table X (a data set's feature array) when a column holds cells of several
    values (lists, tuples, arrays, dictionaries, sets), which no test reads as one number or one
    category: as ``refuse_features`` words them, beginning with ``subject``. Only an array of
    general objects can hold them: any other passes at no cost."""
    if getattr(X, "dtype", None) != object or np.ndim(X) != 2:
        return
    scan = FeatureScan(X.shape[1])
    for j in range(X.shape[1]):
        sample = X[:_KIND_SAMPLE, j]
        # Text, numbers and dates are told apart in one quick pass; only a mixed column is looked at
        # cell by cell.
        if pd_types.infer_dtype(sample, skipna=True) in ("mixed", "mixed-integer"):
            _mark_several_values(sample, j, scan)
    _refuse_several_values(subject, scan, labels, np.ones(X.shape[1], dtype=bool), table, way_out)


def _described(labels, positions, examples):
    """The columns at ``positions`` with a few of their values each, for a message."""
    text = ", ".join(
        "%s (for example %s)" % (_column_label(labels, j),
                                 ", ".join(repr(value) for value in examples.get(j, [])))
        for j in positions[:_MAX_LISTED]
    )
    more = positions.size - min(positions.size, _MAX_LISTED)
    return ("column " if positions.size == 1 else "columns ") + text + (
        " and %d more columns" % more if more else "")


DATE_HINT = (
    "models read numbers, not dates: derive numbers from them first (for example the days "
    "since a start date), or leave the column out of the features (with a data set, "
    "DataSet.set_inactive_features)"
)


SPAN_HINT = (
    "models read numbers, not time spans: convert them to numbers first (for example the "
    "seconds, with Series.dt.total_seconds()), or leave the column out of the features (with a "
    "data set, DataSet.set_inactive_features)"
)


TEXT_NUMBER_HINT = (
    "convert such columns to numbers first (for example with pandas.to_numeric); with a data "
    "set, a column holding codes rather than amounts can be declared with "
    "DataSet.set_feature_type(name, 'categorical') and encoded"
)


def refuse_features(model_name, scan, labels, allow_missing, takes_text, text_hint=None,
                    single_precision=False, takes_text_numbers=True):
    """Raise ValueError for what a scan found that the model cannot take.

    Parameters
    ----------
    model_name : str
        The model, as messages name it.
    scan : FeatureScan
    labels : sequence of str or None
        Column names for the messages; None names columns by position.
    allow_missing : bool
        The model takes missing values.
    takes_text : callable
        Called without arguments when needed: per column, whether the model encodes that
        column itself (an array of bool); text, dates, missing and infinite values there are
        the model's to judge.
    text_hint : str, optional
        What to do about text columns, when the model knows better than the general hint.
    single_precision : bool, default=False
        The model reads its input as 32-bit floats: values beyond their range are refused.
    takes_text_numbers : bool, default=True
        The model reads numbers stored as text (as NumPy's conversion does).
    """
    infinite_anywhere = scan.infinite()
    if (not scan.text.any() and not scan.sequences.any() and not scan.mappings.any() and not scan.dates.any()
            and not scan.spans.any()
            and not scan.complex.any() and not infinite_anywhere.any() and allow_missing
            and (takes_text_numbers or not scan.text_numbers.any())
            and (not single_precision or not scan.too_large().any())):
        return
    own = ~np.asarray(takes_text(), dtype=bool)
    # No encoder reads a cell of several values as one category either: refused in every column,
    # those the model encodes itself included.
    _refuse_several_values(model_name + " needs one number in each cell, but X holds", scan, labels,
                           np.ones(own.shape, dtype=bool), "X", "or leave it out of the features.")
    text = np.flatnonzero(scan.text & own)
    if text.size:
        raise ValueError(
            "%s needs numbers, but X holds text in %s; %s."
            % (model_name, _described(labels, text, scan.examples), text_hint or ENCODE_HINT)
        )
    dates = np.flatnonzero(scan.dates & own)
    if dates.size:
        raise ValueError(
            "%s needs numbers, but X holds dates in %s; %s."
            % (model_name, _described(labels, dates, scan.date_examples), DATE_HINT)
        )
    spans = np.flatnonzero(scan.spans & own)
    if spans.size:
        raise ValueError(
            "%s needs numbers, but X holds time spans in %s; %s."
            % (model_name, _described(labels, spans, scan.span_examples), SPAN_HINT)
        )
    text_numbers = np.flatnonzero(scan.text_numbers & own) if not takes_text_numbers else []
    if len(text_numbers):
        raise ValueError(
            "%s needs numbers, but X holds numbers stored as text in %s, and it reads the "
            "columns of a data frame by their storage type; %s."
            % (model_name, _described(labels, text_numbers, scan.number_examples), TEXT_NUMBER_HINT)
        )
    complex_numbers = np.flatnonzero(scan.complex)
    if complex_numbers.size:
        raise ValueError(
            "Complex data not supported: X holds complex numbers in %s %s; models take real "
            "numbers only."
            % ("column" if complex_numbers.size == 1 else "columns",
               _columns_text(labels, complex_numbers))
        )
    infinite = np.flatnonzero(infinite_anywhere & own)
    if infinite.size:
        raise ValueError(
            "Input X contains infinity in %s %s; no model takes infinite values: replace them "
            "(for example by missing values or a large finite number) or leave those rows out."
            % ("column" if infinite.size == 1 else "columns", _columns_text(labels, infinite))
        )
    if single_precision:
        too_large = np.flatnonzero(scan.too_large() & own)
        if too_large.size:
            raise ValueError(
                "Input X contains values too large for single precision (dtype('float32') "
                "holds magnitudes up to %.4g) in %s %s, and %s reads its input in single "
                "precision: rescale those columns (for example to other units, or by a "
                "logarithm) or clip their values."
                % (_SINGLE_MAX, "column" if too_large.size == 1 else "columns",
                   _columns_text(labels, too_large), model_name)
            )
    if allow_missing:
        return
    missing = np.flatnonzero(scan.missing() & own)
    if missing.size:
        raise ValueError(
            "Input X contains NaN (missing values) in %s %s, and %s does not accept missing "
            "values: %s."
            % ("column" if missing.size == 1 else "columns", _columns_text(labels, missing),
               model_name, _MISSING_HINT)
        )


def _values(y):
    return y.to_numpy() if hasattr(y, "to_numpy") else np.asarray(y)


def _labels_text(labels):
    shown = ", ".join(repr(label) for label in labels[:_MAX_LISTED])
    more = len(labels) - min(len(labels), _MAX_LISTED)
    return shown + (" and %d more" % more if more > 0 else "")


def _as_plain(label):
    """A label without NumPy's scalar wrapper, so that messages show 1, not np.int64(1)."""
    return label.item() if isinstance(label, np.generic) else label


def coerced_weights(flat):
    """The weights ``flat`` (a Series) as float64, with the flags of present entries and of
    present entries that are not numbers: (converted, present, odd)."""
    present = flat.notna().to_numpy()
    try:
        converted = pd.to_numeric(flat, errors="coerce").to_numpy(dtype=np.float64)
    except (TypeError, ValueError):
        converted = np.full(len(flat), np.nan)
    return converted, present, present & np.isnan(converted)


def check_sample_weight(sample_weight, rows):
    """Refuse sample weights that are not one finite, non-negative number per row.

    Parameters
    ----------
    sample_weight : array-like of shape (n_samples,) or (n_samples, 1), or None
    rows : int or None
        The number of rows of X; None when X has no length to compare with.

    Returns
    -------
    ndarray of shape (n_samples,) or None
        The weights as floating-point numbers, flat; None for None.
    """
    if sample_weight is None:
        return None
    values = _values(sample_weight)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values.ravel()
    if values.ndim != 1:
        raise ValueError(
            "sample_weight should be one weight per row (shape (n_samples,)), but it has shape "
            "%s." % (values.shape,)
        )
    if rows is not None and len(values) != rows:
        raise ValueError(
            "sample_weight needs one weight per row of X: got %d %s for %d rows."
            % (len(values), "weight" if len(values) == 1 else "weights", rows)
        )
    if values.dtype.kind not in "biuf":
        converted, _, odd = coerced_weights(pd.Series(values, copy=False))
        if odd.any():
            examples = list(pd.unique(values[odd].astype(object)))[:_MAX_EXAMPLES]
            raise ValueError(
                "sample_weight holds %d values that are not numbers (for example %s); weights "
                "must be numbers." % (int(np.count_nonzero(odd)), _labels_text(examples))
            )
        values = converted
    values = values.astype(np.float64, copy=False)
    not_finite = ~np.isfinite(values)
    if not_finite.any():
        count = int(np.count_nonzero(not_finite))
        raise ValueError(
            "sample_weight holds %d missing or infinite %s (NaN or infinity) among its %d rows; "
            "give every row a finite weight (a weight of 0 leaves the row out)."
            % (count, "value" if count == 1 else "values", len(values))
        )
    negative = values < 0
    if negative.any():
        count = int(np.count_nonzero(negative))
        raise ValueError(
            "sample_weight holds %d negative %s (for example %s); weights must be zero or more."
            % (count, "value" if count == 1 else "values",
               _labels_text([_as_plain(value) for value in pd.unique(values[negative])[:_MAX_EXAMPLES]]))
        )
    return values


# The kinds of feature that a test varying its features over numbers cannot take, beside dates
# (whose refusal is the test's own): time spans and mixed columns of numbers and text; and the kind
# that no test reads at all, cells that hold several values each (lists, dictionaries, sets).
DURATION, MIXED_KIND, SEVERAL_VALUES = "duration", "mixed", "several values"


def _duration_example(column):
    """The first present value of ``column`` when it holds time spans (their storage type, or
    pandas' or Python's time spans among general objects), else None."""
    dtype = column.dtype
    if pd_types.is_timedelta64_dtype(dtype) or (dtype == object and pd_types.infer_dtype(
            column.iloc[:_KIND_SAMPLE], skipna=True) == "timedelta"):
        present = column.dropna()
        return present.iloc[0] if len(present) else None
    return None


def _several_values_example(column):
    """The first cell of ``column`` (of general objects) that holds several values (a list, tuple,
    array, dictionary or set) among its first values, else None."""
    if column.dtype != object:
        return None
    head = column.iloc[:_KIND_SAMPLE].to_numpy()
    # Text, numbers and dates are told apart in one quick pass; only a mixed column is looked at
    # cell by cell.
    if pd_types.infer_dtype(head, skipna=True) not in ("mixed", "mixed-integer"):
        return None
    found = None
    for value in head:
        if isinstance(value, _SEQUENCES + _MAPPINGS_AND_SETS):
            if len(value):
                return value  # one that shows what the cells hold
            found = value if found is None else found
    return found


def feature_kinds(dataset, names, kinds=(DURATION, MIXED_KIND)):
    """[(name, kind, examples)] of the features ``names`` of ``dataset`` that are of one of
    ``kinds``: time spans (a duration storage type or time spans among objects), a column that
    the data set types "mixed" (numbers beside text), or cells of several values. Read from the
    storage types and the first values of the named columns only."""
    table = dataset._stored("data")
    if table is None:
        return []
    types = dict(zip(dataset.all_feature_names, dataset.all_feature_types))
    found = []
    for name in dict.fromkeys(names):
        if not isinstance(name, str) or name not in types or name not in table.columns:
            continue
        column = table[name]
        several = _several_values_example(column) if SEVERAL_VALUES in kinds else None
        if several is not None:
            found.append((name, SEVERAL_VALUES, [several]))
        elif MIXED_KIND in kinds and types[name] == "mixed":
            head = pd.unique(column.iloc[:_KIND_SAMPLE].dropna().to_numpy(dtype=object))
            numbers = [value for value in head if not isinstance(value, (str, bytes))][:1]
            texts = [value for value in head if isinstance(value, (str, bytes))][:1]
            found.append((name, MIXED_KIND, numbers + texts))
        elif DURATION in kinds:
            example = _duration_example(column)
            if example is not None:
                found.append((name, DURATION, [example]))
    return found


class FeatureKindRefused(InvalidArgument, ValueError):
    """A feature of a kind that the test cannot read: the toolkit's own argument error, and the
    ValueError that the tests' other refusals of a column raise."""


def several_values_columns(dataset):
    """The names of the columns of the data set's table whose cells hold several values (by their
    first values); read from the storage types first, so a table without general objects costs
    nothing."""
    table = dataset._stored("data")
    if table is None:
        return []
    return [name for name, dtype in table.dtypes.items()
            if dtype == object and _several_values_example(table[name]) is not None]


def refuse_several_values_columns(dataset, test, names):
    """Refuse ``test`` (its name) when one of the columns ``names`` that the model does not read (an
    inactive column, a role's) holds cells of several values, naming it and the way out: a test that
    cuts segments along such a column or draws against it reads one value in each cell. The active
    features are refused so where the split is read, for every test."""
    active = set(dataset.feature_names)
    refuse_feature_kinds(dataset, test, [name for name in names if isinstance(name, str) and name not in active],
                         kinds=(SEVERAL_VALUES,))


def refuse_feature_kinds(dataset, test, names, kinds=(DURATION, MIXED_KIND)):
    """Refuse ``test`` (its name, as the message gives it) when one of the features ``names`` is of
    one of ``kinds`` (``feature_kinds``), naming the column and the way out: the test varies its
    features over numbers (or hands the model numbers there), which a time span or a mixed column
    of numbers and text does not hold."""
    found = feature_kinds(dataset, names, kinds)
    if not found:
        return
    name, kind, examples = found[0]
    shown = ", ".join(repr(value) for value in examples)
    if kind == SEVERAL_VALUES:
        cell = examples[0]
        held = ("sequences of values (lists, tuples or arrays)" if isinstance(cell, _SEQUENCES)
                else "dictionaries or sets")
        raise FeatureKindRefused(
            "%s cannot take the column %r: its cells hold %s, several values each (such as %s), which no segment, "
            "chart or model reads as one number, category or date. Spread such a column over columns of its own "
            "(for example pandas.DataFrame(df[%r].tolist()) for lists and dictionaries, one column of 0 and 1 per "
            "member for sets) and load the table again, or name other columns."
            % (test, name, held, shown, name))
    if kind == DURATION:
        raise FeatureKindRefused(
            "%s cannot take the duration feature %r (time spans, such as %s): it varies its features over "
            "numbers, and time spans are none. Load the column as numbers first, for example its seconds "
            "with frame[%r].dt.total_seconds(), or leave it out of the features with "
            "DataSet.set_inactive_features([%r])." % (test, name, shown, name, name))
    raise FeatureKindRefused(
        "%s cannot take the mixed feature %r (numbers beside text, such as %s): it varies its features over "
        "numbers, and its text has none. Make the column one kind first: frame[%r].astype(str) reads every "
        "value as a category, pandas.to_numeric(frame[%r], errors='coerce') reads its numbers (its text then "
        "missing); or leave it out of the features with DataSet.set_inactive_features([%r])."
        % (test, name, shown, name, name, name))

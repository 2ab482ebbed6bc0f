"""Checks of the tables and targets that models are fitted on and asked to score.

Every model runs them through its base class (``quorlin.models.base``): at fit the
feature values and the target contract (two classes for a classifier, numbers for a
regressor, a value in every row), at prediction the columns against those seen at fit
and the feature values again. The checks only look: what the model is given reaches it
unchanged (``estimator_input`` alone hands an array on as the named frame an estimator was
fitted on). They work on whole columns at once; the usual case (the columns of fit,
numeric and finite) costs one sum over the floating-point columns.
"""
import contextlib
import contextvars

import numpy as np
import pandas as pd
from pandas.api import types as pd_types
from sklearn.utils.multiclass import check_classification_targets

# How many names or values a message lists before it says how many more there are.
_MAX_LISTED = 10
_MAX_EXAMPLES = 3
# Mixed label or cell kinds are told apart on at most this many values.
_KIND_SAMPLE = 1000

ENCODE_HINT = (
    "encode such columns as numbers first (for example with DataSet.encode_categorical, or "
    "one-hot or ordinal encoding), or use a model that encodes text itself"
)
_MISSING_HINT = (
    "impute them first (for example with DataSet.impute_missing) or use a model that takes "
    "missing values, such as XGBoost, LightGBM, CatBoost, HistGradientBoosting or a "
    "scikit-learn tree"
)


# ---------------------------------------------------------------------- columns

# Names of the columns of the arrays that a caller hands to models inside ``column_labels``.
_COLUMN_LABELS = contextvars.ContextVar("quorlin_column_labels", default=None)


@contextlib.contextmanager
def column_labels(names):
    """Name the columns of arrays without names in the messages of the checks run inside,
    for a caller that fits or scores models on a table's columns given as an array."""
    token = _COLUMN_LABELS.set(list(names))
    try:
        yield
    finally:
        _COLUMN_LABELS.reset(token)


def labels_for(X, known=None):
    """The column names that messages about X use: a frame's own, else ``known`` (the names
    seen at fit), else those a caller set with ``column_labels``; None when X has as many
    columns as none of them."""
    if hasattr(X, "columns"):
        return list(X.columns)
    n = n_columns(X)
    for names in (known, _COLUMN_LABELS.get()):
        if names is not None and len(names) == n:
            return list(names)
    return None


def column_names(X):
    """The column names of a data frame whose column names are all text, as an object array;
    None for an array, or a frame with other column labels (as scikit-learn reads them)."""
    if not hasattr(X, "iloc") or not hasattr(X, "columns"):
        return None
    names = np.asarray(X.columns, dtype=object)
    if len(names) == 0 or not all(isinstance(name, str) for name in names):
        return None
    return names


def named_as_at_fit(X, names_seen):
    """For a model fitted on a data frame with the column names ``names_seen``: a
    two-dimensional array with one column per name, as a frame with those names (columns of
    general objects that hold numbers become number columns, as the array would be read);
    anything else unchanged.

    Scoring takes such arrays (the columns are checked by their number); the frame lets an
    estimator that knows its columns by name read them without a warning about missing names.
    """
    if (names_seen is None or not isinstance(X, np.ndarray) or X.ndim != 2
            or X.shape[1] != len(names_seen)):
        return X
    frame = pd.DataFrame(X, columns=list(names_seen), copy=False)
    return frame.infer_objects() if X.dtype == object else frame


def estimator_input(estimator, X, names_seen=None):
    """X for a fitted estimator, by ``named_as_at_fit`` with the column names the estimator
    reports (``feature_names_in_``; LightGBM reports "Column_0", ... for an array fit too),
    else with ``names_seen``.

    XGBoost and CatBoost read an array by position without a word, and LightGBM reads columns
    that it learned as pandas categories from a frame only by their categorical type: they get
    X as it is.
    """
    if type(estimator).__module__.partition(".")[0] in ("xgboost", "catboost"):
        return X
    try:
        names = getattr(estimator, "feature_names_in_", None)
        if getattr(getattr(estimator, "booster_", None), "pandas_categorical", None):
            return X
    except Exception:
        names = None
    return named_as_at_fit(X, names_seen if names is None else names)


def _shape(X):
    """The shape of X (converting it only when it has none); None when it cannot have one."""
    shape = getattr(X, "shape", None)
    if shape is not None:
        return tuple(shape)
    try:
        return np.asarray(X).shape
    except (TypeError, ValueError):
        return None


def n_columns(X):
    """The number of columns of a two-dimensional X; None when X has no such shape."""
    shape = _shape(X)
    return int(shape[1]) if shape is not None and len(shape) == 2 else None


def n_rows(X):
    """The number of rows of X; None when X has no length."""
    shape = _shape(X)
    return int(shape[0]) if shape is not None and len(shape) >= 1 else None


def _listed(names):
    lines = ["- %s\n" % name for name in names[:_MAX_LISTED]]
    if len(names) > _MAX_LISTED:
        lines.append("- ... (%d more)\n" % (len(names) - _MAX_LISTED))
    return "".join(lines)


def _names_message(seen, given):
    """scikit-learn's text for names that differ from those of fit, with the names that
    moved listed as well."""
    seen_set, given_set = set(seen), set(given)
    unexpected = sorted(given_set - seen_set)
    missing = sorted(seen_set - given_set)
    message = "The feature names should match those that were passed during fit.\n"
    if unexpected:
        message += "Feature names unseen at fit time:\n" + _listed(unexpected)
    if missing:
        message += "Feature names seen at fit time, yet now missing:\n" + _listed(missing)
    # The names both lists hold, in the order of each; those whose place differs moved.
    common_seen = [name for name in seen if name in given_set]
    common_given = [name for name in given if name in seen_set]
    position_seen = {name: i for i, name in enumerate(seen)}
    position_given = {name: i for i, name in enumerate(given)}
    moved = [name for name, other in zip(common_seen, common_given) if name != other]
    if moved:
        if not unexpected and not missing:
            message += "Feature names must be in the same order as they were in fit.\n"
        message += "Feature names in another order than at fit (position at fit -> now):\n"
        message += _listed(["%s: %d -> %d" % (name, position_seen[name], position_given[name])
                            for name in moved])
    return message + (
        "Give the columns the names and the order seen at fit: the model does not reorder "
        "them by name, so that a mix-up shows."
    )


def check_columns(model_name, X, n_seen, names_seen, count_message=None):
    """Refuse X when its column names or its number of columns differ from those of fit.

    A data frame with text column names is compared with the names seen at fit, when the
    model was fitted on such a frame; anything else only by its number of columns. A model
    whose own message for a wrong number of columns is fixed passes it as ``count_message``.
    """
    if names_seen is not None:
        given = column_names(X)
        if given is not None:
            seen = np.asarray(names_seen, dtype=object)
            if len(given) != len(seen) or not (given == seen).all():
                raise ValueError(_names_message(list(seen), list(given)))
    if n_seen is not None:
        n_given = n_columns(X)
        if n_given is not None and n_given != int(n_seen):
            if count_message is not None:
                raise ValueError(count_message)
            raise ValueError(
                "X has %d features, but %s is expecting %d features as input."
                % (n_given, model_name, int(n_seen))
            )


# ---------------------------------------------------------------------- feature values


class FeatureScan:
    """What a scan of X found, per column: text values (with a few of them), missing values
    and infinite values.

    The float columns are summed whole first; only blocks whose sum is not finite are kept,
    and their missing and infinite values are located when first asked for (a model that
    takes missing values never asks where they are).
    """

    def __init__(self, n):
        self.text = np.zeros(n, dtype=bool)
        self.examples = {}
        self._missing = np.zeros(n, dtype=bool)
        self._infinite = np.zeros(n, dtype=bool)
        self._blocks = []

    def mark(self, position, missing=False, infinite=False):
        """Record what the column at ``position`` (not one of a float block) holds."""
        self._missing[position] |= bool(missing)
        self._infinite[position] |= bool(infinite)

    def add_float_block(self, block, positions):
        """Keep the float columns ``block`` (rows by columns, the columns ``positions`` of
        X) when they hold a missing or an infinite value."""
        if block.size == 0:
            return
        with np.errstate(all="ignore"):
            # Finite exactly when no NaN or infinity is there, barring an overflow of huge
            # values, which the closer look clears.
            total = np.sum(block)
        if not np.isfinite(total):
            self._blocks.append((block, np.asarray(positions)))

    def any(self):
        return bool(self.text.any() or self._missing.any() or self._infinite.any()
                    or self._blocks)

    def infinite(self):
        """Per column, whether it holds an infinite value."""
        flags = self._infinite.copy()
        for block, positions in self._blocks:
            # The largest and smallest values that are not NaN: one pass each, no copy.
            if np.fmax.reduce(block, axis=None) == np.inf or np.fmin.reduce(block, axis=None) == -np.inf:
                flags[positions] |= np.isinf(block).any(axis=0)
        return flags

    def missing(self):
        """Per column, whether it holds a missing value."""
        flags = self._missing.copy()
        for block, positions in self._blocks:
            flags[positions] |= np.isnan(block).any(axis=0)
        return flags


def _has_text(values):
    """Whether the values (present, not numbers) hold text rather than other objects."""
    kind = pd_types.infer_dtype(values, skipna=True)
    if kind in ("string", "bytes"):
        return True
    if kind in ("mixed", "mixed-integer"):
        return any(isinstance(value, (str, bytes)) for value in values[:_KIND_SAMPLE])
    return False


def _scan_object_column(values, position, scan):
    """Flag text, missing and infinite values of one column of general objects."""
    column = pd.Series(values, copy=False) if not isinstance(values, pd.Series) else values
    present = column.notna().to_numpy()
    try:
        converted = pd.to_numeric(column, errors="coerce").to_numpy(dtype=np.float64)
    except (TypeError, ValueError):
        # Values pandas cannot even try to convert: the model's own check words them.
        return
    not_numbers = present & np.isnan(converted)
    if not_numbers.any():
        odd = column.to_numpy(dtype=object)[not_numbers]
        if _has_text(odd):
            scan.text[position] = True
            texts = [value for value in odd[:_KIND_SAMPLE] if isinstance(value, (str, bytes))]
            scan.examples[position] = list(pd.unique(np.asarray(texts, dtype=object)))[:_MAX_EXAMPLES]
    scan.mark(position, missing=(~present).any(), infinite=np.isinf(converted).any())


def _scan_frame(X):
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
        elif pd_types.is_object_dtype(dtype) or pd_types.is_string_dtype(dtype):
            others.append(j)
        # Dates, time spans and complex numbers are left to the model's own check.
    if floats:
        positions = np.asarray(floats)
        if len(floats) == n and all(isinstance(dtype, np.dtype) for dtype in dtypes):
            block = X.to_numpy()
        else:
            block = X.iloc[:, floats].to_numpy(dtype=np.float64, na_value=np.nan)
        scan.add_float_block(block, positions)
    for j in others:
        _scan_object_column(X.iloc[:, j], j, scan)
    return scan


def scan_features(X):
    """Look for text, missing and infinite values in the columns of X.

    Returns None when X holds none (or is no table this scan reads: sparse matrices and
    arrays that are not two-dimensional are left to the model's own check), else the
    ``FeatureScan``.
    """
    if hasattr(X, "iloc") and hasattr(X, "dtypes"):
        scan = _scan_frame(X)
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
            scan.add_float_block(array, np.arange(array.shape[1]))
        elif kind in "OUS":
            for j in range(array.shape[1]):
                _scan_object_column(array[:, j], j, scan)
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


def refuse_features(model_name, scan, labels, allow_missing, takes_text, text_hint=None):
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
        column itself (an array of bool); text, missing and infinite values there are the
        model's to judge.
    text_hint : str, optional
        What to do about text columns, when the model knows better than the general hint.
    """
    infinite_anywhere = scan.infinite()
    if not scan.text.any() and not infinite_anywhere.any() and allow_missing:
        return
    own = ~np.asarray(takes_text(), dtype=bool)
    text = np.flatnonzero(scan.text & own)
    if text.size:
        described = ", ".join(
            "%s (for example %s)" % (_column_label(labels, j),
                                     ", ".join(repr(value) for value in scan.examples.get(j, [])))
            for j in text[:_MAX_LISTED]
        )
        more = text.size - min(text.size, _MAX_LISTED)
        raise ValueError(
            "%s needs numbers, but X holds text in %s %s%s; %s."
            % (model_name, "column" if text.size == 1 else "columns", described,
               " and %d more columns" % more if more else "", text_hint or ENCODE_HINT)
        )
    infinite = np.flatnonzero(infinite_anywhere & own)
    if infinite.size:
        raise ValueError(
            "Input X contains infinity in %s %s; no model takes infinite values: replace them "
            "(for example by missing values or a large finite number) or leave those rows out."
            % ("column" if infinite.size == 1 else "columns", _columns_text(labels, infinite))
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


def category_columns(X):
    """Per column of X, whether it has pandas' categorical storage type."""
    n = n_columns(X) or 0
    if not hasattr(X, "dtypes"):
        return np.zeros(n, dtype=bool)
    return np.array([isinstance(dtype, pd.CategoricalDtype) for dtype in X.dtypes], dtype=bool)


# ---------------------------------------------------------------------- targets


def _values(y):
    return y.to_numpy() if hasattr(y, "to_numpy") else np.asarray(y)


def _one_column(y):
    """y as a flat array (a single column is flattened); None when y has several columns."""
    values = _values(y)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values.ravel()
    return values if values.ndim == 1 else None


def _missing_count(values):
    """Missing (NaN, None, pd.NA) and infinite values of a flat target."""
    if values.dtype.kind in "fc":
        return int(np.count_nonzero(~np.isfinite(values)))
    if values.dtype.kind in "iub":
        return 0
    column = pd.Series(values, copy=False)
    missing = column.isna().to_numpy()
    converted = pd.to_numeric(column[~missing], errors="coerce").to_numpy(dtype=np.float64)
    return int(np.count_nonzero(missing) + np.count_nonzero(np.isinf(converted)))


def _refuse_missing_target(values):
    count = _missing_count(values)
    if count:
        raise ValueError(
            "y holds %d missing or infinite %s (NaN, None or infinity) among its %d rows; a "
            "target needs a value in every row: leave those rows out or fill them."
            % (count, "value" if count == 1 else "values", len(values))
        )


def _labels_text(labels):
    shown = ", ".join(repr(label) for label in labels[:_MAX_LISTED])
    more = len(labels) - min(len(labels), _MAX_LISTED)
    return shown + (" and %d more" % more if more > 0 else "")


def _as_plain(label):
    """A label without NumPy's scalar wrapper, so that messages show 1, not np.int64(1)."""
    return label.item() if isinstance(label, np.generic) else label


def check_binary_target(model_name, y, index_labels=False):
    """Refuse a classification target that the two-class models cannot learn from.

    Parameters
    ----------
    model_name : str
    y : array-like of shape (n_samples,) or (n_samples, 1)
    index_labels : bool, default=False
        The estimator takes only the labels 0 and 1 (it maps no other labels).

    Returns
    -------
    ndarray
        The two classes, sorted.
    """
    values = _one_column(y)
    if values is None:
        raise ValueError(
            "y should be one label per row, but it has shape %s; %s predicts one class per row."
            % (_shape(y), model_name)
        )
    _refuse_missing_target(values)
    if values.dtype.kind == "O" and len(values):
        kind = pd_types.infer_dtype(values, skipna=True)
        if kind in ("integer", "floating", "mixed-integer-float", "decimal"):
            # Numbers stored as general objects: scikit-learn's target check reads them only
            # as numbers.
            values = pd.to_numeric(pd.Series(values, copy=False)).to_numpy()
        elif kind in ("mixed", "mixed-integer"):
            distinct = pd.unique(values[:_KIND_SAMPLE * 10])
            kinds = {isinstance(value, (str, bytes)) for value in distinct[:_KIND_SAMPLE]}
            if kinds == {True, False}:
                texts = [v for v in distinct if isinstance(v, (str, bytes))][:_MAX_EXAMPLES]
                others = [v for v in distinct if not isinstance(v, (str, bytes))][:_MAX_EXAMPLES]
                raise ValueError(
                    "y mixes text and numbers as labels (for example %s and %s); give labels "
                    "of one kind." % (_labels_text([_as_plain(v) for v in others]),
                                      _labels_text(texts))
                )
    check_classification_targets(values)
    classes = np.unique(values)
    if len(classes) != 2:
        raise ValueError(
            "Only binary classification is supported, but y has %d %s: %s."
            % (len(classes), "class" if len(classes) == 1 else "classes",
               _labels_text([_as_plain(label) for label in classes]))
        )
    if index_labels and not np.array_equal(classes, [0, 1]):
        raise ValueError(
            "%s takes the labels 0 and 1 only, but y holds %s: encode y as 0 and 1 (for "
            "example y == %r gives 1 for the second class)."
            % (model_name, _labels_text([_as_plain(label) for label in classes]),
               _as_plain(classes[1]))
        )
    return classes


def check_numeric_target(y):
    """Refuse a regression target that holds text or misses values (NaN or infinity)."""
    values = _values(y)
    if values.dtype.kind in "OUS":
        flat = pd.Series(values.ravel(), copy=False)
        present = flat.notna().to_numpy()
        converted = pd.to_numeric(flat, errors="coerce").to_numpy(dtype=np.float64)
        text = present & np.isnan(converted)
        if text.any():
            examples = list(pd.unique(flat[text].to_numpy(dtype=object)))[:_MAX_EXAMPLES]
            raise ValueError(
                "y holds %d values that are not numbers (for example %s), but a regressor "
                "needs a numeric target; convert or encode it first."
                % (int(np.count_nonzero(text)), _labels_text(examples))
            )
        values = np.where(present, converted, np.nan)
    if values.dtype.kind in "fc":
        _refuse_missing_target(values.ravel())


def check_row_counts(model_name, X, y):
    """Refuse X without rows, no y, or X and y of different lengths."""
    if y is None:
        raise ValueError("%s requires y to be passed, but the target y is None." % model_name)
    rows = n_rows(X)
    if rows == 0:
        raise ValueError(
            "Found array with 0 sample(s) (shape=%s) while a minimum of 1 is required: X has "
            "no rows to fit on." % (_shape(X),)
        )
    targets = n_rows(y)
    if rows is not None and targets is not None and rows != targets:
        raise ValueError(
            "Found input variables with inconsistent numbers of samples: [%d, %d]; X has %d "
            "rows and y %d values, one per row is needed." % (rows, targets, rows, targets)
        )

"""Checks of the tables and targets that models are fitted on and asked to score.

Every model runs them through its base class (``quorlin.models.base``): at fit the
feature values and the target contract (two classes for a classifier, numbers for a
regressor, a value in every row), at prediction the columns against those seen at fit
and the feature values again. The checks only look: what the model is given reaches it
unchanged (``estimator_input`` alone hands an array on as the named frame an estimator was
fitted on). They work on whole columns at once; the usual case (the columns of fit,
numeric and finite) costs a pass for the largest and one for the smallest value of the
floating-point columns.
"""
import contextlib

import numpy as np
import pandas as pd
from pandas.api import types as pd_types
from sklearn.exceptions import NotFittedError
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from quorlin.utils._array_labels import column_names_of, split_of
from quorlin.utils._positive_class import check_two_classes, known_classes, shown_model  # noqa: F401
from quorlin.utils._fit_names import (_COLUMN_LABELS, _made_up, _names_message, check_fit_names,  # noqa: F401
                                      column_labels, fit_names_of)
from quorlin.utils._warning import QuorlinDataConversionWarning, QuorlinWarning, ignoring, warn
from quorlin.utils._feature_checks import (_MAX_LISTED, _MAX_EXAMPLES, _KIND_SAMPLE, _has_dates, _has_spans, _values,
                                           _labels_text, _as_plain)

# Moved to quorlin.utils._feature_checks; the old path keeps working.
from quorlin.utils._feature_checks import (ENCODE_HINT, FeatureScan, scan_features, refuse_features,  # noqa: F401
                                           check_sample_weight)


# ---------------------------------------------------------------------- columns

def labels_for(X, known=None):
    """The column names that messages about X use: a frame's own, else ``known`` (the names
    seen at fit), else those a caller set with ``column_labels``, else those of a data set's
    feature array; None when X has as many columns as none of them."""
    if hasattr(X, "columns"):
        return list(X.columns)
    n = n_columns(X)
    for names in (known, _COLUMN_LABELS.get(), column_names_of(X)):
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


def sklearn_named(labels):
    """Whether scikit-learn reads these column labels as feature names: every one of them text of
    Python's own type (NumPy's ``str_`` is not, though it compares equal to the text)."""
    return len(labels) > 0 and all(type(label) is str for label in labels)


def array_names(X):
    """The column names that a data set recorded for this very feature array; None for a data
    frame or any other array."""
    if hasattr(X, "columns") or not isinstance(X, np.ndarray):
        return None
    return column_names_of(X)


def frame_labels(X):
    """The column labels of a data frame, whatever their type (the integers of
    ``pd.DataFrame(array)`` too), as a pandas Index; None for anything else."""
    if not hasattr(X, "iloc") or not isinstance(getattr(X, "columns", None), pd.Index):
        return None
    return X.columns


def named_as_at_fit(X, names_seen):
    """For a model fitted on a data frame with the column names ``names_seen``: a
    two-dimensional array with one column per name, as a frame with those names (columns of
    general objects that hold numbers, or numbers written as text, become number columns, as
    the array would be read); anything else unchanged.

    Scoring takes such arrays (the columns are checked by their number); the frame lets an
    estimator that knows its columns by name read them without a warning about missing names.
    A list (or tuple) of rows is read as the array of them, as the estimator would read it: the
    model has warned already that it has no names.
    """
    if names_seen is None:
        return X
    if isinstance(X, pd.DataFrame):
        return _relabelled(X, names_seen)
    if isinstance(X, (list, tuple)):
        rows = np.asarray(X, dtype=object)
        if rows.ndim == 2:
            X = rows
    if not isinstance(X, np.ndarray) or X.ndim != 2 or X.shape[1] != len(names_seen):
        return X
    if X.dtype == object:
        try:
            # Numbers, missing values and numbers written as text, read as NumPy reads them.
            return pd.DataFrame(X.astype(np.float64), columns=list(names_seen), copy=False)
        except (TypeError, ValueError):
            return pd.DataFrame(X, columns=list(names_seen), copy=False).infer_objects()
    return pd.DataFrame(X, columns=list(names_seen), copy=False)


def _relabelled(X, names_seen):
    """A data frame whose column labels equal the names of fit but are of another type (NumPy's
    ``str_`` against ``str``) under the names of fit, so that the estimator reads them as it read
    them at fit (the model has warned of the difference, as scikit-learn does); any other frame
    unchanged."""
    columns = X.columns
    if len(columns) != len(names_seen) or all(type(given) is type(seen) for given, seen in zip(columns, names_seen)):
        return X
    if list(columns) != list(names_seen):
        return X
    relabelled = X.copy(deep=False)
    relabelled.columns = pd.Index(list(names_seen), dtype=object)
    return relabelled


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


def _same_labels(given, seen):
    """Whether two lists of column labels are equal, label by label and in order."""
    if len(given) != len(seen):
        return False
    if isinstance(given, pd.Index) and isinstance(seen, pd.Index):
        return given.equals(seen)
    return bool((np.asarray(given, dtype=object) == np.asarray(seen, dtype=object)).all())


def is_flat(X):
    """Whether X is a single value or a flat list of values rather than a table."""
    shape = _shape(X)
    return shape is not None and len(shape) < 2


def check_dimensions(X):
    """Refuse an X that is not a table of rows by columns (one row given as a flat list of
    values, or a single value), with scikit-learn's advice to reshape it."""
    if not is_flat(X):
        return
    shape = _shape(X)
    if len(shape) == 0:
        raise ValueError(
            "Expected a 2-dimensional container but got a single value (%r) instead: X needs "
            "one row per sample and one column per feature." % (X,)
        )
    raise ValueError(
        "Expected 2D array, got 1D array instead:\narray=%s.\nReshape your data either using "
        "array.reshape(-1, 1) if your data has a single feature or array.reshape(1, -1) if it "
        "contains a single sample." % np.array2string(np.asarray(X), threshold=_MAX_LISTED)
    )


def check_columns(model_name, X, n_seen, names_seen, count_message=None, labels_seen=None,
                  array_names_seen=None):
    """Refuse X when its column labels or its number of columns differ from those of fit.

    A data frame is compared with the labels of the frame the model was fitted on
    (``labels_seen``), whatever their type; when only text names are known (an estimator
    fitted before it was wrapped), a frame with text names is compared with those. A model
    fitted on a data set's feature array (``array_names_seen``: the names the data set gave its
    columns) compares them with those of such an array, or of a frame with text names: the
    same count of other columns (a feature switched off, a weight released) is no match.
    Anything else is checked by its number of columns only. A model whose own message for a
    wrong number of columns is fixed passes it as ``count_message``.
    """
    if array_names_seen is not None and labels_seen is None and names_seen is None:
        given = column_names(X) if hasattr(X, "columns") else array_names(X)
        if given is not None and list(given) != list(array_names_seen):
            raise ValueError(_names_message(list(array_names_seen), list(given)))
    if labels_seen is not None:
        given = frame_labels(X)
        if given is not None and not _same_labels(given, labels_seen):
            raise ValueError(_names_message(list(labels_seen), list(given)))
    elif names_seen is not None:
        given = column_names(X)
        if given is not None:
            seen = np.asarray(names_seen, dtype=object)
            if len(given) != len(seen) or not (given == seen).all():
                raise ValueError(_names_message(list(seen), list(given)))
    if names_seen is not None and not _made_up(names_seen):
        # A data set's feature array knows its names: a model fitted on a frame of others (or
        # of the same in another order) would read its columns by position.
        given = array_names(X)
        if given is not None and given != list(names_seen):
            raise ValueError(_names_message(list(names_seen), given))
    if n_seen is not None:
        n_given = n_columns(X)
        if n_given is not None and n_given != int(n_seen):
            raise width_error(model_name, n_given, n_seen, count_message)


def width_error(model_name, n_given, n_seen, count_message=None):
    """The ValueError for an X of ``n_given`` columns given to a model fitted on ``n_seen``: in
    scikit-learn's words, or a family's fixed ``count_message`` followed by those words, so that
    every family's message (as a dashboard alert shows it, too) says both counts."""
    counts = "X has %d features, but %s is expecting %d features as input." % (n_given, model_name, int(n_seen))
    if count_message is None:
        return ValueError(counts)
    return ValueError(count_message + ": " + counts)


_UNNAMED_FIT = "X has feature names, but %s was fitted without feature names"


def warn_unnamed_fit(model_name, X, stacklevel=4):
    """Warn, as scikit-learn does, when a model fitted on an array without column names is
    given a data frame with text column names: it reads the columns by position, not by
    name. Returns whether it warned."""
    if column_names(X) is None:
        return False
    warn(_UNNAMED_FIT % model_name, QuorlinWarning, stacklevel=stacklevel)
    return True


_NO_NAMES = "X does not have valid feature names, but %s was fitted with feature names"


def names_known(X, names_seen):
    """Whether the columns of X are known to be those named ``names_seen`` (the text names of
    fit): X is a data frame with text names, or a data set's feature array, or an array handed
    to models inside ``column_labels`` of those very names (the toolkit's own calls on rows it
    read from a data set whose features it compared with the model's)."""
    if column_names(X) is not None or array_names(X) is not None:
        return True
    labels = _COLUMN_LABELS.get()
    return labels is not None and labels == list(names_seen) and n_columns(X) == len(labels)


def warn_unnamed_input(model_name, stacklevel=4):
    """Warn, as scikit-learn does, that a model fitted on a data frame with text column names is
    given X without them: it reads the columns by position."""
    warn(_NO_NAMES % model_name, QuorlinWarning, stacklevel=stacklevel)


_NOTHING_WARNED = contextlib.nullcontext()


def unnamed_fit_warned(warned, unnamed_input=False):
    """A context that silences the estimator's own copy of the warning of
    ``warn_unnamed_fit`` once that has been given (``warned`` true), and with ``unnamed_input``
    (X goes as it is, without names, to an estimator fitted with them: LightGBM on columns it
    learned as pandas categories) its copy of ``warn_unnamed_input``, which the model has given
    or judged needless: one warning per call is enough. Otherwise a context that does nothing,
    at no cost on the main road."""
    if not warned and not unnamed_input:
        return _NOTHING_WARNED
    return _silenced(warned, unnamed_input)


@contextlib.contextmanager
def _silenced(unnamed_fit, unnamed_input):
    with contextlib.ExitStack() as stack:
        if unnamed_fit:
            stack.enter_context(ignoring(message="X has feature names, but .* was fitted without feature names"))
        if unnamed_input:
            stack.enter_context(ignoring(message=_NO_NAMES % ".*"))
        yield


def is_unfitted(model):
    """Whether ``model`` was never fitted, as its library judges it: scikit-learn's fitted check
    for the toolkit's models and scikit-learn's own estimators, a model's ``__sklearn_is_fitted__``
    (XGBoost's, LightGBM's, a pipeline's), CatBoost's ``is_fitted``. False for what none can judge:
    a user's own class (built on ``ModelBase`` or scikit-learn's bases too) without
    ``__sklearn_is_fitted__``, or no estimator."""
    library = type(model).__module__.partition(".")[0]
    if library == "catboost" and callable(getattr(model, "is_fitted", None)):
        try:
            return not model.is_fitted()
        except Exception:
            return False
    if not hasattr(model, "__sklearn_is_fitted__") and library not in ("quorlin", "sklearn"):
        # A user's own model class may keep its fitted state under any name: scikit-learn's
        # guess (attributes ending in "_") would refuse a fitted one.
        return False
    try:
        check_is_fitted(model)
    except NotFittedError:
        return True
    except TypeError:
        # Not an estimator at all: its own use says what is wrong.
        return False
    return False


def check_fitted(model, argument="model"):
    """Refuse a model that was never fitted, before a test starts any work with it.

    Raises scikit-learn's ``NotFittedError``, with a message that names the argument and
    the model, in place of the error a library would give from deep inside the test.
    """
    if not is_unfitted(model):
        return
    shown = shown_model(model)
    raise NotFittedError(
        "The %s %s is not fitted yet: fit it first (for example model.fit(ds.train_x, "
        "ds.train_y), or ModelZoo.train_all for the models of a zoo), or give a fitted model."
        % (argument, shown)
    )


# ---------------------------------------------------------------------- feature values


def category_columns(X):
    """Per column of X, whether it has pandas' categorical storage type."""
    n = n_columns(X) or 0
    if not hasattr(X, "dtypes"):
        return np.zeros(n, dtype=bool)
    return np.array([isinstance(dtype, pd.CategoricalDtype) for dtype in X.dtypes], dtype=bool)


# ---------------------------------------------------------------------- targets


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
        split = split_of(y)
        labels = _labels_text([_as_plain(label) for label in classes])
        if len(classes) == 1 and split is not None:
            # The data set's split holds one class: the way out is a split, not another model.
            names = column_names_of(y)
            target = "" if not names else " %r" % (names[0],)
            raise ValueError(
                "Only binary classification is supported, but y, the target%s of the %s split, has 1 class: %s. "
                "The %s split holds that class alone, and a classifier learns from two: split the data set so "
                "that its %s rows hold both classes (set_random_split with another random_state or test_ratio, "
                "or set_train_idx), or check the target." % (target, split, labels, split, split))
        raise ValueError(
            "Only binary classification is supported, but y has %d %s: %s."
            % (len(classes), "class" if len(classes) == 1 else "classes", labels)
        )
    if index_labels and not np.array_equal(classes, [0, 1]):
        raise ValueError(
            "%s takes the labels 0 and 1 only, but y holds %s: encode y as 0 and 1 (for "
            "example y == %r gives 1 for the second class)."
            % (model_name, _labels_text([_as_plain(label) for label in classes]),
               _as_plain(classes[1]))
        )
    return classes


def _target_name(y):
    """The name of a target given as a named column (a series, a one-column frame, or a data
    set's target array), else None."""
    name = getattr(y, "name", None)
    if name is None and hasattr(y, "columns") and len(y.columns) == 1:
        name = y.columns[0]
    if name is None and isinstance(y, np.ndarray):
        names = column_names_of(y)
        name = names[0] if names is not None and len(names) == 1 else None
    return name


def _time_kind(values):
    """"dates" or "time spans" for a target of either (NumPy's storage types, or general objects
    holding pandas time stamps, as a time-zone-aware column gives them), else None."""
    if values.dtype.kind == "M":
        return "dates"
    if values.dtype.kind == "m":
        return "time spans"
    if values.dtype.kind == "O" and values.size:
        sample = values.ravel()[:_KIND_SAMPLE]
        if _has_dates(sample):
            return "dates"
        if _has_spans(sample):
            return "time spans"
    return None


def _refuse_time_target(y, values):
    """Refuse dates and time spans as a regression target, naming the target when it has a name."""
    kind = _time_kind(values)
    if kind is None:
        return
    _raise_time_target(y, kind, pd.Series(values.ravel(), copy=False).dropna())


def _raise_time_target(y, kind, present):
    """The refusal of a regression target of dates or time spans (``kind``), naming the target
    when it has a name; ``present`` holds its present values."""
    name = _target_name(y)
    example = " (for example %r)" % (present.iloc[0],) if len(present) else ""
    hint = ("convert them to numbers first, for example the seconds, with Series.dt.total_seconds()"
            if kind == "time spans" else
            "derive numbers from them first, for example the days since a start date")
    raise ValueError(
        "%s holds %s%s, but a regressor needs a numeric target; %s."
        % ("y" if name is None else "The target y (%r)" % (_as_plain(name),), kind, example, hint)
    )


def _refuse_text_date_target(y, texts):
    """Refuse a target whose present values are dates written as text (``texts``), as a target
    of dates is refused: they are dates by the rule that types a column as dates."""
    from quorlin.data.utils.checks import is_date_column

    if is_date_column(texts):
        _raise_time_target(y, "dates written as text", texts)


def check_numeric_target(y):
    """Refuse a regression target that holds text, dates or time spans, or misses values (NaN
    or infinity)."""
    values = _values(y)
    _refuse_time_target(y, values)
    if values.dtype.kind in "OUS":
        flat = pd.Series(values.ravel(), copy=False)
        present = flat.notna().to_numpy()
        converted = pd.to_numeric(flat, errors="coerce").to_numpy(dtype=np.float64)
        text = present & np.isnan(converted)
        if text.any():
            _refuse_text_date_target(y, pd.Series(flat[present].to_numpy(dtype=object), dtype=object))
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
    if n_columns(X) == 0:
        raise ValueError(
            "Found array with 0 feature(s) (shape=%s) while a minimum of 1 is required: X has "
            "no columns to fit on (with a data set, every column is inactive or holds a role)."
            % (_shape(X),)
        )
    targets = n_rows(y)
    if rows is not None and targets is not None and rows != targets:
        raise ValueError(
            "Found input variables with inconsistent numbers of samples: [%d, %d]; X has %d "
            "rows and y %d values, one per row is needed." % (rows, targets, rows, targets)
        )


def flat_column_target(y):
    """A target given as a column of shape (n, 1), flattened to shape (n,) with scikit-learn's
    warning, for a model that predicts one label per row; any other y unchanged."""
    shape = _shape(y)
    if shape is None or len(shape) != 2 or shape[1] != 1:
        return y
    warn(
        "A column-vector y was passed when a 1d array was expected. Please change the shape "
        "of y to (n_samples, ), for example using ravel().",
        QuorlinDataConversionWarning, stacklevel=3,
    )
    return _values(y).ravel()


# ---------------------------------------------------------------------- probabilities

def _probability_array(model_name, proba):
    """``proba`` as a NumPy array of numbers: an array as it is, a data frame, a list of lists or
    an array of general objects holding numbers as the array of those numbers (as a score reads
    them), None when it has no such form (its shape is judged elsewhere). Text is refused, naming
    the model: read as numbers, it would be scored as what the model did not say."""
    if isinstance(proba, np.ndarray) and proba.dtype.kind in "iuf":
        return proba
    try:
        values = np.asarray(proba)
    except (ValueError, TypeError):
        return None
    if values.dtype.kind in "US" or (values.dtype.kind == "O" and values.size and pd_types.infer_dtype(
            values.ravel(), skipna=True) in ("string", "bytes", "mixed", "mixed-integer")):
        flat = pd.Series(values.ravel(), copy=False)
        texts = flat[flat.map(lambda value: isinstance(value, (str, bytes)))]  # the refusal's examples only
        if len(texts):
            raise ProbabilitiesRefused(
                "The model %r gave class probabilities as text (for example %s), not numbers: predict_proba "
                "(or the function given for it) must answer numbers between 0 and 1, one column per class "
                "(np.asarray(answer, dtype=float) of what it gives now, if it means those numbers)."
                % (str(model_name), _labels_text([_as_plain(text) for text in pd.unique(texts.to_numpy(dtype=object))[:_MAX_EXAMPLES]])))
    if values.dtype.kind == "b":
        values = values.astype(np.float64)
    if values.dtype.kind == "O":
        try:
            values = values.astype(np.float64)
        except (ValueError, TypeError):
            return None
    return values if values.dtype.kind in "iuf" else None


def _held_array(answer):
    """A model's answer in a form of another library, as the NumPy array it holds: a NumPy matrix
    as its array (a matrix keeps two dimensions where a score takes a column), a tensor of an
    automatic-differentiation library (torch's, a module's output that requires grad) detached
    from its graph and copied to the host first. Anything else as it is."""
    if isinstance(answer, np.matrix):
        return np.asarray(answer)
    detach = getattr(answer, "detach", None)
    if callable(detach) and callable(getattr(answer, "cpu", None)) and callable(getattr(answer, "numpy", None)):
        return detach().cpu().numpy()
    return answer


def _in_full_precision(values):
    """Probabilities of fewer bits than float64 (a float32 network's) read within their own
    precision: a value that rounding put a few units of its last place beyond 0 or 1 is that
    bound. They keep their dtype, as the model answered them."""
    if values.dtype.kind != "f" or values.dtype.itemsize >= 8:
        return values
    slack = 4 * float(np.finfo(values.dtype).eps)
    low, high = float(values.min()), float(values.max())
    if -slack <= low and high <= 1 + slack and (low < 0 or high > 1):
        values = np.clip(values, values.dtype.type(0), values.dtype.type(1))
    return values


class ProbabilitiesRefused(ValueError):
    """Class probabilities refused by ``check_probabilities``: the model's own fault, whatever
    rows it is asked on."""


def _positions(columns):
    """Whether column labels are pandas' default positions (the ``RangeIndex`` 0, 1, ... that
    ``pd.DataFrame(array)`` gives), which label no class."""
    return isinstance(columns, pd.RangeIndex) and columns.start == 0 and columns.step == 1


def _positions_of_classes(model_name, proba, classes):
    """A data frame of class probabilities with its columns in the order of ``classes``: a frame
    whose column labels are the model's classes says by them which column is which (a frame
    labelled [1, 0] is read by label, not by position). A frame without labels of its own (the
    positions 0, 1, ... that ``pd.DataFrame(array)`` gives) is the array it wraps, read by
    position whatever the classes are (a model of the classes [1, 0] too); labels that are other
    than the classes are refused, naming the model, the labels and the classes. Anything else as
    it is."""
    if not isinstance(proba, pd.DataFrame) or classes is None:
        return proba
    columns = proba.columns
    if _positions(columns):
        # pandas' own labels of a frame made from an array: they say nothing of the classes.
        return proba
    try:
        classes = pd.Index(np.asarray(classes))
    except (TypeError, ValueError):
        return proba
    if columns.equals(classes):
        return proba
    if len(columns) == len(classes) and columns.is_unique and classes.is_unique:
        try:
            order = columns.get_indexer(classes)
        except (TypeError, ValueError):
            order = None
        if order is not None and (order >= 0).all():
            return proba.iloc[:, order]
    raise ProbabilitiesRefused(
        "The model %r gave class probabilities as a data frame whose columns are labelled %s, which are not its "
        "classes (%s): the column of each class is read by its label, so predict_proba (or the function given "
        "for it) must label the columns by the classes (pd.DataFrame(p, columns=classes_)), or answer an array "
        "whose columns are in the order of classes_."
        % (str(model_name), _labels_text([_as_plain(label) for label in columns]),
           _labels_text([_as_plain(label) for label in classes])))


def check_probabilities(model_name, proba, classes=None, X=None):
    """Refuse class probabilities outside [0, 1], missing (NaN) or given as text, or of another
    shape than one row per row of ``X`` and one column per class, naming the model and what it
    gave: scored, they would give an AUC and an accuracy of no meaning beside log losses of NaN,
    or fail in a library's words that name no model.

    Returns the probabilities as a NumPy array of numbers (a data frame or a list of lists as
    the array of its numbers), so that every score reads them alike. With the model's ``classes``, a
    data frame whose columns are labelled by them is read by those labels (its columns in the order
    of the classes), one of pandas' default positions by position, and one labelled otherwise is
    refused (``_positions_of_classes``). A model that says no classes is read as one of 0 and 1:
    two columns.

    The usual case (an array of numbers) costs one pass for the smallest value and one for the
    largest (NaN carries through both); the rows are counted only for the message.
    """
    proba = _positions_of_classes(model_name, _held_array(proba), classes)
    values = _probability_array(model_name, proba)
    _check_probability_shape(model_name, proba, values, classes, X)
    if values.size == 0:
        return values
    values = _in_full_precision(values)
    if values.min() >= 0 and values.max() <= 1:
        return values
    rows = values.reshape(len(values), -1) if values.ndim else values.reshape(1, 1)
    missing = np.isnan(rows) if rows.dtype.kind == "f" else np.zeros(rows.shape, dtype=bool)
    outside = ~missing & ((rows < 0) | (rows > 1))
    n_rows = len(rows)
    faults = []
    n_outside = int(np.count_nonzero(outside.any(axis=1)))
    if n_outside:
        faults.append("values outside [0, 1] in %d of %d rows (from %s to %s)"
                      % (n_outside, n_rows, _shown_number(rows[outside].min()), _shown_number(rows[outside].max())))
    n_missing = int(np.count_nonzero(missing.any(axis=1)))
    if n_missing:
        faults.append("missing values (NaN) in %d of %d rows" % (n_missing, n_rows))
    raise ProbabilitiesRefused(
        "The model %r gave class probabilities that cannot be scored: %s. A probability lies between 0 "
        "and 1, in every row: for a score or log-odds s, 1 / (1 + np.exp(-s)) is one."
        % (str(model_name), ", and ".join(faults)))


def _rows_of(X):
    """The number of rows of X without converting it (its shape, else its length); None when it
    says none."""
    if X is None:
        return None
    shape = getattr(X, "shape", None)
    try:
        return int(shape[0]) if shape is not None and len(shape) else len(X)
    except TypeError:
        return None


def _check_probability_shape(model_name, proba, values, classes, X):
    """Refuse probabilities (``values``, the array ``_probability_array`` made of ``proba``, None
    when it made none) that are not one row per row of X and one column per class: every score
    reads the column of the positive class by its position, so a third column would be scored
    silently as if the second were that class's, and one column, or one dimension, would fail
    inside a score."""
    n_classes = 2 if classes is None else len(classes)
    n_rows = _rows_of(X)
    if values is not None and values.ndim == 2 and values.shape[1] == n_classes and n_rows in (None, len(values)):
        return
    if values is not None and (values.ndim or isinstance(proba, np.ndarray)):
        given = "an array of shape %s" % (values.shape,)
    elif isinstance(proba, (list, tuple)):
        given = "rows of uneven lengths"
    else:
        given = "a %s" % (type(proba).__name__,)
    shown = "0, 1 (it says no classes_)" if classes is None else _labels_text([_as_plain(label) for label in classes])
    raise ProbabilitiesRefused(
        "The model %r gave class probabilities as %s, but it has %d classes (%s): predict_proba (or the function "
        "given for it) must answer one row per row of X and one column per class, in the order of classes_, "
        "an array of shape (%s, %d) here. For the probability p of the positive class alone, answer "
        "np.column_stack([1 - p, p])."
        % (str(model_name), given, n_classes, shown, "n_rows" if n_rows is None else n_rows, n_classes))


def _shown_number(value):
    """A value outside [0, 1] as text that shows it outside: six significant digits, or as many as
    it takes (1.0000001 is not "1")."""
    value = float(value)
    shown = "%.6g" % value
    if 0 <= float(shown) <= 1:
        shown = repr(value)
    return shown

"""Partial dependence with one model call for the whole grid.

scikit-learn's ``partial_dependence`` validates its arguments, builds the grid
and then asks the estimator for its response at every grid point in turn. Here
it is handed a probe that mirrors the model (its kind, classes, fitted state and
response methods) and answers every point with zeros, so the library keeps its
checks, its grid rules and its record layout at almost no cost; the model is
then evaluated on all grid points stacked (in as few calls as a bounded batch
allows), and the responses averaged the way the library averages them.
"""
import numpy as np
from sklearn.exceptions import NotFittedError
from sklearn.inspection import partial_dependence
from sklearn.utils import get_tags
from sklearn.utils.extmath import cartesian
from sklearn.utils.validation import check_is_fitted

from quorlin.testsuite.explain._rows import sample_rows
from quorlin.utils._missing import missing_rows
from quorlin.utils.arg_valid import check_count, check_percentiles
from quorlin.utils.constants import CATEGORICAL

# Largest number of cells (rows times columns) of one stacked batch handed to a model: 32 MiB
# of float64, so that a pair's grid over many rows and columns is scored in parts.
MAX_BATCH_CELLS = 1 << 22


def check_grid(percentiles, grid_resolution):
    """Refuse the grid settings of partial dependence before any work: the percentiles that bound
    each grid, and a grid of fewer than two points per feature, which spans nothing."""
    check_percentiles(percentiles)
    check_count(grid_resolution, "grid_resolution", " (the grid points per feature)", least=2)


def categorical_flags(dataset, features_idx):
    """For each of the active-feature positions ``features_idx``, whether the data set types
    that feature categorical: its grid is then its categories, not points between percentiles."""
    types = dataset.feature_types
    return [types[idx] == CATEGORICAL for idx in features_idx]


def sampled_rows(X, weight, sample_size, random_state, split):
    """The rows of ``X`` (and their sample weights, None without a weight column) that an
    explanation averages over: a seeded sample of at most ``sample_size`` rows.

    The weights come as numbers; a sample whose weights are all zero is refused, naming the
    split, since no average over it exists.
    """
    rows = sample_rows(X.shape[0], sample_size, random_state)
    X = X[rows]
    if weight is None:
        return X, None
    weight = np.asarray(np.ravel(weight), dtype=np.float64)[rows]
    if weight.size and not weight.any():
        raise ValueError("The sample weights of the " + str(len(rows)) + " rows averaged from the split "
                         + repr(split) + " are all zero, so there is no weighted average over them: "
                         "give these rows weights, or sample others (sample_size, random_state).")
    return X, weight


def copies_per_batch(n_rows, n_cols):
    """How many stacked copies of an ``n_rows`` by ``n_cols`` block one model call takes: as
    many as stay within ``MAX_BATCH_CELLS`` cells, and at least one."""
    return max(1, MAX_BATCH_CELLS // max(int(n_rows) * int(n_cols), 1))


def _response(name):
    """A response method of the probe, present only when the model has it."""

    def get(self):
        if not hasattr(self._model, name):
            raise AttributeError(name)
        def answer(X, *args, **kwargs):
            return self._answer(name, X)

        # scikit-learn reads the name of the response method it was given.
        answer.__name__ = name
        return answer

    return property(get)


class _GridProbe:
    """Stands in for a model inside scikit-learn's partial dependence.

    Parameters
    ----------
    model : estimator
        The model whose identity the probe shows; it is never called here.
    classes : array-like or None
        Class labels to show when the model has no ``classes_`` of its own, so
        that the caller's model is never given one.
    """

    def __init__(self, model, classes=None):
        self._model = model
        self._classes = classes
        self.method_ = None
        # Shows a third class while the grid comes from two rows: scikit-learn reads the answers
        # of a two-class model on two rows as those of two classes and fails to reshape them.
        # The probe's answers are never used, so the extra class changes no grid.
        self.pad_classes = False

    def __sklearn_tags__(self):
        return get_tags(self._model)

    def __sklearn_is_fitted__(self):
        try:
            check_is_fitted(self._model)
        except NotFittedError:
            return False
        return True

    @property
    def classes_(self):
        if hasattr(self._model, "classes_"):
            # As an array, since scikit-learn compares it with a label element-wise.
            classes = np.asarray(self._model.classes_)
        elif self._classes is None:
            raise AttributeError("classes_")
        else:
            classes = np.asarray(self._classes)
        if self.pad_classes and classes.size == 2:
            return np.array(list(classes) + [object()], dtype=object)
        return classes

    fit = _response("fit")
    predict = _response("predict")
    predict_proba = _response("predict_proba")
    decision_function = _response("decision_function")

    def _answer(self, name, X):
        self.method_ = name
        n_rows = np.shape(X)[0]
        if name == "predict_proba":
            return np.zeros((n_rows, len(self.classes_)))
        if name == "decision_function" and len(self.classes_) > 2:
            return np.zeros((n_rows, len(self.classes_)))
        return np.zeros(n_rows)


def grid_values(record):
    """The grids of a partial-dependence record, under either name the library has used."""
    if hasattr(record, "grid_values"):
        return record["grid_values"]
    return record["values"]


def stack_grid(X, features_idx, points):
    """All rows of ``X`` once per grid point (a row of ``points``), the chosen columns set to
    that point."""
    X = np.asarray(X)
    n_rows = X.shape[0]
    stacked = np.tile(X, (points.shape[0], 1))
    for k, idx in enumerate(features_idx):
        stacked[:, idx] = np.repeat(points[:, k], n_rows)
    return stacked


def average_response(response, n_points, n_rows, method, n_classes, sample_weight=None):
    """Mean response per grid point (points first), as the library averages it: over the rows,
    each weighing its sample weight when there are weights."""
    response = np.asarray(response)
    if method == "predict_proba" and n_classes == 2 and response.ndim == 2:
        # Binary classification: the positive class, the last of ``classes_``.
        response = response[:, -1]
    response = response.reshape(n_points, n_rows, *response.shape[1:])
    if sample_weight is None:
        return response.mean(axis=1)
    return np.average(response, axis=1, weights=sample_weight)


def _rows_with_values(X, features_idx, name):
    """The rows whose grid feature (``name``, or its position "at position k") holds a value: its
    axis spans present values only (a missing value is no point on it), while every row is
    averaged over the grid."""
    present = ~missing_rows(X[:, list(features_idx)])
    if not present.any():
        named = name if name.startswith("at position ") else repr(name)
        raise ValueError("The feature " + named + " holds no value in these rows (every one is missing), so there "
                         "is no grid to vary the model along. Choose a split where it holds values (dataset=...), "
                         "fill its missing values first, or leave it out of features.")
    return X if present.all() else X[present]


def exact_frame(column):
    """(origin, factor): the column is handed to a library as (value - origin) * factor, its
    spread near 1, and what the library makes of it read back as point / factor + origin.

    Libraries tell values apart by tests relative to their size with a floor of 1e-8 (the
    grid's "percentiles are too close to each other", kernel SHAP's equal values), which a
    feature far from zero (a value near 1e9 with a spread of one) or in small units (1e-9)
    fails however its values spread. The origin is a value of the column only when every
    value lies within a factor of two of it, where the difference is exact, and the factor a
    power of two: the column's own values read back as those very values.
    """
    with np.errstate(invalid="ignore"):
        low, high = float(np.nanmin(column)), float(np.nanmax(column))
    origin = 0.0
    if low > 0 and high <= 2 * low:
        origin = low
    elif high < 0 and low >= 2 * high:
        origin = high
    spread = high - low
    factor = 2.0 ** -np.floor(np.log2(spread)) if spread > 0 and np.isfinite(spread) else 1.0
    return origin, factor


def _numeric_axis(probe, rows, idx, percentiles, grid_resolution, response_method, name):
    """The grid of the numerical column ``idx`` of ``rows``, built by the library's rules on the
    column moved near zero at a spread near 1 (`exact_frame`)."""
    column = np.asarray(rows[:, idx], dtype=float)
    origin, factor = exact_frame(column)
    try:
        record = partial_dependence(probe, ((column - origin) * factor)[:, None], [0], percentiles=percentiles,
                                    grid_resolution=grid_resolution, response_method=response_method,
                                    method="brute", kind="average")
    except ValueError as error:
        if "too close" not in str(error):
            raise
        raise ValueError("The percentiles " + repr(tuple(percentiles)) + " of feature " + repr(name)
                         + " are one value, so there is no grid to vary the model along: give percentiles "
                         "further apart (percentiles=(0, 1) spans all its values).") from None
    return [np.asarray(axis, dtype=float) / factor + origin for axis in grid_values(record)]


def batched_partial_dependence(model, X, features_idx, percentiles=(0.05, 0.95), grid_resolution=100,
                               response_method="auto", classes=None, categorical=None, sample_weight=None,
                               names=None):
    """Averaged partial dependence of ``model`` on the columns ``features_idx`` of ``X``.

    Equal to scikit-learn's ``partial_dependence(model, X, features_idx, kind="average",
    method="brute", categorical_features=..., sample_weight=...)``, with the model called once
    for all grid points (or once per batch of them, when the stacked rows would pass
    ``MAX_BATCH_CELLS`` cells); each feature's axis is taken from the rows where that feature
    holds a value.

    Parameters
    ----------
    model : estimator
    X : ndarray of shape (n_samples, n_features)
    features_idx : list of int
        One column (a one-feature grid) or two (the product grid).
    percentiles, grid_resolution, response_method
        As in scikit-learn's ``partial_dependence``.
    classes : array-like, optional
        Class labels of a classifier that has no ``classes_`` attribute.
    categorical : list of bool, optional
        For each of ``features_idx``, whether it is categorical: its axis is then every distinct
        value (category) of its column, however many, and ``percentiles`` do not bound it.
    sample_weight : ndarray of shape (n_samples,), optional
        Weights of the rows in the average over them (the grid does not depend on them).
    names : list of str, optional
        The names of ``features_idx``, for messages.

    Returns
    -------
    tuple
        (grid values: one 1-D array per feature, averaged responses of shape
        (n_outputs, len(grid 0), ...)).
    """
    X = np.asarray(X)
    probe = _GridProbe(model, classes)
    categorical = [False] * len(features_idx) if categorical is None else list(categorical)
    # The library builds each axis from its own column; built one by one, each from the rows
    # holding that feature's value, a pair's axes are those of its one-feature calls.
    values = []
    names = ["at position " + str(int(idx)) for idx in features_idx] if names is None else list(names)
    for idx, is_categorical, name in zip(features_idx, categorical, names):
        rows = _rows_with_values(X, [idx], str(name))
        probe.pad_classes = rows.shape[0] == 2
        try:
            if is_categorical:
                values.extend(grid_values(partial_dependence(
                    probe, rows, [idx], percentiles=percentiles, grid_resolution=grid_resolution,
                    response_method=response_method, method="brute", kind="average", categorical_features=[idx])))
            else:
                values.extend(_numeric_axis(probe, rows, idx, percentiles, grid_resolution, response_method, name))
        finally:
            probe.pad_classes = False
    method = probe.method_
    n_classes = len(probe.classes_) if method in ("predict_proba", "decision_function") else 0
    # Grid points in the order scikit-learn walks them (the first feature varies slowest).
    points = cartesian(values)
    per_call = copies_per_batch(*X.shape)
    means = []
    for start in range(0, points.shape[0], per_call):
        part = points[start:start + per_call]
        response = getattr(model, method)(stack_grid(X, features_idx, part))
        means.append(average_response(response, part.shape[0], X.shape[0], method, n_classes, sample_weight))
    averaged = np.concatenate(means, axis=0).T
    if averaged.ndim == 1:
        averaged = averaged.reshape(1, -1)
    return values, averaged.reshape(-1, *[len(v) for v in values])

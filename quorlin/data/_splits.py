"""The data of one named split, read the one way the diagnostic tests read it."""
import contextlib
import contextvars
from collections.abc import Mapping

import numpy as np
import pandas as pd

from quorlin.utils._array_labels import column_names_of, name_columns
from quorlin.utils._positive_class import as_positive, check_labels, reads_as_is
from quorlin.utils.arg_valid import check_bins
from quorlin.utils.constants import CLASSIFICATION
from quorlin.utils._warning import warn, QuorlinWarning


class UnknownSplit(ValueError, TypeError):
    """A split name that the data set does not hold (or "train"/"test" of an unsplit data set).

    A ``ValueError`` for what it is, and a ``TypeError`` for callers that took the missing
    triple apart before this error existed.
    """


def known_splits(dataset):
    """The split names the data set can give data for, in the order users meet them."""
    names = ["main"]
    if dataset.is_splitted():
        names += ["train", "test"]
    return names + [name for name in dataset._stored("extra") if name not in names]


def _refuse(dataset, split):
    names = known_splits(dataset)
    listed = ", ".join(repr(name) for name in names)
    note = "" if dataset.is_splitted() else " (it is not split into 'train' and 'test')"
    raise UnknownSplit("The data set holds no split " + repr(split) + ": its splits are " + listed + note + ".")


def split_rows(dataset, split):
    """The number of active rows of a split, counted without reading its data; an unknown name
    raises ``UnknownSplit`` as ``get_split`` does."""
    if split not in known_splits(dataset):
        _refuse(dataset, split)
    return len(dataset.get_active_sample_idx(split))


def check_split_bins(dataset, split, method, bins):
    """Refuse ``bins`` unless it is a number of bins that the rows of ``split`` (those binned) can
    fill, or a dictionary of edges with "precompute"; before any data is read."""
    rows = None if isinstance(bins, Mapping) else split_rows(dataset, split)
    check_bins(bins, method=method, rows=rows, split=split)


def get_split(dataset, split, model=None):
    """(X, y, sample weight) of the active rows of a split, as the data set gives them.

    With ``model``, the target of a classification data set is read against the model's
    positive class (1.0 for its ``classes_[1]``, 0.0 for the other class; same shape), as
    every score and chart of a two-class model takes it; a target of 0 and 1 for a model of
    0 and 1 comes as it is.

    A name the data set does not hold, and "train" or "test" of an unsplit data set, raise
    ``UnknownSplit`` naming the split and the known ones.
    """
    from quorlin.data._shared_reads import split_read

    # Inside a comparison (or the weakness panel's runs) the split is read and checked once: its
    # rows of general objects (a date among numbers) cost a Python object per cell each time.
    X, y, weight = split_read(dataset, split, lambda: _checked_split(dataset, split))
    return X, target_of(dataset, split, y, model), weight


def _checked_split(dataset, split):
    data = dataset.get_X_y_data(dataset=split)
    if data is None or (split in ("train", "test") and not dataset.is_splitted()):
        _refuse(dataset, split)
    X, y, weight = data
    _check_features(dataset, split, X)
    if weight is not None:
        _check_weight(dataset, split, weight)
    return X, y, weight


def _check_features(dataset, split, X):
    # Cells of several values pass the data set's typing (as categories) and fail inside the
    # first library a test hands them to: refused here, for every test, as a fit refuses them.
    if getattr(X, "dtype", None) != object:
        return
    from quorlin.utils._feature_checks import refuse_several_values

    refuse_several_values(
        X, column_names_of(X) or list(dataset.feature_names),
        "The split " + repr(split) + " of the data set " + repr(dataset.name) + " holds among its features", "df",
        "and load the table again, or leave the column out of the features (DataSet.set_inactive_features): "
        "each test reads one number, category or date in each cell.")


def _check_weight(dataset, split, weight):
    # A role command accepts any column as the weight; the scores and charts cannot, and a
    # negative or missing weight otherwise fails deep inside a metric or curve.
    from quorlin.utils._feature_checks import check_sample_weight

    try:
        values = check_sample_weight(weight, None)
    except ValueError as error:
        raise ValueError(
            "The sample weight column " + repr(dataset.sample_weight_name) + " of the split "
            + repr(split) + " cannot weight the scores: " + str(error)
        ) from None
    # Weights that are all zero count no row: every score would divide by zero.
    if values.size and not values.any():
        raise ValueError(
            "The sample weight column " + repr(dataset.sample_weight_name) + " of the split "
            + repr(split) + " cannot weight the scores: its " + str(values.size) + " weights are all 0, so no "
            "row counts; give these rows weights above 0, or set_sample_weight(None) to count every row alike."
        )


def target_of(dataset, split, y, model):
    """The target ``y`` of a split as ``get_split`` gives it for ``model`` (unchanged without one)."""
    if (model is not None and y is not None and dataset.task_type == CLASSIFICATION
            and not reads_as_is(model, y)):
        shape = np.shape(y)
        y = as_positive(model, y, name="The target of the split " + repr(split)).reshape(shape)
    return y


# The models under test of the call in progress (the suite's door, ``run_test``, names them): the
# score reader checks a target read without a model against their classes.
_MODELS_SCORED = contextvars.ContextVar("quorlin_models_scored", default=())


@contextlib.contextmanager
def models_scored(models):
    """Within the block, ``scored_split`` reads every classification target as a target that
    ``models`` (a model or a list of them) are scored on: labels that are none of a model's
    classes are refused by name, whether or not the reader passes the model."""
    models = tuple(models) if isinstance(models, (list, tuple)) else (models,)
    token = _MODELS_SCORED.set(tuple(model for model in models if model is not None))
    try:
        yield
    finally:
        _MODELS_SCORED.reset(token)


def tested_model(default=None):
    """The model under test of the call in progress (``models_scored`` of one model), else
    ``default``: a test that reads a model's parts (the experts of a mixture) reads the target
    against the classes of the model it tests, not of the part."""
    models = _MODELS_SCORED.get()
    return models[0] if len(models) == 1 else default


def check_scored_labels(dataset, split, y, models=None):
    """The label door of every score: refuse a classification target ``y`` of the split whose
    labels are none of the classes of a model scored on it (``models``; by default those of
    ``models_scored``), naming the split, the labels and the classes. ``y`` is not changed."""
    if y is None or dataset.task_type != CLASSIFICATION:
        return
    for model in _MODELS_SCORED.get() if models is None else models:
        check_labels(model, y, name="The target of the split " + repr(split))


def scored_split(dataset, split, model=None):
    """(X, flattened y, flattened sample weights or None, positions) of the active rows of a
    split that have a target value.

    Every test that compares the model's output with the target reads its splits here: the
    rows whose target is missing are left out, with a warning that counts them, and
    ``positions`` holds the positions of the kept rows among the split's active rows (0 to
    n - 1 when no row is left out), so that rows the test reports by position, and columns
    read beside X (the slicing table, protected columns), are those of the split. ``model``
    as for ``get_split``; without one, the labels of a classification target are checked against
    the classes of the models under test (``models_scored``) and come as they are.
    """
    X, y, weight = get_split(dataset, split, model)
    if X is None:
        _refuse(dataset, split)
    if model is None:
        check_scored_labels(dataset, split, y)
    every = np.arange(np.shape(X)[0])
    y = None if y is None else np.ravel(y)
    weight = None if weight is None else np.ravel(weight)
    positions, y, weight = rows_with_target(every, y, weight, split=split)
    if len(positions) < len(every):
        names = column_names_of(X)
        X = np.asarray(X)[positions]
        if names is not None:
            name_columns(X, names)
    return X, y, weight, positions


def kept_rows(values, positions):
    """The rows of ``values`` (read beside a split's X) at the ``positions`` that
    ``scored_split`` kept; ``values`` itself when every row was kept."""
    return values if len(positions) == len(values) else values[positions]


def split_data(dataset, split, model=None):
    """(X, flattened target, flattened sample weights or None) of the active rows of a split;
    ``model`` as for ``get_split``."""
    X, y, weight = get_split(dataset, split, model)
    if X is None:
        _refuse(dataset, split)
    return X, None if y is None else np.ravel(y), None if weight is None else np.ravel(weight)


def rows_with_target(x, y, sample_weight=None, split=None):
    """The rows of a split that have a target value, with a warning when some have none.

    The scoring functions answer NaN for a target that holds NaN, so a test scores a split
    on the rows whose target is known and says how many it left out.

    Returns
    -------
    tuple
        ``(x, y, sample_weight)`` of the rows with a target (the arguments themselves when
        every row has one).
    """
    if y is None:
        return x, y, sample_weight
    values = np.asarray(y)
    if values.ndim == 0 or values.shape[0] == 0:
        return x, y, sample_weight
    missing = np.asarray(pd.isna(values.reshape(values.shape[0], -1))).any(axis=1)
    if not missing.any():
        return x, y, sample_weight
    where = "" if split is None else " of the split '" + str(split) + "'"
    warn(
        str(int(missing.sum())) + " of " + str(values.shape[0]) + " rows" + where
        + " have no target value (NaN) and are left out of its scores.",
        QuorlinWarning,
    )
    kept = ~missing
    weight = None if sample_weight is None else np.asarray(sample_weight)[kept]
    return np.asarray(x)[kept], values[kept], weight


_MSG_NOT_SPLIT = (
    "The data set has no train/test split, so it has no %r split: call set_random_split() "
    "(or set_train_idx and set_test_idx) first, or test on \"main\"."
)


_MSG_EMPTY_SPLIT = (
    "The data set's %r split holds no active rows (of the %d rows that %s lists): give its rows with %s, "
    "activate them with set_active_samples(%r, ...), or split at random with set_random_split(test_ratio=...)."
)


def check_splits_exist(dataset, split_names):
    """Refuse "train" and "test" on a data set that was never split, or whose split holds no
    active rows, before a test meets their empty data."""
    for name in split_names:
        if name not in ("train", "test"):
            continue
        if not dataset.is_splitted():
            raise ValueError(_MSG_NOT_SPLIT % name)
        if not len(dataset.get_active_sample_idx(name)):
            raw = dataset.raw_train_idx if name == "train" else dataset.raw_test_idx
            raise ValueError(_MSG_EMPTY_SPLIT % (name, len(raw), name + "_idx", "set_" + name + "_idx", name))

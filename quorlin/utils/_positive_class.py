"""The positive class of a two-class model, and labels read against it.

One rule for the whole toolkit, as scikit-learn has it: the positive class of a binary
classifier is the second of its ``classes_`` (the classes in sorted order, so 1 of 0/1 and
of -1/1, 2 of 0/2, "yes" of "no"/"yes", True of False/True). Metrics, charts, tests and
calibration read a target, and a classifier's predicted labels, as 1.0 for that class and
0.0 for the other, so that every two-label target scores as a 0/1 target does.
"""
import numpy as np
import pandas as pd

# A model that does not say its classes (a regressor on a classification data set, say) is
# read as a model of the labels 0 and 1.
_DEFAULT_CLASSES = np.array([0, 1])
_MAX_LISTED = 5


def model_classes(model):
    """The classes of ``model`` as an array, in its own order (``classes_``; 0 and 1 when it
    has none)."""
    classes = getattr(model, "classes_", None)
    if classes is None:
        return _DEFAULT_CLASSES
    return np.asarray(classes)


def positive_class(model):
    """The label that counts as positive for a two-class model: its ``classes_[1]``."""
    return _plain(model_classes(model)[1])


def _plain(label):
    return label.item() if isinstance(label, np.generic) else label


def _labels_text(labels):
    return ", ".join(repr(_plain(label)) for label in labels)


def _equal_to(values, label):
    # pandas compares text with numbers element by element without raising.
    return pd.Series(values, copy=False).eq(label).to_numpy(dtype=bool)


def _numbers_zero_one(classes):
    return classes.dtype.kind in "iuf" and len(classes) == 2 and classes[0] == 0 and classes[1] == 1


def reads_as_is(model, labels):
    """Whether ``labels`` already are what ``as_positive`` makes of them: numbers 0 and 1 (or
    missing) of a model of the numbers 0 and 1. Such a target can be used as it is."""
    values = np.asarray(labels)
    if values.dtype.kind not in "iuf" or not _numbers_zero_one(model_classes(model)):
        return False
    if values.dtype.kind == "f":
        return bool(np.all(np.isnan(values) | (values == 0) | (values == 1)))
    return bool(np.all((values == 0) | (values == 1)))


def as_positive(model, labels, name="y"):
    """``labels`` read against the positive class of ``model``.

    Parameters
    ----------
    model : classifier
        The model whose ``classes_`` give the two labels (0 and 1 when it has none).
    labels : array-like
        Labels of those classes, such as a target or the model's own predictions; missing
        values (NaN, None) are allowed.
    name : str, default="y"
        What ``labels`` are, as a message names them.

    Returns
    -------
    numpy.ndarray
        One float per label, flat: 1.0 for ``classes_[1]``, 0.0 for ``classes_[0]``, NaN
        where a label is missing. A model of more than two classes gets its labels back
        unchanged (as an array): it has no single positive class.

    Raises
    ------
    ValueError
        When a label is neither of the model's two classes.
    """
    values = np.ravel(np.asarray(labels))
    classes = model_classes(model)
    if len(classes) != 2:
        return values
    negative, positive = classes[0], classes[1]
    if values.dtype.kind in "biuf" and classes.dtype.kind in "biuf" and negative == 0 and positive == 1:
        # The common case: labels that already are 0 and 1 (or missing) stay as they are.
        as_float = values.astype(float)
        known = np.isnan(as_float) | (as_float == 0) | (as_float == 1)
        if known.all():
            return as_float
    is_positive = _equal_to(values, positive)
    is_negative = _equal_to(values, negative)
    missing = pd.isna(values)
    unknown = ~(is_positive | is_negative | missing)
    if unknown.any():
        odd = list(pd.unique(values[unknown]))
        try:
            odd.sort()
        except TypeError:
            pass  # labels of mixed kinds keep the order they first appear in
        shown = _labels_text(odd[:_MAX_LISTED]) + (" and %d more" % (len(odd) - _MAX_LISTED)
                                                    if len(odd) > _MAX_LISTED else "")
        raise ValueError(
            "%s holds %s %s, which %s none of the model's classes (%s): a two-class model is "
            "scored on the labels it was fitted on, its classes_[1] (%r) counting as the positive "
            "class. Give the labels the model knows, or refit it on this target."
            % (name, "the label" if len(odd) == 1 else "the labels", shown,
               "is" if len(odd) == 1 else "are", _labels_text(classes), _plain(positive))
        )
    result = is_positive.astype(float)
    result[missing] = np.nan
    return result

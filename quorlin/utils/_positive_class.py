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


def known_classes(model):
    """The classes a fitted classifier says it has (``classes_``), as a flat array; None when it
    says none (a user's own object without them, or one that cannot answer)."""
    try:
        classes = getattr(model, "classes_", None)
    except Exception:
        return None
    if classes is None:
        return None
    try:
        classes = np.asarray(classes)
    except (TypeError, ValueError):
        return None
    return classes if classes.ndim == 1 else None


def shown_model(model):
    """A model as refusals name it: its class, or its name and its class."""
    kind = type(model).__name__
    try:
        name = getattr(model, "name", None)
    except Exception:
        name = None
    return kind if name in (None, kind) else "%r (a %s)" % (name, kind)


def check_two_classes(model, argument="model"):
    """Refuse a classifier of other than two classes, before any label is read against it: every
    test and score reads one class (the second of ``classes_``) against the other, as the
    toolkit's own models, which refuse such a target at fit, are built to. A model that says no
    classes passes (it is read as a model of 0 and 1)."""
    classes = known_classes(model)
    if classes is None or len(classes) == 2:
        return
    several = "class" if len(classes) == 1 else "classes"
    shown = _labels_text(classes[:_MAX_LISTED]) + (
        " and %d more" % (len(classes) - _MAX_LISTED) if len(classes) > _MAX_LISTED else "")
    raise ValueError(
        "Only binary classification is supported, but the %s %s has %d %s: %s (its classes_). Every test "
        "scores one class, the second of classes_, against the other: fit the model on a target of two "
        "classes (for example y == %r for one class against the rest), or test a model of two classes."
        % (argument, shown_model(model), len(classes), several, shown,
           _plain(classes[-1]) if len(classes) else 1))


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
        where a label is missing.

    Raises
    ------
    ValueError
        When a label is neither of the model's two classes, and for a model of another number of
        classes (``check_two_classes``).
    """
    values = np.ravel(np.asarray(labels))
    classes = model_classes(model)
    if len(classes) != 2:
        check_two_classes(model)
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
        model_name = getattr(model, "name", None)
        known = "the model knows" if not isinstance(model_name, str) else "the model %r knows" % model_name
        raise ValueError(
            "%s holds %s %s, which %s none of the model's classes (%s): a two-class model is "
            "scored on the labels it was fitted on, its classes_[1] (%r) counting as the positive "
            "class. Give the labels %s, or refit it on this target."
            % (name, "the label" if len(odd) == 1 else "the labels", shown,
               "is" if len(odd) == 1 else "are", _labels_text(classes), _plain(positive), known)
        )
    result = is_positive.astype(float)
    result[missing] = np.nan
    return result


def check_labels(model, labels, name="y"):
    """Refuse ``labels`` (a target a score compares with the model's answers) that are none of the
    two classes of ``model``, in the words of ``as_positive``; the labels themselves are left as
    they are. A model of another number of classes is not judged here (the suite's model door
    refuses it)."""
    if labels is None or reads_as_is(model, labels):
        return
    as_positive(model, labels, name)

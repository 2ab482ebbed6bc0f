"""The names of the columns a model was fitted on, compared with those it is given.

Every road that puts a data set's rows into a model compares the names the model recorded at
fit with the data set's features first (``check_fit_names``), from labels alone: no row is read
or copied. The text of a refusal is scikit-learn's, with the names that differ. Models and tests
both use these, so they live below both.
"""
import contextlib
import contextvars
import numbers

from quorlin.utils._feature_checks import _MAX_LISTED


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


def _listed(names):
    lines = ["- %s\n" % name for name in names[:_MAX_LISTED]]
    if len(names) > _MAX_LISTED:
        lines.append("- ... (%d more)\n" % (len(names) - _MAX_LISTED))
    return "".join(lines)


def _sorted_labels(labels):
    try:
        return sorted(labels)
    except TypeError:
        # Labels of several types (texts and integers) have no common order.
        return sorted(labels, key=lambda label: (type(label).__name__, repr(label)))


_GIVE_NAMES_OF_FIT = ("Give the columns the names and the order seen at fit: the model does not reorder "
                      "them by name, so that a mix-up shows.")


def _names_message(seen, given, advice=_GIVE_NAMES_OF_FIT):
    """scikit-learn's text for names that differ from those of fit, with the names that
    moved listed as well, and ``advice`` last. Labels that are not all text are shown as Python
    writes them, so that the text '0' and the integer 0 are told apart."""
    if all(isinstance(name, str) for name in list(seen) + list(given)):
        shown = str
    else:
        shown = repr
    seen_set, given_set = set(seen), set(given)
    unexpected = [shown(name) for name in _sorted_labels(given_set - seen_set)]
    missing = [shown(name) for name in _sorted_labels(seen_set - given_set)]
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
        message += _listed(["%s: %d -> %d" % (shown(name), position_seen[name], position_given[name])
                            for name in moved])
    return message + advice


def _made_up(names):
    """Whether ``names`` are those LightGBM gives the columns of an array ("Column_0", ...)."""
    return list(names) == ["Column_%d" % position for position in range(len(names))]


def fit_names_of(model):
    """The text names of the columns a model was fitted on (those of a data frame, or those a
    data set gave its feature array), read from what the model recorded; None when it knows
    none (fitted on an unnamed array, not fitted, or not a model)."""
    try:
        fit_columns_seen = getattr(model, "_fit_columns_seen", None)
        if callable(fit_columns_seen):
            names = fit_columns_seen()[1]
            if names is None:
                names = model._fit_array_names_seen()
        else:
            names = getattr(model, "feature_names_in_", None)
    except Exception:
        return None
    if names is None:
        return None
    names = list(names)
    if not names or not all(isinstance(name, str) for name in names) or _made_up(names):
        return None
    return names


def fit_width_of(model):
    """The number of columns a model was fitted on, read from what it recorded; None when it
    knows none (not fitted, or not a model)."""
    try:
        fit_columns_seen = getattr(model, "_fit_columns_seen", None)
        if callable(fit_columns_seen):
            width = fit_columns_seen()[0]
        else:
            width = getattr(model, "n_features_in_", None)
    except Exception:
        return None
    if isinstance(width, numbers.Integral) and not isinstance(width, bool):
        return int(width)
    return None


def _shown_model(model):
    kind = type(model).__name__
    name = getattr(model, "name", None)
    return kind if name in (None, kind) else "%r (a %s)" % (name, kind)


_FIT_ON_FEATURES = ("fit it on the data set's features (such as model.fit(ds.train_x, ds.train_y)), or give the "
                    "data set the features of fit (set_active_features, set_inactive_features, the column order "
                    "of its table).")


def check_fit_names(model, dataset, argument="model"):
    """Refuse a model fitted on other columns than the active features of ``dataset``, or on
    them in another order, before any of its rows reach the model: the model reads a data set's
    arrays by position, so that it would score every row on the wrong columns without a word.

    Only names are compared, those the model recorded at fit with the data set's feature names:
    no row is read. A model that knows no names (fitted on an unnamed array) is compared by its
    number of columns.
    """
    given = list(dataset.feature_names)
    seen = fit_names_of(model)
    if seen is None:
        width = fit_width_of(model)
        if width is None or width == len(given):
            return
        raise ValueError(
            "The data set %r has %d features, but the %s %s is expecting %d features as input: it was "
            "fitted on an array without feature names, whose columns it reads by position. Its features "
            "are %s; %s" % (dataset.name, len(given), argument, _shown_model(model), width,
                            ", ".join(repr(name) for name in given[:_MAX_LISTED])
                            + (", ..." if len(given) > _MAX_LISTED else ""), _FIT_ON_FEATURES))
    if seen == given:
        return
    raise ValueError(_names_message(seen, given, advice=(
        "The %s %s was fitted on other columns than the features of the data set %r, which it "
        "would read by position: %s" % (argument, _shown_model(model), dataset.name, _FIT_ON_FEATURES))))

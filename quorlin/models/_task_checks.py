"""The checks of a model against a data set that every road passes before the model is scored
or interpreted on it: of the data set's task, fitted on its features, no date feature where the
features are read as numbers. The suite's tests, a model's own ``interpret`` and the zoo's
leaderboard and tuners pass them."""
from quorlin.utils import constants as _constants
from quorlin.utils._fit_names import check_fit_names


# The name a data set holds when it was given none.
_UNNAMED = "dataset"


def the_data_set(dataset):
    """The words that name ``dataset`` in a message: "the data set 'credit'", or "the data set"
    alone for one made without a name (its stand-in name is none the user gave)."""
    name = getattr(dataset, "name", None)
    return "the data set" if name in (None, _UNNAMED) else "the data set " + repr(name)


def refuse_date_features(dataset, test, features=None):
    """Refuse a test that varies its features over numbers when one of ``features`` (a name, names,
    pairs of names; every active feature when None) is a date column, a column of time spans or a
    mixed column of numbers and text, naming it."""
    names = list(dataset.feature_names)
    types = dict(zip(names, dataset.feature_types))
    asked = (names if features is None else list(features) if isinstance(features, (list, tuple))
             else [features])
    flat = []
    for item in asked:
        flat.extend([item] if isinstance(item, str) or not isinstance(item, (list, tuple)) else item)
    dates = [name for name in dict.fromkeys(flat) if isinstance(name, str) and types.get(name) == _constants.DATE]
    if not dates:
        # Time spans and mixed columns of numbers and text are no numbers either.
        from quorlin.utils._feature_checks import refuse_feature_kinds

        refuse_feature_kinds(dataset, test, [name for name in flat if isinstance(name, str) and name in types])
    if dates:
        listed = ", ".join(repr(name) for name in dates)
        raise ValueError(test + " cannot take the date feature" + ("s " if len(dates) > 1 else " ") + listed
                         + ": it reads its features as numbers, and the model reads dates there. Give the test "
                         "other features where it takes them, or fit the model on numbers made from the dates "
                         "(such as their days since 1970).")


def _model_kind(model):
    """"classifier", "regressor", or None for a model that says neither (or cannot say)."""
    from sklearn.base import is_classifier, is_regressor

    # A model built on the toolkit's bases is of their kind, whether or not it sets estimator tags:
    # the bases say it by a class attribute, so that the test suite need not import the models.
    kind = getattr(type(model), "_quorlin_model_kind", None)
    if kind in ("classifier", "regressor"):
        return kind
    if not hasattr(model, "__sklearn_tags__"):
        return None
    try:
        if is_classifier(model):
            return "classifier"
        if is_regressor(model):
            return "regressor"
    except Exception:
        return None
    return None


_KIND_OF_TASK = {_constants.CLASSIFICATION: "classifier", _constants.REGRESSION: "regressor"}


def check_model_task(dataset, model, argument="model"):
    """Refuse a classifier on a regression data set and a regressor on a classification one,
    before a test scores it with the other task's metrics."""
    task = dataset.task_type
    expected = _KIND_OF_TASK.get(task)
    kind = _model_kind(model)
    if expected is None or kind is None or kind == expected:
        return
    name = getattr(model, "name", None)
    label = type(model).__name__
    shown = label if name in (None, label) else "%r (a %s)" % (name, label)
    target = dataset.target_feature_name
    about = "" if target is None else " (its target %r is typed %r)" % (target, dataset.target_feature_type)
    if kind == "classifier":
        fix = ("If the target holds classes, say so with set_task_type(\"Classification\") on the data "
               "set; otherwise test a regressor.")
    else:
        fix = ("Test a classifier, or, if the target holds numbers to predict, say so with "
               "set_task_type(\"Regression\") on the data set.")
    raise ValueError(
        "The %s %s is a %s, but %s is a %r task%s, so its tests would score the %s "
        "with %s metrics. %s"
        % (argument, shown, kind, the_data_set(dataset), task, about, kind,
           "regression" if task == _constants.REGRESSION else "classification", fix)
    )


def check_model_names(dataset, model, argument="model"):
    """Refuse a model (or each model of a list) fitted on other columns than the data set's
    features, or on them in another order, by the names it recorded at fit (no row is read)."""
    if isinstance(model, (list, tuple)):
        for position, each in enumerate(model):
            check_fit_names(each, dataset, "%s[%d]" % (argument, position))
    elif model is not None:
        check_fit_names(model, dataset, argument)

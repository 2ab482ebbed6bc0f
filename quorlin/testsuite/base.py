"""The common base of every validation test."""
from quorlin.utils import constants as _constants

_MSG_NOT_SPLIT = (
    "The data set has no train/test split, so it has no %r split: call set_random_split() "
    "(or set_train_idx and set_test_idx) first, or test on \"main\"."
)


def check_splits_exist(dataset, split_names):
    """Refuse "train" and "test" on a data set that was never split, before a test meets
    their empty data."""
    for name in split_names:
        if name in ("train", "test") and not dataset.is_splitted():
            raise ValueError(_MSG_NOT_SPLIT % name)


def _model_kind(model):
    """"classifier", "regressor", or None for a model that says neither (or cannot say)."""
    from sklearn.base import is_classifier, is_regressor

    from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor

    # A model built on the toolkit's bases is of their kind, whether or not it sets estimator tags.
    if isinstance(model, ModelBaseClassifier):
        return "classifier"
    if isinstance(model, ModelBaseRegressor):
        return "regressor"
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
        "The %s %s is a %s, but the data set %r is a %r task%s, so its tests would score the %s "
        "with %s metrics. %s"
        % (argument, shown, kind, dataset.name, task, about, kind,
           "regression" if task == _constants.REGRESSION else "classification", fix)
    )


def split_arguments(arguments):
    """The split names among a test's arguments (those whose name ends in "dataset")."""
    return [value for key, value in arguments.items() if key.endswith("dataset")]


class TestBase:
    """Holds the data set and the model under test and the metric lists.

    Subclasses call this constructor first and set ``key`` (and ``name``)
    afterwards; each supplies its own ``run``.

    Parameters
    ----------
    dataset : DataSet
        The data set under test, kept as given.
    model : ModelBase or list of ModelBase
        The model (or the models compared) under test, kept as given.
    """

    # pytest would otherwise try to collect this class from test modules that import it.
    __test__ = False

    REGRESSION_METRIC_DEFAULT = _constants.REGRESSION_METRIC_DEFAULT
    CLASSIFICATION_METRIC_DEFAULT = _constants.CLASSIFICATION_METRIC_DEFAULT
    REGRESSION_METRICS = _constants.REGRESSION_METRICS
    CLASSIFICATION_METRICS = _constants.CLASSIFICATION_METRICS

    def __init__(self, dataset, model):
        self.__dataset = dataset
        self.__model = model
        self.key = None
        self.name = None

    @property
    def model(self):
        """The model under test, the very object given to the constructor."""
        return self.__model

    @property
    def dataset(self):
        """The data set under test, the very object given to the constructor."""
        return self.__dataset

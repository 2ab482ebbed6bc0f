"""The common base of every validation test, and the checks every test's arguments pass at
the entry, before any data is read for the test or any model is asked."""
from quorlin.exceptions import InvalidArgument
from quorlin.utils import constants as _constants
from quorlin.utils.arg_valid import check_seed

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


# What the ``features`` argument of a test may name (``TestBase.features_from``): the model's
# active features; any column but the target (segments are cut along columns the model need
# not read); or any column at all.
ACTIVE_FEATURES = "active features"
COLUMNS = "columns"
ANY_COLUMN = "any column"

# The arguments that name columns of the data set; all but ``features`` name model inputs.
_COLUMN_ARGUMENTS = ("features", "perturb_features", "binning_features", "feature")

_UNORDERED = (set, frozenset)


class NotAFeature(InvalidArgument, ValueError):
    """A column named where a feature is asked for that is none: the target, a role column or an
    inactive column. The toolkit's invalid argument, and a value error as a name the test does
    not know is."""


def _listing(names, limit=10):
    shown = ", ".join(repr(name) for name in names[:limit])
    return shown + (", ..." if len(names) > limit else "")


def refuse_unordered(**arguments):
    """Refuse a set among column arguments (or inside a tuple of them) by name: its elements have no
    order, and the tests read names in order (a pair, a batch, the axes of a chart)."""
    for name, value in arguments.items():
        elements = value if isinstance(value, (tuple, list)) else [value]
        for element in elements:
            if isinstance(element, _UNORDERED):
                example = tuple(sorted(str(item) for item in element)) or ("x1", "x2")
                raise TypeError(name + " is a " + type(element).__name__ + ", whose elements have no order: give "
                                "one name, or a tuple of names such as " + repr(example) + ".")


def _named_columns(value):
    """The names a column argument holds: itself, or the texts of a tuple or list and of the
    tuples or lists inside it. Anything else is left to the test's own check of the form."""
    if isinstance(value, str):
        return [value]
    names = []
    if isinstance(value, (tuple, list)):
        for element in value:
            if isinstance(element, str):
                names.append(element)
            elif isinstance(element, (tuple, list)):
                names.extend(item for item in element if isinstance(item, str))
    return names


def _role_of(dataset, name):
    """What a column of the data set that is not an active feature holds, or None for an active
    feature or a name the data set lacks."""
    if name == dataset.target_feature_name:
        return "the target of the data set"
    if name in dataset.feature_names or name not in dataset.all_feature_names:
        return None
    for role, column in (("the sample weight column", dataset.sample_weight_name),
                         ("the prediction column", dataset.prediction_name),
                         ("the prediction probability column", dataset.prediction_proba_name)):
        if name == column:
            return role + " of the data set"
    return "an inactive column of the data set"


def check_feature_arguments(dataset, arguments, features_from=ACTIVE_FEATURES):
    """Refuse, by name, a column where a feature is asked for that is none.

    ``features`` names what ``features_from`` allows; the other column arguments
    (``perturb_features``, ``binning_features``, ``feature``) name model inputs. The target
    is never a feature; a role column or an inactive column is none where the model's inputs
    are asked for. Names the data set lacks are left to each test's own check.
    """
    for key in _COLUMN_ARGUMENTS:
        if key not in arguments:
            continue
        value = arguments[key]
        refuse_unordered(**{key: value})
        allowed = features_from if key == "features" else ACTIVE_FEATURES
        if allowed == ANY_COLUMN:
            continue
        for name in _named_columns(value):
            role = _role_of(dataset, name)
            if role is None or (allowed == COLUMNS and name != dataset.target_feature_name):
                continue
            features = list(dataset.feature_names)
            message = (key + " names " + repr(name) + ", " + role + ", where a feature is asked for: choose among "
                       "its features " + _listing(features))
            if role.startswith("an inactive"):
                message += (", or make it a feature first with DataSet.set_active_features(" + repr([name])
                            + ")")
            elif allowed == COLUMNS:
                message += " (or another column; segments are cut along features, not along the target)"
            raise NotAFeature(message + ".")


def check_test_arguments(dataset, arguments, features_from=ACTIVE_FEATURES):
    """The checks of every test's arguments at its entry: the columns its column arguments name
    and its seed; each test checks the rest of its own arguments."""
    check_feature_arguments(dataset, arguments, features_from)
    if "random_state" in arguments:
        check_seed(arguments["random_state"])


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

    # What the test's ``features`` argument may name (see ``check_feature_arguments``).
    features_from = ACTIVE_FEATURES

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

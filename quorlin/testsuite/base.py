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

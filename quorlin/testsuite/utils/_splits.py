"""The data of one named split, read the one way the diagnostic tests read it."""
import numpy as np


class UnknownSplit(ValueError, TypeError):
    """A split name that the data set does not hold (or "train"/"test" of an unsplit data set).

    A ``ValueError`` for what it is, and a ``TypeError`` for callers that took the missing
    triple apart before this error existed.
    """


def split_data(dataset, split):
    """(X, flattened target, flattened sample weights or None) of the active rows of a split."""
    data = dataset.get_X_y_data(dataset=split)
    if data is None or data[0] is None:
        raise UnknownSplit("The data set holds no split " + repr(split) + ": use 'main', 'train', 'test' or the "
                           "name of an extra split (an unsplit data set has no 'train' or 'test').")
    X, y, weight = data
    return X, None if y is None else np.ravel(y), None if weight is None else np.ravel(weight)

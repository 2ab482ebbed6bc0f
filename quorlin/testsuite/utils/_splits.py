"""The data of one named split, read the one way the diagnostic tests read it."""
import numpy as np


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
    return names + [name for name in (dataset.extra_data or {}) if name not in names]


def _refuse(dataset, split):
    names = known_splits(dataset)
    listed = ", ".join(repr(name) for name in names)
    note = "" if dataset.is_splitted() else " (it is not split into 'train' and 'test')"
    raise UnknownSplit("The data set holds no split " + repr(split) + ": its splits are " + listed + note + ".")


def get_split(dataset, split):
    """(X, y, sample weight) of the active rows of a split, as the data set gives them.

    A name the data set does not hold, and "train" or "test" of an unsplit data set, raise
    ``UnknownSplit`` naming the split and the known ones.
    """
    data = dataset.get_X_y_data(dataset=split)
    if data is None or (split in ("train", "test") and not dataset.is_splitted()):
        _refuse(dataset, split)
    return data


def split_data(dataset, split):
    """(X, flattened target, flattened sample weights or None) of the active rows of a split."""
    X, y, weight = get_split(dataset, split)
    if X is None:
        _refuse(dataset, split)
    return X, None if y is None else np.ravel(y), None if weight is None else np.ravel(weight)

"""The rows of one data split, as the mixture-of-experts and ReLU-network interpreters read them."""
from quorlin.data._splits import target_of


def split_data(dataset, name, model=None):
    """(X, y, sample weights) of the split ``name``; a clear error for a split the data set lacks.

    With ``model``, a classification target is read against the model's positive class (1.0 for
    its ``classes_[1]``, 0.0 for the other), as the diagnostic tests read it.
    """
    found = dataset.get_X_y_data(dataset=name)
    if found is None:
        raise ValueError("The data set has no split named %r." % (name,))
    X, y, weight = found
    return X, target_of(dataset, name, y, model), weight

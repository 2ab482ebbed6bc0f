"""The rows of one data split, as the mixture-of-experts and ReLU-network interpreters read them."""


def split_data(dataset, name):
    """(X, y, sample weights) of the split ``name``; a clear error for a split the data set lacks."""
    found = dataset.get_X_y_data(dataset=name)
    if found is None:
        raise ValueError("The data set has no split named %r." % (name,))
    return found

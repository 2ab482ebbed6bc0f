"""Small helpers shared by the preprocessing steps."""
import numpy as np
import pandas as pd


def selected_features(features, dataset, feature_type=None):
    """The columns a step works on.

    None selects the model's input features of ``feature_type``: active columns that hold
    no role, so the target, the sample weight, prediction columns and inactive columns are
    never chosen by default.  Without ``feature_type``, None selects every column of the
    data set.  One name becomes a one-element list; anything else is kept as passed and only
    tested for membership, so unknown names are ignored and the order plays no part.
    """
    if features is None:
        if feature_type is None:
            return list(dataset.all_feature_names)
        names = dataset.feature_names
        types = dataset.feature_types
        return [name for name, kind in zip(names, types) if kind == feature_type]
    if isinstance(features, str):
        return [features]
    return features


def fit_rows(dataset, split, columns=None):
    """The rows a step is fitted on: the active rows of ``split``.

    "main" gives the active rows of the whole data, "train" and "test" the active rows of
    that split, an extra split all of its rows; every column is included, or the columns at the
    positions ``columns`` only, in that order (each as the whole table's array holds it).

    Returns
    -------
    tuple
        (row positions in the split's table, the values of those rows, the table's row count)
    """
    values = dataset.get_data(dataset=split, columns=columns)
    positions = np.asarray(dataset.get_active_sample_idx(dataset=split), dtype=np.int64)
    if positions.size == 0:
        raise ValueError(
            "The split " + repr(split) + " has no active rows to fit on"
            + ("; split the data set first." if split in ("train", "test") else ".")
        )
    return positions, values[positions], values.shape[0]


def as_frame(data, columns):
    """A data frame with exactly ``columns``: a frame is reindexed, an array labelled in order."""
    if isinstance(data, pd.DataFrame):
        return data.reindex(columns=list(columns))
    return pd.DataFrame(np.asarray(data), columns=list(columns))


def as_float(values):
    """``values`` as 64-bit floats, or unchanged when any value does not convert."""
    try:
        return values.astype(np.float64)
    except Exception:  # texts and other objects keep their values
        return values

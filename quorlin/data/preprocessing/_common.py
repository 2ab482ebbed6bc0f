"""Small helpers shared by the preprocessing steps."""
import numpy as np
import pandas as pd


def selected_features(features, dataset, feature_type=None):
    """The columns a step works on.

    None selects every column of the data set (only those of ``feature_type`` when given),
    one name becomes a one-element list, anything else is kept as passed and only tested for
    membership, so unknown names are ignored and the order plays no part.
    """
    if features is None:
        names = dataset.all_feature_names
        if feature_type is None:
            return list(names)
        types = dataset.all_feature_types
        return [name for name, kind in zip(names, types) if kind == feature_type]
    if isinstance(features, str):
        return [features]
    return features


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

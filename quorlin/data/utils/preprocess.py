"""Turn feature tables into purely numeric, standardised arrays for detectors and explorations."""
import numpy as np
import pandas as pd
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils._own_fits import own_fit


def _model_input(X, numerical_fidx, categorical_fidx, ohe):
    if not categorical_fidx:
        return X
    return np.hstack([X[:, numerical_fidx], ohe.transform(X[:, categorical_fidx]).toarray()])


@own_fit()
def preprocess_data(X, feature_types):
    """One-hot encode the categorical columns (first category dropped), then standardise.

    Returns the standardised array and ``transform``, which applies the same fitted
    encoding and scaling to new rows with the same column layout. When no column is
    categorical, every column is standardised as it stands.
    """
    X = np.asarray(X.values if isinstance(X, pd.DataFrame) else X)
    numerical_fidx = [i for i, t in enumerate(feature_types) if t == NUMERICAL]
    categorical_fidx = [i for i, t in enumerate(feature_types) if t == CATEGORICAL]
    ohe = None
    if categorical_fidx:
        ohe = OneHotEncoder(drop="first").fit(X[:, categorical_fidx])
    scaler = StandardScaler()
    transformed = scaler.fit_transform(_model_input(X, numerical_fidx, categorical_fidx, ohe))

    def transform(X):
        X = np.asarray(X.values if isinstance(X, pd.DataFrame) else X)
        return scaler.transform(_model_input(X, numerical_fidx, categorical_fidx, ohe))

    return transformed, transform


def clean_nan_inf(data, clean_features=None):
    """Rows without missing or infinite values in the columns at ``clean_features`` (all when None);
    every infinite value left is NaN."""
    if isinstance(data, np.ndarray) and data.ndim == 2 and data.shape[1] and data.dtype.kind == "f":
        # What the frame's replace and dropna give a table of floats, without a frame: seconds
        # at a million rows are a few hundredths.
        finite = np.isfinite(data)
        checked = finite if clean_features is None else finite[:, list(clean_features)]
        kept = checked.all(axis=1)
        # Column after column, as the frame's values come out.
        cleaned = np.empty((int(kept.sum()), data.shape[1]), dtype=data.dtype, order="F")
        for j in range(data.shape[1]):
            cleaned[:, j] = data[:, j][kept]
        cleaned[np.isinf(cleaned)] = np.nan
        return cleaned
    # Columns keep their storage type: replacing infinities in a column of general objects must
    # not turn it into a number column (pandas' older, deprecated downcasting).
    with pd.option_context("future.no_silent_downcasting", True):
        frame = pd.DataFrame(data).replace([np.inf, -np.inf], np.nan)
    if clean_features is None:
        frame = frame.dropna()
    else:
        frame = frame.dropna(subset=frame.columns[list(clean_features)])
    return frame.values

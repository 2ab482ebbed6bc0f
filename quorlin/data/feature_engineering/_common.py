"""What the feature steps share: their construction and replay, choosing and fetching their
input columns, fitting their library transformer, and reporting."""
import numpy as np
import pandas as pd

from quorlin.data.preprocessing._common import fit_rows
from quorlin.utils._missing import complete_rows, missing_rows
from quorlin.utils.constants import NUMERICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit

FEATURES_DOC = (
    "features : str or tuple of str, default=None\n"
    "            Features to use. If None, all numerical features are used: the active\n"
    "            numerical features of the data set, never the target, the sample weight,\n"
    "            prediction or inactive columns (name them to use them)."
)
DATASET_DOC = (
    "dataset : {\"main\", \"train\", \"test\"}, default=\"main\"\n"
    "            Dataset used to fit the transformer: the active rows of that split (all rows\n"
    "            of an extra split)."
)


def fill_docs(*steps):
    """Put the shared parameter texts into the ``run`` documentation of the steps."""
    for step in steps:
        if step.run.__doc__:  # None when documentation is stripped (python -OO)
            step.run.__doc__ = step.run.__doc__.format(features=FEATURES_DOC, dataset=DATASET_DOC)


def choose_features(dataset, features):
    """The input columns: the given names (one name is a one-element list) or, for None,
    the active numerical features, so that no role column reaches a transformer unasked."""
    if features is None:
        return [
            name for name, kind in zip(dataset.feature_names, dataset.feature_types)
            if kind == NUMERICAL
        ]
    if isinstance(features, str):
        return [features]
    return features


def fetch_inputs(step, features, split, target=False):
    """Choose the columns, record them on the step and return (features, X, y).

    X holds the chosen columns of the split's active rows as float32; y, when asked for, the
    target column of the same rows as a one-dimensional float64 array.
    """
    ds = step.dataset
    features = choose_features(ds, features)
    names = ds.all_feature_names
    step.all_feature_names_in_ = list(names)
    step.feature_names_in_ = list(features)
    _, values, _ = fit_rows(ds, split)
    positions = [names.index(name) for name in features]
    X = values[:, positions].astype(np.float32)
    if not target:
        return features, X, None
    y = values[:, ds.target_feature_index].astype(np.float64).ravel()
    return features, X, y


# How a step meets missing input values (see ``FeatureStep._MISSING``).
COMPLETE_ROWS, ROW_WISE, NATIVE = "complete rows", "row-wise", "native"


@own_fit()
def fit(step, transformer, X, y=None):
    """Keep the new transformer on the step, then fit it (a failure leaves it unfitted there).

    Unless the step's transformer takes missing values itself, it is fitted on the rows
    without a missing input value, with a warning that counts the others.
    """
    step.korvane_transformer_ = transformer
    if step._MISSING != NATIVE:
        consequence = ("Their new columns are missing values." if step._MISSING == COMPLETE_ROWS else
                       "A new column that reads a missing value is missing in that row.")
        kept = complete_rows(X, step.feature_names_in_, "the fit of the feature step '" + str(step.key) + "'",
                             consequence)
        if not kept.all():
            X = X[kept]
            y = None if y is None else y[kept]
    if y is None:
        transformer.fit(X)
    else:
        transformer.fit(X, y)


def finish(step, names, inputs):
    """Record the output names, mark the step fitted and answer with its result."""
    step.feature_names_out_ = names
    step.fitted_ = True
    return ValidationResult(
        key=step.key, data=step.dataset.name, inputs=inputs,
        value={"n_features_out": len(names), "feature_names_out": names},
    )


def transform(step, data):
    """The fitted transformer on the step's input columns of ``data``, as a new data frame.

    ``data`` is a data frame (its columns are read by name) or a table whose columns are the
    data set's columns at the time of ``run``.
    """
    frame = data if isinstance(data, pd.DataFrame) else pd.DataFrame(data, columns=step.all_feature_names_in_)
    names = step.feature_names_in_
    if frame.columns.has_duplicates:
        # Steps may add columns of equal names; an input name reads its first column.
        missing = [name for name in names if name not in frame.columns]
        if missing:
            raise KeyError(str(missing) + " not in index")
        columns = list(frame.columns)
        selected = frame.iloc[:, [columns.index(name) for name in names]]
    else:
        selected = frame[names]
    X = selected.to_numpy().astype(np.float32)
    if step._MISSING == COMPLETE_ROWS:
        gappy = missing_rows(X)
        if gappy.any():
            # Rows are transformed together only where every input is present; the others
            # would spread their missing values through shared statistics or neighbours.
            part = None if gappy.all() else np.asarray(step.korvane_transformer_.transform(X[~gappy]))
            out = np.full((X.shape[0], len(step.feature_names_out_)), np.nan,
                          dtype=np.float32 if part is None else np.result_type(part.dtype, np.float32))
            if part is not None:
                out[~gappy] = part
            return pd.DataFrame(out, columns=step.feature_names_out_)
    out = step.korvane_transformer_.transform(X)
    return pd.DataFrame(out, columns=step.feature_names_out_)


class FeatureStep:
    """A feature step of a data set: ``run`` fits it and reports under the step's result key
    (``_KEY`` of each step), ``transform`` gives its new columns for other rows.

    Missing input values (``_MISSING``): by default the step is fitted on the rows without
    a missing input value (a warning counts the others) and a row with a missing input value
    gets missing values in every new column; a row-wise step is fitted the same way but
    transforms every row, so that only the new columns reading a missing value are missing;
    a native step's transformer (a forest) takes missing values as they are.
    """

    _KEY = None
    _MISSING = COMPLETE_ROWS

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = self._KEY
        self.fitted_ = False

    def transform(self, data):
        """The fitted step's new columns for the rows of ``data``, as a data frame."""
        return transform(self, data)


def run_transformer(step, transformer, inputs, features, dataset, target=False):
    """Fit ``transformer`` on the chosen columns of the split (and its target, when asked for)
    and answer with the step's result, the output named as the transformer names it."""
    _, X, y = fetch_inputs(step, features, dataset, target=target)
    fit(step, transformer, X, y)
    return finish(step, transformer.get_feature_names(), inputs)

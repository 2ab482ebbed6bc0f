"""Categorical encoding: one fitted scikit-learn encoder (ordinal, one-hot, target) per column."""
import numpy as np
import pandas as pd
from scipy import sparse
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, TargetEncoder

from quorlin.data.preprocessing._common import as_float, as_frame, selected_features
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils.results import ValidationResult

_METHODS = ("ordinal", "onehot", "target")


def _new_encoder(method):
    if method == "ordinal":
        return OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1)
    if method == "onehot":
        return OneHotEncoder(drop="first", handle_unknown="ignore")
    if method == "target":
        return TargetEncoder()
    raise ValueError(
        "Unknown encoding method " + repr(method) + ": use one of "
        + ", ".join("'" + name + "'" for name in _METHODS) + "."
    )


class CategoricalEncoding:
    """The encoding step of the preprocessing pipeline."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_encoding"
        self.config = None
        self.fitted_ = False

    def run(self, features=None, dataset="main", method="ordinal", target=None):
        """Encodes categorical features using either ordinal, one-hot, or target encoding methods.

        Each selected column gets its own encoder, fitted on the split ``dataset``:

        - "ordinal": one column of category positions (0, 1, 2, ... in sorted order); an
          unseen category becomes -1.
        - "onehot": one 0/1 column per category except the first in sorted order, named
          "<column>_<category>"; an unseen category becomes all zeros.
        - "target": one column of the target's mean per category (smoothed); it cannot be
          inverted.

        Parameters
        ----------
        features : str, tuple or list of str, default=None
            The columns to encode; None encodes every categorical column (target included).
        dataset : str, default="main"
            The split the encoders are fitted on.
        method : {"ordinal", "onehot", "target"}, default="ordinal"
            The encoding method.
        target : str, default=None
            The target column of "target"; None takes the data set's target.

        Returns
        -------
        ValidationResult
            - key: "data_preprocess_encoding"
            - data: the data set's name
            - inputs: the call's arguments
            - value: per encoded column, a dict with "fidx", "encoder" (the fitted encoder)
              and "feature_names_out"

        Examples
        --------
        See the data preprocessing examples of the gallery.
        """
        inputs = {"features": features, "dataset": dataset, "method": method, "target": target}
        ds = self.dataset
        selection = selected_features(features, ds, CATEGORICAL)
        names = ds.all_feature_names
        target_index = None
        if method == "target":
            if target is None:
                target = ds.target_feature_name
            if target in selection:
                raise ValueError("target feature overlap with features.")
            if target is None:
                raise ValueError("target feature not specified.")
            target_index = names.index(target)
        self.config = {}
        self.all_feature_names_out_ = []
        self.all_feature_names_in_ = list(names)
        values = ds.get_data(dataset=dataset)
        for name in self.all_feature_names_in_:
            if name not in selection:
                self.all_feature_names_out_.append(name)
                continue
            fidx = names.index(name)
            column = pd.DataFrame(as_float(values[:, [fidx]]), columns=[name])
            encoder = _new_encoder(method)
            if method == "target":
                y = as_float(values[:, [target_index]])
                encoder.fit(column, np.ravel(y))
            else:
                encoder.fit(column)
            names_out = [str(label) for label in encoder.get_feature_names_out()]
            self.all_feature_names_out_.extend(names_out)
            self.config[name] = {"fidx": fidx, "encoder": encoder, "feature_names_out": names_out}
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=self.config)

    def transform(self, data):
        """Each encoded column's output columns (floats) by column name."""
        frame = as_frame(data, self.all_feature_names_in_)
        out = {}
        for name, entry in self.config.items():
            encoder = entry["encoder"]
            values = frame[[name]].to_numpy()
            # The kind of values the encoder was fitted on, so that numbers held as text meet
            # their category and an all-missing text column is not taken for numbers.
            if encoder.categories_[0].dtype.kind == "f":
                values = as_float(values)
            else:
                values = values.astype(object)
            encoded = encoder.transform(pd.DataFrame(values, columns=[name]))
            if sparse.issparse(encoded):
                encoded = encoded.toarray()
            out[name] = pd.DataFrame(np.asarray(encoded), columns=entry["feature_names_out"])
        return out

    def inverse_transform(self, transformed_data):
        """Each encoded column's restored categories by column name."""
        frame = as_frame(transformed_data, self.all_feature_names_out_)
        out = {}
        for name, entry in self.config.items():
            encoder = entry["encoder"]
            if isinstance(encoder, TargetEncoder):
                raise NotImplementedError(
                    "The target encoding of " + repr(name) + " cannot be inverted."
                )
            if entry["feature_names_out"]:
                restored = encoder.inverse_transform(frame[entry["feature_names_out"]])
            else:
                # A single category encodes to no columns: every row is that category.
                restored = np.repeat(encoder.categories_[0][:1], len(frame))
            out[name] = pd.DataFrame(np.asarray(restored), columns=[name])
        return out

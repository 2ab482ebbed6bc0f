"""Categorical encoding: one fitted scikit-learn encoder (ordinal, one-hot, target) per column."""
import numpy as np
import pandas as pd
from scipy import sparse
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, TargetEncoder

from quorlin.data.preprocessing._common import as_float, as_frame, fit_rows, selected_features
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit

_METHODS = ("ordinal", "onehot", "target")


def _same_values(a, b):
    """Whether two columns hold the same values, missing values matching each other."""
    a = pd.Series(np.asarray(a, dtype=object).ravel())
    b = pd.Series(np.asarray(b, dtype=object).ravel())
    return len(a) == len(b) and a.equals(b)


def _target_split(dataset, ds):
    """The split a target encoding is fitted on: never one that holds test rows."""
    if dataset == "test":
        raise ValueError(
            "Target encoding cannot be fitted on the test split: the test rows' target must "
            "not reach the encoding."
        )
    if dataset == "main" and ds.is_splitted():
        return "train"
    return dataset


def _names_out(encoder, name, raw):
    """The encoder's output column names; a one-hot column of a whole number of a column of
    integers named by that number ("icat_20", as scikit-learn names it for the integers), not by
    the float the encoder was fitted on ("icat_20.0")."""
    names = [str(label) for label in encoder.get_feature_names_out()]
    if not isinstance(encoder, OneHotEncoder) or pd.api.types.infer_dtype(raw.ravel(), skipna=True) != "integer":
        return names
    dropped = None if encoder.drop_idx_ is None else encoder.drop_idx_[0]
    kept = [category for index, category in enumerate(encoder.categories_[0]) if index != dropped]
    return [name + "_" + (str(int(category)) if np.isfinite(category) and category == int(category) else str(category))
            for category in kept]


def _new_encoder(method):
    if method == "ordinal":
        return OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1)
    if method == "onehot":
        return OneHotEncoder(drop="first", handle_unknown="ignore")
    if method == "target":
        # Seeded, so that the cross-fitting folds, and with them the encodings, repeat.
        return TargetEncoder(random_state=0)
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

    @own_fit()
    def run(self, features=None, dataset="main", method="ordinal", target=None):
        """Encodes categorical features using either ordinal, one-hot, or target encoding methods.

        Each selected column gets its own encoder, fitted on the split ``dataset``:

        - "ordinal": one column of category positions (0, 1, 2, ... in sorted order); an
          unseen category becomes -1.
        - "onehot": one 0/1 column per category except the first in sorted order, named
          "<column>_<category>"; an unseen category becomes all zeros.
        - "target": one column of the target's mean per category (smoothed), fitted on the
          training rows only ("main" means "train" once the data set is split; "test" is
          refused).  The fitted rows keep the cross-fitted encodings of the encoder's
          ``fit_transform``, so that no row is encoded with its own target; every other row
          and every other table gets the encoder's ``transform``.  It cannot be inverted.

        Parameters
        ----------
        features : str, tuple or list of str, default=None
            The columns to encode; None encodes every active categorical feature (never the
            target, the sample weight, prediction or inactive columns).
        dataset : str, default="main"
            The split whose active rows the encoders are fitted on.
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
        split = dataset
        if method == "target":
            if target is None:
                target = ds.target_feature_name
            if target in selection:
                raise ValueError("target feature overlap with features.")
            if target is None:
                raise ValueError("target feature not specified.")
            target_index = names.index(target)
            split = _target_split(dataset, ds)
        self.config = {}
        self.all_feature_names_out_ = []
        self.all_feature_names_in_ = list(names)
        self.cross_fitted_ = {}
        # Only the columns encoded (and the target) are read: the whole table as general objects
        # would cost seconds at a million rows.
        read = [names.index(name) for name in self.all_feature_names_in_ if name in selection]
        read += [] if target_index is None else [target_index]
        positions, values, n_rows = fit_rows(ds, split, columns=read)
        for name in self.all_feature_names_in_:
            if name not in selection:
                self.all_feature_names_out_.append(name)
                continue
            fidx = names.index(name)
            raw = values[:, [read.index(fidx)]]
            column = pd.DataFrame(as_float(raw), columns=[name])
            encoder = _new_encoder(method)
            if method == "target":
                y = np.ravel(as_float(values[:, [read.index(target_index)]]))
                encoded = encoder.fit_transform(column, y)
                # What identifies the fitted rows when the same table comes back.
                self.cross_fitted_[name] = {
                    "n_rows": n_rows, "rows": positions, "categories": column[name].to_numpy(),
                    "target_name": target, "target": y, "values": np.asarray(encoded),
                }
            else:
                encoder.fit(column)
            names_out = _names_out(encoder, name, raw)
            self.all_feature_names_out_.extend(names_out)
            self.config[name] = {"fidx": fidx, "encoder": encoder, "feature_names_out": names_out}
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=self.config)

    def transform(self, data):
        """Each encoded column's output columns (floats) by column name.

        Under target encoding the rows the encoder was fitted on, when the table they came
        from is given again (same row count, and the same category and target in each of
        those rows), keep their cross-fitted encodings.
        """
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
            encoded = np.array(encoded, dtype=np.float64)
            fitted = getattr(self, "cross_fitted_", {}).get(name)
            if fitted is not None and self.__holds_fitted_rows(frame, values, fitted):
                encoded[fitted["rows"]] = fitted["values"].reshape(len(fitted["rows"]), -1)
            out[name] = pd.DataFrame(encoded, columns=entry["feature_names_out"])
        return out

    @staticmethod
    def __holds_fitted_rows(frame, values, fitted):
        if frame.shape[0] != fitted["n_rows"]:
            return False
        rows = fitted["rows"]
        target = as_float(frame[[fitted["target_name"]]].to_numpy())
        return (_same_values(values[rows, 0], fitted["categories"])
                and _same_values(np.ravel(target)[rows], fitted["target"]))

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

"""Numerical scaling: one fitted scikit-learn transformer per selected column."""
import numbers

import numpy as np
import pandas as pd
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler, QuantileTransformer, StandardScaler

from quorlin.data.preprocessing._common import as_frame, fit_rows, selected_features
from quorlin.utils.constants import NUMERICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit

_METHODS = ("standardize", "minmax", "quantile", "log1p", "square")


class NumericalScaling:
    """The scaling step of the preprocessing pipeline; column names never change."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_scaling"
        self.fitted_ = False

    @staticmethod
    def _trans_feature_names_out(transformer, input_features):
        """Output names of the function transformers: the input names unchanged."""
        return list(input_features)

    def __new_scaler(self, method, minmax_range, n_quantiles, n_rows):
        if method == "standardize":
            return StandardScaler()
        if method == "minmax":
            return MinMaxScaler(feature_range=minmax_range)
        if method == "quantile":
            if isinstance(n_quantiles, numbers.Integral) and n_quantiles > n_rows >= 1:
                # No more quantiles than rows: what scikit-learn falls back to, without its warning.
                n_quantiles = n_rows
            return QuantileTransformer(n_quantiles=n_quantiles, random_state=0)
        # The pairs below are each other's inverse as far as the methods promise (missing below
        # -1 for log1p, the sign lost for square): scikit-learn's spot check would flag a
        # missing value, or those documented edges, as a failed inverse.
        if method == "log1p":
            return FunctionTransformer(func=np.log1p, inverse_func=np.expm1, check_inverse=False,
                                       feature_names_out=self._trans_feature_names_out)
        if method == "square":
            return FunctionTransformer(func=np.square, inverse_func=np.sqrt, check_inverse=False,
                                       feature_names_out=self._trans_feature_names_out)
        raise ValueError(
            "Unknown scaling method " + repr(method) + ": use one of "
            + ", ".join("'" + name + "'" for name in _METHODS) + "."
        )

    @own_fit()
    def run(self, features=None, dataset="main", method="minmax", minmax_range=(0, 1),
            n_quantiles=1000):
        """Scale numerical features with one fitted transformer per column.

        Methods:

        - "standardize": Centers data to zero mean and unit variance
        - "minmax": Scales data to a specific range
        - "quantile": Transforms using quantile information for robust scaling
        - "log1p": Applies natural logarithm plus one transformation
        - "square": Applies square transformation

        Parameters
        ----------
        features : str, tuple or list of str, default=None
            The columns to scale; None scales every active numerical feature (never the
            target, the sample weight, prediction or inactive columns).
        dataset : str, default="main"
            The split whose active rows the transformers are fitted on.
        method : {"standardize", "minmax", "quantile", "log1p", "square"}, default="minmax"
            The scaling method.
        minmax_range : tuple, default=(0, 1)
            The target range (lower, upper) of "minmax".
        n_quantiles : int, default=1000
            The number of quantiles of "quantile".

        Returns
        -------
        ValidationResult
            - key: "data_preprocess_scaling"
            - data: the data set's name
            - inputs: the call's arguments
            - value: per scaled column, a dict with "fidx", "scaler" (the fitted transformer)
              and "feature_names_out"
        """
        inputs = {
            "features": features, "dataset": dataset, "method": method,
            "minmax_range": minmax_range, "n_quantiles": n_quantiles,
        }
        ds = self.dataset
        selection = selected_features(features, ds, NUMERICAL)
        self.config = {}
        self.all_feature_names_out_ = []
        self.all_feature_names_in_ = list(ds.all_feature_names)
        _, values, _ = fit_rows(ds, dataset)
        names = ds.all_feature_names
        for name in self.all_feature_names_in_:
            if name not in selection:
                self.all_feature_names_out_.append(name)
                continue
            fidx = names.index(name)
            scaler = self.__new_scaler(method, minmax_range, n_quantiles, values.shape[0])
            scaler.fit(pd.DataFrame(values[:, [fidx]].astype(np.float64), columns=[name]))
            names_out = [str(label) for label in scaler.get_feature_names_out()]
            self.all_feature_names_out_.extend(names_out)
            self.config[name] = {"fidx": fidx, "scaler": scaler, "feature_names_out": names_out}
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=self.config)

    def transform(self, data):
        """Each scaled column's values by column name, as one-column frames."""
        frame = as_frame(data, self.all_feature_names_in_)
        out = {}
        for name, entry in self.config.items():
            scaled = entry["scaler"].transform(frame[[name]].astype(np.float64))
            out[name] = pd.DataFrame(np.asarray(scaled), columns=entry["feature_names_out"])
        return out

    def inverse_transform(self, transformed_data):
        """Each scaled column's restored values by column name, as one-column frames."""
        frame = as_frame(transformed_data, self.all_feature_names_out_)
        out = {}
        for name, entry in self.config.items():
            part = frame[entry["feature_names_out"]].astype(np.float64)
            restored = entry["scaler"].inverse_transform(part)
            out[name] = pd.DataFrame(np.asarray(restored), columns=[name])
        return out

"""Numerical binning: values become bin indices, and indices come back as bin midpoints."""
import numpy as np
import pandas as pd

from quorlin.data.preprocessing._common import as_frame, fit_rows, selected_features
from quorlin.data.utils._bins import get_slicing_bins, refuse_infinite_columns
from quorlin.utils.constants import NUMERICAL
from quorlin.utils.results import ValidationResult


def _midpoints(edges):
    """Value of each bin index: the bin's midpoint; a single edge is its own only value."""
    edges = np.asarray(edges, dtype=np.float64)
    if edges.size == 1:
        return edges
    return (edges[:-1] + edges[1:]) / 2.0


class NumericalBinning:
    """The binning step of the preprocessing pipeline; column names never change.

    A value's bin is the number of inner edges at most the value.  A missing value (NaN,
    None, or a text that does not read as a number) always falls into the last bin, the bin
    of the largest values, and comes back as that bin's midpoint; missing values take no part
    in the edges.
    """

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_preprocess_binning"
        self.fitted_ = False

    def run(self, features=None, dataset="main", method="uniform", bins=10):
        """Bin numerical features: each value is replaced by the index of its bin.

        The step can only be called once in a pipeline; calling ``run`` again overwrites the
        previous configuration.  A value's bin is the number of inner edges that are at most
        the value, so values outside the fitted range fall into the first or last bin.  A
        missing value (NaN, None, or a text that does not read as a number) always falls into
        the last bin; missing values take no part in the edges.

        Methods:

        - "uniform": Creates bins of equal width
        - "quantile": Creates bins with equal number of samples
        - "precompute": Uses manually specified bin boundaries

        Parameters
        ----------
        features : str, tuple or list of str, default=None
            The columns to bin; None bins every active numerical feature (never the target,
            the sample weight, prediction or inactive columns).
        dataset : str, default="main"
            The split whose active rows the edges are computed on.
        method : {"uniform", "quantile", "precompute"}, default="uniform"
            How the edges are chosen.
        bins : int or dict, default=10
            The number of bins ("uniform", "quantile"), or for "precompute" the edges by
            column name, such as {"X0": [0.1, 0.5, 0.9]}; a numerical column not listed gets
            one bin from its minimum to its maximum.  Bins cannot be specified for
            categorical features.

        Returns
        -------
        ValidationResult
            - key: "data_preprocess_binning"
            - data: the data set's name
            - inputs: the call's arguments
            - value: per binned column, a dict with "fidx", "bins" (the edges) and
              "feature_names_out"
        """
        inputs = {"features": features, "dataset": dataset, "method": method, "bins": bins}
        ds = self.dataset
        selection = selected_features(features, ds, NUMERICAL)
        names = ds.all_feature_names
        types = ds.all_feature_types
        chosen = [i for i, name in enumerate(names) if name in selection]
        for i in chosen:
            if types[i] != NUMERICAL:
                # The edge service gives such a column categories, not edges.
                raise ValueError(
                    "Only numerical features can be binned: " + repr(names[i]) + " is "
                    + str(types[i]) + "."
                )
        _, values, _ = fit_rows(ds, dataset)
        refuse_infinite_columns(values[:, chosen], [names[i] for i in chosen], [types[i] for i in chosen], method,
                                bins, dataset, cut="binning cuts", missing="which fall into the last bin")
        # One call for every selected column: the edges of a column depend on it alone.
        edges, _ = get_slicing_bins(
            X=values[:, chosen], feature_names=[names[i] for i in chosen],
            feature_types=[types[i] for i in chosen], method=method, bins=bins,
        )
        self.config = {}
        self.all_feature_names_out_ = []
        self.all_feature_names_in_ = list(names)
        for name in self.all_feature_names_in_:
            self.all_feature_names_out_.append(name)
            if name in selection:
                self.config[name] = {
                    "fidx": names.index(name), "bins": edges[name], "feature_names_out": [name],
                }
        self.fitted_ = True
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, value=self.config)

    def transform(self, data):
        """Each binned column's bin indices (integers) by column name.

        A missing value falls into the last bin.
        """
        frame = as_frame(data, self.all_feature_names_in_)
        out = {}
        for name, entry in self.config.items():
            inner = np.asarray(entry["bins"], dtype=np.float64)[1:-1]
            # Values that do not read as numbers are missing, as when the edges were fitted.
            column = pd.to_numeric(frame[name], errors="coerce").to_numpy(
                dtype=np.float64, na_value=np.nan
            )
            # NaN sorts after every edge, so a missing value falls into the last bin.
            index = np.searchsorted(inner, column, side="right")
            out[name] = pd.DataFrame({name: index.astype(np.int64)})
        return out

    def inverse_transform(self, transformed_data):
        """Each binned column's bin midpoints by column name; unknown indices become missing."""
        frame = as_frame(transformed_data, self.all_feature_names_out_)
        out = {}
        for name, entry in self.config.items():
            middle = _midpoints(entry["bins"])
            codes = frame[name].to_numpy(dtype=np.float64, na_value=np.nan)
            restored = np.full(codes.shape, np.nan)
            known = np.isfinite(codes)
            index = np.trunc(codes[known]).astype(np.int64)
            inside = (index >= 0) & (index < middle.size)
            positions = np.flatnonzero(known)[inside]
            restored[positions] = middle[index[inside]]
            out[name] = pd.DataFrame({name: restored})
        return out

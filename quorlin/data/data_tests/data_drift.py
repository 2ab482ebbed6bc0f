"""Column-by-column distribution drift between two samples of a data set."""
import numpy as np
import pandas as pd

from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult


def _sample(dataset, split, sample_idx):
    """Active features with the target appended as the last column, optionally at positions."""
    x, y, _ = get_split(dataset, split)
    if y is not None:
        # The target is joined as one column, whether it comes flat or as a column.
        y = np.asarray(y).reshape(len(y), -1)
    if sample_idx is not None:
        # A tuple would index several axes at once; positions are rows of the split.
        rows = np.asarray(sample_idx) if isinstance(sample_idx, tuple) else sample_idx
        x, y = x[rows], y[rows]
    return np.hstack([x, y])


class DataDriftTest:
    """Compare the distribution of each active feature and the target between two samples."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_drift"

    def run(self, dataset1="train", dataset2="test", sample_idx1=None, sample_idx2=None,
            name1=None, name2=None, distance_metric="PSI", psi_method="uniform", psi_bins=10):
        """Measure the data drift between two samples of the data set, column by column.

        Every active feature and the target are compared on their own.

        Parameters
        ----------
        dataset1 : str, default="train"
            Split of the first sample: "main", "train", "test" or an extra split's name.
        dataset2 : str, default="test"
            Split of the second sample; it may be the same split as ``dataset1``.
        sample_idx1 : list, tuple or array of int, default=None
            Positions of the rows of the first sample within the rows that the split yields
            (its active rows; every row of an extra split). None takes them all.
        sample_idx2 : list, tuple or array of int, default=None
            The same for the second sample.
        name1 : str, default=None
            Display name of the first sample in the charts; None means ``dataset1``.
        name2 : str, default=None
            Display name of the second sample; None means ``dataset2``. The two display
            names must differ.
        distance_metric : {"PSI", "WD1", "KS"}, default="PSI"
            Population stability index, one-dimensional Wasserstein distance after joint
            standardisation, or the two-sample Kolmogorov-Smirnov statistic.
        psi_method : {"uniform", "quantile"}, default="uniform"
            Bucket edges of "PSI", taken from the first sample.
        psi_bins : int, default=10
            Number of buckets of "PSI".

        Returns
        -------
        ValidationResult
            key "data_drift"; ``value["Distance_Scores"]`` maps each column to its score in
            descending order, ``table`` holds the same scores, and the figures are "summary"
            and ("density", column name).
        """
        inputs = {
            "dataset1": dataset1,
            "dataset2": dataset2,
            "sample_idx1": sample_idx1,
            "sample_idx2": sample_idx2,
            "name1": name1,
            "name2": name2,
            "distance_metric": distance_metric,
            "psi_method": psi_method,
            "psi_bins": psi_bins,
        }
        name1 = dataset1 if name1 is None else name1
        name2 = dataset2 if name2 is None else name2
        if name1 == name2:
            raise ValueError("name1 and name2 should be different.")

        from quorlin.data._splits import check_splits_exist
        from quorlin.data.utils._distance import get_data_distance

        ds = self.dataset
        check_splits_exist(ds, (dataset1, dataset2))
        column_names = list(ds.feature_names) + [ds.target_feature_name]
        column_types = list(ds.feature_types) + [ds.target_feature_type]
        # Dates written as text are compared as dates, read as the data set reads them.
        sample1 = ds._with_dates(_sample(ds, dataset1, sample_idx1), column_names)
        sample2 = ds._with_dates(_sample(ds, dataset2, sample_idx2), column_names)
        scores, options = get_data_distance(
            X=sample1,
            Y=sample2,
            x_name=name1,
            y_name=name2,
            feature_names=column_names,
            feature_types=column_types,
            distance_metric=distance_metric,
            psi_method=psi_method,
            psi_bins=psi_bins,
        )
        value = {"Distance_Scores": scores}
        return ValidationResult(
            key=self.key,
            data=ds.name,
            inputs=inputs,
            value=value,
            table=pd.DataFrame(value),
            options=options,
        )

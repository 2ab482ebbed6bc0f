"""Pairwise H-statistic: the share of a pair's joint partial dependence that is interaction."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase, refuse_date_features
from quorlin.testsuite.explain._grid import batched_partial_dependence, categorical_flags, check_grid, sampled_rows
from quorlin.testsuite.explain._selection import not_a_feature
from quorlin.data._splits import get_split
from quorlin.testsuite.utils.metric_utils import get_predict_func
from quorlin.utils._progress import progress_part, report_progress
from quorlin.utils.arg_valid import check_count
from quorlin.utils.constants import CLASSIFICATION
from quorlin.utils.results import ValidationResult


def classes_for(dataset, model, y):
    """Class labels for a classifier without ``classes_``: the sorted labels of ``y``.

    They are shown to the partial-dependence routine only; the caller's model is
    not given the attribute.
    """
    if dataset.task_type == CLASSIFICATION and not hasattr(model, "classes_"):
        return np.unique(np.ravel(y))
    return None


def purified_share(joint, first, second):
    """Sum of squares of the interaction part of a centred joint grid over that of the grid.

    ``joint`` is the centred pair grid (rows: grid of the first feature), ``first``
    and ``second`` the centred one-feature grids laid along its rows and columns.
    """
    purified = joint - first[:, None] - second[None, :]
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.sum(purified ** 2) / np.sum(joint ** 2)


class HStatistics(TestBase):
    """Friedman's H-statistic of every pair of chosen features."""

    # An interaction is measured between two features: the suite's door refuses fewer.
    features_least = 2

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_hstatistic"

    def run(self, features=None, dataset: str = "test", sample_size: int = 5000, percentiles: tuple = (0, 1),
            grid_resolution: int = 10, response_method: str = "auto", random_state: int = 0):
        """Calculate the H-statistic of feature interactions.

        For each pair of features, the statistic is the sum of squares of the
        pair's centred partial dependence minus the two centred one-feature
        partial dependences, divided by the sum of squares of the centred joint
        partial dependence, over the grid: 0 means no interaction. Every grid
        cell counts once; the partial dependences and the mean prediction that
        centres them are averages over the rows, each row weighing its sample
        weight when the data set has a sample-weight column.

        A numerical feature's grid is at most ``grid_resolution`` evenly spaced
        values between its ``percentiles``; a categorical feature's grid is
        every one of its categories in the rows, codes or text, however many
        (a pair costs rows times the product of its two grids, so a pair of
        categorical features with many categories each is slow; ``sample_size``
        bounds the rows).

        Parameters
        ----------
        features : tuple or list of str, default=None
            The features whose pairs are measured; None takes every active feature.
        dataset : str, default="test"
            The split to use: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=5000
            The largest number of rows used, at least 2; None uses every row.
        percentiles : tuple or list, default=(0, 1)
            Lower and upper percentile bounding a numerical feature's grid.
        grid_resolution : int, default=10
            Largest number of grid values of a numerical feature; a categorical
            feature has one per category.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            The response of a classifier that is explained; a regressor's is its prediction, and a
            regression data set takes "auto" alone.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "explain_hstatistic"
            - value: the statistics as a nested dictionary, column feature first
            - table: the symmetric feature-by-feature data frame, NaN on the diagonal
            - options: a heatmap of the table

        Examples
        --------
        >>> result = ts.explain_hstatistic(features=("X1", "X2", "X3"))
        >>> result.table
        """
        refuse_date_features(self.dataset, "explain_hstatistic", features)
        inputs = {"features": features, "dataset": dataset, "sample_size": sample_size,
                  "percentiles": percentiles, "grid_resolution": grid_resolution,
                  "response_method": response_method, "random_state": random_state}
        check_grid(percentiles, grid_resolution)
        if sample_size is not None:
            # One row's partial dependence is that row's prediction alone, flat: no share of it
            # is interaction, and the statistic is 0 over 0.
            check_count(sample_size, "sample_size", " (the statistic compares the predictions of several rows; "
                        "or None for every row)", least=2)
        all_names = self.dataset.feature_names
        # One name is one feature, not the letters of its name.
        features = [features] if isinstance(features, str) else list(all_names if features is None else features)
        for name in features:
            if name not in all_names:
                raise not_a_feature(name, all_names)
        features_idx = [all_names.index(name) for name in features]
        if not features:
            raise ValueError("features must name at least one feature.")
        X, y, weight = get_split(self.dataset, dataset)
        X, weight = sampled_rows(X, weight, sample_size, random_state, dataset)
        classes = classes_for(self.dataset, self.model, y)
        predict_func = get_predict_func(self.model, self.dataset.task_type, response_method)
        prediction = predict_func(X)
        prediction_mu = np.mean(prediction) if weight is None else np.average(np.ravel(prediction), weights=weight)

        def centred(columns):
            _, averaged = batched_partial_dependence(
                self.model, X, columns, percentiles=percentiles, grid_resolution=grid_resolution,
                response_method=response_method, classes=classes,
                categorical=categorical_flags(self.dataset, columns), sample_weight=weight,
                names=[self.dataset.feature_names[j] for j in columns])
            return averaged[0] - prediction_mu

        pdp_values = {}
        n = len(features)
        # The features' own dependences are the first half of the work, the pairs' the other.
        with progress_part(0, 2):
            for position, (name, idx) in enumerate(zip(features, features_idx)):
                report_progress(position, n, unit="feature")
                pdp_values[name] = centred([idx])
        statistics = np.full((n, n), np.nan)
        pairs = [(i, j) for i in range(n) for j in range(i + 1, n)]
        with progress_part(1, 2):
            for position, (i, j) in enumerate(pairs):
                report_progress(position, len(pairs), unit="pair")
                joint = centred([features_idx[i], features_idx[j]])
                statistics[i, j] = statistics[j, i] = purified_share(
                    joint, pdp_values[features[i]], pdp_values[features[j]])
            report_progress(len(pairs), len(pairs))

        fig = mc.heatmap(data=statistics)
        fig.set_xaxis(data=features)
        fig.set_yaxis(data=features)
        fig.set_tooltip(precision=4)
        fig.set_title("H-statistic")
        table = pd.DataFrame(statistics, index=features, columns=features)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=table.to_dict(), table=table, options=fig.render())

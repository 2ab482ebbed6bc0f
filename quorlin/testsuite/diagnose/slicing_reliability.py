"""Slicing reliability: conformal interval width or coverage averaged segment by segment."""
from typing import Union

import numpy as np

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.testsuite.utils._shared_reads import shared_run
from quorlin.data._shared_reads import read_only
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils.slicing_base import SlicingTestBase
from quorlin.utils.arg_valid import check_alpha, check_test_size, check_threshold
from quorlin.utils.results import ValidationResult

# Measure name and sign of each metric: a wider interval is worse, a lower coverage is worse.
_METRICS = {"width": ("Width", -1), "coverage": ("Coverage", 1)}


class SlicingReliability(SlicingTestBase):
    """Segments where the model's conformal prediction is least reliable."""

    argument_domains = dict(SlicingTestBase.argument_domains, metric=("width", "coverage"))

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_slicing_reliability"
        self.name = "Slicing Reliability Test"

    @staticmethod
    def _get_score_func():
        """The segment score function: the mean of the per-sample values at the segment's positions."""

        def _score_func(sample_idx, metric_value):
            return np.mean(metric_value[sample_idx])

        return _score_func

    def run(self, features: Union[str, tuple] = None, train_dataset: str = "test", test_dataset: str = "test",
            test_size: float = 0.5, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000,
            threshold: Union[float, int] = None, metric: str = "width", alpha: float = 0.1, max_depth: int = 5,
            random_state: int = 0):
        """Average the conformal interval width or coverage over the segments of one feature or a pair.

        Parameters
        ----------
        features : str or tuple, default=None
            "X1" or ("X1",): one feature; ("X1", "X2"): a pair; (("X1",), ("X2",), ...):
            each feature on its own; None: every active feature on its own.
        train_dataset : str, default="test"
            The split the conformal prediction is calibrated on and the bins are made on.
        test_dataset : str, default="test"
            The split whose samples are evaluated and sliced.
        test_size : float, default=0.5
            Share of the samples evaluated when both names are equal.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical and date features.
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float, default=None
            Level that makes a segment weak; None takes the average over all
            evaluated samples.
        metric : {"width", "coverage"}, default="width"
            "width": a segment is weak when its mean interval width (or prediction-set
            size) is at or above the threshold; "coverage": when its share of covered
            samples is at or below it.
        alpha : float, default=0.1
            Target miscoverage rate of the conformal prediction.
            Fewer calibration rows than it needs get a warning (see ``diagnose_reliability``).
        max_depth : int, default=5
            Depth of the residual quantile models (regression only).
        random_state : int, default=0
            Seed of the reliability run.

        Returns
        -------
        ValidationResult
            - key: "diagnose_slicing_reliability"
            - value: one record per segment, the measure under "Width" or "Coverage",
              "Sample_ID" the positions within ``test_dataset``
            - table: the segments, least reliable first
            - options: the chart of the feature or pair, or a chart per feature name
        """
        inputs = {"features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
                  "test_size": test_size, "method": method, "bins": bins, "n_estimators": n_estimators,
                  "threshold": threshold, "metric": metric, "alpha": alpha, "max_depth": max_depth,
                  "random_state": random_state}
        features = frame.normalise_features(self.dataset, features, method, self.key)
        check_threshold(threshold)
        check_split_bins(self.dataset, train_dataset, method, bins)
        check_alpha(alpha)
        check_test_size(test_size)
        if metric not in _METRICS:
            raise ValueError("metric should be 'width' or 'coverage', got " + repr(metric) + ".")
        metric_name, score_sign = _METRICS[metric]

        # Only the sliced columns are read and binned.
        names = frame.sliced_names(self.dataset, features)
        slicing_data, X, y, sample_weight, _ = frame.split_tables(self.dataset, train_dataset, names,
                                                                  model=self.model)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, train_dataset)
        residuals = y.astype(float) - frame.model_output(
            self.dataset, SplitPredictions(self.model).on(train_dataset, X), X)
        bins_dict, _ = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method, bins,
                                       n_estimators)

        def intervals():
            interval = ReliabilityTest(dataset=self.dataset, model=self.model).run(
                train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size, alpha=alpha,
                max_depth=max_depth, random_state=random_state).value["interval"]
            return (len(interval["X"]), read_only(np.asarray(interval["sample_idx"], dtype=np.int64)),
                    read_only(np.asarray(interval[metric_name], dtype=float)))

        # The intervals do not depend on the feature sliced: a comparison of every feature fits
        # them once per model.
        n, evaluated, metric_value = shared_run(self.model, self.dataset, (
            "reliability", ("train_dataset", train_dataset), ("test_dataset", test_dataset), ("test_size", test_size),
            ("alpha", alpha), ("max_depth", max_depth), ("metric", metric_name), ("random_state", random_state)),
            intervals)
        sliced = frame.sliced_rows(self.dataset, test_dataset, names, evaluated)

        score_func = self._get_score_func()
        if threshold is None:
            threshold = self._evaluate_segment(score_func=score_func, sample_idx=np.arange(n),
                                               metric_value=metric_value)[1]
        value, table, options = frame.slice_split(self, sliced, test_dataset, features, bins_dict, metric_name,
                                                  threshold, score_sign, score_func, metric_value=metric_value)
        for record in value:
            # Positions among the evaluated samples become positions within the split.
            record["Sample_ID"] = evaluated[record["Sample_ID"]]
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

"""Slicing robustness: a model's score on perturbed copies, averaged segment by segment."""
import numbers
from typing import Tuple, Union

import numpy as np

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.robustness import RobustnessTest, check_perturb_method
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.testsuite.utils._shared_reads import shared_run
from quorlin.data._shared_reads import read_only
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_base import SlicingTestBase
from quorlin.testsuite.utils.slicing_utils import _SegmentScorer
from quorlin.utils.arg_valid import check_count, check_noise_levels, check_threshold
from quorlin.utils.results import ValidationResult


def single_level(noise_levels):
    """The one noise level the slicing robustness test (and its comparison) perturbs with."""
    if isinstance(noise_levels, bool) or not isinstance(noise_levels, numbers.Real):
        raise ValueError("noise_levels must be one number for the slicing robustness test, got "
                         + repr(noise_levels) + ".")
    return noise_levels


class SlicingRobustness(SlicingTestBase):
    """Segments where the model's performance on perturbed inputs holds up worst."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_slicing_robustness"
        self.name = "Slicing Robustness Test"

    @staticmethod
    def _get_score_func(score_func):
        """The segment score function: the metric of every perturbed copy on the segment's rows, averaged."""

        def _score_func(sample_idx, y, prediction, sample_weight=None):
            weight = None if sample_weight is None else sample_weight[sample_idx]
            scores = [score_func(y[sample_idx], prediction[sample_idx, i], sample_weight=weight)
                      for i in range(prediction.shape[1])]
            return np.mean(scores)

        return _score_func

    def run(self, features: Union[str, tuple] = None, dataset: str = "test", metric: str = None,
            method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000,
            threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, Tuple] = None,
            perturb_method: str = "normal", noise_levels: Union[float, int] = 0.1, random_state: int = 0):
        """Score the model on perturbed copies of a split, segment by segment.

        Parameters
        ----------
        features : str or tuple, default=None
            "X1" or ("X1",): one feature; ("X1", "X2"): a pair; (("X1",), ("X2",), ...):
            each feature on its own; None: every active feature on its own.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2"; "ACC", "AUC", "F1", "LogLoss",
            "Precision", "Recall", "Brier"); None gives "MSE" or "AUC".
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical and date features.
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float, default=None
            A segment that scores no better than it is weak; None takes the whole
            split's score averaged over the copies.
        n_repeats : int, default=10
            Perturbed copies of the split.
        perturb_features : str or tuple, default=None
            Features to perturb; None perturbs every active feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Perturbation of numerical features; categorical ones are resampled.
        noise_levels : float, default=0.1
            The one noise level.
        random_state : int, default=0
            Base seed of the perturbation.

        Returns
        -------
        ValidationResult
            - key: "diagnose_slicing_robustness"
            - value: one record per segment, the metric averaged over the copies
            - table: the segments, weakest first
            - options: the chart of the feature or pair, or a chart per feature name
        """
        inputs = {"features": features, "dataset": dataset, "metric": metric, "method": method, "bins": bins,
                  "n_estimators": n_estimators, "threshold": threshold, "n_repeats": n_repeats,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "noise_levels": noise_levels, "random_state": random_state}
        features = frame.normalise_features(self.dataset, features, method, self.key)
        check_threshold(threshold)
        check_split_bins(self.dataset, dataset, method, bins)
        check_count(n_repeats, "n_repeats")
        check_perturb_method(perturb_method)
        # Refused before any work: the perturbed predictions of one level are what is sliced.
        level = single_level(noise_levels)
        check_noise_levels(level, many=False)
        metric = frame.default_metric(self.dataset, metric)
        slicing_data, X, y, sample_weight, kept = frame.split_tables(
            self.dataset, dataset, frame.sliced_names(self.dataset, features), model=self.model)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, dataset)
        residuals = y.astype(float) - frame.model_output(self.dataset, SplitPredictions(self.model).on(dataset, X), X)
        bins_dict, _ = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method, bins,
                                       n_estimators, counts=False)

        def perturbed_predictions():
            perturbed = RobustnessTest(dataset=self.dataset, model=self.model).run(
                dataset=dataset, perturb_features=perturb_features, metric=metric, n_repeats=n_repeats,
                perturb_method=perturb_method, noise_levels=level, random_state=random_state).value[level]["score"]
            return read_only(np.column_stack([perturbed["Pred %d" % i] for i in range(n_repeats)]))

        # The perturbed copies do not depend on the feature sliced: a comparison of every feature
        # draws them once per model.
        prediction = shared_run(self.model, self.dataset, (
            "robustness", ("dataset", dataset), ("perturb_features", perturb_features), ("metric", metric),
            ("n_repeats", n_repeats), ("perturb_method", perturb_method), ("noise_levels", level),
            ("random_state", random_state)), perturbed_predictions)

        score_sign, scoring_func, _ = get_scorer_funcs(self.model, metric)
        # Every copy is scored on the segment's rows and the scores averaged; for the metrics
        # the native pass scores, each copy's segment scores come from there.
        score_func = _SegmentScorer(metric, scoring_func, y, prediction, sample_weight)
        if threshold is None:
            threshold = self._evaluate_segment(score_func=score_func, sample_idx=np.arange(X.shape[0]))[1]
        value, table, options = frame.slice_split(self, slicing_data, dataset, features, bins_dict, metric,
                                                  threshold, score_sign, score_func, kept=kept)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

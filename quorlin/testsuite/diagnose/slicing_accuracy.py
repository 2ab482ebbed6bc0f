"""Slicing accuracy: a model scored segment by segment along one feature, a pair or a batch."""
from typing import Union

import numpy as np

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.utils.arg_valid import check_threshold
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_base import SlicingTestBase
from quorlin.testsuite.utils.slicing_utils import _SegmentScorer
from quorlin.utils.results import ValidationResult


class SlicingAccuracy(SlicingTestBase):
    """Weak segments of a model: those that score no better than a threshold."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_slicing_accuracy"
        self.name = "Slicing Accuracy Test"

    @staticmethod
    def _get_score_func(score_func):
        """The segment score function ``(sample_idx, y, prediction, sample_weight=None)`` of a scoring function."""

        def _score_func(sample_idx, y, prediction, sample_weight=None):
            weight = None if sample_weight is None else sample_weight[sample_idx]
            return score_func(y=y[sample_idx], prediction=prediction[sample_idx], sample_weight=weight)

        return _score_func

    def run(self, features: Union[str, tuple] = None, dataset: str = "test", method: str = "uniform",
            bins: Union[int, dict] = 10, metric: str = None, n_estimators: int = 1000,
            threshold: Union[float, int] = None):
        """Score the model on the segments of one feature, a pair of features or each of several features.

        Parameters
        ----------
        features : str or tuple, default=None
            "X1" or ("X1",): one feature; ("X1", "X2"): a pair (two-dimensional
            segments); (("X1",), ("X2",), ...): each feature on its own; None: every
            active feature on its own.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical and date features: equal width, equal frequency, the
            splits of depth-1 boosted trees fitted to the absolute residuals, or the
            edges given in ``bins``. Categorical features are cut by their values.
            The missing values of a numerical or date feature form one more segment,
            "Missing", after its bins; those of a categorical feature a missing
            category.
        bins : int or dict, default=10
            Number of bins (the largest number for "quantile", the histogram size for
            "auto-xgb1"), or with "precompute" the edges by feature name.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2"; "ACC", "AUC", "F1", "LogLoss",
            "Precision", "Recall", "Brier"); None gives "MSE" or "AUC".
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float, default=None
            A segment that scores no better than it is weak; None takes the score of
            the whole split.

        Returns
        -------
        ValidationResult
            - key: "diagnose_slicing_accuracy"
            - value: one record per segment ("Feature", "Segment", "Size", the metric,
              "Sample_ID", "Sample_Dataset", "Segment_Info", "Threshold", "Weak"; a
              pair has "Feature1", "Segment1", "Feature2", "Segment2"); weak and other
              samples by feature through ``get_data_info(result.value)``
            - table: the segments, weakest first
            - options: the chart of the feature or pair, or a chart per feature name
        """
        inputs = {"features": features, "dataset": dataset, "method": method, "bins": bins, "metric": metric,
                  "n_estimators": n_estimators, "threshold": threshold}
        features = frame.normalise_features(self.dataset, features, method, self.key)
        check_threshold(threshold)
        check_split_bins(self.dataset, dataset, method, bins)
        metric = frame.default_metric(self.dataset, metric)
        # Only the sliced columns are read and binned; their row counts are not needed here.
        slicing_data, X, y, sample_weight, kept = frame.split_tables(
            self.dataset, dataset, frame.sliced_names(self.dataset, features), model=self.model)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, dataset)
        # The residuals and the scored prediction share one call of each prediction kind.
        model = SplitPredictions(self.model).on(dataset, X)
        residuals = y.astype(float) - frame.model_output(self.dataset, model, X)
        bins_dict, _ = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method, bins,
                                       n_estimators, counts=False)
        score_sign, scoring_func, predict_func = get_scorer_funcs(model, metric)
        prediction = np.ravel(predict_func(X))
        # The scorer is bound to the split's rows; for the metrics the native pass scores it
        # gives every segment's score (and the whole split's) from there.
        score_func = _SegmentScorer(metric, scoring_func, y, prediction, sample_weight)
        if threshold is None:
            threshold = self._evaluate_segment(score_func=score_func, sample_idx=np.arange(X.shape[0]))[1]
        value, table, options = frame.slice_split(self, slicing_data, dataset, features, bins_dict, metric,
                                                  threshold, score_sign, score_func, kept=kept)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

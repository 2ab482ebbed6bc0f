"""Slicing accuracy comparison: several models scored on the same segments of one feature."""
from quorlin.testsuite.compare._slicing import SlicingComparison
from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs


class CompareSlicingAccuracy(SlicingComparison):
    """Cuts one feature into segments once and scores every model on each segment."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_slicing_accuracy"
        self.name = "Slicing Accuracy Comparison"

    def run(self, features: str, dataset: str = "test", method: str = "uniform", bins=10, metric: str = None,
            n_estimators: int = 1000, threshold=None):
        """Compares model performance across different data slices based on a specified feature.

        The segments are cut once, on bins of the split computed from the first model,
        and every model is scored on exactly those segments.

        Parameters
        ----------
        features : str
            The one feature to slice on, a name among all the data set's features (active
            or not).
        dataset : str, default="test"
            The split whose rows give the bins and are scored: "main", "train", "test" or
            an extra split.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of a numerical or date feature: equal width, equal frequency, the split
            points of depth-1 boosted trees fitted to the first model's absolute residuals
            (active features only), or the edges given in ``bins``.
        bins : int or dict, default=10
            Number of bins (the largest number for "quantile", the histogram size for
            "auto-xgb1"), or with "precompute" the edges by feature name.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float or int, default=None
            Handed to every model's slicing test (its weak-segment threshold) and drawn as
            a dashed red line; None draws none.

        Returns
        -------
        ValidationResult
            - key: "compare_slicing_accuracy"
            - model: the names of the models, in list order
            - value: per model name its segment records
            - table: the models' segment tables side by side (columns: model name, then
              "Feature", "Segment", "Size" and the metric), each worst segment first
            - options: one chart of every model's score over the segments above the
              segment sizes
        """
        inputs = {"features": features, "dataset": dataset, "method": method, "bins": bins, "metric": metric,
                  "n_estimators": n_estimators, "threshold": threshold}
        metric = frame.default_metric(self.dataset, metric)
        return self._compare(inputs, features, dataset, method, bins, n_estimators, SlicingAccuracy,
                             dict(dataset=dataset, metric=metric, threshold=threshold), score_key=metric,
                             chart_metric=metric, threshold=threshold,
                             metric_check=lambda first: get_scorer_funcs(first, metric))

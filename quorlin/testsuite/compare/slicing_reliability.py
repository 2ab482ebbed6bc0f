"""Slicing reliability comparison: the interval width or coverage of several models on the same segments."""
from quorlin.testsuite.compare._slicing import SlicingComparison
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability
from quorlin.utils.arg_valid import check_alpha, check_test_size

_MEASURES = {"width": "Width", "coverage": "Coverage"}


class CompareSlicingReliability(SlicingComparison):
    """Cuts one feature into segments once and compares the models' conformal reliability on each."""

    argument_domains = dict(SlicingComparison.argument_domains, metric=("width", "coverage"))

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_slicing_reliability"
        self.name = "Slicing Reliability Comparison"

    def run(self, features: str, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            method: str = "uniform", bins=10, n_estimators: int = 1000, threshold=None, metric: str = "width",
            alpha: float = 0.1, max_depth: int = 5, random_state: int = 0):
        """Compares reliability metrics across different slices of data for multiple models.

        The segments are cut once, on bins of ``train_dataset`` computed from the first
        model; every model is calibrated and evaluated on the same rows and scored by its
        mean interval (or set) width or coverage on each segment.

        Parameters
        ----------
        features : str
            The one feature to slice on, a name among all the data set's features.
        train_dataset : str, default="test"
            The split whose rows give the bins and calibrate the intervals or sets.
        test_dataset : str, default="test"
            The split whose rows are evaluated and segmented.
        test_size : float, default=0.5
            When both splits are the same: the share of its rows held out for evaluation.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of a numerical or date feature (see ``compare_slicing_accuracy``).
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float or int, default=None
            Handed to every model's test (its weak-segment threshold) and drawn as a dashed
            red line; None draws none.
        metric : {"width", "coverage"}, default="width"
            The measure: the average interval or set width, or the average coverage, per
            segment.
        alpha : float, default=0.1
            Target miscoverage rate of the intervals or sets.
            Fewer calibration rows than it needs get a warning (see ``diagnose_reliability``).
        max_depth : int, default=5
            Depth of the gradient-boosted quantile models (regression only).
        random_state : int, default=0
            Seed of the calibration split and of the quantile models.

        Returns
        -------
        ValidationResult
            - key: "compare_slicing_reliability"
            - model: the names of the models, in list order
            - value: per model name its segment records
            - table: the models' segment tables side by side (columns: model name, then
              "Feature", "Segment", "Size" and "Width" or "Coverage")
            - options: one chart of every model's measure over the segments above the
              segment sizes
        """
        inputs = {"features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
                  "test_size": test_size, "method": method, "bins": bins, "n_estimators": n_estimators,
                  "threshold": threshold, "metric": metric, "alpha": alpha, "max_depth": max_depth,
                  "random_state": random_state}
        measure = _MEASURES.get(metric) if isinstance(metric, str) else None
        # Refused before the common bins are computed, as every model's test would.
        check_alpha(alpha)
        check_test_size(test_size)
        return self._compare(inputs, features, train_dataset, method, bins, n_estimators, SlicingReliability,
                             dict(train_dataset=train_dataset, test_dataset=test_dataset, test_size=test_size,
                                  threshold=threshold, metric=metric, alpha=alpha, max_depth=max_depth,
                                  random_state=random_state), score_key=measure, chart_metric=measure,
                             threshold=threshold)

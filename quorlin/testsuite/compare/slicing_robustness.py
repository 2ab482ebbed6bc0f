"""Slicing robustness comparison: several models scored on perturbed copies, segment by segment."""
from quorlin.testsuite.compare._slicing import SlicingComparison
from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.robustness import check_perturb_method
from quorlin.testsuite.diagnose.slicing_robustness import SlicingRobustness, single_level
from quorlin.utils.arg_valid import check_count, check_noise_levels


class CompareSlicingRobustness(SlicingComparison):
    """Cuts one feature into segments once and scores every model's perturbed predictions on each."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_slicing_robustness"
        self.name = "Slicing Robustness Comparison"

    def run(self, features: str, dataset: str = "test", method: str = "uniform", bins=10, metric: str = None,
            threshold=None, n_estimators: int = 1000, n_repeats: int = 10, perturb_features=None,
            perturb_method: str = "normal", noise_levels=0.1, random_state: int = 0):
        """Compares model robustness across different data slices by analyzing performance stability under perturbations.

        The segments are cut once, on bins of the split; every model's rows are perturbed
        ``n_repeats`` times at one noise level, and each segment scores the mean over the
        copies of the metric on its rows.

        Parameters
        ----------
        features : str
            The one feature to slice on, a name among all the data set's features.
        dataset : str, default="test"
            The split whose rows give the bins and are perturbed and scored.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of a numerical or date feature (see ``compare_slicing_accuracy``).
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        threshold : float or int, default=None
            Handed to every model's test (its weak-segment threshold) and drawn as a dashed
            red line; None draws none.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model of the common bins.
        n_repeats : int, default=10
            Perturbed copies of every row.
        perturb_features : str or tuple, default=None
            The features to perturb; None perturbs every feature.
        perturb_method : {"normal", "quantile"}, default="normal"
            Perturbation of numerical features; categorical ones are resampled.
        noise_levels : float or int, default=0.1
            The one perturbation level.
        random_state : int, default=0
            Seed of the perturbations, the same for every model.

        Returns
        -------
        ValidationResult
            - key: "compare_slicing_robustness"
            - model: the names of the models, in list order
            - value: per model name its segment records
            - table: the models' segment tables side by side (columns: model name, then
              "Feature", "Segment", "Size" and the metric), each worst segment first
            - options: one chart of every model's perturbed score over the segments above
              the segment sizes
        """
        inputs = {"features": features, "dataset": dataset, "method": method, "bins": bins, "metric": metric,
                  "threshold": threshold, "n_estimators": n_estimators, "n_repeats": n_repeats,
                  "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "noise_levels": noise_levels, "random_state": random_state}
        metric = frame.default_metric(self.dataset, metric)
        # Refused before the common bins are computed, as every model's test would.
        check_count(n_repeats, "n_repeats")
        check_perturb_method(perturb_method)
        check_noise_levels(single_level(noise_levels), many=False)
        return self._compare(inputs, features, dataset, method, bins, n_estimators, SlicingRobustness,
                             dict(dataset=dataset, perturb_features=perturb_features, perturb_method=perturb_method,
                                  metric=metric, noise_levels=noise_levels, threshold=threshold,
                                  n_repeats=n_repeats, random_state=random_state),
                             score_key=metric, chart_metric=metric, threshold=threshold)

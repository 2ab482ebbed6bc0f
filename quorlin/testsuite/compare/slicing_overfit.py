"""Slicing overfit comparison: the train-test gap of several models on the same segments."""
from quorlin.testsuite.compare._slicing import SlicingComparison
from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs


class CompareSlicingOverfit(SlicingComparison):
    """Cuts one feature into segments of the training split and compares the models' gaps."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_slicing_overfit"
        self.name = "Slicing Overfit Comparison"

    def run(self, features: str, train_dataset: str = "train", test_dataset: str = "test", metric: str = None,
            method: str = "uniform", bins=10, n_estimators: int = 1000, threshold=None):
        """Compares model performance across different data slices to identify potential overfit regions.

        The segments are cut once, on bins of the training split computed from the first
        model; each model's gap is its metric on a segment's test rows minus its metric on
        the segment's training rows.

        Parameters
        ----------
        features : str
            The one feature to slice on, a name among all the data set's features.
        train_dataset : str, default="train"
            The training split: its rows give the bins and the segment sizes shown.
        test_dataset : str, default="test"
            The test split.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "AUC", "ACC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of a numerical or date feature (see ``compare_slicing_accuracy``).
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float or int, default=None
            A gap handed to every model's overfit test and drawn as a dashed red line; None
            draws none.

        Returns
        -------
        ValidationResult
            - key: "compare_slicing_overfit"
            - model: the names of the models, in list order
            - value: per model name its per-segment records
            - table: the models' segment tables side by side (columns: model name, then
              "Feature", "Segment", the sizes and metrics of both splits and "GAP"), each
              worst gap first
            - options: one chart of every model's gap over the segments above the training
              split's segment sizes
        """
        inputs = {"features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
                  "metric": metric, "method": method, "bins": bins, "n_estimators": n_estimators,
                  "threshold": threshold}
        metric = frame.default_metric(self.dataset, metric)
        return self._compare(inputs, features, train_dataset, method, bins, n_estimators, SlicingOverfit,
                             dict(train_dataset=train_dataset, test_dataset=test_dataset, metric=metric,
                                  threshold=threshold), score_key="GAP", chart_metric=str(metric) + " GAP",
                             count_key=str(train_dataset) + "-Size", threshold=threshold,
                             metric_check=lambda first: get_scorer_funcs(first, metric))

"""Outlier scores from an isolation forest fitted on the split."""
from sklearn.ensemble import IsolationForest

from quorlin.data.outlier_detection._common import outlier_result
from quorlin.data.utils.preprocess import preprocess_data
from quorlin.data._splits import get_split
from quorlin.utils._threads import limit_threads
from quorlin.utils._own_fits import own_fit


class ODIsolationForest:
    """Isolation-forest outlier detection of one split of a data set."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_isolationforest"

    @own_fit()
    def run(self, dataset="main", threshold=0.99, n_estimators=100, random_state=0):
        """Detect outliers with an isolation forest.

        The split's features are encoded (categorical features one-hot, first category
        dropped) and standardised, and an isolation forest is fitted on them. A row's score
        is the forest's anomaly score minus 0.5 (between -0.5 and 0.5; rows the forest
        isolates quickly score high), and rows scoring strictly above the ``threshold``
        quantile of the scores are outliers. The forest is seeded with ``random_state``, so
        the same call flags the same rows.

        Parameters
        ----------
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        threshold : float, default=0.99
            The quantile level of the scores above which a row is an outlier.
        n_estimators : int, default=100
            The number of trees.
        random_state : int, default=0
            The seed of the forest.

        Returns
        -------
        ValidationResult
            - key: "data_outlier_isolationforest"
            - data: name of the data set
            - inputs: the call's arguments
            - table: {"outliers": ..., "non-outliers": ...}, the split's rows by their
              position in the split
            - func: the scoring function of new rows (a table of the active features)
            - options: the histogram of the scores with the cut
        """
        inputs = {"dataset": dataset, "threshold": threshold, "n_estimators": n_estimators,
                  "random_state": random_state}
        X, _, _ = get_split(self.dataset, dataset)
        scaled_X, transform = preprocess_data(X, feature_types=self.dataset.feature_types)
        model = IsolationForest(n_estimators=n_estimators, random_state=random_state)
        with limit_threads(scaled_X.shape[0]):
            model.fit(scaled_X)
            decision_function = self._wrapper_func(transform, model)
            outlier_scores = decision_function(X)
        return outlier_result(self.key, self.dataset, inputs, X, outlier_scores, threshold,
                              decision_function)

    @staticmethod
    def _wrapper_func(transform, model):
        def decision_function(data):
            return -model.decision_function(transform(data))

        return decision_function

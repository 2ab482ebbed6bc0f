"""Resilience: a model's score on the hardest fractions of one split."""

import math

import numpy as np
import pandas as pd
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA
from sklearn.model_selection import train_test_split

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.utils._missing import complete_rows, missing_rows
from quorlin.utils._threads import limit_threads, threads_for
from quorlin.utils._tolerance import inverse_variances
from quorlin.utils.arg_valid import check_cluster_count, check_count, check_fractions
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import RowList, ValidationResult
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn
from quorlin.utils._own_fits import own_fit

_METHODS = ("worst-sample", "worst-cluster", "outer-sample", "hard-sample")

# What the methods that rank rows by their features do with them.
_READS_FEATURES = {"worst-cluster": "clusters the rows", "outer-sample": "projects the rows on principal components",
                   "hard-sample": "fits boosted trees"}


def _names(X, feature_names):
    return list(feature_names) if feature_names is not None else ["X" + str(j) for j in range(X.shape[1])]


def _nearest_centre_over_present(X, centres):
    """Index of the centre nearest to each row of ``X`` by the squared distance over the row's
    finite entries only."""
    present = np.isfinite(X)
    filled = np.where(present, X, 0.0)
    distances = (np.sum(filled ** 2, axis=1)[:, None] - 2.0 * filled @ centres.T
                 + present.astype(float) @ (centres ** 2).T)
    return np.argmin(distances, axis=1)


def default_fractions():
    """The fractions 0.1, 0.2, ..., 1.0, each the float nearest to its one-decimal text."""
    return tuple(round(0.1 * (i + 1), 1) for i in range(10))


def check_method(method):
    """Refuse a way of ranking the worst rows that the test does not know."""
    if not isinstance(method, str) or method not in _METHODS:
        raise ValueError("method should be one of 'worst-sample', 'worst-cluster', 'outer-sample' or "
                         "'hard-sample', got " + repr(method) + ".")


def _least_fraction(n_rows):
    """The smallest fraction of few digits that takes one of ``n_rows`` rows (1 / n_rows rounded up
    at the first digit that keeps n_rows x alpha, truncated, at 1 or more): a number to read."""
    if not n_rows:
        return 1.0
    exact = 1.0 / n_rows
    for digits in range(2, 18):
        scale = 10.0 ** (digits - math.floor(math.log10(exact)) - 1)
        rounded = math.ceil(exact * scale) / scale
        if int(n_rows * rounded) >= 1:
            return rounded
    return float(np.nextafter(exact, 2.0))


def _refuse_empty_fractions(alphas, n_rows, split):
    """Refuse fractions that all take no row of the split's ``n_rows`` (n_rows x alpha,
    truncated, is 0): no score exists for no rows, and the result would hold no number. Among
    fractions that take rows, one that takes none keeps its NaN score, with a warning."""
    empty = [alpha for alpha in alphas if int(n_rows * alpha) < 1]
    if not empty:
        return
    least = _least_fraction(n_rows)
    takes = ("take at least one of the " + str(n_rows) + " rows of the split " + repr(split)
             + " (n_rows x alpha, truncated, of at least 1: alpha of at least " + format(least, "g") + ")")
    if len(empty) == len(alphas):
        raise ValueError("alphas must hold a fraction that can " + takes + "; got " + repr(alphas)
                         + ", which takes none, so no score exists.")
    warn("alphas holds " + ", ".join(repr(alpha) for alpha in empty) + ", which take"
                  + ("s" if len(empty) == 1 else "") + " no row: fractions must " + takes
                  + ". Their score is NaN.", QuorlinWarning, stacklevel=caller_stacklevel())


class ResilienceTest(TestBase):
    """Scores of a model on its worst rows, fraction by fraction."""

    argument_domains = {"method": lambda value, name: check_method(value)}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_resilience"

    def _features_as_numbers(self, X, method):
        """The split's features as numbers for the methods that cluster, project or fit on them (a
        date as its days since 1970); a feature of text is refused naming the test, the method and
        the ways out, "worst-sample" among them, which reads the model's errors alone."""
        reader = "method=" + repr(method)
        names = self.dataset.feature_names
        try:
            return self.dataset._dates_as_numbers(X, names, unit="D", reader=reader)
        except ValueError as error:
            if not str(error).startswith(reader):
                raise
        # Which feature is no number, found column by column now that one is refused.
        for j, name in enumerate(names):
            try:
                self.dataset._dates_as_numbers(X[:, [j]], [name], unit="D", reader=reader)
            except ValueError:
                break
        examples = []
        for value in pd.unique(pd.Series(X[:, j], dtype=object).dropna()):
            try:
                float(value)
            except (TypeError, ValueError):
                examples.append(value)
                if len(examples) == 2:
                    break
        raise ValueError(
            "method=" + repr(method) + " " + _READS_FEATURES[method] + " on their features as numbers, and "
            + repr(name) + " holds values that are no numbers (" + ", ".join(repr(value) for value in examples)
            + "). Use method='worst-sample', which ranks the rows by the model's errors alone; encode " + repr(name)
            + " with DataSet.encode_categorical(features=" + repr([name]) + ") and DataSet.preprocess(); or leave "
            "it out with DataSet.set_inactive_features(" + repr([name]) + ").") from None

    @staticmethod
    def _eval_worst_samples(y, prediction):
        """Absolute difference between target and prediction, row by row."""
        return np.abs(np.ravel(y).astype(float) - np.ravel(prediction).astype(float))

    @staticmethod
    @own_fit()
    def _eval_outer_samples(X, feature_names=None):
        """Hotelling's T-squared of every row: its squared distance in principal-component space.

        Rows with a missing value are left out of the component fit (with a warning that
        counts them) and scored with each missing entry at its column's mean, where it adds
        nothing to the distance along that column. A component without variance (a constant
        column) adds nothing either.
        """
        X = np.asarray(X, dtype=float)
        complete = complete_rows(X, _names(X, feature_names), "the principal-component fit of the resilience test",
                                 "They are scored with each missing entry at its column's mean.")
        with limit_threads(X.shape[0]):
            pca = PCA(random_state=0).fit(X[complete])
            scores = pca.transform(np.where(np.isfinite(X), X, pca.mean_))
        return np.sum(scores ** 2 * inverse_variances(pca.explained_variance_), axis=1)

    @staticmethod
    @own_fit()
    def _eval_hard_samples(X, y, random_state: int = 0):
        """Probability of being hard: a classifier learns which held-out rows a regressor fits worst."""
        from xgboost import XGBClassifier, XGBRegressor

        X = np.asarray(X, dtype=float)
        y = np.ravel(y)
        X_fit, X_held, y_fit, y_held = train_test_split(X, y, test_size=0.5, random_state=random_state)
        threads = threads_for(X.shape[0])
        with limit_threads(X.shape[0]):
            regressor = XGBRegressor(n_estimators=100, max_depth=8, random_state=random_state, n_jobs=threads)
            regressor.fit(X_fit, y_fit)
            residual = np.abs(y_held - regressor.predict(X_held))
            labels = np.zeros(len(residual), dtype=int)
            labels[np.argsort(residual)[::-1][:int(len(residual) * 0.5)]] = 1
            classifier = XGBClassifier(n_estimators=100, max_depth=8, random_state=random_state, n_jobs=threads)
            classifier.fit(X_held, labels)
            return classifier.predict_proba(X)[:, 1]

    @staticmethod
    @own_fit()
    def _eval_worst_cluster(X, y, prediction, n_clusters=10, random_state: int = 0, feature_names=None):
        """Mean absolute residual of each row's k-means cluster.

        Rows with a missing value are left out of the k-means fit (with a warning that
        counts them) and then join the cluster whose centre is nearest over the features
        they have.
        """
        residual = np.abs(np.ravel(y).astype(float) - np.ravel(prediction).astype(float))
        X = np.asarray(X, dtype=float)
        complete = complete_rows(X, _names(X, feature_names), "the k-means fit of the resilience test",
                                 "Each joins the cluster whose centre is nearest over the features it has.")
        labels = np.zeros(X.shape[0], dtype=np.int64)
        with limit_threads(X.shape[0]):
            kmeans = KMeans(n_clusters=n_clusters, random_state=random_state).fit(X[complete])
        labels[complete] = kmeans.labels_
        if not complete.all():
            labels[~complete] = _nearest_centre_over_present(X[~complete], kmeans.cluster_centers_)
        scores = np.zeros(X.shape[0])
        for cluster in range(n_clusters):
            members = labels == cluster
            if members.any():
                scores[members] = residual[members].mean()
        return scores

    def run(self, dataset: str = "test", method: str = "worst-sample", metric: str = None, alphas: tuple = None,
            n_clusters: int = 10, random_state: int = 0):
        """Score the model on the worst fractions of a split.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        method : {"worst-sample", "worst-cluster", "outer-sample", "hard-sample"}, default="worst-sample"
            How rows are ranked: by their prediction error; by the mean error of
            their k-means cluster; by their distance in principal-component space
            (statistical outliers); or by how hard auxiliary models find them.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2"; "ACC", "AUC", "F1", "LogLoss",
            "Precision", "Recall", "Brier"); None gives "MSE" or "AUC".
        alphas : tuple, default=None
            Fractions of worst rows; None means (0.1, 0.2, ..., 1.0). A fraction takes rows x
            fraction rows, truncated (above 1, every row); one that takes none scores NaN, with
            a warning, and fractions that all take none are refused.
        n_clusters : int, default=10
            Clusters of "worst-cluster": a whole number from 1 to the rows of the split
            (those without a missing value, which k-means is fitted on); any other is
            refused by name before the model is asked.
        random_state : int, default=0
            Seed of "hard-sample" and of the clustering of "worst-cluster".

        Returns
        -------
        ValidationResult
            - key: "diagnose_resilience"
            - value: per fraction "score" and "data_info" ("Non-resilient" against
              "Remaining", worst first, for ``ds.data_drift_test(**result.value[0.1]["data_info"])``)
            - table: the score of every fraction
            - options: line chart of the score against the fraction
        """
        inputs = {"dataset": dataset, "method": method, "metric": metric, "alphas": alphas,
                  "n_clusters": n_clusters, "random_state": random_state}
        check_fractions(alphas)
        if method == "worst-cluster":
            check_count(n_clusters, "n_clusters")
        if alphas is None:
            alphas = default_fractions()
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif self.dataset.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        _, score_func, predict_func = get_scorer_funcs(self.model, metric)
        check_method(method)
        X, y, sample_weight, kept = scored_split(self.dataset, dataset, self.model)
        _refuse_empty_fractions(alphas, X.shape[0], dataset)
        # The rows as numbers for the methods that rank them by their features, a date as its
        # days since 1970: in nanoseconds its spread would dwarf every other feature's, so that
        # the components and clusters of the others fell below rounding.
        numbers = None if method == "worst-sample" else self._features_as_numbers(X, method)
        if method == "worst-cluster":
            # k-means is fitted on the rows without a missing value: refused before the model is asked.
            incomplete = int(np.count_nonzero(missing_rows(np.asarray(numbers, dtype=float))))
            check_cluster_count(n_clusters, X.shape[0] - incomplete, dataset, without_missing=incomplete > 0)
        prediction = np.ravel(predict_func(X))

        if method == "worst-sample":
            worstness = self._eval_worst_samples(y=y, prediction=prediction)
        elif method == "outer-sample":
            worstness = self._eval_outer_samples(X=numbers, feature_names=self.dataset.feature_names)
        elif method == "hard-sample":
            worstness = self._eval_hard_samples(X=numbers, y=y, random_state=random_state)
        else:
            worstness = self._eval_worst_cluster(numbers, y, prediction=prediction, n_clusters=n_clusters,
                                                 random_state=random_state,
                                                 feature_names=self.dataset.feature_names)

        order = np.argsort(worstness)[::-1]
        n = len(order)
        value = {}
        for alpha in alphas:
            # Non-positive fractions select nothing.
            k = min(max(int(n * alpha), 0), n)
            worst, remaining = order[:k], order[k:]
            weight = {} if sample_weight is None else {"sample_weight": sample_weight[worst]}
            value[alpha] = {
                "score": score_func(y=y[worst], prediction=prediction[worst], **weight),
                "data_info": {
                    "dataset1": dataset, "dataset2": dataset,
                    "sample_idx1": RowList(kept[worst]), "sample_idx2": RowList(kept[remaining]),
                    "name1": "Non-resilient", "name2": "Remaining",
                },
            }

        table = pd.DataFrame({metric: [entry["score"] for entry in value.values()]}, index=list(value))
        fig = mc.lineplot(x=table.index.tolist(), y=table[metric])
        fig.set_tooltip(precision=4)
        fig.set_title("Resilience Performance")
        fig.set_xaxis(axis_name="Fractions of Worst Samples")
        fig.set_yaxis(axis_name=metric)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=fig.render())

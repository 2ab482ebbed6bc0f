"""Outlier scores by the cluster-based local outlier factor (CBLOF)."""
import numpy as np
from scipy.spatial.distance import cdist
from sklearn.cluster import KMeans
from sklearn.mixture import GaussianMixture

from quorlin.data.outlier_detection._common import outlier_result, scored_rows, scoring_present_rows
from quorlin.data.utils.preprocess import preprocess_data
from quorlin.data._splits import get_split
from quorlin.utils._threads import limit_threads
from quorlin.utils._own_fits import own_fit


def _clustering(method, n_clusters, random_state):
    if method == "kmeans":
        return KMeans(n_clusters=n_clusters, random_state=random_state)
    if method == "gmm":
        return GaussianMixture(n_components=n_clusters, random_state=random_state)
    raise ValueError("Unknown method " + repr(method) + "; use 'kmeans' or 'gmm'.")


def _centers(model):
    return model.cluster_centers_ if isinstance(model, KMeans) else model.means_


class ODCBLOF:
    """CBLOF outlier detection of one split of a data set."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_cblof"

    @own_fit()
    def run(self, dataset="main", threshold=0.99, method="kmeans", n_clusters=10,
            cluster_threshold=0.1, use_weights=False, random_state=0):
        """Detect outliers by the cluster-based local outlier factor.

        The split's features are encoded (categorical features one-hot, first category
        dropped) and standardised, and clustered by k-means or a Gaussian mixture. A cluster
        is large when it holds more than ``cluster_threshold`` of the rows, otherwise small;
        a mixture component that receives no row is a small cluster. A row of a large cluster
        scores its distance to its own cluster's centre, a row of a small cluster its
        distance to the nearest centre of a large cluster, and with ``use_weights`` every
        score is multiplied by the number of rows of the row's cluster. Rows scoring strictly
        above the ``threshold`` quantile of the scores are outliers. Rows with a missing
        value are left out, with a warning that counts them: they are in neither table, and
        the scoring function gives them NaN.

        Parameters
        ----------
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        threshold : float, default=0.99
            The quantile level of the scores above which a row is an outlier.
        method : {"kmeans", "gmm"}, default="kmeans"
            The clustering: k-means or a Gaussian mixture.
        n_clusters : int, default=10
            The number of clusters (mixture components).
        cluster_threshold : float, default=0.1
            The share of the rows above which a cluster is large.
        use_weights : bool, default=False
            Multiply every score by the size of the row's cluster.
        random_state : int, default=0
            The seed of the clustering.

        Returns
        -------
        ValidationResult
            - key: "data_outlier_cblof"
            - data: name of the data set
            - inputs: the call's arguments
            - table: {"outliers": ..., "non-outliers": ...}, the split's rows by their
              position in the split
            - func: the scoring function of new rows (a table of the active features)
            - options: the histogram of the scores with the cut

        Raises
        ------
        ValueError
            For an unknown ``method``, and when no cluster is large (then small clusters
            have nothing to be measured against).
        """
        inputs = {"dataset": dataset, "threshold": threshold, "method": method,
                  "n_clusters": n_clusters, "cluster_threshold": cluster_threshold,
                  "use_weights": use_weights, "random_state": random_state}
        model = _clustering(method, n_clusters, random_state)
        X, _, _ = get_split(self.dataset, dataset)
        kept = scored_rows(self.dataset, X, "CBLOF")
        X = X[kept]
        scaled_X, transform = preprocess_data(X, feature_types=self.dataset.feature_types)
        with limit_threads(scaled_X.shape[0]):
            model.fit(scaled_X)
            data_labels = model.predict(scaled_X)
        cluster_centers = _centers(model)
        # Sizes are kept by label for every label the clustering can answer, so that a
        # component without rows is an ordinary small cluster of size 0.
        cluster_labels = np.arange(cluster_centers.shape[0])
        cluster_sizes = np.bincount(data_labels, minlength=cluster_labels.size)
        is_large = cluster_sizes / scaled_X.shape[0] > cluster_threshold
        small_cluster_labels = cluster_labels[~is_large]
        large_cluster_labels = cluster_labels[is_large]
        if large_cluster_labels.size == 0:
            largest = float(cluster_sizes.max() / scaled_X.shape[0])
            raise ValueError(
                "No cluster holds more than cluster_threshold=" + repr(cluster_threshold)
                + " of the rows (largest share " + repr(largest) + "), so small clusters have "
                "no large cluster to be measured against; use a smaller cluster_threshold or "
                "fewer clusters.")

        decision_function = self._wrapper_func(transform, model, small_cluster_labels,
                                               large_cluster_labels, cluster_centers,
                                               cluster_sizes, use_weights)
        decision_function = scoring_present_rows(decision_function)
        with limit_threads(scaled_X.shape[0]):
            outlier_scores = decision_function(X)
        return outlier_result(self.key, self.dataset, inputs, X, outlier_scores, threshold,
                              decision_function, rows=np.flatnonzero(kept))

    @staticmethod
    def _wrapper_func(transform, model, small_cluster_labels, large_cluster_labels,
                      cluster_centers, cluster_sizes, use_weights):
        def decision_function(data):
            d = transform(data)
            labels = model.predict(d)
            scores = np.zeros(d.shape[0], dtype=np.float64)
            small = np.isin(labels, small_cluster_labels)
            large = np.isin(labels, large_cluster_labels)
            if small.any():
                distances = cdist(d[small], cluster_centers[large_cluster_labels])
                scores[small] = distances.min(axis=1)
            if large.any():
                offsets = d[large] - cluster_centers[labels[large]]
                scores[large] = np.sqrt(np.sum(offsets ** 2, axis=1))
            if use_weights:
                scores = scores * cluster_sizes[labels]
            return scores

        return decision_function

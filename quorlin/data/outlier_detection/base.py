"""Outlier-detection facade of a data set."""
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA


class OutlierDetection:
    """Outlier detection over one data set; each call builds a fresh detector and returns its
    result. The data set is only read."""

    def __init__(self, dataset):
        self.__dataset = dataset

    def detect_outlier_pca(self, dataset="main", threshold=0.99, cumulative_variance_threshold=0.9,
                           method="mahalanobis", sparse_pca=False, alpha=1.0, random_state=0):
        kwargs = {"dataset": dataset, "threshold": threshold,
                  "cumulative_variance_threshold": cumulative_variance_threshold,
                  "method": method, "sparse_pca": sparse_pca, "alpha": alpha,
                  "random_state": random_state}
        return ODPCA(dataset=self.__dataset).run(**kwargs)

    def detect_outlier_isolation_forest(self, dataset="main", threshold=0.99, n_estimators=100,
                                        random_state=0):
        kwargs = {"dataset": dataset, "threshold": threshold, "n_estimators": n_estimators,
                  "random_state": random_state}
        return ODIsolationForest(dataset=self.__dataset).run(**kwargs)

    def detect_outlier_cblof(self, dataset="main", threshold=0.99, method="kmeans", n_clusters=10,
                             cluster_threshold=0.1, use_weights=False, random_state=0):
        kwargs = {"dataset": dataset, "threshold": threshold, "method": method,
                  "n_clusters": n_clusters, "cluster_threshold": cluster_threshold,
                  "use_weights": use_weights, "random_state": random_state}
        return ODCBLOF(dataset=self.__dataset).run(**kwargs)

"""The mixture-of-experts engine: clustering, one gate and one expert per cluster, blending.

Fitting divides the training rows into clusters (k-means on standardised
columns, learning-trajectory clustering, or given centroids). For every cluster
that received rows it fits a gate, a classifier of the probability that a row
belongs to the cluster, and an expert, a fresh copy of the template estimator
fitted on all rows with each row's weight scaled by that probability. The
prediction is the gate-weighted average of the experts' outputs.
"""
import copy

import numpy as np
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator, clone, is_regressor
from sklearn.calibration import CalibratedClassifierCV
from sklearn.cluster import KMeans
from sklearn.dummy import DummyClassifier
from sklearn.metrics import pairwise_distances
from sklearn.preprocessing import StandardScaler

from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down

CLUSTER_METHODS = ("kmeans", "ltc")

# Settings the engine reports and takes through get_params / set_params; every other
# parameter name belongs to the expert template.
_ENGINE_PARAMETERS = ("name", "n_clusters", "centroids", "calibration", "cv", "expert", "feature_names",
                      "cluster_features", "cluster_method", "gating_features", "ltc_baseline_n_estimators",
                      "ltc_baseline_max_depth", "ltc_n_estimators", "ltc_max_depth")

_SHAPE_MESSAGE = "The shape of centroids does not match with n_clusters * self.n_cluster_features_."


def _positions(argument, names, feature_names, n_columns):
    if names is None:
        return list(range(n_columns))
    missing = [name for name in names if name not in feature_names]
    if missing:
        raise ValueError("%s names %s, which %s not among the feature names %s."
                         % (argument, missing, "is" if len(missing) == 1 else "are", list(feature_names)))
    return [feature_names.index(name) for name in names]


def _gate_classifier(n_rows):
    from quorlin.models.wrappers.builtin.xgboost import QoXGBClassifier

    # Depth-one boosted trees; an internal fit, so its threads follow the data's size.
    return bound_model_threads(QoXGBClassifier(max_depth=1, random_state=0), n_rows)


class MoE(BaseEstimator):
    """Engine of the mixture-of-experts regressor and classifier (see ``QoMoERegressor``)."""

    # The clustering fits XGBoost baselines, and the experts are XGBoost's by default: single precision.
    _single_precision = True

    def __init__(self, estimator, n_clusters: int = 10, cluster_method: str = "ltc", centroids: np.ndarray = None,
                 calibration: bool = True, cv=3, feature_names: list = None, cluster_features: list = None,
                 gating_features: list = None, n_jobs=-1, ltc_baseline_n_estimators: int = 300,
                 ltc_baseline_max_depth: int = 2, ltc_n_estimators: int = 100, ltc_max_depth: int = 5):
        self.estimator = estimator
        self.n_clusters = n_clusters
        self.cluster_method = cluster_method
        self.centroids = centroids
        self.calibration = calibration
        self.cv = cv
        self.feature_names = feature_names
        self.cluster_features = cluster_features
        self.gating_features = gating_features
        self.n_jobs = n_jobs
        self.ltc_baseline_n_estimators = ltc_baseline_n_estimators
        self.ltc_baseline_max_depth = ltc_baseline_max_depth
        self.ltc_n_estimators = ltc_n_estimators
        self.ltc_max_depth = ltc_max_depth

    # ------------------------------------------------------------------ parameters

    def get_params(self, deep=True):
        """The engine's settings and the expert template's parameters.

        Parameters
        ----------
        deep : bool, default=True
            Not consulted.

        Returns
        -------
        dict
            The model's settings (``name``, ``n_clusters``, ``centroids``,
            ``calibration``, ``cv``, ``expert``, ``feature_names``,
            ``cluster_features``, ``cluster_method``, ``gating_features`` and the
            four ``ltc_`` settings), then the expert template's own parameters,
            which win where a name is in both.
        """
        params = {name: getattr(self, name, None) for name in _ENGINE_PARAMETERS}
        params.update(self.estimator.get_params())
        return params

    def _set_expert(self, expert):
        self.expert = expert

    def set_params(self, **params):
        """Set settings of the model and parameters of its expert template.

        The model's own settings (the names that ``get_params`` lists before the
        template's) are set on the model; ``expert`` comes first, since a new
        expert family gives a new template. Every other name goes to the expert
        template's ``set_params``.

        Parameters
        ----------
        **params
            The settings and expert parameters by name.

        Returns
        -------
        self
        """
        if "expert" in params:
            self._set_expert(params.pop("expert"))
        for key, value in params.items():
            if key in _ENGINE_PARAMETERS:
                setattr(self, key, value)
            else:
                self.estimator.set_params(**{key: value})
        return self

    def __sklearn_is_fitted__(self):
        return bool(getattr(self, "is_fitted_", False))

    # ------------------------------------------------------------------ fitting

    @own_fit()
    def _ltc_labels(self, X, y, sample_weight):
        from quorlin.models.wrappers.builtin.xgboost import QoXGBClassifier, QoXGBRegressor
        from quorlin.models._ltc import LearningTrajectoryCluster

        n_rows = X.shape[0]
        settings = dict(max_depth=self.ltc_baseline_max_depth, n_estimators=self.ltc_baseline_n_estimators,
                        random_state=0)
        if is_regressor(self):
            baseline = bound_model_threads(QoXGBRegressor(**settings), n_rows)
            baseline.fit(X, y, sample_weight=sample_weight)
            response = np.abs(np.ravel(baseline.predict(X)) - np.ravel(y))
        else:
            baseline = bound_model_threads(QoXGBClassifier(**settings), n_rows)
            baseline.fit(X, y, sample_weight=sample_weight)
            response = np.abs(np.ravel(baseline.predict_proba(X)[:, 1]) - np.ravel(y))
        clusterer = LearningTrajectoryCluster(
            n_clusters=self.n_clusters, n_estimators=self.ltc_n_estimators, max_depth=self.ltc_max_depth,
            task="Regression", traj_weighting="linear", learning_rate=0.05, traj_pca=None, random_state=0)
        clusterer.fit(X, response, sample_weight=sample_weight)
        return clusterer.predict(X)

    @own_fit()
    def fit(self, X, y, sample_weight=None, **kwargs):
        """Cluster the rows, then fit one gate and one expert per cluster.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), default=None
        **kwargs
            Further keyword arguments of every expert's ``fit``.

        Returns
        -------
        self
        """
        if self.centroids is None and self.cluster_method not in CLUSTER_METHODS:
            raise ValueError("cluster_method must be 'kmeans' or 'ltc' (or centroids given), got %r."
                             % (self.cluster_method,))
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        n_rows, n_columns = X.shape
        if self.feature_names is not None:
            self.feature_names_ = copy.deepcopy(self.feature_names)
        else:
            self.feature_names_ = ["X" + str(i) for i in range(n_columns)]
        self.cluster_features_index_ = _positions("cluster_features", self.cluster_features, self.feature_names_,
                                                  n_columns)
        self.gating_features_index_ = _positions("gating_features", self.gating_features, self.feature_names_,
                                                 n_columns)
        self.n_cluster_features_ = len(self.cluster_features_index_)
        cluster_matrix = X[:, self.cluster_features_index_]
        self.scaler_ = StandardScaler().fit(cluster_matrix)
        scaled = self.scaler_.transform(cluster_matrix)

        if self.centroids is not None:
            centroids = np.asarray(self.centroids, dtype=float)
            if centroids.size != self.n_clusters * self.n_cluster_features_:
                raise ValueError(_SHAPE_MESSAGE)
            self.centroids_ = centroids.reshape(self.n_clusters, self.n_cluster_features_)
            self.centroids_scaled_ = self.scaler_.transform(self.centroids_)
            distances = pairwise_distances(scaled, self.centroids_scaled_, metric="euclidean")
            self.cluster_labels_ = np.argmin(distances, axis=1)
        elif self.cluster_method == "ltc":
            self.cluster_labels_ = self._ltc_labels(X, y, sample_weight)
        else:
            kmeans = KMeans(n_clusters=self.n_clusters, random_state=0)
            with limit_threads(n_rows):
                kmeans.fit(scaled, sample_weight=sample_weight)
                self.cluster_labels_ = kmeans.predict(scaled)
            self.centroids_scaled_ = kmeans.cluster_centers_
            self.centroids_ = self.scaler_.inverse_transform(self.centroids_scaled_)

        self.estimators_ = {}
        self.pr_estimators_ = {}
        self.unique_labels_ = np.unique(self.cluster_labels_)
        results = Parallel(n_jobs=self.n_jobs, backend="threading")(
            delayed(self._fit_cluster)(cluster_id=label, cluster_labels=self.cluster_labels_, X=X, y=y,
                                       sample_weight=sample_weight, **kwargs)
            for label in self.unique_labels_)
        fallbacks = {}
        for key, expert, gate, fallback in results:
            self.estimators_[key] = expert
            self.pr_estimators_[key] = gate
            if fallback is not None:
                fallbacks[key] = fallback
                warn(fallback, QuorlinWarning, stacklevel=2)
        self.gate_fallbacks_ = fallbacks
        self.is_fitted_ = True
        return self

    @own_fit()
    def _fit_cluster(self, cluster_id, cluster_labels, X, y, sample_weight, **kwargs):
        membership = (np.asarray(cluster_labels) == cluster_id).astype(int)
        gating = X[:, self.gating_features_index_]
        fallback = None
        if membership.mean() < 1.0:
            gate = None
            if self.calibration:
                try:
                    gate = CalibratedClassifierCV(_gate_classifier(X.shape[0]), method="sigmoid", cv=self.cv)
                    gate.fit(gating, membership, sample_weight=sample_weight.astype(np.float32))
                except Exception as error:
                    gate = None
                    fallback = ("The calibrated gate of cluster %s could not be fitted (%s: %s); the cluster "
                                "uses the uncalibrated gate." % (cluster_id, type(error).__name__, error))
            if gate is None:
                gate = _gate_classifier(X.shape[0])
                gate.fit(gating, membership, sample_weight=sample_weight)
            expert_weight = sample_weight * gate.predict_proba(gating)[:, 1]
        else:
            gate = DummyClassifier(strategy="most_frequent")
            gate.fit(gating, membership, sample_weight=sample_weight)
            expert_weight = sample_weight * gate.predict_proba(gating)[:, -1]
        # The experts fit side by side in threads, where no outer limit reaches them.
        expert = bound_model_threads(clone(self.estimator), X.shape[0])
        expert.fit(X, y, sample_weight=expert_weight, **kwargs)
        return str(cluster_id), expert, gate, fallback

    def fit_cluster(self, cluster_id, cluster_labels, X, y, sample_weight, **kwargs):
        """Fit the gate and the expert of one cluster.

        Parameters
        ----------
        cluster_id : int
            The cluster's label.
        cluster_labels : array-like of shape (n_samples,)
            Each training row's cluster.
        X : array-like of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            Their target.
        sample_weight : array-like of shape (n_samples,) or None
            Their weights.
        **kwargs
            Passed to the expert's ``fit``.

        Returns
        -------
        tuple
            (the cluster's key, its fitted expert, its fitted gate). A calibrated
            gate that cannot be fitted is replaced by the uncalibrated one, with a
            warning.
        """
        key, expert, gate, fallback = self._fit_cluster(cluster_id, cluster_labels, X, y, sample_weight, **kwargs)
        if fallback is not None:
            warn(fallback, QuorlinWarning, stacklevel=2)
        return key, expert, gate

    # ------------------------------------------------------------------ outputs

    def get_raw_output(self, X):
        """Gate-weighted average of the experts' outputs (predictions of a regressor, decision
        scores of a classifier), one value per row.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        X = np.asarray(X)
        gating = X[:, self.gating_features_index_]
        total = np.zeros(X.shape[0])
        denominator = np.zeros(X.shape[0])
        regressor = is_regressor(self)
        for label in self.unique_labels_:
            key = str(label)
            p = self.pr_estimators_[key].predict_proba(gating)[:, -1]
            expert = self.estimators_[key]
            output = expert.predict(X) if regressor else expert.decision_function(X)
            total += p * np.ravel(output)
            denominator += p
        return total / denominator

    def get_pr_weight(self, X):
        """The gate weight of every expert for one row: (weights of shape (k, 1), expert ids).

        X is that one row, as a table of one row (shape (1, n_features)); more rows are refused
        naming their number: the weights of each row are its own, taken one row at a time.

        Parameters
        ----------
        X : array-like of shape (1, n_features)
            One row.
        """
        rows = np.asarray(X)
        if rows.ndim != 2 or rows.shape[0] != 1:
            got = ("a flat row of shape " + str(rows.shape) + "; give it as X.reshape(1, -1)" if rows.ndim == 1
                   else "X of shape " + str(rows.shape) + "; give each row alone, such as X[i:i + 1]")
            raise ValueError("get_pr_weight takes one row, a table of shape (1, n_features), and gives the gate weight "
                             "of every expert for it; got " + got + ".")
        gating = rows[:, self.gating_features_index_]
        names = []
        weights = np.zeros((len(self.pr_estimators_), 1))
        for i, (key, gate) in enumerate(self.pr_estimators_.items()):
            names.append(key)
            weights[i] = gate.predict_proba(gating)[:, -1]
        names = np.array(names)
        total = weights.sum()
        if total > 0:
            weights = weights / total
        return weights, names

    def interpret(self, dataset):
        """The mixture-of-experts interpreter of the model on a data set.

        Parameters
        ----------
        dataset : DataSet

        Returns
        -------
        InterpretMoeFANOVA
        """
        InterpretMoeFANOVA = handed_down("InterpretMoeFANOVA")

        return InterpretMoeFANOVA(model=self, dataset=dataset)

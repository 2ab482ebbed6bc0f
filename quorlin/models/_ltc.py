"""Clustering of samples by their learning trajectories under gradient boosting.

A sample's trajectory is the booster's output for it after each stage; the
trajectories are weighted by stage, optionally projected on principal
components and clustered with k-means.
"""

import numpy as np
from sklearn.cluster import KMeans
from sklearn.decomposition import PCA
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor

from quorlin.utils._threads import limit_threads
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit


class LearningTrajectoryCluster:
    """Cluster samples by how a gradient-boosting model learns them.

    Parameters
    ----------
    n_clusters : int, default=3
        Number of clusters asked for; ``fit`` lowers it when the training set is small,
        and a later fit on more rows starts again from the number asked for.
    n_estimators : int, default=80
        Number of boosting stages, hence the trajectory length.
    learning_rate : float, default=0.05
        Shrinkage of the booster.
    max_depth : int, default=3
        Depth of each tree of the booster.
    random_state : int, default=42
        Seed of the booster, the projection and k-means.
    task : {"Regression", "Classification"}, default="Regression"
        Kind of booster to fit.
    traj_weighting : None, "linear", "quadratic" or callable, default="linear"
        Stage weighting; a callable takes the stage index (from 0) and returns its weight.
        Any other value weights the stages uniformly.
    traj_pca : int or None, default=None
        Number of principal components of the weighted trajectories, or None for none.
    """

    def __init__(self, n_clusters=3, n_estimators=80, learning_rate=0.05, max_depth=3, random_state=42,
                 task="Regression", traj_weighting="linear", traj_pca=None):
        self.n_clusters = n_clusters
        self.n_estimators = n_estimators
        self.learning_rate = learning_rate
        self.max_depth = max_depth
        self.random_state = random_state
        self.task = task
        self.traj_weighting = traj_weighting
        self.traj_pca = traj_pca
        self.model_ = None
        self.trajectories_ = None
        self.kmeans_ = None
        self.pca_ = None
        # (count asked for, count it was lowered to) after a fit that lowered it.
        self._lowered_clusters = None

    def _requested_clusters(self):
        """The cluster count asked for: a count lowered by an earlier fit does not carry over."""
        lowered = getattr(self, "_lowered_clusters", None)
        if lowered is not None and self.n_clusters == lowered[1]:
            return lowered[0]
        return self.n_clusters

    def _weights(self, T):
        """Stage weights for ``T`` stages, scaled to unit Euclidean length."""
        weighting = self.traj_weighting
        if weighting is None:
            w = np.ones(T)
        elif callable(weighting):
            # The user's weight function takes one stage index at a time.
            w = np.asarray([weighting(t) for t in range(T)], dtype=float)
        elif isinstance(weighting, str) and weighting == "linear":
            w = np.linspace(1.0, 2.0, T)
        elif isinstance(weighting, str) and weighting == "quadratic":
            w = np.linspace(1.0, 2.0, T) ** 2
        else:
            w = np.ones(T)
        # The small term keeps an all-zero vector zero instead of dividing by zero.
        return w / (np.linalg.norm(w) + 1e-12)

    def _extract_trajectories(self, X):
        """Raw trajectories of ``X``: one row per sample, one column per stage."""
        if self.task == REGRESSION:
            stages = list(self.model_.staged_predict(X))
            if not stages:
                return np.zeros((len(X), self.n_estimators))
            return np.vstack(stages).T
        if hasattr(self.model_, "staged_decision_function"):
            stages = list(self.model_.staged_decision_function(X))
            if stages[0].ndim == 1:
                return np.vstack(stages).T
        else:
            stages = list(self.model_.staged_predict_proba(X))
        column = 1 if stages[0].shape[1] > 1 else 0
        return np.stack(stages)[:, :, column].T

    @own_fit()
    def _project(self, traj, fit):
        traj = np.asarray(traj)
        if traj.ndim != 2:
            traj = traj.reshape(len(traj), -1)
        T = traj.shape[1]
        traj = traj * self._weights(T)[np.newaxis, :]
        if self.traj_pca is not None and self.traj_pca < T:
            if fit:
                self.pca_ = PCA(n_components=self.traj_pca, random_state=self.random_state)
                traj = self.pca_.fit_transform(traj)
            else:
                traj = self.pca_.transform(traj)
        return traj

    def _weight_and_pca(self, traj):
        """Weight raw trajectories by stage and, when asked, fit the projection and project."""
        return self._project(traj, fit=True)

    @own_fit()
    def fit(self, X, y, sample_weight=None):
        """Fit the booster, extract and weight the training trajectories and cluster them.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training features.
        y : array-like of shape (n_samples,)
            Target: real values for regression, class labels for classification.
        sample_weight : array-like of shape (n_samples,), default=None
            Sample weights of the booster.

        Returns
        -------
        LearningTrajectoryCluster
            The fitted object.
        """
        if self.task == REGRESSION:
            booster = GradientBoostingRegressor
        elif self.task == CLASSIFICATION:
            booster = GradientBoostingClassifier
        else:
            raise ValueError("Invalid task " + str(self.task))
        # A fit that fails part-way must not leave a new booster paired with
        # the clusters of an earlier fit.
        self.trajectories_ = None
        self.kmeans_ = None
        self.model_ = booster(n_estimators=self.n_estimators, learning_rate=self.learning_rate,
                              max_depth=self.max_depth, random_state=self.random_state)
        n_rows = np.shape(X)[0]
        with limit_threads(n_rows):
            self.model_.fit(X, y, sample_weight=sample_weight)
            trajectories = self._weight_and_pca(self._extract_trajectories(X))
        self.feature_importances_ = self.model_.feature_importances_
        self.trajectories_ = trajectories

        n = trajectories.shape[0]
        asked = self._requested_clusters()
        k = min(asked, max(2, n // 5)) if n > 10 else min(asked, max(2, n))
        if k != asked:
            warn("Reducing n_clusters from " + str(asked) + " to " + str(k)
                 + " due to sample size.", QuorlinWarning)
            self._lowered_clusters = (asked, k)
        else:
            self._lowered_clusters = None
        self.n_clusters = k
        kmeans = KMeans(n_clusters=self.n_clusters, random_state=self.random_state)
        with limit_threads(n_rows):
            kmeans.fit(trajectories)
        self.kmeans_ = kmeans
        return self

    def predict(self, X):
        """Cluster index of each row of ``X`` (0 to ``n_clusters`` - 1), in row order."""
        if self.trajectories_ is None or self.kmeans_ is None:
            raise ValueError("Call fit() before predict().")
        with limit_threads(np.shape(X)[0]):
            return self.kmeans_.predict(self._project(self._extract_trajectories(X), fit=False))

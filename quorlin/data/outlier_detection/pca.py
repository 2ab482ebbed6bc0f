"""Outlier scores from principal components: the Mahalanobis distance of a row in the leading
components, or that of the error with which a boosted model rebuilds the row from them."""
import numpy as np
from sklearn.decomposition import PCA, SparsePCA

from quorlin.data.outlier_detection._common import outlier_result, scored_rows, scoring_present_rows
from quorlin.data.utils.preprocess import preprocess_data
from quorlin.data._splits import get_split
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils._tolerance import inverse_variances
from quorlin.utils._interrupts import ctrl_c_kept
from quorlin.utils._own_fits import own_fit

_METHODS = ("mahalanobis", "reconst_error")


def _leading_components(explained_variance_ratio, cumulative_variance_threshold):
    """The smallest number of leading components whose ratios add up to at least the level."""
    reached = np.flatnonzero(np.cumsum(explained_variance_ratio) >= cumulative_variance_threshold)
    if reached.size == 0:
        raise ValueError(
            "cumulative_variance_threshold " + repr(cumulative_variance_threshold)
            + " is above the share of variance that all components explain together ("
            + repr(float(np.sum(explained_variance_ratio))) + "); use a smaller level.")
    return int(reached[0]) + 1


class ODPCA:
    """PCA outlier detection of one split of a data set."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_outlier_pca"

    @own_fit()
    def run(self, dataset="main", threshold=0.99, cumulative_variance_threshold=0.9,
            method="mahalanobis", sparse_pca=False, alpha=1.0, random_state=0):
        """Detect outliers by principal-component analysis.

        The split's features are encoded (categorical features one-hot, first category
        dropped) and standardised, and decomposed into principal components; the leading
        components are the fewest whose explained-variance ratios add up to at least
        ``cumulative_variance_threshold``. A row's score is, for "mahalanobis", the sum of
        its squared leading component scores divided by their variances, and for
        "reconst_error" the same distance of the error with which a boosted-tree model
        (500 trees of depth 2) rebuilds the whole encoded row from its leading component
        scores, measured on the principal components of those errors. A component without
        variance (a constant column, say) adds nothing to either score. Rows scoring strictly
        above the ``threshold`` quantile of the scores are outliers. Rows with a missing
        value are left out, with a warning that counts them: they are in neither table, and
        the scoring function gives them NaN.

        Parameters
        ----------
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        threshold : float, default=0.99
            The quantile level of the scores above which a row is an outlier.
        cumulative_variance_threshold : float, default=0.9
            The share of explained variance that fixes the number of leading components.
        method : {"mahalanobis", "reconst_error"}, default="mahalanobis"
            The score.
        sparse_pca : bool, default=False
            Use the sparse component analysis.
        alpha : float, default=1.0
            The sparsity weight of the sparse analysis; no effect otherwise.
        random_state : int, default=0
            The seed of the component analyses and of the rebuilding model.

        Returns
        -------
        ValidationResult
            - key: "data_outlier_pca"
            - data: name of the data set
            - inputs: the call's arguments
            - table: {"outliers": ..., "non-outliers": ...}, the split's rows by their
              position in the split
            - func: the scoring function of new rows (a table of the active features)
            - options: the histogram of the scores with the cut
        """
        inputs = {"dataset": dataset, "threshold": threshold,
                  "cumulative_variance_threshold": cumulative_variance_threshold,
                  "method": method, "sparse_pca": sparse_pca, "alpha": alpha,
                  "random_state": random_state}
        if method not in _METHODS:
            raise ValueError("Unknown method " + repr(method)
                             + "; use 'mahalanobis' or 'reconst_error'.")
        X, _, _ = get_split(self.dataset, dataset)
        kept = scored_rows(self.dataset, X, "PCA")
        X = X[kept]
        scaled_X, transform = preprocess_data(X, feature_types=self.dataset.feature_types)
        if sparse_pca:
            model = SparsePCA(alpha=alpha, random_state=random_state)
        else:
            model = PCA(random_state=random_state)
        with limit_threads(scaled_X.shape[0]):
            pca_data = model.fit_transform(scaled_X)
        explained_variance = np.var(pca_data, axis=0)
        explained_variance_ratio = explained_variance / np.sum(explained_variance)
        n_selected_components = _leading_components(explained_variance_ratio,
                                                     cumulative_variance_threshold)

        if method == "mahalanobis":
            decision_function = self._wrapper_func_mahalanobis(
                transform, model, explained_variance, n_selected_components)
        else:
            from xgboost import XGBRegressor

            xgbmodel = XGBRegressor(max_depth=2, n_estimators=500, random_state=random_state)
            bound_model_threads(xgbmodel, scaled_X.shape[0])
            leading = pca_data[:, :n_selected_components]
            # Boosters build their data through callbacks from native code, where a Ctrl-C is lost.
            with limit_threads(scaled_X.shape[0]), ctrl_c_kept():
                xgbmodel.fit(leading, scaled_X)
                residuals = xgbmodel.predict(leading).reshape(scaled_X.shape) - scaled_X
                model_recon = PCA(random_state=random_state).fit(residuals)
            decision_function = self._wrapper_func_reconst(
                transform, model, xgbmodel, model_recon, n_selected_components)

        decision_function = scoring_present_rows(decision_function)
        with limit_threads(scaled_X.shape[0]):
            outlier_scores = decision_function(X)
        return outlier_result(self.key, self.dataset, inputs, X, outlier_scores, threshold,
                              decision_function, rows=np.flatnonzero(kept))

    @staticmethod
    def _wrapper_func_mahalanobis(transform, model, explained_variance, n_selected_components):
        # A component without variance (a constant column, an empty sparse component) adds
        # nothing, rather than a division by a variance that is 0 or rounding.
        weights = inverse_variances(explained_variance)[:n_selected_components]

        def decision_function(data):
            z = model.transform(transform(data))
            return np.sum(z[:, :n_selected_components] ** 2 * weights, axis=1)

        return decision_function

    @staticmethod
    def _wrapper_func_reconst(transform, model, xgbmodel, model_recon, n_selected_components):
        weights = inverse_variances(model_recon.explained_variance_)

        def decision_function(data):
            d = transform(data)
            z = model.transform(d)
            r = xgbmodel.predict(z[:, :n_selected_components]).reshape(d.shape) - d
            u = model_recon.transform(r)
            return np.sum(u ** 2 * weights, axis=1)

        return decision_function

"""Model wrappers for DirectRS: stretch-matrix ridge post-processing of a fitted tree ensemble.

``QoDirectRSRegressor`` post-processes a pre-trained tree ensemble for regression;
``QoDirectRSClassifier`` does binary classification by logistic ridge in logit space. Every
interpretation operation returns a ``ValidationResult`` whose ``plot()`` draws the charts and
whose ``value`` holds the raw numbers.
"""
import numpy as np
import pandas as pd
from scipy.special import expit
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError

from quorlin.utils.results import ValidationResult

from ..base import ModelBaseClassifier, ModelBaseRegressor, _filled_name
from . import visualize
from .core import DirectRSCore
from quorlin.utils._own_fits import own_fit

__all__ = ["QoDirectRSRegressor", "QoDirectRSClassifier"]


class _DirectRSInterpretMixin:
    """Shared interpretability methods of the DirectRS models.

    Every method calls the underlying ``DirectRSCore`` for the computation, builds the charts
    and wraps both in a ``ValidationResult``.
    """

    def _fitted_core(self):
        if self._core is None:
            raise NotFittedError("This %s instance is not fitted yet. Call 'fit' before using it."
                                 % type(self).__name__)
        return self._core

    def _result(self, key, inputs, raw, table, options):
        return ValidationResult(key=key, model=self.name, inputs=inputs, value=raw, table=table, options=options)

    def get_global_stretch_analysis(self, feature_names=None):
        """Return eigendecomposition of S' matrix.

        The four charts "eigenvalue_spectrum", "feature_activity", "feature_loadings" and
        "g_matrix" can be drawn one by one through ``plot`` with these names, or all at once.

        Parameters
        ----------
        feature_names : list of str, optional
        """
        raw = self._fitted_core().get_global_stretch_analysis(feature_names)
        table = pd.DataFrame({"Feature": raw["feature_names"], "S'_jj": raw["diag"]})
        return self._result("directrs_stretch_analysis", {"feature_names": feature_names}, raw, table,
                            visualize.viz_stretch_analysis(raw))

    def explain_local(self, X, feature_names=None, sample_index=0):
        """Exact per-sample additive decomposition in the space of the input features (not the
        stretched space).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        feature_names : list of str, optional
        sample_index : int, default=0
            The sample shown in the chart and the table; ``value`` holds every sample (the
            intercept and contribution arrays).
        """
        raw = self._fitted_core().explain_local(X, feature_names)
        table = pd.DataFrame({"Name": raw["feature_names"], "Effect": raw["contributions"][sample_index]})
        return self._result("directrs_local", {"sample_index": sample_index, "feature_names": feature_names}, raw,
                            table, visualize.viz_local_explanation(raw, sample_index))

    def importance_global(self, X=None, feature_names=None, mode="slope"):
        """Exact global feature importance in the space of the input features.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features), optional
            Needed only for the data-weighted modes "contrib_abs" and "contrib_rms".
        feature_names : list of str, optional
        mode : {"slope", "slope2", "contrib_abs", "contrib_rms"}, default="slope"

        Notes
        -----
        The chart is a horizontal bar chart.
        """
        raw = self._fitted_core().importance_global(X, feature_names, mode)
        table = pd.DataFrame({"Name": raw["feature_names"], "Importance": raw["importance"]})
        return self._result("directrs_importance", {"mode": mode, "feature_names": feature_names}, raw, table,
                            visualize.viz_importance_global(raw))

    def importance_main_interaction(self, X, feature_names=None, n_bins=20):
        """Exact empirical main-effect and interaction decomposition.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The data on which binned main effects and interaction residuals are computed.
        feature_names : list of str, optional
        n_bins : int, default=20
            Number of quantile bins for continuous features.

        Notes
        -----
        The chart is a grouped bar chart of main against excess importance per feature;
        ``value`` holds all raw arrays, the variance-identity diagnostics (``var_f``, ``E_g2``,
        ``rho``, ``eta2_main`` and the others) included.
        """
        raw = self._fitted_core().importance_main_interaction(X, feature_names, n_bins)
        table = pd.DataFrame({"Feature": raw["feature_names"], "I_main": raw["main"], "I_excess": raw["excess"]})
        return self._result("directrs_main_interaction", {"n_bins": n_bins, "feature_names": feature_names}, raw,
                            table, visualize.viz_main_interaction(raw))

    def geometric_interaction_traces(self, feature_names=None, K=3, gamma=0.5):
        """Geometric higher-order interaction tracing through the stretch matrix.

        Parameters
        ----------
        feature_names : list of str, optional
        K : int, default=3
            Maximum coupling order.
        gamma : float, default=0.5
            Decay factor of the cumulative map, 0 < gamma < 1.
        """
        raw = self._fitted_core().geometric_interaction_traces(feature_names, K, gamma)
        table = pd.DataFrame({"k": np.arange(1, len(raw["T"]) + 1), "T_k": raw["T"], "E_k": raw["E"]})
        return self._result("directrs_interaction_traces", {"K": K, "gamma": gamma, "feature_names": feature_names},
                            raw, table, visualize.viz_geometric_traces(raw))

    def get_off_diagonal_analysis(self, feature_names=None, top_k=10):
        """Top off-diagonal entries of the operator matrix G, read as feature interactions.

        Parameters
        ----------
        feature_names : list of str, optional
        top_k : int, default=10
            Number of feature pairs returned, ranked by ``|G_ij|``.

        Notes
        -----
        The chart is a horizontal bar chart of the pairs' coupling strengths.
        """
        raw = self._fitted_core().get_off_diagonal_analysis(feature_names, top_k)
        rows = [(feature_i, feature_j, coupling) for feature_i, feature_j, coupling in raw]
        table = pd.DataFrame(rows, columns=["Feature_i", "Feature_j", "Coupling"])
        return self._result("directrs_interactions", {"top_k": top_k, "feature_names": feature_names}, raw, table,
                            visualize.viz_off_diagonal(raw))

    def get_feature_importance(self, feature_names=None):
        """Ridge-coefficient weighted feature importance (deprecated: use ``importance_global()``).

        Parameters
        ----------
        feature_names : list of str, optional
            The features' names (by default those seen at fit).
        """
        return self._fitted_core().get_feature_importance(feature_names)


# Values this many times their spread apart from zero are one value to a linear head beside its
# intercept, in double precision.
_FAR_FROM_ZERO = 1e6


def _unsteady_ridge_message(model_name, reason, X, names):
    """The refusal of a fit whose ridge system could not be solved, naming the columns that
    make it so: values far from zero beside their spread (a count near 2**63), which the
    stretched inputs square."""
    X = np.asarray(X, dtype=np.float64)
    with np.errstate(all="ignore"):
        size = np.nanmax(np.abs(X), axis=0) if X.size else np.zeros(0)
        spread = (np.nanmax(X, axis=0) - np.nanmin(X, axis=0)) if X.size else np.zeros(0)
    far = np.flatnonzero(size > _FAR_FROM_ZERO * np.maximum(spread, 1.0))
    label = (lambda j: repr(str(names[j]))) if names is not None else (lambda j: "at position " + str(int(j)))
    head = model_name + " cannot fit its ridge heads: " + reason.replace("backfit_pass: the", "the") + ". "
    if far.size == 0:
        if not size.size or not np.isfinite(np.nanmax(size)):
            return head + "Check that X holds finite numbers, or give a larger ridge_alpha."
        j = int(np.nanargmax(size))
        return (head + "Column " + label(j) + " holds the largest values of X (near " + format(float(size[j]), ".3g")
                + "), whose squares the stretched inputs hold: rescale it first (for example to other units, or by "
                "a logarithm), or give a larger ridge_alpha.")
    several = far.size > 1
    shown = ", ".join(label(j) + " (values near " + format(float(size[j]), ".3g") + ", spread "
                      + format(float(spread[j]), ".3g") + ")" for j in far[:5])
    return (head + ("Columns " if several else "Column ") + shown + (" hold" if several else " holds")
            + " values far from zero beside their spread, which its linear heads cannot tell apart from the "
            "intercept in double precision: centre or rescale " + ("them" if several else "it")
            + " first (for example subtract the median, or read a count as an offset from its least value), "
            "or leave " + ("them" if several else "it") + " out of the features; a larger ridge_alpha "
            "steadies the system too.")


class _DirectRSEstimator:
    """Construction, fitting and the raw output shared by the two estimators."""

    _default_name = None
    _classification = False
    # The XGBoost ensemble it builds on reads single precision.
    _single_precision = True

    def __init__(self, base_model, name=None, construction="C", ridge_alpha=100.0, n_passes=1, n_trees_used=None):
        self.base_model = base_model
        self.name = _filled_name(name, self._default_name)
        self.construction = construction
        self.ridge_alpha = ridge_alpha
        self.n_passes = n_passes
        self.n_trees_used = n_trees_used
        self._core = None

    @own_fit()
    def fit(self, X, y, sample_weight=None, X_val=None, y_val=None, verbose=False):
        """Build a ``DirectRSCore`` on the base model and fit it by backfitting.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)
        sample_weight : array-like of shape (n_samples,), optional
            Row weights of the per-tree ridge heads.
        X_val, y_val : array-like, optional
            A validation set scored in the progress lines when ``verbose`` is set.
        verbose : bool, default=False

        Returns
        -------
        self
        """
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        self._core = DirectRSCore(self.base_model, construction=self.construction, ridge_alpha=self.ridge_alpha,
                                  n_passes=self.n_passes, n_trees_used=self.n_trees_used)
        kwargs = {"classification": True} if self._classification else {}
        try:
            self._core.fit(X, y, X_val=X_val, y_val=y_val, verbose=verbose, sample_weight=sample_weight, **kwargs)
        except ValueError as error:
            if "not positive definite" not in str(error):
                raise
            names = self._fit_columns_seen()[1]
            names = self._fit_array_names_seen() if names is None else names
            raise ValueError(_unsteady_ridge_message(self.name, str(error), X, names)) from error
        return self

    def _raw_output(self, X):
        return self._fitted_core().predict(X)


class QoDirectRSRegressor(_DirectRSInterpretMixin, RegressorMixin, _DirectRSEstimator, ModelBaseRegressor):
    """DirectRS regressor: a piecewise-linear model built on a pre-trained tree ensemble that
    can match or improve on the ensemble itself, with per-tree ridge regression on the
    geometric embeddings phi_t(x) = [1, S'x].

    Parameters
    ----------
    base_model : object
        A pre-trained XGBoost, LightGBM or CatBoost regressor, or a quorlin wrapper of one.
    name : str, optional
        The model identifier; "DirectRS" by default.
    construction : {"A", "B", "C", "M"}, default="C"
        Operator construction for geometry extraction.
    ridge_alpha : float, default=100.0
        Ridge regularisation of the per-tree linear heads: a penalty on their squared
        coefficients against their squared residuals in the target's units.
        With "B" or "M" the operator is built from row counts only and the fit follows the
        target's units: a target times c gives predictions times c at the same ``ridge_alpha``.
        With "A" (split gains) or "C" (leaf values) the operator is built in the target's units,
        so the stretched inputs S'x grow with them and the same ``ridge_alpha`` holds the slopes
        back less for a target in larger units; no change of ``ridge_alpha`` makes up for that
        (it weighs the leaf constants too). Tune it on the target in the units it will be fitted in.
    n_passes : int, default=1
        Number of backfitting coordinate-descent passes.
    n_trees_used : int, optional
        Number of trees to use; all by default.
    """

    _default_name = "DirectRS"

    def _predict(self, X):
        return self._raw_output(X)


class QoDirectRSClassifier(_DirectRSInterpretMixin, ClassifierMixin, _DirectRSEstimator, ModelBaseClassifier):
    """DirectRS classifier: logistic ridge in logit space on a pre-trained tree ensemble, with
    probabilities through the sigmoid.

    Parameters
    ----------
    base_model : object
        A pre-trained XGBoost, LightGBM or CatBoost binary classifier, or a quorlin wrapper of one.
    name : str, optional
        The model identifier; "DirectRS-Cls" by default.
    construction : {"A", "B", "C", "M"}, default="C"
        Operator construction for geometry extraction.
    ridge_alpha : float, default=100.0
        Ridge regularisation of the per-tree linear heads.
    n_passes : int, default=1
        Number of backfitting coordinate-descent passes.
    n_trees_used : int, optional
        Number of trees to use; all by default.
    """

    _default_name = "DirectRS-Cls"
    _classification = True

    def _predict_proba(self, X):
        """Predict probabilities via sigmoid on logit-space output."""
        p = expit(self._raw_output(X))
        return np.column_stack([1.0 - p, p])

"""In-context mixture-of-experts models on the stretch geometry of a fitted DirectRS model.

``QoDirectRSICLRegressor`` and ``QoDirectRSICLClassifier`` take a fitted
``QoDirectRSRegressor`` or ``QoDirectRSClassifier`` and predict each query from its nearest
training rows in the stretched space z = S'x, from the DirectRS per-leaf linear models, or from
both (see ``quorlin.models.directrs.icl_moe``).
"""
import numpy as np
import pandas as pd
from scipy.special import expit as _sigmoid
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError

from quorlin.utils.results import ValidationResult

from ..base import ModelBaseClassifier, ModelBaseRegressor, _filled_name
from . import icl_moe_visualize as visualize
from .icl_moe import ICLMoECore
from quorlin.utils._own_fits import own_fit

__all__ = ["QoDirectRSICLRegressor", "QoDirectRSICLClassifier"]

_NOT_FITTED_DIRECTRS = "directrs_model must be fitted before creating ICL-MoE. Call directrs_model.fit() first."


class _ICLMoEInterpretMixin:
    """Interpretation methods of the in-context mixture-of-experts models: each runs one
    analysis of the fitted core, tabulates it, draws its chart and returns a
    ``ValidationResult``."""

    def _fitted_core(self):
        if self._icl_core is None:
            raise NotFittedError("This %s instance is not fitted yet. Call 'fit' before using it."
                                 % type(self).__name__)
        return self._icl_core

    def _result(self, key, inputs, raw, table, options):
        return ValidationResult(key=key, model=self.name, inputs=inputs, value=raw, table=table, options=options)

    def explain_local(self, X, feature_names=None, sample_index=0):
        """Per-feature contributions of every row of X; the table and chart show one row.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        feature_names : list of str, optional
        sample_index : int, default=0
            The row shown in the table and the chart.
        """
        raw = self._fitted_core().explain_local(X, feature_names)
        table = pd.DataFrame({"Name": raw["feature_names"], "Effect": raw["contributions"][sample_index]})
        return self._result("icl_moe_local", {"sample_index": sample_index, "feature_names": feature_names}, raw,
                            table, visualize.viz_local_explanation(raw, sample_index))

    def importance_global(self, X, feature_names=None, mode="contrib_abs"):
        """Global importance from the local contributions over X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        feature_names : list of str, optional
        mode : {"contrib_abs", "contrib_rms"}, default="contrib_abs"
        """
        raw = self._fitted_core().importance_global(X, feature_names, mode)
        table = pd.DataFrame({"Name": raw["feature_names"], "Importance": raw["importance"]})
        return self._result("icl_moe_importance", {"mode": mode, "feature_names": feature_names}, raw, table,
                            visualize.viz_importance_global(raw))

    def get_neighbor_analysis(self, X, sample_index=0, feature_names=None):
        """The nearest training rows of one query row, with their gating weights and targets.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        sample_index : int, default=0
        feature_names : list of str, optional
        """
        raw = self._fitted_core().get_neighbor_analysis(X, sample_index, feature_names)
        table = pd.DataFrame({"Neighbor": ["n%d" % i for i in raw["neighbor_indices"]],
                              "Weight": raw["neighbor_weights"], "Target": raw["neighbor_y"]})
        return self._result("icl_moe_neighbors", {"sample_index": sample_index, "feature_names": feature_names}, raw,
                            table, visualize.viz_neighbor_analysis(raw))

    def get_leaf_gating_analysis(self, X, sample_index=0, tree_index=0, feature_names=None):
        """The leaf one query row reaches in one tree and every leaf's model at the row
        (variants "leaf_expert" and "hierarchical").

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
        sample_index : int, default=0
        tree_index : int, default=0
        feature_names : list of str, optional
        """
        raw = self._fitted_core().get_leaf_gating_analysis(X, sample_index, tree_index, feature_names)
        count = len(raw["leaf_weights"])
        table = pd.DataFrame({"Leaf": ["leaf_%d" % i for i in range(count)], "Weight": raw["leaf_weights"],
                              "Prediction": raw["leaf_predictions"], "Cover": raw["leaf_covers"]})
        return self._result("icl_moe_leaf_gating",
                            {"sample_index": sample_index, "tree_index": tree_index, "feature_names": feature_names},
                            raw, table, visualize.viz_leaf_gating(raw))


class _ICLMoEEstimator:
    """Construction and fitting shared by the two estimators."""

    _default_name = None
    _classification = False
    # The XGBoost ensemble under its DirectRS model reads single precision.
    _single_precision = True

    def __init__(self, directrs_model, name=None, variant="hierarchical", k=50, tau=1.0, ridge_lambda=1.0, top_m=5):
        self.directrs_model = directrs_model
        self.name = _filled_name(name, self._default_name)
        self.variant = variant
        self.k = k
        self.tau = tau
        self.ridge_lambda = ridge_lambda
        self.top_m = top_m
        self._icl_core = None

    @own_fit()
    def fit(self, X, y, sample_weight=None, verbose=False):
        """Build the in-context core over the fitted DirectRS model and fit it on X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Rows with the columns of the DirectRS model, in its order.
        y : array-like of shape (n_samples,)
            Targets (regressor) or binary labels (classifier).
        sample_weight : array-like of shape (n_samples,), optional
            Only equal weights are accepted: the experts weigh every training row alike.
        verbose : bool, default=False

        Returns
        -------
        self
        """
        X, y, sample_weight = self._validate_fit_inputs(X, y, sample_weight)
        if not np.allclose(sample_weight, sample_weight[0] if len(sample_weight) else 1.0, rtol=0, atol=1e-12):
            raise ValueError("The in-context models weigh every training row alike: sample_weight must be None "
                             "or equal for every row.")
        if self.directrs_model._core is None:
            raise ValueError(_NOT_FITTED_DIRECTRS)
        self._icl_core = ICLMoECore(self.directrs_model._core, variant=self.variant, k=self.k, tau=self.tau,
                                    ridge_lambda=self.ridge_lambda, top_m=self.top_m)
        self._icl_core.fit(X, y, verbose=verbose, classification=self._classification)
        return self

    def _raw_output(self, X):
        return self._fitted_core().predict(X)


class QoDirectRSICLRegressor(_ICLMoEInterpretMixin, RegressorMixin, _ICLMoEEstimator, ModelBaseRegressor):
    """In-context mixture-of-experts regressor over a fitted ``QoDirectRSRegressor``.

    Parameters
    ----------
    directrs_model : QoDirectRSRegressor
        The fitted stretch-matrix ridge model; its core is read, never changed.
    name : str, optional
        The model identifier; "ICL-MoE" by default.
    variant : {"point_expert", "local_linear", "leaf_expert", "hierarchical"}, default="hierarchical"
    k : int, default=50
        Neighbours per query (at most the number of training rows are used).
    tau : float, default=1.0
        Softmax temperature of the gating weights.
    ridge_lambda : float, default=1.0
        Penalty on the slopes of the local ridge fits (the intercept is not penalised).
    top_m : int, default=5
        Kept and shown in the progress line; no prediction uses it.
    """

    _default_name = "ICL-MoE"

    def _predict(self, X):
        return self._raw_output(X)


class QoDirectRSICLClassifier(_ICLMoEInterpretMixin, ClassifierMixin, _ICLMoEEstimator, ModelBaseClassifier):
    """In-context mixture-of-experts binary classifier over a fitted ``QoDirectRSClassifier``.

    The experts work on the DirectRS model's log-odds; probabilities come from the sigmoid.

    Parameters
    ----------
    directrs_model : QoDirectRSClassifier
        The fitted stretch-matrix ridge model; its core is read, never changed.
    name : str, optional
        The model identifier; "ICL-MoE-Cls" by default.
    variant : {"point_expert", "local_linear", "leaf_expert", "hierarchical"}, default="hierarchical"
    k : int, default=50
        Neighbours per query (at most the number of training rows are used).
    tau : float, default=1.0
        Softmax temperature of the gating weights.
    ridge_lambda : float, default=1.0
        Penalty on the slopes of the local ridge fits (the intercept is not penalised).
    top_m : int, default=5
        Kept and shown in the progress line; no prediction uses it.
    """

    _default_name = "ICL-MoE-Cls"
    _classification = True

    def _predict_proba(self, X):
        p = _sigmoid(self._raw_output(X))
        return np.column_stack([1.0 - p, p])

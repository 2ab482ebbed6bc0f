"""Public leaf-kernel models: a fitted XGBoost model read as a leaf-co-occurrence kernel
machine, with five prediction heads and interpretation methods that return results."""
import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.exceptions import NotFittedError

from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor, _filled_name
from quorlin.utils.results import ValidationResult

from . import visualize
from .core import LeafKernelCore, _sigmoid, _unwrap_xgb
from quorlin.utils._own_fits import own_fit

_CONTEXT_HEADS = ("gnw_label", "gnw_leaf")
_EVIDENCE_KEYS = ("neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal")
_TOP_NEIGHBOURS = 20


def _neighbour_table(idx, weights, kvals, y, fhat):
    return pd.DataFrame({
        "Neighbor": ["n" + str(int(i)) for i in idx],
        "Weight": weights,
        "K(x,x_i)": kvals,
        "y_i": y,
        "f_M(x_i)": fhat,
    })


class _LeafKernelInterpretMixin:
    """Interpretation methods of the leaf-kernel models; each returns a ``ValidationResult``."""

    def _result(self, key, inputs, value, table, options):
        return ValidationResult(key=key, model=self.name, inputs=inputs, value=value, table=table,
                                options=options)

    def _encode_targets(self, y):
        """Targets given after ``fit``, on the scale of the training targets."""
        return y

    def explain_local(self, X, sample_index=0, feature_names=None):
        """Local evidence of one query row: its strongest leaf-kernel neighbours.

        Parameters
        ----------
        X : array-like of shape (n, d)
            Query rows; the evidence is computed for all of them.
        sample_index : int, default=0
            The row of X to tabulate and draw.
        feature_names : list of str, optional
            Names for the ledger; the model's feature names when None.

        Returns
        -------
        ValidationResult
            ``value`` the evidence ledger, ``table`` the row's neighbours (at most 20, by
            decreasing weight), charts "weight_bar", "neighbor_scatter", "neighbor_fhat_scatter".
        """
        names = feature_names if feature_names is not None else getattr(self, "feature_names_", None)
        ledger = self._core.explain_local(X, feature_names=names)
        s = int(sample_index)
        weights = ledger["topk_weights"][s]
        order = np.argsort(-weights)[:min(_TOP_NEIGHBOURS, len(weights))]
        table = _neighbour_table(ledger["topk_idx"][s][order], weights[order], ledger["topk_K"][s][order],
                                 ledger["topk_y"][s][order], ledger["topk_fhat"][s][order])
        options = visualize.viz_local_evidence(ledger, sample_index=s)
        return self._result("gbdt_kernel_local", {"sample_index": s, "feature_names": names}, ledger, table,
                            options)

    def get_evidence_diagnostics(self, X):
        """Distribution of the six evidence measures over the query rows of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.

        Returns
        -------
        ValidationResult
            ``value`` the evidence ledger, ``table`` mean, median, 10th and 90th percentile
            per measure, one histogram per measure.
        """
        ledger = self._core.explain_local(X, feature_names=None)
        rows = []
        for key in _EVIDENCE_KEYS:
            values = np.asarray(ledger[key], dtype=np.float64)
            rows.append((key, float(np.mean(values)), float(np.median(values)), float(np.percentile(values, 10)),
                         float(np.percentile(values, 90))))
        table = pd.DataFrame(rows, columns=["Diagnostic", "Mean", "Median", "p10", "p90"])
        options = visualize.viz_evidence_diagnostics(ledger)
        return self._result("gbdt_kernel_evidence_diagnostics", None, ledger, table, options)

    def importance_global(self, X, feature_names=None):
        """Kernel-weighted feature importance over the query rows of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        feature_names : list of str, optional
            The features' names (by default those seen at fit).

        Returns
        -------
        ValidationResult
            ``table`` the features by decreasing importance, one bar chart.
        """
        names = feature_names if feature_names is not None else getattr(self, "feature_names_", None)
        imp = self._core.importance_global(X, feature_names=names)
        table = pd.DataFrame({"Name": imp["feature_names"], "Importance": imp["importance"]})
        table = table.sort_values("Importance", ascending=False, kind="stable").reset_index(drop=True)
        options = visualize.viz_importance_global(imp)
        return self._result("gbdt_kernel_importance", {"feature_names": names}, imp, table, options)

    def get_neighbor_analysis(self, X, sample_index=0):
        """All k leaf-kernel neighbours of row ``sample_index`` of X.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        sample_index : int, default=0
            The row of X whose neighbours are listed.

        Returns
        -------
        ValidationResult
            ``table`` the neighbours by decreasing weight, charts "weight_bar" and
            "neighbor_scatter".
        """
        na = self._core.get_neighbor_analysis(X, sample_index=sample_index)
        table = _neighbour_table(na["neighbor_idx"], na["neighbor_weights"], na["neighbor_K"], na["neighbor_y"],
                                 na["neighbor_fhat"])
        table = table.sort_values("Weight", ascending=False, kind="stable").reset_index(drop=True)
        options = visualize.viz_neighbor_analysis(na)
        return self._result("gbdt_kernel_neighbors", {"sample_index": sample_index}, na, table, options)

    def nominate_head(self, X_val, y_val):
        """Validation error of every head and the head with the lowest error.

        Parameters
        ----------
        X_val : array-like of shape (n_samples, n_features)
            Validation rows.
        y_val : array-like of shape (n_samples,)
            Their target.

        Returns
        -------
        ValidationResult
            ``table`` {"errors": heads by increasing error, "diagnostics": the leaf-geometry
            numbers and the recommended head}, one bar chart.
        """
        diag = self._core.nominate_head(X_val, self._encode_targets(y_val))
        errors = pd.DataFrame({"Head": list(diag["head_errors"]), "Val error": list(diag["head_errors"].values())})
        errors = errors.sort_values("Val error", ascending=True, kind="stable").reset_index(drop=True)
        geometry = pd.DataFrame([{
            "B_R (region bias)": diag["B_R"],
            "V_R (region variance)": diag["V_R"],
            "df(lambda) (KRR DoF)": diag["df_lambda"],
            "C(10) (spectral conc.)": diag["C_m"],
            "Recommended head": diag["recommended_head"],
        }])
        options = visualize.viz_head_diagnostics(diag)
        return self._result("gbdt_kernel_head_nomination", None, diag, {"errors": errors, "diagnostics": geometry},
                            options)

    def diagnose_weakness(self, top_features=8, n_bins=10):
        """The validation cluster where the ensemble is weakest, and its feature profile.

        Works on the validation rows of the last ``fit``.

        Parameters
        ----------
        top_features : int, default=8
            The features of the profile.
        n_bins : int, default=10
            Bins of each feature's distribution in the divergence.

        Returns
        -------
        ValidationResult
            ``table`` {"clusters": clusters by decreasing weakness, "js": features by
            decreasing divergence}, charts "weakness" and "js_profile".
        """
        diag = self._core.diagnose_weakness(top_features=top_features, n_bins=n_bins)
        names = getattr(self, "feature_names_", None)
        js = diag["js_table"].copy()
        if names is not None:
            js["feature"] = [names[int(j)] for j in js["feature_index"]]
        else:
            js["feature"] = js["feature_index"]
        diag["js_table"] = js
        options = visualize.viz_weakness(diag)
        return self._result("gbdt_kernel_weakness", {"n_bins": n_bins, "top_features": top_features}, diag,
                            {"clusters": diag["cluster_table"], "js": js}, options)

    def predict_with_context(self, X_query, context_X, context_y, head="gnw_label"):
        """Predict through a neighbour head from the caller's context rows instead of the
        training rows; the trees, leaf values and settings of the fitted model stay.

        Parameters
        ----------
        X_query : array-like of shape (n, d)
        context_X : array-like of shape (m, d)
        context_y : array-like of shape (m,)
        head : {"gnw_label", "gnw_leaf"}, default="gnw_label"
            Average of the context targets, or of the ensemble's values at the context rows.

        Returns
        -------
        predictions : ndarray of shape (n,)
            On the head's scale (for a classifier a share of positive labels, or a margin).
        weights, indices : ndarray of shape (n, k)
            Normalised kernel weights and positions in ``context_X`` of each query's k
            context neighbours, by decreasing kernel value.
        """
        if head not in _CONTEXT_HEADS:
            raise ValueError("ICL context only supports neighbor heads ('gnw_label' or 'gnw_leaf').")
        core = self._core
        X_query = np.asarray(X_query, dtype=np.float64)
        context_X = np.asarray(context_X, dtype=np.float64)
        context_y = np.asarray(self._encode_targets(context_y), dtype=np.float64).ravel()
        if len(context_y) != len(context_X):
            raise ValueError("context_X and context_y need one target per context row: got %d rows and %d "
                             "targets." % (len(context_X), len(context_y)))
        indices, weights = core._normalized_weights(X_query, train_leaf_idx=core._apply(context_X))
        values = context_y if head == "gnw_label" else core._predict_exact_gbdt(context_X)
        predictions = (weights * values[indices]).sum(axis=1)
        return predictions, weights, indices


def _check_base_columns(base_model, X, argument="X"):
    """Refuse a data frame whose columns are not those the XGBoost model was fitted on, in its
    order: the engine hands the model the rows by position."""
    if not isinstance(X, pd.DataFrame):
        return
    expected = getattr(_unwrap_xgb(base_model), "feature_names_in_", None)
    if expected is None:
        return
    expected = [str(name) for name in expected]
    given = [str(name) for name in X.columns]
    if given != expected:
        raise ValueError(argument + " has the columns " + _listed(given) + ", but the base model was fitted on "
                         + _listed(expected) + ": give " + argument + " the base model's columns, in its order.")


def _listed(names, limit=10):
    return ", ".join(repr(name) for name in names[:limit]) + (", ..." if len(names) > limit else "")


@own_fit()
def _fit(model, classification, X, y, sample_weight, X_val, y_val, feature_names, verbose):
    _check_base_columns(model.base_model, X)
    if X_val is not None:
        _check_base_columns(model.base_model, X_val, "X_val")
    X, y, _ = model._validate_fit_inputs(X, y, sample_weight)
    if feature_names is not None:
        model.feature_names_ = list(feature_names)
    else:
        model.feature_names_ = ["x%d" % j for j in range(np.shape(X)[1])]
    if y_val is not None:
        y_val = model._encode_targets(y_val)
    model._core = LeafKernelCore(
        base_model=model.base_model, classification=classification, kernel_topk=model.kernel_topk,
        kernel_rho=model.kernel_rho, ridge_lambda=model.ridge_lambda, n_clusters=model.n_clusters,
        nystrom_landmarks=model.nystrom_landmarks, residual_gamma_max=model.residual_gamma_max,
        gate_mode=model.gate_mode, gate_tmin=model.gate_tmin, shrink_tau=model.shrink_tau,
        random_state=model.random_state)
    model._core.fit(X, y, X_val=X_val, y_val=y_val, verbose=verbose)
    return model


_PARAMS_DOC = """
    Parameters
    ----------
    base_model : fitted XGBoost {kind}, or a QoXGB{kind_short} holding one
    name : str, optional
        Display name; "{default}" when None or empty.
    kernel_topk : int, default=200
        Training neighbours kept per query by the kernel-weighted heads.
    kernel_rho : float, default=1.0
        Exponent of the kernel values before they are normalised into weights.
    ridge_lambda : float, default=1.0
        Ridge penalty of the "krr" head.
    n_clusters : int, default=8
        Validation clusters of the gated residual repair.
    gate_mode : {{"defensive", "adaptive"}}, default="defensive"
        Cluster gates of the residual repair.
    nystrom_landmarks : int, default=300
        Landmark rows of the validation clustering.
    residual_gamma_max : float, default=1.5
        Upper end of the residual shrinkage grid.
    gate_tmin : float, default=1.96
        Significance threshold of the cluster gates.
    shrink_tau : float, default=20.0
        Sample-size shrinkage of the adaptive gate.
    random_state : int, default=0
        Seed of the validation clustering.

    Notes
    -----
    The heads are "exact_gbdt" (the ensemble itself, the default), "gnw_label" and
    "gnw_leaf" (kernel-weighted averages of the neighbours' targets or fitted values), "krr"
    (ridge regression on the one-hot leaf basis) and "residual_gnw" (the ensemble repaired by
    its smoothed training residuals, gated per validation cluster; needs X_val and y_val at
    fit).
"""


class _LeafKernelEstimator:
    """Construction shared by the two leaf-kernel estimators."""

    _default_name = None
    # The XGBoost ensemble whose leaves it reads takes single precision.
    _single_precision = True

    def __init__(self, base_model, name=None, kernel_topk=200, kernel_rho=1.0, ridge_lambda=1.0, n_clusters=8,
                 gate_mode="defensive", nystrom_landmarks=300, residual_gamma_max=1.5, gate_tmin=1.96,
                 shrink_tau=20.0, random_state=0):
        self.base_model = base_model
        self.name = _filled_name(name, self._default_name)
        self.kernel_topk = kernel_topk
        self.kernel_rho = kernel_rho
        self.ridge_lambda = ridge_lambda
        self.n_clusters = n_clusters
        self.gate_mode = gate_mode
        self.nystrom_landmarks = nystrom_landmarks
        self.residual_gamma_max = residual_gamma_max
        self.gate_tmin = gate_tmin
        self.shrink_tau = shrink_tau
        self.random_state = random_state
        self._core = None
        self.feature_names_ = None

    def __sklearn_is_fitted__(self):
        # feature_names_ exists from the start: the fitted state is the core's.
        return self._core is not None

    def _fitted_core(self):
        if self._core is None:
            raise NotFittedError("This %s instance is not fitted yet. Call 'fit' before using it."
                                 % type(self).__name__)
        return self._core


class QoGBDTKernelRegressor(_LeafKernelInterpretMixin, RegressorMixin, _LeafKernelEstimator, ModelBaseRegressor):
    __doc__ = ("Leaf-kernel regressor over a fitted XGBoost regressor.\n"
               + _PARAMS_DOC.format(kind="regressor", kind_short="Regressor", default="GBDTKernel"))

    _default_name = "GBDTKernel"

    def fit(self, X, y, sample_weight=None, X_val=None, y_val=None, feature_names=None, verbose=False):
        """Build the leaf-kernel engine on the training rows (and the residual repair on the
        validation rows, when both X_val and y_val are given).

        Sample weights are accepted and validated but do not enter the engine.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Validated; the engine does not read it.
        X_val, y_val : array-like, optional
            Validation rows and their target, for the residual repair and ``diagnose_weakness``.
        feature_names : list of str, optional
            The features' names (by default the frame's columns).
        verbose : bool, default=False
            Print the engine's progress.

        Returns
        -------
        self
        """
        return _fit(self, False, X, y, sample_weight, X_val, y_val, feature_names, verbose)

    def predict(self, X, head="exact_gbdt"):
        """Predictions of one head, in target units.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        head : str, default="exact_gbdt"
            "exact_gbdt", "gnw_label", "gnw_leaf", "krr" or "residual_gnw".
        """
        self._check_predict_data(X)
        return self._fitted_core().predict(X, head=head)

    def _predict(self, X):
        return self.predict(X, head="exact_gbdt")


class QoGBDTKernelClassifier(_LeafKernelInterpretMixin, ClassifierMixin, _LeafKernelEstimator, ModelBaseClassifier):
    __doc__ = ("Leaf-kernel classifier over a fitted two-class XGBoost classifier.\n"
               + _PARAMS_DOC.format(kind="classifier", kind_short="Classifier", default="GBDTKernel-Cls"))

    _default_name = "GBDTKernel-Cls"

    def _encode_targets(self, y):
        # Labels given after fit (validation rows, context rows) become the 0/1 indicator of
        # classes_[1], as the training labels did.
        y = np.ravel(np.asarray(y))
        unknown = np.setdiff1d(y, self.classes_)
        if unknown.size:
            raise ValueError("Labels %s are not among the classes the model was fitted on (%s)."
                             % (unknown[:5].tolist(), np.asarray(self.classes_).tolist()))
        return self.label_binarizer_.transform(y).ravel() * 1.0

    def fit(self, X, y, sample_weight=None, X_val=None, y_val=None, feature_names=None, verbose=False):
        """Build the leaf-kernel engine on the training rows (and the residual repair on the
        validation rows, when both X_val and y_val are given).

        Sample weights are accepted and validated but do not enter the engine. Validation
        labels are encoded like the training labels.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Validated; the engine does not read it.
        X_val, y_val : array-like, optional
            Validation rows and their target, for the residual repair and ``diagnose_weakness``.
        feature_names : list of str, optional
            The features' names (by default the frame's columns).
        verbose : bool, default=False
            Print the engine's progress.

        Returns
        -------
        self
        """
        return _fit(self, True, X, y, sample_weight, X_val, y_val, feature_names, verbose)

    def decision_function(self, X, head="exact_gbdt"):
        """The head's raw output: a margin (log-odds), or for "gnw_label" the kernel-weighted
        share of positive labels.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        head : str, default="exact_gbdt"
            "exact_gbdt", "gnw_label", "gnw_leaf", "krr" or "residual_gnw".
        """
        self._check_predict_data(X)
        return self._fitted_core().predict(X, head=head)

    def predict_proba(self, X, head="exact_gbdt", calibration=True):
        """Class probabilities [1 - p, p] of the head, p that of ``classes_[1]``.

        A calibrator fitted by ``calibrate_proba`` is applied when ``calibration`` is true.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        head : str, default="exact_gbdt"
            "exact_gbdt", "gnw_label", "gnw_leaf", "krr" or "residual_gnw".
        calibration : bool, default=True
            Apply the probability calibrator fitted by ``calibrate_proba``, if any.
        """
        self._check_predict_data(X)
        proba = self._head_proba(X, head)
        return self._calibrated(proba) if calibration else proba

    def _head_proba(self, X, head):
        # Rows already checked by the caller.
        raw = self._fitted_core().predict(X, head=head)
        p = np.clip(raw, 0.0, 1.0) if head == "gnw_label" else _sigmoid(raw)
        return np.column_stack([1.0 - p, p])

    def predict(self, X, head="exact_gbdt", calibration=True):
        """Class labels from ``classes_``: the positive class where its probability exceeds 0.5.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The query rows, with the columns seen at fit.
        head : str, default="exact_gbdt"
            "exact_gbdt", "gnw_label", "gnw_leaf", "krr" or "residual_gnw".
        calibration : bool, default=True
            Apply the probability calibrator fitted by ``calibrate_proba``, if any.
        """
        proba = self.predict_proba(X, head=head, calibration=calibration)
        return np.asarray(self.classes_)[(proba[:, 1] > 0.5).astype(int)]

    def _predict_proba(self, X):
        # The unchecked hook: the callers (calibrate_proba) check the rows once themselves.
        return self._head_proba(X, "exact_gbdt")

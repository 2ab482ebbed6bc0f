"""The public fused-kernel regressor and classifier."""
import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin, is_classifier
from sklearn.exceptions import NotFittedError

from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor, _filled_name, interpreted
from quorlin.data._splits import get_split
from quorlin.utils._positive_class import as_positive
from quorlin.utils.results import ValidationResult
from ._impl import FuseConfig, FuseKernelModel, SpectralInterpreter
from ._impl.interpret import channel_contributions as _fk_channel_contributions
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down

_NO_SPECTRAL = ("inherent FANOVA interpretation needs a spectral channel; construct the model "
                "with use_spectral=True.")
_NOT_FITTED = "fit the model before calling this method."


class _NotFitted(NotFittedError, RuntimeError):
    """The model used before fit: scikit-learn's not-fitted error, and the RuntimeError this
    family has always raised."""


class _FusedEffectAdapter:
    """The fitted fused model as a spectral front-end model: the spectral channel's
    feature map, the fused model's predictions (probabilities for a classifier)."""

    def __init__(self, fk_model):
        self._fk = fk_model
        smix = None
        for ch in getattr(fk_model, "channels_", []):
            if getattr(ch, "name", None) == "spectral":
                smix = ch.sk.m.smix_
                break
        if smix is None:
            raise ValueError(_NO_SPECTRAL)
        self.smix_ = smix
        self.is_clf_ = fk_model.is_clf_
        self.feature_names_in_ = None
        self.scaler_ = None

    def predict(self, X):
        return self._fk.predict(np.asarray(X, dtype=np.float64))

    def predict_proba(self, X):
        return self._fk.predict_proba(np.asarray(X, dtype=np.float64))


class _PositiveLabels:
    """The fitted fused model with its predicted labels read against the classifier's positive
    class (1.0 for its ``classes_[1]``, 0.0 for the other), as the targets are read for its
    diagnostics; everything else is the model's own."""

    def __init__(self, fk_model, classifier):
        self._fk = fk_model
        self._classifier = classifier

    def __getattr__(self, name):
        return getattr(self._fk, name)

    def predict(self, X):
        return as_positive(self._classifier, self._fk.predict(X), name="The model's predicted labels")


def _refuse_one_row(estimator, X):
    """The kernel channels are fitted on spreads and splits of the rows: one row has neither."""
    if np.shape(X)[0] < 2:
        raise ValueError("%s needs at least 2 rows to fit, but X holds 1 sample (n_samples = 1)."
                         % type(estimator).__name__)


def _refuse_weights(estimator, sample_weight):
    """The fused-kernel model trains unweighted: equal weights (or none) are accepted,
    others refused rather than ignored."""
    if sample_weight is None:
        return
    w = np.asarray(sample_weight, dtype=np.float64).ravel()
    if w.size and not np.allclose(w, w[0]):
        raise ValueError(type(estimator).__name__ + " does not support sample weights: the "
                         "fused-kernel model is fitted unweighted. Fit without sample_weight "
                         "(or with equal weights).")


class _FuseKernelInterpretMixin:
    """Functional-ANOVA contract and reports of the fused-kernel estimators."""

    # The tree channel fits XGBoost, which reads single precision.
    _single_precision = True

    # Functional-ANOVA contract.

    def interpret(self, dataset):
        """Main effects of every feature and screened pairwise interactions of the fused
        predictor by partial dependence over a reference sample of the training split;
        returns an ``InterpretFANOVA`` over the estimator.

        Parameters
        ----------
        dataset : DataSet
            The data set the model was trained on; the reference rows are taken from its train
            split.
        """
        InterpretFANOVA = handed_down("InterpretFANOVA")

        names = list(dataset.feature_names)
        d = len(names)
        X = np.asarray(get_split(dataset, "train")[0], dtype=np.float64)
        if X.shape[0] > self.interpret_ref_size:
            keep = np.random.RandomState(self.random_state).choice(
                X.shape[0], self.interpret_ref_size, replace=False)
            X = X[np.sort(keep)]
        si = SpectralInterpreter(_FusedEffectAdapter(self.estimator_), feature_names=names)
        self._interp_si_ = si
        self._eff_main_ = {}
        for j in range(d):
            self._eff_main_[j] = si.main_effect(j, X, n_grid=self.interpret_n_grid)
        imp = si.feature_importance(normalize=False)
        pool = [int(j) for j in np.argsort(imp)[::-1]]
        if self.max_interaction_features is not None:
            pool = pool[:self.max_interaction_features]
        pairs = [(pool[a], pool[b]) for a in range(len(pool)) for b in range(a + 1, len(pool))]
        if self.max_interactions is not None:
            pairs = pairs[:self.max_interactions]
        G = max(8, self.interpret_n_grid // 2)
        self._eff_inter_ = {}
        interaction = {}
        for idx, (j, k) in enumerate(pairs):
            gj, gk, surface = si.interaction_effect(j, k, X, n_grid=G)
            self._eff_inter_[idx] = (j, k, gj, gk, surface)
            interaction[str(names[j]) + " & " + str(names[k])] = {"fidx": (j, k),
                                                                  "interaction_idx": idx}
        self.quorlin_effects_ = {
            "main_effect": {names[j]: {"fidx": (j,)} for j in range(d)},
            "interaction": interaction,
        }
        self.quorlin_intercept_ = float(np.mean(si._response_batched(X, 4096)))
        return InterpretFANOVA(model=self, dataset=dataset)

    def _effects(self, name):
        return interpreted(self, name)

    def predict_main_effect(self, X):
        """Main effect of every feature at the rows of X, (n, d).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        main = self._effects("_eff_main_")
        X = np.asarray(X, dtype=np.float64)
        out = np.zeros((X.shape[0], len(main)))
        for j, (grid, curve) in main.items():
            out[:, j] = np.interp(X[:, j], grid, curve)
        return out

    def predict_interaction(self, X):
        """Every screened interaction at the rows of X, (n, pairs).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        inter = self._effects("_eff_inter_")
        X = np.asarray(X, dtype=np.float64)
        out = np.zeros((X.shape[0], len(inter)))
        for idx, (j, k, gj, gk, surface) in inter.items():
            out[:, idx] = SpectralInterpreter._bilinear(gj, gk, surface, X[:, j], X[:, k])
        return out

    def predict_effect(self, fidx, X):
        """One main effect (one feature index) or one screened interaction (two) at the
        rows of X; an effect the model does not hold is refused.

        Parameters
        ----------
        fidx : int or tuple of int
            One feature's index, or a pair of them.
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        if isinstance(fidx, (int, np.integer)):
            fidx = (fidx,)
        fidx = tuple(int(f) for f in fidx)
        if len(fidx) == 1:
            return self.predict_main_effect(X)[:, fidx[0]].ravel()
        self._effects("_eff_inter_")
        for entry in getattr(self, "quorlin_effects_", {}).get("interaction", {}).values():
            if tuple(entry["fidx"]) == fidx:
                return self.predict_interaction(X)[:, entry["interaction_idx"]].ravel()
        raise ValueError("no effect with the feature indices " + repr(fidx) + ": the model "
                         "holds one main effect per feature and the interactions listed in "
                         "quorlin_effects_['interaction'], each under its own index order")

    # Reports.

    def channel_contributions(self, X):
        """Per-channel split of the fused prediction on the rows of X (regression).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        import lumaplot as mc

        contributions, intercept = _fk_channel_contributions(self.estimator_,
                                                             np.asarray(X, dtype=np.float64))
        names = list(contributions)
        means = [float(np.mean(np.abs(v))) for v in contributions.values()]
        table = pd.DataFrame({"Channel": names, "MeanAbsContribution": means})
        table = table.sort_values("MeanAbsContribution", ascending=False).reset_index(drop=True)
        fig = mc.barplot(x=names, y=means, orient="horizontal")
        fig.set_title("fuseKernel channel contributions")
        fig.set_xaxis(axis_name="Mean |contribution|")
        fig.set_tooltip(precision=4)
        return ValidationResult(key="fusekernel_channel_contributions", model=self.name,
                                inputs=None,
                                value={"contributions": contributions, "intercept": intercept},
                                table=table, options=fig.render())

    def _require_fitted(self):
        if getattr(self, "estimator_", None) is None:
            raise _NotFitted(_NOT_FITTED)

    def __sklearn_is_fitted__(self):
        # estimator_ exists from the start, as None until a fit succeeds.
        return getattr(self, "estimator_", None) is not None

    def diagnose_weak_clusters(self, dataset, n_clusters=5, **kw):
        """Training and test rows clustered in the fused model's spectral embedding, with
        the headline metric per cluster.

        Parameters
        ----------
        dataset : DataSet
            The data set whose train and test splits are clustered.
        n_clusters : int, default=5
            The number of clusters.
        **kw
            Passed on to the clustering: n_components, n_landmarks, drop_first, task, seed.
        """
        import lumaplot as mc

        from ._impl.diagnostics import _primary, spectral_diagnose

        self._require_fitted()
        # A classifier's targets and labels are scored as 1.0 for its positive class, whatever
        # its two labels are (the diagnostics compute with numbers).
        classifier = self if is_classifier(self) else None
        X_tr, y_tr, _ = get_split(dataset, "train", classifier)
        X_te, y_te, _ = get_split(dataset, "test", classifier)
        X_tr, X_te = np.asarray(X_tr, dtype=np.float64), np.asarray(X_te, dtype=np.float64)
        y_tr, y_te = np.asarray(y_tr).ravel(), np.asarray(y_te).ravel()
        fitted = self.estimator_ if classifier is None else _PositiveLabels(self.estimator_, self)
        result = spectral_diagnose(fitted, X_tr, y_tr, X_te, y_te, n_clusters=n_clusters, **kw)
        metric = _primary(result.task)[0]
        table = result.table
        per = table[table["cluster"].astype(str) != "ALL"]
        column = "test_" + metric if "test_" + metric in table.columns else "train_" + metric
        fig = mc.barplot(x=[str(c) for c in per["cluster"]],
                         y=[float(v) for v in per[column]], orient="vertical")
        fig.set_title("FuseKernel per-cluster " + column)
        fig.set_xaxis(axis_name="cluster")
        fig.set_yaxis(axis_name=metric)
        fig.set_tooltip(precision=4)
        value = {
            "labels_train": result.labels_train,
            "labels_test": result.labels_test,
            "embedding_train": result.embedding_train,
            "embedding_test": result.embedding_test,
            "worst_clusters": result.worst_clusters(k=min(3, n_clusters)),
        }
        return ValidationResult(key="fusekernel_diagnose_weak_clusters", model=self.name,
                                inputs={"n_clusters": n_clusters, "metric": metric},
                                value=value, table=table, options=fig.render())

    # Configuration.

    _SOLVERS = ("auto", "lanczos", "matfree", "nystrom")

    def _build_config(self, task):
        if self.solver is not None and self.solver not in self._SOLVERS:
            raise ValueError("solver must be one of " + str(self._SOLVERS) + ", got "
                             + repr(self.solver))
        spectral = dict(self.spectral_params) if self.spectral_params else {}
        if self.solver is not None:
            spectral.setdefault("solver", self.solver)
        return FuseConfig(task=task, backend=self.backend, gbdt_params=self.gbdt_params,
                          use_xgb=self.use_xgb, use_rbf=self.use_rbf,
                          use_spectral=self.use_spectral, tree_depths=self.tree_depths,
                          spectral_params=spectral or None, fit_method=self.fit_method,
                          residual_nw=self.residual_nw, seed=self.random_state)

    def _feature_names(self, X, feature_names):
        return (list(feature_names) if feature_names is not None
                else ["x" + str(j) for j in range(np.shape(X)[1])])


class QoFuseKernelRegressor(_FuseKernelInterpretMixin, RegressorMixin, ModelBaseRegressor):
    """Fused-kernel regressor: kernel ridge regression on a convex mixture of tree
    co-membership, RBF and learned spectral kernel channels, with closed-form
    Gaussian-process prediction intervals.

    Parameters
    ----------
    name : str, optional
        Display name (default "FuseKernel").
    use_xgb, use_rbf, use_spectral : bool
        Tree co-membership, RBF and learned spectral channels on or off.
    tree_depths : tuple of int, optional
        One co-membership channel per tree depth.
    spectral_params : dict, optional
        Settings of the spectral channel ("kernel", "H", "K", "solver", ...).
    fit_method : str
        Selection of the channel weights and ridge: "grid", "adam", "oof", "nlml", "gcv",
        "sure".
    solver : str or None
        How the spectral channel decodes its kernel: "auto", "lanczos", "matfree" or
        "nystrom".
    backend : str
        Tree library of the tree channel: "xgboost", "lightgbm" or "catboost".
    gbdt_params : dict, optional
        That library's own parameters.
    residual_nw : bool
        Nadaraya-Watson smoothing of out-of-fold residuals.
    max_interaction_features, max_interactions, interpret_n_grid, interpret_ref_size : int
        Interaction screening, grid size and reference-sample size of ``interpret``.
    random_state : int
        Seed of the fit and of the reference sample.
    """

    def __init__(self, name=None, use_xgb=True, use_rbf=False, use_spectral=True,
                 tree_depths=None, spectral_params=None, fit_method="grid", solver="nystrom",
                 backend="xgboost", gbdt_params=None, residual_nw=False,
                 max_interaction_features=6, max_interactions=10, interpret_n_grid=30,
                 interpret_ref_size=1000, random_state=0):
        self.name = _filled_name(name, "FuseKernel")
        self.use_xgb = use_xgb
        self.use_rbf = use_rbf
        self.use_spectral = use_spectral
        self.tree_depths = tree_depths
        self.spectral_params = spectral_params
        self.fit_method = fit_method
        self.solver = solver
        self.backend = backend
        self.gbdt_params = gbdt_params
        self.residual_nw = residual_nw
        self.max_interaction_features = max_interaction_features
        self.max_interactions = max_interactions
        self.interpret_n_grid = interpret_n_grid
        self.interpret_ref_size = interpret_ref_size
        self.random_state = random_state
        self.estimator_ = None
        self.feature_names_ = None

    @own_fit()
    def fit(self, X, y, sample_weight=None, feature_names=None):
        """Fit a new fused-kernel model; returns the estimator.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Equal weights only: the model is fitted unweighted and other weights are refused.
        feature_names : list of str, optional
            The features' names (by default the frame's columns, or X0, X1, ...).
        """
        _refuse_weights(self, sample_weight)
        X, y, _ = self._validate_fit_inputs(X, y, sample_weight)
        _refuse_one_row(self, X)
        self.feature_names_ = self._feature_names(X, feature_names)
        config = self._build_config("regression")
        self.estimator_ = FuseKernelModel(config).fit(X, y)
        return self

    def _predict(self, X):
        self._require_fitted()
        return np.asarray(self.estimator_.predict(np.asarray(X, dtype=np.float64)),
                          dtype=np.float64)

    def calibrate_interval(self, X, y, alpha=0.1, max_depth=5):
        """Record the miscoverage rate of the Gaussian-process intervals; fits nothing.

        Parameters
        ----------
        X : array-like
            Not read: the intervals are the model's own.
        y : array-like
            Not read.
        alpha : float, default=0.1
            The miscoverage rate: the intervals hold 1 - alpha of the outcomes.
        max_depth : int, default=5
            Not read (the other models' quantile trees take it).
        """
        self._gp_alpha_ = float(alpha)
        self.calibration_qval_ = 0.0

    def predict_interval(self, X):
        """Central Gaussian-process predictive interval (n, 2) at 1 - alpha.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        import scipy.stats

        self._require_fitted()
        self._check_predict_data(X)
        alpha = getattr(self, "_gp_alpha_", 0.1)
        mean, var = self.estimator_.predict_dist(np.asarray(X, dtype=np.float64))
        z = float(scipy.stats.norm.ppf(1 - alpha / 2))
        half = z * np.sqrt(var)
        return np.column_stack([mean - half, mean + half])

    def predict_dist(self, X):
        """Predictive mean and variance (squared target units).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        self._require_fitted()
        self._check_predict_data(X)
        return self.estimator_.predict_dist(np.asarray(X, dtype=np.float64))


class QoFuseKernelClassifier(_FuseKernelInterpretMixin, ClassifierMixin, ModelBaseClassifier):
    """Fused-kernel classifier: one-hot kernel ridge regression on a convex mixture of
    kernel channels with temperature-calibrated softmax probabilities.

    The parameters are those of ``QoFuseKernelRegressor`` without ``residual_nw``; the
    default name is "FuseKernel-Cls".

    Parameters
    ----------
    name, use_xgb, use_rbf, use_spectral, tree_depths, spectral_params, fit_method, solver, backend, gbdt_params, max_interaction_features, max_interactions, interpret_n_grid, interpret_ref_size, random_state
        As for ``QoFuseKernelRegressor``.
    """

    def __init__(self, name=None, use_xgb=True, use_rbf=False, use_spectral=True,
                 tree_depths=None, spectral_params=None, fit_method="grid", solver="nystrom",
                 backend="xgboost", gbdt_params=None, max_interaction_features=6,
                 max_interactions=10, interpret_n_grid=30, interpret_ref_size=1000,
                 random_state=0):
        self.name = _filled_name(name, "FuseKernel-Cls")
        self.use_xgb = use_xgb
        self.use_rbf = use_rbf
        self.use_spectral = use_spectral
        self.tree_depths = tree_depths
        self.spectral_params = spectral_params
        self.fit_method = fit_method
        self.solver = solver
        self.backend = backend
        self.gbdt_params = gbdt_params
        self.max_interaction_features = max_interaction_features
        self.max_interactions = max_interactions
        self.interpret_n_grid = interpret_n_grid
        self.interpret_ref_size = interpret_ref_size
        self.random_state = random_state
        self.residual_nw = False
        self.estimator_ = None
        self.feature_names_ = None

    @own_fit()
    def fit(self, X, y, sample_weight=None, feature_names=None):
        """Fit a new fused-kernel model on the labels as given; returns the estimator.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The two class labels.
        sample_weight : array-like of shape (n_samples,), optional
            Equal weights only: the model is fitted unweighted and other weights are refused.
        feature_names : list of str, optional
            The features' names (by default the frame's columns, or X0, X1, ...).
        """
        _refuse_weights(self, sample_weight)
        labels = np.asarray(y)
        if labels.ndim == 2 and labels.shape[1] == 1:
            labels = labels.ravel()
        X, _, _ = self._validate_fit_inputs(X, y, sample_weight)
        self.feature_names_ = self._feature_names(X, feature_names)
        config = self._build_config("classification")
        self.estimator_ = FuseKernelModel(config).fit(X, labels)
        return self

    def predict_proba(self, X):
        """Class probabilities, one column per class in sorted label order.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        self._require_fitted()
        self._check_predict_data(X)
        return self._predict_proba(X)

    def _predict_proba(self, X):
        # The unchecked hook: the callers (calibrate_proba) check the rows once themselves.
        self._require_fitted()
        return np.asarray(self.estimator_.predict_proba(np.asarray(X, dtype=np.float64)),
                          dtype=np.float64)

    def predict(self, X):
        """Class labels.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        self._require_fitted()
        self._check_predict_data(X)
        return self.estimator_.predict(np.asarray(X, dtype=np.float64))

    def _predict(self, X):
        return self.predict(X)

    def decision_function(self, X):
        """Probability of the second class (two classes), else the probability matrix.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The rows, with the columns seen at fit.
        """
        proba = self.predict_proba(X)
        return proba[:, 1] if proba.shape[1] == 2 else proba

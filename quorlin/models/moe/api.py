"""The public mixture-of-experts regressor and classifier."""
import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.utils.validation import check_array, check_is_fitted

from ..base import ModelBaseClassifier, ModelBaseRegressor, _proba_from_log_odds
from .._inner_parameters import assigned_to_inner, read_inner_parameter
from .base import _ENGINE_PARAMETERS, MoE

EXPERTS = ("xgboost", "lightgbm", "catboost")


def _expert_classes(kind):
    from ..wrappers.builtin import catboost, lightgbm, xgboost

    if kind == "regressor":
        return {"xgboost": xgboost.QoXGBRegressor, "lightgbm": lightgbm.QoLGBMRegressor,
                "catboost": catboost.QoCatBoostRegressor}
    return {"xgboost": xgboost.QoXGBClassifier, "lightgbm": lightgbm.QoLGBMClassifier,
            "catboost": catboost.QoCatBoostClassifier}


def _template(kind, expert, args, kwargs):
    classes = _expert_classes(kind)
    if not isinstance(expert, str) or expert not in classes:
        raise ValueError("expert must be one of %s, got %r." % (", ".join(repr(name) for name in EXPERTS), expert))
    return classes[expert](*args, **kwargs)


def _init(self, name: str = None, n_clusters: int = 10, cluster_method: str = "kmeans", centroids: np.ndarray = None,
          calibration: bool = True, cv=3, feature_names: list = None, cluster_features: list = None,
          gating_features: list = None, ltc_baseline_n_estimators: int = 300, ltc_baseline_max_depth: int = 2,
          ltc_n_estimators: int = 100, ltc_max_depth: int = 5, expert: str = "xgboost", *args, **kwargs):
    self.name = name
    self.expert = expert
    estimator = _template(self._KIND, expert, args, kwargs)
    MoE.__init__(self, estimator=estimator, n_clusters=n_clusters, cluster_method=cluster_method,
                 centroids=centroids, calibration=calibration, cv=cv, feature_names=feature_names,
                 cluster_features=cluster_features, gating_features=gating_features,
                 ltc_baseline_n_estimators=ltc_baseline_n_estimators, ltc_baseline_max_depth=ltc_baseline_max_depth,
                 ltc_n_estimators=ltc_n_estimators, ltc_max_depth=ltc_max_depth)


def _set_expert(self, expert):
    self.expert = expert


# The engine's own settings: every other parameter name is the expert template's.
_OWN_SETTINGS = frozenset(_ENGINE_PARAMETERS) | {"estimator", "n_jobs"}


def _setattr(self, name, value):
    # The parameters are read as attributes, as scikit-learn's are: another expert family gives
    # another template, which starts from the library's defaults, and an expert's parameter goes
    # to the template, so that the next fit uses it and get_params reports it.
    if name == "expert" and self.__dict__.get("estimator") is not None and "expert" in self.__dict__:
        current = self.__dict__["expert"]
        if not (isinstance(value, str) and isinstance(current, str) and value == current):
            object.__setattr__(self, "estimator", _template(self._KIND, value, (), {}))
    elif assigned_to_inner(self, name, value, _OWN_SETTINGS):
        return
    object.__setattr__(self, name, value)


def _getattr(self, name):
    return read_inner_parameter(self, name)


_PARAMETERS_DOC = """
    Parameters
    ----------
    name : str, default=None
        Display name; None shows the class name.
    n_clusters : int, default=10
        Number of clusters, each with one gate and one expert.
    cluster_method : {"kmeans", "ltc"}, default="kmeans"
        k-means on the standardised cluster features, or clustering of the
        learning trajectories of a boosted model of a baseline's errors.
        Not consulted when ``centroids`` is given.
    centroids : array of shape (n_clusters, n_cluster_features), default=None
        Given cluster centres in the units of the cluster features; rows go to
        the nearest one and no clustering runs.
    calibration : bool, default=True
        Calibrate each gate's probabilities (sigmoid, cross-validated); a gate
        whose calibration cannot be fitted is used uncalibrated, with a warning,
        and is listed in ``gate_fallbacks_``.
    cv : int, cross-validation splitter or iterable, default=3
        Folds of the gate calibration.
    feature_names : list of str, default=None
        One name per column; None gives "X0", "X1", ...
    cluster_features : list of str, default=None
        Columns used for clustering; None uses all.
    gating_features : list of str, default=None
        Columns the gates see; None uses all.
    ltc_baseline_n_estimators, ltc_baseline_max_depth : int, default=300, 2
        Trees and depth of the baseline of the trajectory clustering.
    ltc_n_estimators, ltc_max_depth : int, default=100, 5
        Stages and depth of the booster whose trajectories are clustered.
    expert : {"xgboost", "lightgbm", "catboost"}, default="xgboost"
        Family of the experts.
    *args, **kwargs
        Passed to the expert wrapper's constructor: a first positional value is
        the experts' display name, the rest reach the library estimator.

    Attributes
    ----------
    estimators_, pr_estimators_ : dict
        The expert and the gate of every cluster, keyed by the cluster label's text.
    cluster_labels_ : ndarray
        The cluster of every training row.
    centroids_, centroids_scaled_ : ndarray
        The cluster centres in the features' units and standardised (not set
        by the trajectory clustering).
"""


class QoMoERegressor(RegressorMixin, MoE, ModelBaseRegressor):
    __doc__ = "Mixture of tree-ensemble experts blended by clustered gates, for regression.\n" + _PARAMETERS_DOC

    _KIND = "regressor"
    __init__ = _init
    __setattr__ = _setattr
    __getattr__ = _getattr
    _set_expert = _set_expert

    def _predict(self, X):
        """Gate-weighted average of the experts' predictions."""
        X = check_array(X)
        check_is_fitted(self)
        return self.get_raw_output(X)


class QoMoEClassifier(ClassifierMixin, MoE, ModelBaseClassifier):
    __doc__ = ("Mixture of tree-ensemble experts blended by clustered gates, for binary classification.\n"
               + _PARAMETERS_DOC)

    _KIND = "classifier"
    __init__ = _init
    __setattr__ = _setattr
    __getattr__ = _getattr
    _set_expert = _set_expert

    def _more_tags(self):
        return {"binary_only": True}

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        tags.classifier_tags.multi_class = False
        return tags

    def _decision_function(self, X):
        """Gate-weighted average of the experts' log-odds of the second class."""
        X = check_array(X)
        check_is_fitted(self)
        return self.get_raw_output(X)

    _predict_proba = _proba_from_log_odds

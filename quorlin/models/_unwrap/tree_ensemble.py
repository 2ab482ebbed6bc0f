"""The tree-ensemble interpreter: hands a wrapped tree ensemble to the unwrapper of its kind."""
from quorlin.models._unwrap.tree_constant.extractor.catboost import InterpretCATBoost
from quorlin.models._unwrap.tree_constant.extractor.gradientboosting import (
    InterpretGBDTClassifier,
    InterpretGBDTRegressor,
)
from quorlin.models._unwrap.tree_constant.extractor.lightgbm import InterpretLGBM
from quorlin.models._unwrap.tree_constant.extractor.randomforest import (
    InterpretRFClassifier,
    InterpretRFRegressor,
)
from quorlin.models._unwrap.tree_constant.extractor.xgboost import InterpretXGBoot
from quorlin.models._unwrap.tree_linear.extractor.glmtreeboost import InterpretBGLMTree
from quorlin.models._unwrap.tree_linear.extractor.lightgbm import InterpretLGBMLinear
from quorlin.models._unwrap.tree_linear.extractor.neural_tree import InterpretNeuralTree

_DEPTH_MESSAGE = "Does not support max_depth > 2."
_LINEAR_DEPTH_MESSAGE = "Does not support max_depth > 1."
_NO_LIMIT_MESSAGE = "Does not support max_depth = 0, which sets no depth limit; set max_depth to 1 or 2."


_INTERPRETATIONS = "interpret_fi, interpret_ei, interpret_effects, interpret_local_fi, interpret_local_ei"
_MOE_INTERPRETATIONS = "interpret_local_moe_weights, interpret_effects_moe_average, interpret_moe_cluster_analysis"
_POST_HOC = "explain_pfi, explain_pdp, explain_ale, explain_hstatistic, explain_shap, explain_lime"


def _depth_refusal(class_name, setting, depth, experts=False):
    """The refusal of a tree ensemble too deep to unwrap: the limit, what the model has, the ways out.
    With ``experts``, the ensembles are the experts of a mixture of class ``class_name``, which
    hands its ``setting`` on to them."""
    if depth is None:
        has = ("set" if experts else "sets") + " no " + setting + " (the library's default depth)"
    elif depth < 0:
        has = ("have " if experts else "has ") + setting + "=" + str(depth) + " (no depth limit)"
    else:
        has = ("have " if experts else "has ") + setting + "=" + str(depth)
    whose = ("the experts of this " if experts else "this ") + class_name
    return (_DEPTH_MESSAGE + " The functional-ANOVA interpretation of tree ensembles ("
            + (_MOE_INTERPRETATIONS if experts else _INTERPRETATIONS) + ") is exact for trees at most 2 deep only, and " + whose + " " + has + ". Fit a "
            "shallower model, " + class_name + "(" + setting + "=2) or " + setting + "=1"
            + (" (the depth of its experts)" if experts else "") + ", or use the post-hoc "
            "explanations, which take any model (" + _POST_HOC + ").")


def _check_depth(depth, limit, message, class_name=None, setting="max_depth"):
    if limit == 2:
        message = _depth_refusal(class_name, setting, depth)
    if depth is None or depth > limit:
        raise ValueError(message)
    if limit == 2:
        # LightGBM reads a negative depth as "no limit", XGBoost and LightGBM read 0 so.
        if depth < 0:
            raise ValueError(message)
        if depth == 0:
            raise ValueError(_NO_LIMIT_MESSAGE)


class InterpretEnsembleTree:
    """Chooses, builds and holds the functional-ANOVA unwrapper of a tree-ensemble model.

    The model is recognised by the exact name of its class, and the depth of its trees
    read from ``model.get_params()`` must allow an exact decomposition into main effects
    and pairwise interactions. Every attribute that this object does not hold itself
    (``fit``, ``effects_``, ``intercept_``, ``_predict_effect``) is the unwrapper's.

    Parameters
    ----------
    model : model object
        The fitted tree-ensemble model.
    feature_names, feature_types : list of str
        The features' names and types, in column order.
    purification : bool, default=True
        Whether the unwrapper purifies the effects.
    tolerance : float, default=0.001
        Stopping threshold of the purification of constant-leaf interactions, as a share of
        the standard deviation of the model's raw output on the fitting rows.
    sample_size : int, default=1000
        Number of sample points of the unwrapper's purification.

    Raises
    ------
    ValueError
        "Does not support max_depth > 2." (or "> 1." for trees with linear leaves) when the
        depth is unset or too large, and "Not supported estimator." for any other class. The
        first goes on to name the interpretations, the model's depth setting ("depth" for
        CatBoost) and the ways out: a shallower model or the post-hoc explanations.
    """

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        name = type(model).__name__
        common = dict(model=model, feature_names=feature_names, feature_types=feature_types,
                      purification=purification, sample_size=sample_size)
        constant = dict(common, tolerance=tolerance)
        if name in ("QoCatBoostRegressor", "QoCatBoostClassifier"):
            params = model.get_params()
            # CatBoost's own name of the setting is "depth" ("max_depth" is its alias).
            _check_depth(params["depth"] if "depth" in params else params.get("max_depth"), 2, _DEPTH_MESSAGE,
                         name, "depth")
            unwrapper = InterpretCATBoost(**constant)
        elif name in ("QoXGBRegressor", "QoXGBClassifier"):
            _check_depth(model.get_params().get("max_depth"), 2, _DEPTH_MESSAGE, name)
            unwrapper = InterpretXGBoot(**constant)
        elif name in ("QoGLMTreeBoostRegressor", "QoGLMTreeBoostClassifier"):
            _check_depth(model.get_params().get("max_depth"), 1, _LINEAR_DEPTH_MESSAGE)
            unwrapper = InterpretBGLMTree(**common, is_boost=True)
        elif name in ("QoNeuralTreeRegressor", "QoNeuralTreeClassifier"):
            _check_depth(model.get_params().get("max_depth"), 1, _LINEAR_DEPTH_MESSAGE)
            unwrapper = InterpretNeuralTree(**common)
        elif name in ("QoLGBMRegressor", "QoLGBMClassifier"):
            params = model.get_params()
            _check_depth(params.get("max_depth"), 2, _DEPTH_MESSAGE, name)
            if params.get("linear_tree") or params.get("linear_trees"):
                unwrapper = InterpretLGBMLinear(**common)
            else:
                unwrapper = InterpretLGBM(**constant)
        elif name in _SKLEARN:
            _check_depth(model.get_params().get("max_depth"), 2, _DEPTH_MESSAGE, name)
            unwrapper = _SKLEARN[name](**constant)
        else:
            raise ValueError("Not supported estimator.")
        self.__unp__ = unwrapper

    def __getattr__(self, attr):
        # Only reached for names this object lacks; a copy made without the constructor has
        # no unwrapper and must not look itself up again.
        try:
            unwrapper = self.__dict__["__unp__"]
        except KeyError:
            raise AttributeError(attr) from None
        return getattr(unwrapper, attr)


_SKLEARN = {
    "QoRandomForestRegressor": InterpretRFRegressor,
    "QoRandomForestClassifier": InterpretRFClassifier,
    "QoGradientBoostingRegressor": InterpretGBDTRegressor,
    "QoGradientBoostingClassifier": InterpretGBDTClassifier,
}

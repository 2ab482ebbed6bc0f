"""The model catalogue of the dashboard's model panels: the model families, their regressor and
classifier classes and each class's hyper-parameter settings (in the panel settings format).

The mappings are built once and shared by every reader in the process; the model panels
write the feature-name choices and the typed values into ``MODEL_PARAM_DICT``.
"""
import quorlin.models as _models

REGRESSOR = [
    "QoXGBRegressor", "QoElasticNet", "QoDecisionTreeRegressor", "QoGradientBoostingRegressor",
    "QoRandomForestRegressor", "QoLGBMRegressor", "QoCatBoostRegressor", "QoGAMINetRegressor",
    "QoReLUDNNRegressor", "QoGLMTreeRegressor", "QoGLMTreeBoostRegressor", "QoNeuralTreeRegressor",
    "QoMoERegressor",
]
CLASSIFIER = [
    "QoXGBClassifier", "QoLogisticRegression", "QoDecisionTreeClassifier", "QoGradientBoostingClassifier",
    "QoRandomForestClassifier", "QoLGBMClassifier", "QoCatBoostClassifier", "QoGAMINetClassifier",
    "QoReLUDNNClassifier", "QoGLMTreeClassifier", "QoGLMTreeBoostClassifier", "QoNeuralTreeClassifier",
    "QoMoEClassifier",
]

MODEL_DICT = {name: getattr(_models, name) for name in REGRESSOR + CLASSIFIER}

MODEL_NAME_DICT = {
    "dt": ["QoDecisionTreeRegressor", "QoDecisionTreeClassifier"],
    "xgb": ["QoXGBRegressor", "QoXGBClassifier"],
    "linear": ["QoElasticNet", "QoLogisticRegression"],
    "gbdt": ["QoGradientBoostingRegressor", "QoGradientBoostingClassifier"],
    "rf": ["QoRandomForestRegressor", "QoRandomForestClassifier"],
    "lgbm": ["QoLGBMRegressor", "QoLGBMClassifier"],
    "catboost": ["QoCatBoostRegressor", "QoCatBoostClassifier"],
    "gaminet": ["QoGAMINetRegressor", "QoGAMINetClassifier"],
    "reludnn": ["QoReLUDNNRegressor", "QoReLUDNNClassifier"],
    "glmtree": ["QoGLMTreeRegressor", "QoGLMTreeClassifier"],
    "glmtreeboost": ["QoGLMTreeBoostRegressor", "QoGLMTreeBoostClassifier"],
    "neuraltree": ["QoNeuralTreeRegressor", "QoNeuralTreeClassifier"],
    "moe": ["QoMoERegressor", "QoMoEClassifier"],
}

MODEL_NAME_GENERAL = {
    "dt": "DecisionTree",
    "xgb": "XGBoost",
    "linear": "GLM",
    "gbdt": "GBDT",
    "rf": "RandomForest",
    "lgbm": "LightGBM",
    "catboost": "CatBoost",
    "gaminet": "GAMINet",
    "reludnn": "ReluDNN",
    "glmtree": "GLMTree",
    "glmtreeboost": "GLMTreeBoost",
    "neuraltree": "NeuralTree",
    "moe": "MOE",
}


def _number(default, type_, label, step, low, high, check=None):
    """A number setting; ``check`` names a check of the forms (``FORM_CHECKS``) that its value
    must also pass, where the estimator refuses, or learns nothing at, a value within the bounds."""
    entry = {"default": default, "type": type_, "label": label, "info": {"step": step, "min": low, "max": high}}
    if check is not None:
        entry["check"] = check
    return entry


def _learning_rate(default, step=0.1):
    return _number(default, float, "Learning Rate", step, 0, 1, check="positive")


def _choice(default, label, choices):
    return {"default": default, "type": str, "label": label, "info": list(choices)}


def _features(label):
    return {"default": [], "type": list, "label": label, "info": []}


# Each entry is built afresh, so no two classes share a settings table the panels write into.
def _random_state():
    return _number("0", int, "Random State", 1, 0, 10000)


def _max_depth(default="2"):
    return _number(default, int, "Max Depth", 1, 1, 10)


def _n_estimators():
    return _number("100", int, "n_estimators", 1, 1, 1000)


def _xgb():
    return {
        "max_depth": _max_depth(),
        "n_estimators": _n_estimators(),
        "eta": _learning_rate("0.3"),
        "reg_alpha": _number("0", float, "L1 Regularization", 0.1, 0, 10),
        "reg_lambda": _number("1", float, "L2 Regularization", 0.1, 0, 10),
        "random_state": _random_state(),
        "mono_increasing_list": _features("Increasing Features"),
        "mono_decreasing_list": _features("Decreasing Features"),
    }


def _decision_tree(default, choices):
    return {"max_depth": _max_depth(), "criterion": _choice(default, "Criterion", choices),
            "random_state": _random_state()}


def _gradient_boosting(loss_default, losses, with_alpha):
    entry = {
        "max_depth": _max_depth(),
        "n_estimators": _n_estimators(),
        "learning_rate": _learning_rate("0.3"),
        "loss": _choice(loss_default, "Penalty", losses),
    }
    if with_alpha:
        entry["alpha"] = _number("0.9", float, "Alpha", 0.01, 0, 1, check="rate")
    entry["random_state"] = _random_state()
    return entry


def _random_forest(default, choices):
    return {"max_depth": _max_depth(), "n_estimators": _n_estimators(),
            "criterion": _choice(default, "Penalty", choices), "random_state": _random_state()}


def _lgbm():
    return {
        "max_depth": _max_depth(),
        "n_estimators": _n_estimators(),
        "learning_rate": _learning_rate("0.1"),
        "boosting_type": _choice("gbdt", "Penalty", ["gbdt", "dart", "rf"]),
        "reg_alpha": _number("0", float, "L1 Regularization", 0.1, 0, 10),
        "reg_lambda": _number("1", float, "L2 Regularization", 0.1, 0, 10),
        "random_state": _random_state(),
        "monotone_penalty": _number("0", float, "Monotone Penalty ", 0.1, 0, 10),
        "mono_increasing_list": _features("Increasing Features"),
        "mono_decreasing_list": _features("Decreasing Features"),
    }


def _catboost():
    return {"max_depth": _max_depth(), "n_estimators": _n_estimators(),
            "learning_rate": _learning_rate("0.1"), "random_state": _random_state()}


def _gaminet(batch_label):
    return {
        "interact_num": _number("10", int, "n_interactions", 1, 1, 100),
        "batch_size": _number("1000", int, batch_label, 1, 1, 10000),
        "random_state": _random_state(),
        "mono_increasing_list": _features("Increasing Features"),
        "mono_decreasing_list": _features("Decreasing Features"),
    }


def _reludnn():
    return {
        "max_epochs": _number("1000", int, "Max Epochs", 1, 1, 100000),
        "batch_size": _number("500", int, "Batch Size", 1, 1, 10000),
        "learning_rate": _learning_rate("0.001", step=0.001),
        "l1_reg": _number("0.00001", float, "L1 Regularization", 0.00001, 0, 1),
        "random_state": _random_state(),
    }


def _glmtree():
    return {"max_depth": _max_depth("1"), "reg_lambda": _number("0.1", float, "L1 Regularization", 0.1, 0, 10),
            "random_state": _random_state()}


def _glmtreeboost():
    return {
        "max_depth": _max_depth("1"),
        "n_estimators": _n_estimators(),
        "learning_rate": _learning_rate("1.0"),
        "reg_lambda": _number("0.01", float, "L1 Regularization", 0.01, 0, 10),
        "random_state": _random_state(),
    }


def _neuraltree():
    return {
        "n_estimators": _n_estimators(),
        "nn_max_epochs": _number("1000", int, "Max Epochs", 1, 1, 100000),
        "nn_batch_size": _number("500", int, "Batch Size", 1, 1, 10000),
        "nn_lr": _learning_rate("0.001", step=0.001),
        "reg_lambda": _number("0.01", float, "L1 Regularization", 0.01, 0, 10),
        "nn_temperature": _number("0.0001", float, "Temperature", 0.0001, 0, 1, check="positive"),
        "random_state": _random_state(),
    }


def _moe():
    entry = {"n_clusters": _number("10", int, "n_clusters", 1, 1, 20)}
    entry.update(_xgb())
    return entry


_REGRESSION_CRITERIA = ["squared_error", "friedman_mse", "absolute_error", "poisson"]
_FOREST_REGRESSION_CRITERIA = ["squared_error", "absolute_error", "friedman_mse", "poisson"]
_CLASSIFICATION_CRITERIA = ["gini", "entropy", "log_loss"]

MODEL_PARAM_DICT = {
    "QoDecisionTreeRegressor": _decision_tree("squared_error", _REGRESSION_CRITERIA),
    "QoDecisionTreeClassifier": _decision_tree("gini", _CLASSIFICATION_CRITERIA),
    "QoXGBRegressor": _xgb(),
    "QoXGBClassifier": _xgb(),
    "QoElasticNet": {
        "alpha": _number("0.1", float, "Alpha", 0.1, 0, 10),
        "l1_ratio": _number("0.1", float, "L1 Ratio", 0.1, 0, 1),
        "random_state": _random_state(),
    },
    "QoLogisticRegression": {
        "penalty": _choice("l2", "Penalty", ["l1", "l2", "elasticnet"]),
        "C": _number("1.0", float, "C", 0.1, 0, 10, check="positive"),
        "random_state": _random_state(),
    },
    "QoGradientBoostingRegressor": _gradient_boosting(
        "squared_error", ["squared_error", "absolute_error", "huber", "quantile"], with_alpha=True),
    "QoGradientBoostingClassifier": _gradient_boosting("log_loss", ["log_loss", "exponential"], with_alpha=False),
    "QoRandomForestRegressor": _random_forest("squared_error", _FOREST_REGRESSION_CRITERIA),
    "QoRandomForestClassifier": _random_forest("gini", _CLASSIFICATION_CRITERIA),
    "QoLGBMRegressor": _lgbm(),
    "QoLGBMClassifier": _lgbm(),
    "QoCatBoostRegressor": _catboost(),
    "QoCatBoostClassifier": _catboost(),
    "QoGAMINetRegressor": _gaminet("Batch_size"),
    "QoGAMINetClassifier": _gaminet("Batch Size"),
    "QoReLUDNNRegressor": _reludnn(),
    "QoReLUDNNClassifier": _reludnn(),
    "QoGLMTreeRegressor": _glmtree(),
    "QoGLMTreeClassifier": _glmtree(),
    "QoGLMTreeBoostRegressor": _glmtreeboost(),
    "QoGLMTreeBoostClassifier": _glmtreeboost(),
    "QoNeuralTreeRegressor": _neuraltree(),
    "QoNeuralTreeClassifier": _neuraltree(),
    "QoMoERegressor": _moe(),
    "QoMoEClassifier": _moe(),
}

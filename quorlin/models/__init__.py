"""Model classes of quorlin: wrappers of outside estimators and functions,
the system's own model families, the model base classes and the tuners.

Every public name is imported from its module on first access (``from quorlin.models
import QoXGBClassifier`` included), so that importing the package loads none of the
outside libraries behind the models (XGBoost, LightGBM, CatBoost, PyTorch, the tuners)
until a model of theirs is used. ``ModelZoo``, the model zoo that ``quorlin`` publishes,
is importable from here as well.
"""
import os

from quorlin.utils._handed_down import defined_in, hand_down
from quorlin.utils._lazy import lazy_names

# Set before any model module loads the tensor library.
os.environ["PYTORCH_ENABLE_MPS_FALLBACK"] = "1"

# Public name -> its defining module: the built-in estimator wrappers, the system's own
# model families, the generic wrappers and their factories, the base classes, the tuners.
_MODULES = {
    "QoElasticNet": ".wrappers.builtin.linear_model",
    "QoLogisticRegression": ".wrappers.builtin.linear_model",
    "QoDecisionTreeRegressor": ".wrappers.builtin.decision_tree",
    "QoDecisionTreeClassifier": ".wrappers.builtin.decision_tree",
    "QoGradientBoostingRegressor": ".wrappers.builtin.gradientboosting",
    "QoGradientBoostingClassifier": ".wrappers.builtin.gradientboosting",
    "QoRandomForestRegressor": ".wrappers.builtin.randomforest",
    "QoRandomForestClassifier": ".wrappers.builtin.randomforest",
    "QoLGBMClassifier": ".wrappers.builtin.lightgbm",
    "QoLGBMRegressor": ".wrappers.builtin.lightgbm",
    "QoCatBoostRegressor": ".wrappers.builtin.catboost",
    "QoCatBoostClassifier": ".wrappers.builtin.catboost",
    "QoXGBRegressor": ".wrappers.builtin.xgboost",
    "QoXGBClassifier": ".wrappers.builtin.xgboost",
    "QoReLUDNNRegressor": ".reludnn.api",
    "QoReLUDNNClassifier": ".reludnn.api",
    "QoGAMINetRegressor": ".gaminet.api",
    "QoGAMINetClassifier": ".gaminet.api",
    "QoGLMTreeRegressor": ".glmtree.glmtree",
    "QoGLMTreeClassifier": ".glmtree.glmtree",
    "QoGLMTreeBoostRegressor": ".glmtree.glmtreeboost",
    "QoGLMTreeBoostClassifier": ".glmtree.glmtreeboost",
    "QoNeuralTreeRegressor": ".glmtree.neural_tree",
    "QoNeuralTreeClassifier": ".glmtree.neural_tree",
    "QoMoERegressor": ".moe.api",
    "QoMoEClassifier": ".moe.api",
    "QoDirectRSRegressor": ".directrs.api",
    "QoDirectRSClassifier": ".directrs.api",
    "QoDirectRSICLRegressor": ".directrs.icl_moe_api",
    "QoDirectRSICLClassifier": ".directrs.icl_moe_api",
    "QoGBDTKernelRegressor": ".kernel_xgb.api",
    "QoGBDTKernelClassifier": ".kernel_xgb.api",
    "QoFuseKernelRegressor": ".fusekernel.api",
    "QoFuseKernelClassifier": ".fusekernel.api",
    "QoRegressor": ".wrappers.arbitrary",
    "QoClassifier": ".wrappers.arbitrary",
    "QoSKLearnRegressor": ".wrappers.sklearn",
    "QoSKLearnClassifier": ".wrappers.sklearn",
    "QoScoredRegressor": ".wrappers.scored",
    "QoScoredClassifier": ".wrappers.scored",
    "quorlin_arbitrary_regressor": ".wrappers.api",
    "quorlin_arbitrary_classifier": ".wrappers.api",
    "quorlin_sklearn_regressor": ".wrappers.api",
    "quorlin_sklearn_classifier": ".wrappers.api",
    "ModelBaseRegressor": ".base",
    "ModelBaseClassifier": ".base",
    "ModelTunePSO": ".tune",
    "ModelTuneOptuna": ".tune",
    "ModelTuneGridSearch": ".tune",
    "ModelTuneRandomSearch": ".tune",
    # The zoo, as the package entry of quorlin publishes it; outside the star import, and loaded
    # on first access only, since its module imports this package's base classes.
    "ModelZoo": (".local_model_zoo", "LocalModelZoo"),
}

# The factories are importable by name but stay out of the star import.
__all__ = [
    "ModelBaseRegressor",
    "ModelBaseClassifier",
    "QoElasticNet",
    "QoLogisticRegression",
    "QoDecisionTreeRegressor",
    "QoDecisionTreeClassifier",
    "QoGradientBoostingRegressor",
    "QoGradientBoostingClassifier",
    "QoRandomForestRegressor",
    "QoRandomForestClassifier",
    "QoXGBRegressor",
    "QoXGBClassifier",
    "QoLGBMRegressor",
    "QoLGBMClassifier",
    "QoCatBoostRegressor",
    "QoCatBoostClassifier",
    "QoGAMINetRegressor",
    "QoGAMINetClassifier",
    "QoReLUDNNRegressor",
    "QoReLUDNNClassifier",
    "QoGLMTreeRegressor",
    "QoGLMTreeClassifier",
    "QoGLMTreeBoostRegressor",
    "QoGLMTreeBoostClassifier",
    "QoNeuralTreeRegressor",
    "QoNeuralTreeClassifier",
    "QoMoERegressor",
    "QoMoEClassifier",
    "QoDirectRSRegressor",
    "QoDirectRSClassifier",
    "QoDirectRSICLRegressor",
    "QoDirectRSICLClassifier",
    "QoGBDTKernelRegressor",
    "QoGBDTKernelClassifier",
    "QoFuseKernelRegressor",
    "QoFuseKernelClassifier",
    "QoRegressor",
    "QoClassifier",
    "QoSKLearnRegressor",
    "QoSKLearnClassifier",
    "QoScoredRegressor",
    "QoScoredClassifier",
    "ModelTunePSO",
    "ModelTuneOptuna",
    "ModelTuneGridSearch",
    "ModelTuneRandomSearch",
]

__getattr__, __dir__ = lazy_names(__name__, _MODULES)
del lazy_names

# The data set's feature selection by permutation importance fits these boosters, which refuse
# what a booster cannot take, naming the column or the target.
hand_down(QoXGBRegressor=defined_in(__name__, "QoXGBRegressor"),
          QoXGBClassifier=defined_in(__name__, "QoXGBClassifier"))
del hand_down, defined_in

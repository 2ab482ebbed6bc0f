"""Model classes of quorlin: wrappers of outside estimators and functions,
the system's own model families, the model base classes and the tuners."""
import os

# Set before any model module loads the tensor library.
os.environ["PYTORCH_ENABLE_MPS_FALLBACK"] = "1"

# Built-in estimator wrappers.
from .wrappers.builtin.linear_model import QoElasticNet, QoLogisticRegression
from .wrappers.builtin.decision_tree import QoDecisionTreeRegressor, QoDecisionTreeClassifier
from .wrappers.builtin.gradientboosting import (
    QoGradientBoostingRegressor,
    QoGradientBoostingClassifier,
)
from .wrappers.builtin.randomforest import QoRandomForestRegressor, QoRandomForestClassifier
from .wrappers.builtin.lightgbm import QoLGBMClassifier, QoLGBMRegressor
from .wrappers.builtin.catboost import QoCatBoostRegressor, QoCatBoostClassifier
from .wrappers.builtin.xgboost import QoXGBRegressor, QoXGBClassifier

# The system's own model families follow the built-in wrappers, here and in
# __all__, each with its regressor and classifier.
from .gaminet.api import QoGAMINetRegressor, QoGAMINetClassifier
from .glmtree.glmtree import QoGLMTreeRegressor, QoGLMTreeClassifier
from .glmtree.glmtreeboost import QoGLMTreeBoostRegressor, QoGLMTreeBoostClassifier
from .glmtree.neural_tree import QoNeuralTreeRegressor, QoNeuralTreeClassifier
from .directrs import (
    QoDirectRSRegressor,
    QoDirectRSClassifier,
    QoDirectRSICLRegressor,
    QoDirectRSICLClassifier,
)
from .reludnn.api import QoReLUDNNRegressor, QoReLUDNNClassifier
from .moe.api import QoMoERegressor, QoMoEClassifier
from .kernel_xgb import QoGBDTKernelRegressor, QoGBDTKernelClassifier

# fusekernel.api loads the tensor library, so its two classes are imported on
# first access (module __getattr__ below), keeping the package light.
_ON_FIRST_ACCESS = {
    "QoFuseKernelRegressor": "quorlin.models.fusekernel.api",
    "QoFuseKernelClassifier": "quorlin.models.fusekernel.api",
}

# Generic wrappers and their factories.
from .wrappers.arbitrary import QoRegressor, QoClassifier
from .wrappers.sklearn import QoSKLearnRegressor, QoSKLearnClassifier
from .wrappers.scored import QoScoredRegressor, QoScoredClassifier
from .wrappers.api import (
    quorlin_arbitrary_regressor,
    quorlin_arbitrary_classifier,
    quorlin_sklearn_regressor,
    quorlin_sklearn_classifier,
)

# Base classes.
from .base import ModelBaseRegressor, ModelBaseClassifier

# The tuners come last.
from .tune import ModelTunePSO, ModelTuneOptuna, ModelTuneGridSearch, ModelTuneRandomSearch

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
    "QoGLMTreeRegressor",
    "QoGLMTreeClassifier",
    "QoGLMTreeBoostRegressor",
    "QoGLMTreeBoostClassifier",
    "QoNeuralTreeRegressor",
    "QoNeuralTreeClassifier",
    "QoDirectRSRegressor",
    "QoDirectRSClassifier",
    "QoDirectRSICLRegressor",
    "QoDirectRSICLClassifier",
    "QoReLUDNNRegressor",
    "QoReLUDNNClassifier",
    "QoMoERegressor",
    "QoMoEClassifier",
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


def __getattr__(name):
    module = _ON_FIRST_ACCESS.get(name)
    if module is None:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    import importlib

    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_ON_FIRST_ACCESS))

"""Fused-kernel models: kernel ridge on learned spectral and tree kernels."""
from .api import QoFuseKernelClassifier, QoFuseKernelRegressor
from ._impl._skm import FanovaResult, SpectralInterpreter, fanova, feature_importance

__all__ = ["QoFuseKernelRegressor", "QoFuseKernelClassifier"]

"""Tree leaf-kernel models: a fitted XGBoost model read as a leaf co-occurrence kernel."""
from .api import QoGBDTKernelRegressor, QoGBDTKernelClassifier

__all__ = ["QoGBDTKernelRegressor", "QoGBDTKernelClassifier"]

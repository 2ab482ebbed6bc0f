"""DirectRS — post-processing tree ensembles via geometric embeddings."""
from .api import QoDirectRSRegressor, QoDirectRSClassifier
from .icl_moe_api import QoDirectRSICLRegressor, QoDirectRSICLClassifier

__all__ = ["QoDirectRSRegressor", "QoDirectRSClassifier", "QoDirectRSICLRegressor", "QoDirectRSICLClassifier"]

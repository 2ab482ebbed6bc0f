"""Wrappers of scikit-learn gradient boosting."""
from sklearn.ensemble import GradientBoostingClassifier, GradientBoostingRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase


class QoGradientBoostingRegressor(QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("sklearn.ensemble.GradientBoostingRegressor", "GradientBoostingRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=GradientBoostingRegressor(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params


class QoGradientBoostingClassifier(QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("sklearn.ensemble.GradientBoostingClassifier", "GradientBoostingClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=GradientBoostingClassifier(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params

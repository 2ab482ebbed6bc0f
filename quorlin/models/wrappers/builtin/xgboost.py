"""Wrappers of XGBoost boosted trees."""
from xgboost import XGBClassifier, XGBRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import FreeCoreThreads, estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase


class QoXGBRegressor(FreeCoreThreads, QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("xgboost.XGBRegressor", "XGBRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=XGBRegressor(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params


class QoXGBClassifier(FreeCoreThreads, QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("xgboost.XGBClassifier", "XGBClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=XGBClassifier(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params

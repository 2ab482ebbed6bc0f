"""Wrappers of CatBoost boosted trees."""
from catboost import CatBoostClassifier, CatBoostRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase


class QoCatBoostRegressor(QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("catboost.CatBoostRegressor", "CatBoostRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=CatBoostRegressor(*args, **kwargs), name=name)

    get_params = estimator_params


class QoCatBoostClassifier(QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("catboost.CatBoostClassifier", "CatBoostClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=CatBoostClassifier(*args, **kwargs), name=name)

    get_params = estimator_params

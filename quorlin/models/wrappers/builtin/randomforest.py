"""Wrappers of scikit-learn random forests."""
from sklearn.ensemble import RandomForestClassifier, RandomForestRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase


class QoRandomForestRegressor(QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("sklearn.ensemble.RandomForestRegressor", "RandomForestRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=RandomForestRegressor(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params


class QoRandomForestClassifier(QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("sklearn.ensemble.RandomForestClassifier", "RandomForestClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=RandomForestClassifier(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params

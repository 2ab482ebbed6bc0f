"""Wrappers of LightGBM boosted trees (constant or linear leaves)."""
from lightgbm import LGBMClassifier, LGBMRegressor

from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor
from ._common import FreeCoreThreads, estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase


class QoLGBMRegressor(FreeCoreThreads, QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("lightgbm.LGBMRegressor", "LGBMRegressor")

    def __init__(self, name: str = None, *args, **kwargs):
        # An ``estimator`` keyword is not a LightGBM parameter: it is taken out
        # and not used; set_params(estimator=...) swaps in a ready estimator.
        kwargs.pop("estimator", None)
        super().__init__(estimator=LGBMRegressor(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params


class QoLGBMClassifier(FreeCoreThreads, QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("lightgbm.LGBMClassifier", "LGBMClassifier")

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=LGBMClassifier(*args, **self._library_keywords(kwargs)), name=name)

    get_params = estimator_params

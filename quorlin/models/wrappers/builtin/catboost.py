"""Wrappers of CatBoost boosted trees."""
import inspect

import numpy as np
import pandas as pd
from catboost import CatBoostClassifier, CatBoostRegressor

from ... import _checks
from ..sklearn import QoSKLearnClassifier, QoSKLearnRegressor, catboost_listed_columns
from ._common import FreeCoreThreads, estimator_params, wrapper_doc
from .fanova_base import FANOVATreeInterpretBase

# A missing value of a categorical column: CatBoost takes no missing category, so it is this
# category of its own (the text that a missing value is written as elsewhere, str(nan)).
MISSING_CATEGORY = "nan"


def _quiet_estimator(estimator_class, args, kwargs):
    """The CatBoost estimator, writing no training files into the working folder (its
    "catboost_info") unless the caller says where to write them or that it may."""
    given = inspect.signature(estimator_class).bind_partial(*args, **kwargs).arguments
    if "allow_writing_files" not in given and "train_dir" not in given:
        kwargs = dict(kwargs, allow_writing_files=False)
    return estimator_class(*args, **kwargs)


def _names_for_catboost(X, listed):
    """X as CatBoost can read the columns listed by name: a data set's array, whose columns
    have names, as a frame of those names; refused, naming the parameter, when X has no such
    names."""
    named = {key: [entry for entry in entries if isinstance(entry, str)] for key, entries in listed.items()}
    named = {key: names for key, names in named.items() if names}
    if not named:
        return X
    labels = _checks.labels_for(X)
    for key, names in named.items():
        if labels is None:
            raise ValueError(
                "%s names columns (%s), but X is an array without column names, so CatBoost can "
                "take them only by position: give their positions (for example %s=[0]), or X as a "
                "data frame or a data set's array." % (key, ", ".join(map(repr, names)), key))
        unknown = [name for name in names if name not in labels]
        if unknown:
            raise ValueError(
                "%s names %s, which X does not hold; its columns are %s."
                % (key, ", ".join(map(repr, unknown)), ", ".join(map(repr, labels))))
    if hasattr(X, "iloc"):
        return X
    return _checks.named_as_at_fit(X, labels)


def _with_missing_category(X, positions):
    """X with every missing value of the text (or general object) columns at ``positions``
    as ``MISSING_CATEGORY``; X itself when there is none."""
    frame = hasattr(X, "iloc")
    changed = None
    for position in positions:
        column = X.iloc[:, position] if frame else np.asarray(X)[:, position]
        dtype = column.dtype
        if not (dtype == object or isinstance(dtype, (pd.StringDtype, pd.CategoricalDtype))):
            continue
        missing = np.asarray(pd.isna(column), dtype=bool)
        if not missing.any():
            continue
        values = np.asarray(column, dtype=object).copy()
        values[missing] = MISSING_CATEGORY
        if changed is None:
            changed = X.copy() if frame else np.array(X, dtype=object)
        if frame:
            changed[changed.columns[position]] = values
        else:
            changed[:, position] = values
    return X if changed is None else changed


def _positions(X, entries):
    labels = _checks.labels_for(X) or []
    return sorted({int(entry) if not isinstance(entry, str) else labels.index(entry) for entry in entries})


class _CatBoostInput:
    """What the CatBoost wrappers hand CatBoost: the columns that ``cat_features`` (and the
    other lists) name, by name also in a data set's array, and a missing value of a
    categorical column as its own category, ``MISSING_CATEGORY``, at fit and when scoring."""

    def _fit_estimator(self, X, y, sample_weight, kwargs):
        listed = catboost_listed_columns(self.estimator, kwargs)
        X = _names_for_catboost(X, listed)
        X = _with_missing_category(X, _positions(X, listed.get("cat_features", [])))
        super()._fit_estimator(X, y, sample_weight, kwargs)

    def _as_seen_at_fit(self, X):
        X = super()._as_seen_at_fit(X)
        return _with_missing_category(X, self.estimator.get_cat_feature_indices())


class QoCatBoostRegressor(FreeCoreThreads, _CatBoostInput, QoSKLearnRegressor, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("catboost.CatBoostRegressor", "CatBoostRegressor")
    _threads_parameter = "thread_count"
    _threads_when_scoring = False

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=_quiet_estimator(CatBoostRegressor, args, self._library_keywords(kwargs)), name=name)

    get_params = estimator_params


class QoCatBoostClassifier(FreeCoreThreads, _CatBoostInput, QoSKLearnClassifier, FANOVATreeInterpretBase):
    __doc__ = wrapper_doc("catboost.CatBoostClassifier", "CatBoostClassifier")
    _threads_parameter = "thread_count"
    _threads_when_scoring = False

    def __init__(self, name: str = None, *args, **kwargs):
        super().__init__(estimator=_quiet_estimator(CatBoostClassifier, args, self._library_keywords(kwargs)), name=name)

    get_params = estimator_params

"""Models whose predictions are precomputed columns of a data set."""
import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor


def _stored_column(dataset, X, column_name):
    """The stored column of the data-set split whose feature matrix equals X.

    Returns None when X is none of the data set's splits.
    """
    frame = pd.DataFrame(X)
    for split in dataset.get_data_list():
        split_x = dataset.get_X_y_data(dataset=split)[0]
        if frame.equals(pd.DataFrame(split_x)):
            table = dataset.get_data(dataset=split, active_sample=True, active_feature=False)
            position = dataset.all_feature_names.index(column_name)
            return np.asarray(np.asarray(table)[:, position], dtype=float)
    return None


def _unvalidated(tags):
    """The tags of a scored model: X only selects a split of the data set, so its values are
    compared, not scored, and none of them is refused."""
    tags.no_validation = True
    return tags


def _column_name(given, dataset, attribute):
    """The given column name, else the one the data set holds under ``attribute``."""
    if given is not None:
        return given
    marked = getattr(dataset, attribute)
    if marked is None:
        raise ValueError(
            "%s is not specified and dataset also does not set %s" % (attribute, attribute)
        )
    return marked


class QoScoredRegressor(RegressorMixin, ModelBaseRegressor):
    """A regressor whose predictions are a prediction column of a data set.

    Parameters
    ----------
    dataset : DataSet
        The data set whose splits the model answers for.
    prediction_name : str, default=None
        The column holding the predictions; None uses the column the data
        set marks as its prediction.
    name : str, default=None
        The name of the model.
    """

    def __init__(self, dataset, prediction_name: str = None, name: str = None):
        self.name = name
        self.dataset = dataset
        self.prediction_name = _column_name(prediction_name, dataset, "prediction_name")
        self.is_fitted_ = True

    def __sklearn_tags__(self):
        return _unvalidated(super().__sklearn_tags__())

    def _predict(self, X):
        """The stored predictions of the split that X is."""
        prediction = _stored_column(self.dataset, X, self.prediction_name)
        if prediction is None:
            raise ValueError("Prediction for this X not available.")
        return prediction


class QoScoredClassifier(ClassifierMixin, ModelBaseClassifier):
    """A classifier whose positive-class probabilities are a column of a data set.

    Parameters
    ----------
    dataset : DataSet
        The data set whose splits the model answers for.
    prediction_proba_name : str, default=None
        The column holding the probability of class 1; None uses the column
        the data set marks as its predicted probability.
    name : str, default=None
        The name of the model.
    """

    def __init__(self, dataset, prediction_proba_name: str = None, name: str = None):
        self.name = name
        self.dataset = dataset
        self.prediction_proba_name = _column_name(
            prediction_proba_name, dataset, "prediction_proba_name"
        )
        self.is_fitted_ = True
        self.classes_ = [0, 1]

    def __sklearn_tags__(self):
        return _unvalidated(super().__sklearn_tags__())

    def _predict_proba(self, X):
        """(1 - p, p) from the stored probabilities of the split that X is."""
        proba = _stored_column(self.dataset, X, self.prediction_proba_name)
        if proba is None:
            raise ValueError("Prediction proba for this X not available.")
        proba = proba.reshape(-1, 1)
        return np.hstack([1 - proba, proba])

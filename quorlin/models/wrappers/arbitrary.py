"""Wrappers that turn user-supplied prediction functions into models."""
import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor


class QoRegressor(RegressorMixin, ModelBaseRegressor):
    """A model wrapper for arbitrary regression models with predict and fit functions."""

    def __init__(self, predict_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_function = predict_function
        self.fit_function = fit_function
        self.hyperparameters = kwargs
        if fit_function is None:
            self.is_fitted_ = True

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Has no effect.

        Returns
        -------
        params : dict
            Parameter names mapped to their values.
        """
        params = {
            "predict_function": self.predict_function,
            "fit_function": self.fit_function,
            "name": self.name,
        }
        params.update(self.hyperparameters)
        return params

    def set_params(self, **params):
        """Set the parameters of this estimator.

        Returns
        -------
        self
        """
        for key, value in params.items():
            if key in ("predict_function", "fit_function", "name"):
                setattr(self, key, value)
            else:
                self.hyperparameters[key] = value
        return self

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data."""
        if not callable(self.fit_function):
            raise ValueError("The provided fit function is not callable.")
        self.fit_function(X, y, sample_weight, **self.hyperparameters)
        self.is_fitted_ = True
        return self

    def _predict(self, X):
        """Makes predictions using the fitted model."""
        if not callable(self.predict_function):
            raise ValueError("The provided predict function is not callable.")
        return self.predict_function(X, **self.hyperparameters)


class QoClassifier(ClassifierMixin, ModelBaseClassifier):
    """A model wrapper for arbitrary classification models with predict, predict_proba, and fit functions."""

    def __init__(self, predict_proba_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_proba_function = predict_proba_function
        self.fit_function = fit_function
        self.hyperparameters = kwargs
        self.is_fitted_ = True
        self.classes_ = [0, 1]

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Has no effect.

        Returns
        -------
        params : dict
            Parameter names mapped to their values.
        """
        params = {
            "predict_proba_function": self.predict_proba_function,
            "fit_function": self.fit_function,
            "name": self.name,
        }
        params.update(self.hyperparameters)
        return params

    def set_params(self, **params):
        """Set the parameters of this estimator.

        Returns
        -------
        self
        """
        for key, value in params.items():
            if key in ("predict_proba_function", "fit_function", "name"):
                setattr(self, key, value)
            else:
                self.hyperparameters[key] = value
        return self

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data."""
        if not callable(self.fit_function):
            raise ValueError("The provided fit function is not callable.")
        self.fit_function(X, y, sample_weight, **self.hyperparameters)
        self.is_fitted_ = True
        self.classes_ = np.unique(y)
        return self

    def _predict_proba(self, X):
        """Predicts class probabilities for the input features."""
        if not callable(self.predict_proba_function):
            raise ValueError("The provided predict proba function is not callable.")
        return self.predict_proba_function(X)

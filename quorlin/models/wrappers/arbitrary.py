"""Wrappers that turn user-supplied prediction functions into models."""
import numpy as np
from sklearn.base import ClassifierMixin, RegressorMixin

from ..base import ModelBaseClassifier, ModelBaseRegressor


class _UserFunctionParams:
    """Parameter handling shared by the wrappers of user-supplied functions.

    The named function attributes are parameters in their own right; every other
    keyword is a hyperparameter passed on to the user functions.
    """

    _function_params = ()
    # The functions get these keywords at every call: a remembered answer reads their values.
    _read_by_predictions = ("hyperparameters",)

    def __getattr__(self, name):
        # Only reached when ordinary lookup fails: a hyper-parameter reads as an attribute, as an
        # estimator's parameters do. The dictionary is read from the instance's own, so that an
        # object being unpickled answers AttributeError, not recursion.
        hyperparameters = self.__dict__.get("hyperparameters")
        if hyperparameters is not None and not name.startswith("__") and name in hyperparameters:
            return hyperparameters[name]
        raise AttributeError("'%s' object has no attribute '%s'" % (type(self).__name__, name))

    def __setattr__(self, name, value):
        # An assignment of a hyper-parameter is the one the functions get and get_params reports.
        hyperparameters = self.__dict__.get("hyperparameters")
        if hyperparameters is not None and name in hyperparameters and name not in self._function_params:
            hyperparameters[name] = value
            self.__dict__.pop(name, None)
            return
        super().__setattr__(name, value)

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
        params = {key: getattr(self, key) for key in self._function_params}
        params.update(self.hyperparameters)
        return params

    def set_params(self, **params):
        """Set the parameters of this estimator.

        Parameters
        ----------
        **params
            The functions, the name and the functions' keyword arguments, by name.

        Returns
        -------
        self
        """
        for key, value in params.items():
            if key in self._function_params:
                setattr(self, key, value)
            else:
                self.hyperparameters[key] = value
        return self

    def __sklearn_tags__(self):
        tags = super().__sklearn_tags__()
        # The user's functions take X as given: what they accept is theirs to judge.
        tags.no_validation = True
        return tags

    def _fit_user_function(self, X, y, sample_weight):
        if self.fit_function is None:
            # Nothing was provided: saying that it "is not callable" would point at the wrong fault.
            raise ValueError("No fit function was given to " + type(self).__name__ + ": it predicts with its function "
                             "as given, fitted already, so fit() has nothing to run. To fit it, pass fit_function, "
                             "a function of (X, y, sample_weight).")
        if not callable(self.fit_function):
            raise ValueError("The provided fit function is not callable.")
        self._check_fit_data(X, y, sample_weight=sample_weight)
        self.fit_function(X, y, sample_weight, **self.hyperparameters)
        self._remember_fit_columns(X)
        self._remember_fit_rows(X, y)
        self.is_fitted_ = True


class QoRegressor(_UserFunctionParams, RegressorMixin, ModelBaseRegressor):
    """A model wrapper for arbitrary regression models with predict and fit functions.

    Parameters
    ----------
    predict_function : callable
        A function of ``(X, **kwargs)`` that returns one prediction per row.
    fit_function : callable, optional
        A function of ``(X, y, sample_weight, **kwargs)`` that fits the model; without one the model
        predicts as given, fitted already.
    name : str, optional
        The model's name.
    **kwargs
        Keyword arguments passed to both functions.
    """

    _function_params = ("predict_function", "fit_function", "name")

    def __init__(self, predict_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_function = predict_function
        self.fit_function = fit_function
        self.hyperparameters = kwargs
        if fit_function is None:
            self.is_fitted_ = True

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Passed to the fit function.
        """
        self._fit_user_function(X, y, sample_weight)
        return self

    def _predict(self, X):
        """Makes predictions using the fitted model."""
        if not callable(self.predict_function):
            raise ValueError("The provided predict function is not callable.")
        return self.predict_function(X, **self.hyperparameters)


class QoClassifier(_UserFunctionParams, ClassifierMixin, ModelBaseClassifier):
    """A model wrapper for arbitrary classification models with predict, predict_proba, and fit functions.

    Parameters
    ----------
    predict_proba_function : callable
        A function of ``(X, **kwargs)`` that returns one row of class probabilities per row of X, one
        column per class.
    fit_function : callable, optional
        A function of ``(X, y, sample_weight, **kwargs)`` that fits the model; without one the model
        predicts as given, fitted already.
    name : str, optional
        The model's name.
    **kwargs
        Keyword arguments passed to both functions.
    """

    _function_params = ("predict_proba_function", "fit_function", "name")

    def __init__(self, predict_proba_function, fit_function=None, name=None, **kwargs):
        self.name = name
        self.predict_proba_function = predict_proba_function
        self.fit_function = fit_function
        self.hyperparameters = kwargs
        self.is_fitted_ = True
        self.classes_ = [0, 1]

    def fit(self, X, y, sample_weight=None):
        """Fits the model using the provided data.

        Parameters
        ----------
        X : array-like or pandas.DataFrame of shape (n_samples, n_features)
            The training rows.
        y : array-like of shape (n_samples,)
            The target.
        sample_weight : array-like of shape (n_samples,), optional
            Passed to the fit function.
        """
        self._fit_user_function(X, y, sample_weight)
        # Converted first: an array-like may refuse NumPy's functions before conversion.
        self.classes_ = np.unique(np.asarray(y))
        return self

    def _predict_proba(self, X):
        """Predicts class probabilities for the input features."""
        if not callable(self.predict_proba_function):
            raise ValueError("The provided predict proba function is not callable.")
        # Its shape is judged with its values by predict_proba, as every model's answer is.
        return self.predict_proba_function(X)


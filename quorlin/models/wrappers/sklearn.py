"""Wrappers that put any scikit-learn-style estimator behind the model contract."""
import copy
import inspect
import warnings

from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.utils import get_tags
from sklearn.utils.validation import check_is_fitted

from ..base import ModelBaseClassifier, ModelBaseRegressor


def _fit_accepts_sample_weight(estimator):
    """Whether the estimator's ``fit`` takes ``sample_weight`` (by name or **kwargs)."""
    try:
        parameters = inspect.signature(estimator.fit).parameters
    except (TypeError, ValueError):
        # No signature to read (a built-in): let the estimator decide.
        return True
    if "sample_weight" in parameters:
        return True
    return any(p.kind is inspect.Parameter.VAR_KEYWORD for p in parameters.values())


class _SKLearnWrapperMixin:
    """Shared behaviour of the regressor and the classifier wrapper."""

    # Attributes that describe the wrapper's own input and so are never read
    # from the estimator (a wrapper that transforms its input first, such as
    # the linear models, feeds the estimator other columns).
    _unforwarded_attributes = ()

    def __init__(self, estimator, name: str = None):
        self.name = name
        self.estimator = estimator

    def __getattr__(self, name):
        # Only reached when ordinary lookup fails. Protocol names (__deepcopy__,
        # __array__ and the like) are not forwarded: answering them with the
        # estimator's would make copy.deepcopy(wrapper) return a bare estimator.
        # The estimator is read from the instance dictionary so that an object
        # without one (during unpickling) answers AttributeError, not recursion.
        if (name.startswith("__") and name.endswith("__")) or name in self._unforwarded_attributes:
            raise AttributeError(
                "'%s' object has no attribute '%s'" % (type(self).__name__, name)
            )
        try:
            estimator = self.__dict__["estimator"]
        except KeyError:
            raise AttributeError(
                "'%s' object has no attribute '%s'" % (type(self).__name__, name)
            ) from None
        return getattr(estimator, name)

    def __sklearn_is_fitted__(self):
        try:
            check_is_fitted(self.estimator)
        except Exception:
            return False
        return True

    def __sklearn_tags__(self):
        # The estimator does the validation, so what it accepts (missing
        # values, sparse input, unvalidated input) is what the wrapper accepts.
        # The kind and the classifier tags stay the wrapper's own: its predict
        # and decision_function are the base's, built on one probability
        # array per row.
        tags = super().__sklearn_tags__()
        estimator = self.__dict__.get("estimator")
        if not hasattr(estimator, "__sklearn_tags__"):
            # Not a scikit-learn estimator (CatBoost, a user's object): no
            # tags to read, the defaults stand.
            return tags
        try:
            inner = get_tags(estimator)
        except Exception:
            return tags
        tags.input_tags = copy.copy(inner.input_tags)
        tags.target_tags = copy.copy(inner.target_tags)
        tags.no_validation = inner.no_validation
        tags.non_deterministic = inner.non_deterministic
        tags.requires_fit = inner.requires_fit
        tags.array_api_support = inner.array_api_support
        if tags.regressor_tags is not None and inner.regressor_tags is not None:
            tags.regressor_tags = inner.regressor_tags
        if tags.classifier_tags is not None:
            tags.target_tags.multi_output = False
            if inner.classifier_tags is not None:
                tags.classifier_tags.poor_score = inner.classifier_tags.poor_score
                tags.classifier_tags.multi_class = inner.classifier_tags.multi_class
        return tags

    def get_params(self, deep=True):
        """Get parameters for this estimator.

        Parameters
        ----------
        deep : bool, default=True
            Ignored: the wrapped estimator is reported as one object.

        Returns
        -------
        params : dict
            The display name and the wrapped estimator.
        """
        return {"name": self.name, "estimator": self.estimator}

    def set_params(self, **params):
        """Set the parameters of this estimator.

        "name" and "estimator" are taken by the wrapper; every other key goes
        to the wrapped estimator's ``set_params``.

        Returns
        -------
        self
        """
        if "name" in params:
            self.name = params.pop("name")
        if "estimator" in params:
            self.estimator = params.pop("estimator")
        # An object that is no estimator is refused when it is fitted, not
        # here: with nothing left to set there is nothing to ask it.
        if params or hasattr(self.estimator, "set_params"):
            self.estimator.set_params(**params)
        return self

    def fit(self, X, y, sample_weight=None, **kwargs):
        """Fits the estimator to the provided data.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data.
        y : array-like of shape (n_samples,) or (n_samples, n_outputs)
            Target values.
        sample_weight : array-like of shape (n_samples,), default=None
            Sample weights. An estimator whose ``fit`` has neither a
            ``sample_weight`` parameter nor ``**kwargs`` is fitted without
            them, with a warning; every other error of the estimator's fit
            propagates.
        **kwargs
            Further keyword arguments of the estimator's own ``fit``.

        Returns
        -------
        self
        """
        if sample_weight is None:
            # Omitting the keyword equals passing None, and also serves
            # estimators (pipelines, for one) whose fit has no such parameter.
            self.estimator.fit(X=X, y=y, **kwargs)
        elif _fit_accepts_sample_weight(self.estimator):
            self.estimator.fit(X=X, y=y, sample_weight=sample_weight, **kwargs)
        else:
            warnings.warn(
                "%s.fit does not accept sample_weight; the model is fitted without weights."
                % type(self.estimator).__name__,
                UserWarning,
                stacklevel=2,
            )
            self.estimator.fit(X=X, y=y, **kwargs)
        return self


class QoSKLearnRegressor(_SKLearnWrapperMixin, RegressorMixin, ModelBaseRegressor):
    """A template wrapper for scikit-learn regressors.

    Parameters
    ----------
    estimator : object
        The scikit-learn regressor to wrap.
    name : str, default=None
        The name of the model.
    """

    def _predict(self, X):
        """Makes predictions using the fitted model."""
        return self.estimator.predict(X)


class QoSKLearnClassifier(_SKLearnWrapperMixin, ClassifierMixin, ModelBaseClassifier):
    """A template wrapper for scikit-learn classifiers.

    Parameters
    ----------
    estimator : object
        The scikit-learn classifier to wrap.
    name : str, default=None
        The name of the model.
    """

    def _predict_proba(self, X):
        """Predicts class probabilities for the given input data."""
        return self.estimator.predict_proba(X)

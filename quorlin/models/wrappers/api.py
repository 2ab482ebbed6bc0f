"""Factories that build wrapper models from a display name first."""
from .arbitrary import QoClassifier, QoRegressor
from .sklearn import QoSKLearnClassifier, QoSKLearnRegressor


def quorlin_arbitrary_regressor(name, predict_function, fit_function=None):
    """Create an arbitrary regressor using QoRegressor.

    Parameters
    ----------
    name : str
        The name of the regressor.
    predict_function : callable
        The function to make predictions.
    fit_function : callable, default=None
        The function to fit the model.

    Returns
    -------
    QoRegressor
        An instance of QoRegressor.
    """
    return QoRegressor(name=name, predict_function=predict_function, fit_function=fit_function)


def quorlin_arbitrary_classifier(name, predict_proba_function, fit_function=None):
    """Create an arbitrary classifier using QoClassifier.

    Parameters
    ----------
    name : str
        The name of the classifier.
    predict_proba_function : callable
        The function to predict probabilities.
    fit_function : callable, default=None
        The function to fit the model.

    Returns
    -------
    QoClassifier
        An instance of QoClassifier.
    """
    return QoClassifier(name=name, predict_proba_function=predict_proba_function,
                        fit_function=fit_function)


def quorlin_sklearn_regressor(name, estimator):
    """Create a scikit-learn regressor using QoSKLearnRegressor.

    Parameters
    ----------
    name : str
        The name of the regressor.
    estimator : object
        The scikit-learn estimator to use.

    Returns
    -------
    QoSKLearnRegressor
        An instance of QoSKLearnRegressor.
    """
    return QoSKLearnRegressor(name=name, estimator=estimator)


def quorlin_sklearn_classifier(name, estimator):
    """Create a scikit-learn classifier using QoSKLearnClassifier.

    Parameters
    ----------
    name : str
        The name of the classifier.
    estimator : object
        The scikit-learn estimator to use.

    Returns
    -------
    QoSKLearnClassifier
        An instance of QoSKLearnClassifier.
    """
    return QoSKLearnClassifier(name=name, estimator=estimator)

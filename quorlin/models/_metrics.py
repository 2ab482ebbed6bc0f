"""Metric registry: a metric name gives its score sign, a scoring function that
returns NaN instead of raising, and the prediction function whose output it scores.
"""

import numpy as np
from sklearn.metrics import (
    accuracy_score,
    brier_score_loss,
    f1_score,
    log_loss,
    mean_absolute_error,
    mean_squared_error,
    precision_score,
    r2_score,
    recall_score,
    roc_auc_score,
)

from quorlin.utils.constants import (
    CLASSIFICATION,
    CLASSIFICATION_METRICS,
    REGRESSION,
    REGRESSION_METRICS,
)
from quorlin.utils._positive_class import as_positive
from quorlin.utils.helper import safe_execute

# Moved to quorlin.data._splits; the old path keeps working.
from quorlin.data._splits import rows_with_target  # noqa: F401

# Clip of the positive-class probability before the log-odds.
_LOGIT_CLIP = 1e-05

_NO_RESPONSE_MESSAGE = "Model does not have function predict_proba or decision_function."


def _on_floats(metric, y, prediction, sample_weight, **kwargs):
    """``metric`` of the labels and predictions as floats.

    Truth and prediction go by position: scikit-learn 1.7 renamed the probability
    keyword of the Brier score (y_prob -> y_proba), and the position is the same
    on both sides of the rename and for every other metric.
    """
    return metric(y.astype(float), prediction.astype(float), sample_weight=sample_weight, **kwargs)


@safe_execute(np.nan)
def safe_mean_squared_error(y, prediction, sample_weight=None):
    """Mean squared error, NaN when it cannot be computed."""
    return _on_floats(mean_squared_error, y, prediction, sample_weight)


@safe_execute(np.nan)
def safe_mean_absolute_error(y, prediction, sample_weight=None):
    """Mean absolute error, NaN when it cannot be computed."""
    return _on_floats(mean_absolute_error, y, prediction, sample_weight)


@safe_execute(np.nan)
def safe_r2_score(y, prediction, sample_weight=None):
    """Coefficient of determination, NaN when it cannot be computed."""
    return _on_floats(r2_score, y, prediction, sample_weight)


@safe_execute(np.nan)
def safe_accuracy_score(y, prediction, sample_weight=None):
    """Share of correct labels, NaN when it cannot be computed."""
    return _on_floats(accuracy_score, y, prediction, sample_weight)


@safe_execute(np.nan)
def safe_roc_auc_score(y, prediction, sample_weight=None):
    """Area under the ROC curve of a positive-class score, NaN when it cannot be computed."""
    return _on_floats(roc_auc_score, y, prediction, sample_weight)


# F1, precision and recall of labels without a positive (or without a predicted one) are 0,
# scikit-learn's default for a zero division; saying so leaves out its warning.
@safe_execute(np.nan)
def safe_f1_score(y, prediction, sample_weight=None):
    """F1 score of the labels, NaN when it cannot be computed."""
    return _on_floats(f1_score, y, prediction, sample_weight, zero_division=0.0)


@safe_execute(np.nan)
def safe_log_loss(y, prediction, sample_weight=None):
    """Log loss of a positive-class probability, NaN when it cannot be computed."""
    return _on_floats(log_loss, y, prediction, sample_weight, labels=[0, 1])


@safe_execute(np.nan)
def safe_brier_score_loss(y, prediction, sample_weight=None):
    """Brier score of a positive-class probability, NaN when it cannot be computed."""
    return _on_floats(brier_score_loss, y, prediction, sample_weight)


@safe_execute(np.nan)
def safe_precision_score(y, prediction, sample_weight=None):
    """Precision of the labels, NaN when it cannot be computed."""
    return _on_floats(precision_score, y, prediction, sample_weight, zero_division=0.0)


@safe_execute(np.nan)
def safe_recall_score(y, prediction, sample_weight=None):
    """Recall of the labels, NaN when it cannot be computed."""
    return _on_floats(recall_score, y, prediction, sample_weight, zero_division=0.0)


def _model_label(model):
    name = getattr(model, "name", None)
    return repr(name) if name is not None else type(model).__name__


def _without_probabilities(model):
    """The error for a model asked for probabilities that it does not offer (a regressor)."""
    return ValueError(
        "Model " + _model_label(model) + " has no predict_proba, which the classification "
        "metrics score (a regressor has none). Use a classifier, or, for a numeric target, set "
        "the data set's task type with set_task_type('Regression')."
    )


def get_predict(model):
    """The labels-or-values prediction function: the model's own ``predict``."""

    def predict_func(X):
        return model.predict(X)

    return predict_func


def get_label_predict(model):
    """The labels of a classifier as the targets they are scored against are read: 1.0 for
    its positive class (``classes_[1]``), 0.0 for the other.

    A model of the numbers 0 and 1 (or one that does not say its classes) has nothing to map:
    its own bound ``predict`` is the function.
    """
    try:
        classes = getattr(model, "classes_", None)
    except Exception:
        classes = None
    if classes is None or len(classes) != 2 or (
            np.asarray(classes).dtype.kind in "iuf" and list(classes) == [0, 1]):
        return model.predict

    def predict_func(X):
        return as_positive(model, model.predict(X), name="The model's predicted labels")

    return predict_func


def get_predict_proba(model):
    """The positive-class probability: column 1 of ``predict_proba``."""

    def predict_func(X):
        if not hasattr(model, "predict_proba"):
            raise _without_probabilities(model)
        return model.predict_proba(X)[:, 1]

    return predict_func


def get_decision_function(model):
    """Log-odds of the clipped positive-class probability of ``predict_proba``."""

    def predict_func(X):
        if not hasattr(model, "predict_proba"):
            raise _without_probabilities(model)
        proba = np.clip(model.predict_proba(X)[:, 1], _LOGIT_CLIP, 1 - _LOGIT_CLIP)
        return np.log(proba / (1 - proba))

    return predict_func


def _get_own_decision_function(model):
    # For a classifier that offers no probabilities at all.
    def predict_func(X):
        return model.decision_function(X)

    return predict_func


def get_predict_func(model, task_type, response_method="auto"):
    """The prediction function of a model for a task type and response method.

    Parameters
    ----------
    model : ModelBase
    task_type : {"Regression", "Classification"}
    response_method : {"auto", "predict_proba", "decision_function"}
        Only read for classification.

    Returns
    -------
    callable
        Takes the feature matrix and returns one value per row.
    """
    if task_type == REGRESSION:
        return get_predict(model)
    if task_type == CLASSIFICATION:
        if response_method == "auto":
            if hasattr(model, "predict_proba"):
                return get_predict_proba(model)
            if hasattr(model, "decision_function"):
                return _get_own_decision_function(model)
            raise ValueError(_NO_RESPONSE_MESSAGE)
        if response_method == "decision_function":
            return get_decision_function(model)
        if response_method == "predict_proba":
            return get_predict_proba(model)
        raise ValueError(_NO_RESPONSE_MESSAGE)
    raise ValueError("task_type should be 'Regression' or 'Classification'.")


# What follows the fixed message of an unknown metric name.
_VALID_METRICS = (
    "%r is not a metric name. Valid names (case counts): " + ", ".join(REGRESSION_METRICS)
    + " for regression; " + ", ".join(CLASSIFICATION_METRICS) + " for classification."
)


def get_scorer_funcs(estimator, score_name):
    """Score sign, scoring function and prediction function of a metric name.

    Parameters
    ----------
    estimator : ModelBase
        The model to be scored; it binds the prediction function.
    score_name : str
        One of "MSE", "MAE", "R2", "ACC", "AUC", "F1", "LogLoss", "Brier",
        "Precision", "Recall" (case counts).

    Returns
    -------
    tuple
        (score_sign, scoring_func, predict_func); a score times its sign is
        larger when better.
    """

    def proba():
        return get_predict_func(model=estimator, task_type=CLASSIFICATION, response_method="predict_proba")

    # Labels and targets alike are read against the model's positive class (here the labels,
    # in the tests' split reader the targets), whatever the two labels are.
    labels = get_label_predict(estimator)
    registry = {
        "MSE": (-1, safe_mean_squared_error, estimator.predict),
        "MAE": (-1, safe_mean_absolute_error, estimator.predict),
        "R2": (1, safe_r2_score, estimator.predict),
        "ACC": (1, safe_accuracy_score, labels),
        "AUC": (1, safe_roc_auc_score, proba()),
        "F1": (1, safe_f1_score, labels),
        "LogLoss": (-1, safe_log_loss, proba()),
        "Brier": (-1, safe_brier_score_loss, proba()),
        "Precision": (1, safe_precision_score, labels),
        "Recall": (1, safe_recall_score, labels),
    }
    if not isinstance(score_name, str) or score_name not in registry:
        # The names in the message itself: a dashboard alert shows the message alone.
        raise ValueError("Invalid metric name encountered. " + _VALID_METRICS % (score_name,))
    return registry[score_name]

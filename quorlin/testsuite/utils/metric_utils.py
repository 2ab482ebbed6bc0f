"""Metric registry: a metric name gives its score sign, a scoring function that
returns NaN instead of raising, and the prediction function whose output it scores.

Kept with the models (``quorlin.models._metrics``), whose zoo scores them as the tests do; this
path keeps working.
"""
from quorlin.models._metrics import *  # noqa: F401,F403
from quorlin.models._metrics import (_LOGIT_CLIP, _NO_RESPONSE_MESSAGE, _VALID_METRICS,  # noqa: F401
                                     _get_own_decision_function, _model_label, _on_floats,
                                     _without_probabilities, rows_with_target)

"""Predictions of one model on named splits, asked of the model once per (split, kind): kept
with the models (``quorlin.models._prediction_cache``), whose zoo scores its leaderboard with
them; this path keeps working."""
from quorlin.models._prediction_cache import SplitPredictions, _SplitModel  # noqa: F401

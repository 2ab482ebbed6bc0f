"""Predictions of one model on named splits, asked of the model once per (split, kind).

A run that scores one model with several metrics would otherwise ask it for the same
predictions once per metric.  ``SplitPredictions`` keeps them for the duration of one call;
``on`` hands out a stand-in of the model bound to one split's feature matrix, so that the
metric registry's prediction functions work on it unchanged.  A kept result stands for the very
matrix it was computed on and the model as it was then (the state of ``_memo``): another matrix,
or the model fitted again or changed in place (its arrays, a network's tensors, a booster), is
asked anew.
"""
from quorlin.models._memo import same_state, state_of
from quorlin.models._shared_reads import prediction

_KEPT = ("predict", "predict_proba")


class SplitPredictions:
    """The ``predict`` and ``predict_proba`` results of ``model`` on each named split.

    Parameters
    ----------
    model : ModelBase
        The model asked; each (split, kind) is computed on first use and kept.
    """

    def __init__(self, model):
        self.model = model
        self.__results = {}

    def get(self, split, kind, X):
        """The result of ``model.<kind>(X)`` for the split, computed once."""
        key = (split, kind)
        kept = self.__results.get(key)
        if kept is None or kept[0] is not X or not same_state(kept[1], state_of(None, [self.model])):
            result = prediction(self.model, split, kind, X, lambda: getattr(self.model, kind)(X))
            # The state the prediction left: a model may note something of its own when asked.
            kept = self.__results[key] = (X, state_of(None, [self.model]), result)
        return kept[2]

    def on(self, split, X):
        """A stand-in of the model whose predictions on ``X`` (this very array) come from the store."""
        return _SplitModel(self, split, X)


class _SplitModel:
    """The model, with ``predict`` and ``predict_proba`` of one split's matrix kept."""

    def __init__(self, predictions, split, X):
        self.__predictions = predictions
        self.__split = split
        self.__X = X

    def __answer(self, kind, X, **kwargs):
        if X is not self.__X or kwargs:
            # Another matrix or other options: not the kept result.
            return getattr(self.__predictions.model, kind)(X, **kwargs)
        return self.__predictions.get(self.__split, kind, X)

    def __getattr__(self, name):
        if name.startswith("_SplitModel__"):
            raise AttributeError(name)
        found = getattr(self.__predictions.model, name)
        if name in _KEPT:
            # Only what the model itself offers: a regressor has no ``predict_proba`` here either.
            return lambda X, **kwargs: self.__answer(name, X, **kwargs)
        return found

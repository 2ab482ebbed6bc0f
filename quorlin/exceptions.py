"""Exception classes of the validation package.

Every class derives directly from ``QuorlinError`` so that callers can catch the
whole family at once, or one member without catching its siblings.
"""


class QuorlinError(Exception):
    """The base of the toolkit's exceptions: ``except QuorlinError`` catches them all."""


class InvalidArgument(QuorlinError):
    """An argument outside what the call takes; the message names it and what is allowed."""


class FunctionNotSupported(QuorlinError):
    """A function that the model or the data set at hand does not offer."""


class EmptyRunIDError(QuorlinError):
    """A tracking-store operation that needs a run identifier was given none."""


class FeatureNotFoundError(QuorlinError):
    """A feature name that the data set does not hold."""


class EffectNotFoundError(QuorlinError):
    """An effect (a feature or a pair) that the interpreted model does not hold."""


class ModelNotFoundError(QuorlinError):
    """A model name that the tracking store or the model zoo does not hold."""


class ModelNotSupported(QuorlinError):
    """The test or interpretation called does not take this kind of model."""


class EmptyResource(QuorlinError):
    """A resource of the local chart server that was never stored."""


class ComparisonNotEnable(QuorlinError):
    """A ``compare_*`` test on a suite made without ``models``."""


class DatasetNotSplitted(QuorlinError):
    """A call that needs the train and test splits on a data set not split yet."""


class DatasetNotExist(QuorlinError):
    """A data-set name that the tracking store does not hold."""


class EmptyDataset(QuorlinError):
    """A call that needs a data set on a suite or zoo given none."""


class EmptyModel(QuorlinError):
    """A call that needs a model on a suite given none."""


class EmptyModels(QuorlinError):
    """A call that needs several models on a suite given none."""


class ResilienceNotInit(QuorlinError):
    """A resilience result read before the resilience test ran."""

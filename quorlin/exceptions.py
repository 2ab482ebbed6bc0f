"""Exception classes of the validation package.

Every class derives directly from ``QuorlinError`` so that callers can catch the
whole family at once, or one member without catching its siblings.
"""


class QuorlinError(Exception):
    pass


class InvalidArgument(QuorlinError):
    pass


class FunctionNotSupported(QuorlinError):
    pass


class EmptyRunIDError(QuorlinError):
    pass


class FeatureNotFoundError(QuorlinError):
    pass


class EffectNotFoundError(QuorlinError):
    pass


class ModelNotFoundError(QuorlinError):
    pass


class ModelNotSupported(QuorlinError):
    pass


class EmptyResource(QuorlinError):
    pass


class ComparisonNotEnable(QuorlinError):
    pass


class DatasetNotSplitted(QuorlinError):
    pass


class DatasetNotExist(QuorlinError):
    pass


class EmptyDataset(QuorlinError):
    pass


class EmptyModel(QuorlinError):
    pass


class EmptyModels(QuorlinError):
    pass


class ResilienceNotInit(QuorlinError):
    pass

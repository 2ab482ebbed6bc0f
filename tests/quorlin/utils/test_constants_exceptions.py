import inspect

import pytest

import quorlin.exceptions as exc
from quorlin.utils import constants as C


def test_constant_values():
    assert (C.REGRESSION, C.CLASSIFICATION) == ("Regression", "Classification")
    assert (C.NUMERICAL, C.CATEGORICAL, C.MIXED, C.DATE) == ("numerical", "categorical", "mixed", "date")
    assert C.REGRESSION_METRICS == ["MSE", "MAE", "R2"]
    assert C.CLASSIFICATION_METRICS == ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
    assert type(C.REGRESSION_METRICS) is list and type(C.CLASSIFICATION_METRICS) is list
    assert C.REGRESSION_METRIC_DEFAULT == C.REGRESSION_METRICS[0] == "MSE"
    assert C.CLASSIFICATION_METRIC_DEFAULT == C.CLASSIFICATION_METRICS[0] == "AUC"
    assert (C.QUORLIN_DATASET_TAG, C.QUORLIN_MODEL_TAG, C.QUORLIN_TEST_TAG, C.QUORLIN_PIPELINE_TAG) == (
        "quorlin_dataset", "quorlin_model", "quorlin_test", "quorlin_pipeline")
    assert "regression" != C.REGRESSION and "Numerical" != C.NUMERICAL


FAMILY = ["InvalidArgument", "FunctionNotSupported", "EmptyRunIDError", "FeatureNotFoundError",
          "EffectNotFoundError", "ModelNotFoundError", "ModelNotSupported", "EmptyResource",
          "ComparisonNotEnable", "DatasetNotSplitted", "DatasetNotExist", "EmptyDataset",
          "EmptyModel", "EmptyModels", "ResilienceNotInit"]


def test_exception_family_order_and_bases():
    defined = [name for name, obj in vars(exc).items() if inspect.isclass(obj)]
    assert defined == ["QuorlinError"] + FAMILY
    assert exc.QuorlinError.__bases__ == (Exception,)
    for name in FAMILY:
        cls = getattr(exc, name)
        assert cls.__bases__ == (exc.QuorlinError,)
        assert cls.__module__ == "quorlin.exceptions"
        assert cls.__doc__ is None
    assert not issubclass(exc.EmptyModel, exc.EmptyDataset)
    assert not issubclass(exc.EmptyModels, exc.EmptyModel)


@pytest.mark.parametrize("name", FAMILY)
def test_exception_text_and_catching(name):
    cls = getattr(exc, name)
    with pytest.raises(exc.QuorlinError) as info:
        raise cls("Dataset cannot be empty.")
    assert str(info.value) == "Dataset cannot be empty."
    assert str(cls()) == ""

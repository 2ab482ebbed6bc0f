import pytest

from quorlin.testsuite.base import TestBase
from quorlin.utils import constants


class _Named(TestBase):
    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_something"
        self.name = "Something Test"
        self.__model = "shadow"
        self.__dataset = "shadow"


def test_holds_objects_by_identity_and_starts_unnamed():
    ds, m = object(), object()
    t = TestBase(ds, m)
    assert t.dataset is ds and t.model is m
    assert t.key is None and t.name is None
    empty = TestBase(None, None)
    assert empty.model is None and empty.dataset is None


def test_metric_constants_are_the_shared_objects():
    assert TestBase.REGRESSION_METRICS is constants.REGRESSION_METRICS
    assert TestBase.CLASSIFICATION_METRICS is constants.CLASSIFICATION_METRICS
    assert TestBase.REGRESSION_METRIC_DEFAULT == "MSE"
    assert TestBase(None, None).CLASSIFICATION_METRIC_DEFAULT == "AUC"


def test_properties_are_read_only_and_private_fields_are_not_shadowed():
    ds, m = object(), object()
    t = _Named(ds, m)
    assert (t.key, t.name) == ("diagnose_something", "Something Test")
    assert t.model is m and t.dataset is ds
    with pytest.raises(AttributeError):
        t.model = object()
    with pytest.raises(AttributeError):
        t.dataset = object()
    assert t.model is m


def test_both_arguments_are_required():
    with pytest.raises(TypeError):
        TestBase(None)


class _Kindless:
    """A model that says no kind: neither built on the toolkit's bases nor carrying estimator tags."""


def _kinds():
    from sklearn.linear_model import LinearRegression, LogisticRegression

    from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor

    class OwnClassifier(ModelBaseClassifier):
        pass

    class OwnRegressor(ModelBaseRegressor):
        pass

    return [(OwnClassifier(), "classifier"), (OwnRegressor(), "regressor"), (LogisticRegression(), "classifier"),
            (LinearRegression(), "regressor"), (_Kindless(), None)]


def test_a_models_kind_is_read_from_its_base_or_its_tags():
    from quorlin.testsuite.base import _model_kind

    for model, kind in _kinds():
        assert _model_kind(model) == kind, type(model).__name__

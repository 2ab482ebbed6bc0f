"""The public GAMI-Net regressor and classifier: construction, tags, fit and prediction hooks."""
import copy
import inspect

import numpy as np
import pytest
import torch
from sklearn.base import ClassifierMixin, RegressorMixin, clone, is_classifier, is_regressor
from sklearn.exceptions import NotFittedError
from sklearn.utils import get_tags

from gaminet_tables import FEATURES, QUICK, TYPES
from quorlin.models import QoGAMINetClassifier, QoGAMINetRegressor
from quorlin.models.base import ModelBaseClassifier, ModelBaseRegressor
from quorlin.models.gaminet.base import GAMINet

PARAMETERS = ["name", "feature_names", "feature_types", "interact_num", "subnet_size_main_effect",
              "subnet_size_interaction", "activation_func", "max_epochs", "learning_rates",
              "early_stop_thres",
              "batch_size", "batch_size_inference", "max_iter_per_epoch", "val_ratio", "warm_start",
              "gam_sample_size", "mlp_sample_size", "heredity", "reg_clarity", "loss_threshold", "reg_mono",
              "mono_increasing_list", "mono_decreasing_list", "mono_sample_size", "include_interaction_list",
              "boundary_clip", "normalize", "verbose", "n_jobs", "device", "random_state"]


@pytest.fixture(scope="module")
def classifier(labels_table):
    X, y = labels_table
    labels = np.where(y == 1, "yes", "no")
    model = QoGAMINetClassifier(feature_names=FEATURES, feature_types=TYPES, **QUICK)
    assert model.fit(X, labels) is model
    return model


@pytest.mark.parametrize("estimator, loss", [(QoGAMINetRegressor, torch.nn.MSELoss),
                                             (QoGAMINetClassifier, torch.nn.BCEWithLogitsLoss)])
def test_construction(estimator, loss):
    assert list(inspect.signature(estimator).parameters) == PARAMETERS
    model = estimator()
    assert model.name == estimator.__name__
    assert model.loss_threshold == 0.01 and model.batch_size_inference == 10000 and model.random_state == 0
    assert model.device == "cpu"
    assert isinstance(model.loss_fn, loss) and model.loss_fn.reduction == "none"
    assert isinstance(model, GAMINet)
    assert list(model.get_params()) == sorted(PARAMETERS)
    named = estimator("gn", None, None, 3)
    assert named.name == "gn" and named.interact_num == 3
    copied = clone(named.set_params(max_epochs=(1, 2, 3)))
    assert copied.get_params() == named.get_params() and copied is not named
    assert QoGAMINetRegressor.__bases__ == (RegressorMixin, GAMINet, ModelBaseRegressor)
    assert QoGAMINetClassifier.__bases__ == (ClassifierMixin, GAMINet, ModelBaseClassifier)


def test_tags():
    regressor, classifier = QoGAMINetRegressor(), QoGAMINetClassifier()
    reason = ("zero sample_weight is not equivalent to removing samples",)
    assert regressor._more_tags() == {"_xfail_checks": {"check_sample_weights_invariance": reason}}
    assert classifier._more_tags() == {"binary_only": True,
                                       "_xfail_checks": {"check_sample_weights_invariance": reason}}
    first = classifier._more_tags()
    first["_xfail_checks"].clear()
    assert classifier._more_tags()["_xfail_checks"] and classifier._more_tags() is not first
    assert is_regressor(regressor) and is_classifier(classifier)
    assert get_tags(classifier).classifier_tags.multi_class is False
    assert get_tags(regressor).estimator_type == "regressor"


def test_prediction_checks_the_array_before_the_fit():
    model = QoGAMINetRegressor()
    with pytest.raises(NotFittedError):
        model.predict(np.zeros((2, 3)))
    with pytest.raises(ValueError, match="NaN"):
        model.predict(np.array([[np.nan, 1.0]]))


def test_regressor_fit_predict_and_score(table):
    X, y = table
    model = QoGAMINetRegressor(**{**QUICK, "warm_start": False, "max_epochs": (3, 0, 0), "interact_num": 0})
    assert model.fit(X, y, sample_weight=np.linspace(1, 2, len(y))) is model
    prediction = model.predict(X)
    assert prediction.shape == (len(X),) and prediction.dtype == np.float32
    assert np.isfinite(model.score(X, y))
    with pytest.raises(ValueError, match="number of features in predict"):
        model.predict(X[:, :3])


def test_classifier_labels_and_probabilities(classifier, labels_table):
    X, y = labels_table
    model = classifier
    assert list(model.classes_) == ["no", "yes"]
    proba = model.predict_proba(X)
    assert proba.shape == (len(X), 2) and proba.dtype == np.float32
    np.testing.assert_allclose(proba.sum(axis=1), 1, rtol=1e-6)
    scores = model._decision_function(X)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-scores)), rtol=1e-5)
    predicted = model.predict(X)
    assert set(predicted) <= {"no", "yes"}
    assert np.mean(predicted == np.where(y == 1, "yes", "no")) > 0.7
    assert model.predict(X[:5]).tolist() == np.where(proba[:5, 1] > 0.5, "yes", "no").tolist()


@pytest.mark.parametrize("score, proba, label", [(0.0, [0.5, 0.5], "no"), (40.0, [0.0, 1.0], "yes"),
                                                 (-40.0, [1.0, 0.0], "no")])
def test_probabilities_of_extreme_and_even_scores(classifier, labels_table, score, proba, label):
    X, _ = labels_table
    model = copy.deepcopy(classifier)
    with torch.no_grad():
        model.net_.main_effect_switcher.data[:] = 0
        model.net_.interaction_switcher.data[:] = 0
        model.net_.output_bias.data[:] = score
    np.testing.assert_allclose(model.predict_proba(X[:2]), [proba, proba], atol=1e-6)
    assert model.predict(X[:1])[0] == label


def test_decision_function_is_capped_by_the_probability_clip(classifier, labels_table):
    X, _ = labels_table
    model = copy.deepcopy(classifier)
    with torch.no_grad():
        model.net_.main_effect_switcher.data[:] = 0
        model.net_.interaction_switcher.data[:] = 0
        model.net_.output_bias.data[:] = 25.0
    assert model._decision_function(X[:1])[0] == 25.0
    capped = np.clip(model.predict_proba(X[:1])[0, 1], 1e-07, 1 - 1e-07)
    assert model.decision_function(X[:1])[0] == pytest.approx(np.log(capped / (1 - capped)))
    assert model.decision_function(X[:1])[0] < 17


def test_three_classes_are_refused(labels_table):
    X, y = labels_table
    with pytest.raises(ValueError):
        QoGAMINetClassifier(**QUICK).fit(X, np.arange(len(y)) % 3)


def test_saved_model_predicts_the_same_without_training_data(classifier, labels_table, tmp_path):
    X, _ = labels_table
    path = str(tmp_path / "gaminet.pkl")
    classifier.save(path)
    loaded = classifier.load(path)
    np.testing.assert_array_equal(loaded.predict_proba(X), classifier.predict_proba(X))
    assert not hasattr(loaded, "training_generator_") and not hasattr(loaded, "validation_generator_")


def test_engine_and_estimator_modules_load_no_tensor_library(module_level_imports):
    import quorlin.models.gaminet.api as api
    import quorlin.models.gaminet.base as base

    for module in (api, base):
        imports = module_level_imports(module.__file__)
        assert not any(name.split(".")[0] in ("torch", "interpret", "lightgbm") for name in imports)

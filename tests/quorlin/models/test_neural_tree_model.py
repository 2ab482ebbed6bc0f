"""Neural trees: the soft-split network, the conversion of boosted GLM trees, fine-tuning with
monotonicity, outputs, interpretation and the public estimators."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quorlin.models import QoGLMTreeBoostClassifier, QoGLMTreeBoostRegressor, QoNeuralTreeClassifier, \
    QoNeuralTreeRegressor

FAST = dict(n_estimators=6, nn_max_epochs=0)


def make_rows(n=300, seed=0):
    rng = np.random.RandomState(seed)
    X = rng.uniform(-1, 1, (n, 3))
    y = np.where(X[:, 0] > 0, 2 * X[:, 1], -X[:, 1]) + X[:, 2] + 0.1 * rng.normal(size=n)
    return X, y


@pytest.fixture(scope="module")
def rows():
    return make_rows()


@pytest.fixture(scope="module")
def converted(rows):
    X, y = rows
    return QoNeuralTreeRegressor(**FAST).fit(X, y)


@pytest.fixture(scope="module")
def tuned(rows):
    X, y = rows
    return QoNeuralTreeRegressor(n_estimators=6, nn_max_epochs=8, nn_lr=0.001).fit(X, y)


@pytest.fixture(scope="module")
def classifier(rows):
    X, y = rows
    return QoNeuralTreeClassifier(n_estimators=5, nn_max_epochs=4, nn_lr=0.002, nn_temperature=0.01).fit(X, y > 0)


def network(n_estimators=1, temperature=1e-4, lr=(0.5,), coefs=None, increasing=(), decreasing=()):
    import torch

    from quorlin.models.glmtree.neural_tree import BoostGLMTreeModule

    coefs = coefs or [np.array([[1.0, 2.0], [3.0, -1.0], [0.0, 0.5]])] * n_estimators
    return BoostGLMTreeModule(3, n_estimators, [0] * n_estimators, [0.0] * n_estimators, coefs,
                              [np.array([1.0, -1.0])] * n_estimators, list(lr), torch.sigmoid, temperature,
                              list(increasing), list(decreasing), "cpu")


def tensor(values):
    import torch

    return torch.tensor(np.asarray(values), dtype=torch.float32)


# ---------------------------------------------------------------------- the network


def test_soft_splits_join_the_leaf_models():
    net = network()
    assert [name for name, _ in net.named_parameters()] == ["split_threshold", "w", "b", "output_layer.weight"]
    at = net.get_segment_indicator(tensor([[0.0, 1.0, 1.0]]))
    np.testing.assert_allclose(at.detach().numpy(), [[0.5, 0.5]])
    x = np.array([[0.5, 2.0, -1.0], [-0.5, 2.0, -1.0]])
    out = net(tensor(x)).detach().numpy().ravel()
    above = x[0] @ [1.0, 3.0, 0.0] + 1.0
    below = x[1] @ [2.0, -1.0, 0.5] - 1.0
    np.testing.assert_allclose(out, [0.5 * above, 0.5 * below], rtol=1e-6)
    assert tuple(net(tensor(x[:1])).shape) == (1, 1)


def test_output_range_clip():
    net = network(n_estimators=2, lr=(1.0, 0.5))
    x = tensor(np.random.RandomState(0).uniform(-1, 1, (20, 3)))
    before = net(x).detach().numpy()
    assert net.max_pred.ndim == 0
    net.update_pred_minmax(x)
    assert tuple(net.max_pred.shape) == tuple(net.min_pred.shape) == (4,)
    far = tensor(np.full((1, 3), 50.0))
    assert np.all(np.abs(net(far).detach().numpy()) < 50) and before.shape == (20, 1)


def test_monotonicity_penalty():
    x = tensor(np.random.RandomState(1).uniform(-1, 1, (50, 3)))
    filled = network(increasing=[1], decreasing=[2])
    filled(x, monotonicity=False)
    assert filled.mono_loss.item() == 0.0
    empty = network()
    empty(x, monotonicity=True)
    assert empty.mono_loss.item() == 0.0
    # Below the split the slope of column 1 is 0.5 * -1 (increasing: costs 0.5) and that of
    # column 2 is 0.5 * 0.5 (decreasing: costs 0.25); above, both have the allowed sign.
    filled(x, monotonicity=True)
    plain = filled.mono_loss.item()
    below = (x[:, 0] < 0).numpy()
    np.testing.assert_allclose(plain, 0.75 * below.mean(), rtol=1e-4)
    filled(x, monotonicity=True, sample_weight=tensor(np.ones(50)))
    np.testing.assert_allclose(filled.mono_loss.item(), plain, rtol=1e-6)
    filled(x, monotonicity=True, sample_weight=tensor(np.where(below, 2.0, 0.0)))
    np.testing.assert_allclose(filled.mono_loss.item(), 2 * plain, rtol=1e-5)


# ---------------------------------------------------------------------- conversion and stage 1


def test_conversion_reproduces_the_booster(converted, rows):
    X, _ = rows
    model = converted
    assert model.feature_names_ == ["X0", "X1", "X2"] and model.monotonicity_ is False
    assert model.mono_increasing_list_index_ == [] and model.mono_decreasing_list_index_ == []
    booster = model.estimator
    assert model.n_estimators_ == len(booster.estimators_)
    assert model.lr_list_ == list(booster.learning_rates_[:model.n_estimators_])
    assert all(c.shape == (3, 2) for c in model.coefs_list_) and all(i.shape == (2, 1) for i in model.intercepts_list_)
    np.testing.assert_allclose(model.predict(X), booster.predict(X), atol=1e-4)
    assert model.train_epoch_loss_ == [] and model.best_loss_ == np.inf
    assert len(model.training_generator_) == 2 and model.training_generator_.batch_size == 200
    small = QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=0, nn_batch_size=1000).fit(X, X[:, 0])
    assert len(small.training_generator_) == 1


def test_an_unsplit_tree_becomes_one_model_on_both_sides(rows):
    X, y = rows
    booster = QoGLMTreeBoostRegressor(n_estimators=2, min_samples_leaf=200).fit(X, y)
    model = QoNeuralTreeRegressor(estimator=booster, nn_max_epochs=0).fit(X, y)
    assert model.split_feature_indice_list_[0] == 0 and model.split_threshold_list_[0] == 0
    np.testing.assert_array_equal(model.coefs_list_[0][:, 0], model.coefs_list_[0][:, 1])
    np.testing.assert_allclose(model.predict(X), booster.predict(X), atol=1e-4)


def test_a_booster_fitted_beforehand_is_used_as_it_is(rows, capsys):
    X, y = rows
    booster = QoGLMTreeBoostRegressor(n_estimators=3, verbose=False).fit(X, y)
    trees = list(booster.estimators_)
    model = QoNeuralTreeRegressor(estimator=booster, nn_max_epochs=0, verbose=True)
    model.fit(X[:150], y[:150])
    assert capsys.readouterr().out.splitlines()[0] == (
        "#### #### QoNeuralTree Training Stage 1: Use Fitted QoGLMTreeBoost ####")
    model.fit(X[150:], y[150:])
    assert booster.estimators_ == trees and model.estimator is booster
    assert model.lr_list_ == list(booster.learning_rates_[:len(trees)])


def test_a_refit_fits_the_booster_again(rows, capsys):
    X, y = rows
    model = QoNeuralTreeRegressor(n_estimators=3, nn_max_epochs=0, verbose=True)
    model.fit(X, y)
    first = list(model.estimator.estimators_)
    capsys.readouterr()
    model.set_params(n_estimators=2).fit(X[:200], -y[:200])
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "#### QoNeuralTree Training Stage 1: Train QoGLMTreeBoost ####"
    assert len(model.estimator.estimators_) <= 2 and model.estimator.estimators_[0] is not first[0]
    np.testing.assert_allclose(model.predict(X[:5]), model.estimator.predict(X[:5]), atol=1e-4)


def test_unknown_monotonic_features_are_refused(rows):
    X, y = rows
    with pytest.raises(ValueError, match=r"mono_increasing_list names \['z'\], which is not among the feature names"):
        QoNeuralTreeRegressor(mono_increasing_list=["z"], **FAST).fit(X, y)


# ---------------------------------------------------------------------- fine-tuning


def test_progress_lines_and_early_stopping(rows, capsys):
    X, y = rows
    QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=0, verbose=True).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert lines[-3:] == ["#### QoNeuralTree Training Stage 2: Fine-tuning via Gradient Descent ####",
                          lines[-2], "Training is terminated as max_epoch is reached."]
    assert lines[-2].startswith("Initial training and validation loss: ")
    # A learning rate of zero never improves after the first epoch.
    frozen = QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=30, nn_lr=0.0, verbose=True).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert len(frozen.valid_epoch_loss_) == len(frozen.train_epoch_loss_) == 12
    assert lines[-2].startswith("Epoch 11: Train loss ") and \
        lines[-1] == "Training is terminated as validation loss stops decreasing."
    impatient = QoNeuralTreeRegressor(n_estimators=2, nn_max_epochs=30, nn_lr=0.0, nn_n_epoch_no_change=0)
    assert len(impatient.fit(X, y).valid_epoch_loss_) == 2


def test_validation_loss_is_a_plain_mean_of_weighted_losses(converted):
    model = clone(converted)
    X, y = make_rows(60, seed=3)
    model.fit(X, y)
    x = model.validation_generator_.tensors[0][:2]
    target = model.get_aggregate_output(x).ravel() + 1.0
    model.validation_generator_.tensors = [x, target, tensor([1.0, 2.0])]
    assert model._evaluate() == pytest.approx(1.5, rel=1e-5)


def test_certification_raises_the_penalty_until_it_passes(rows):
    X, _ = rows
    y = -2 * X[:, 1] + X[:, 0]
    model = QoNeuralTreeRegressor(n_estimators=3, nn_max_epochs=5, nn_lr=0.0, nn_n_epoch_no_change=0,
                                  mono_increasing_list=("X1",), mono_sample_size=50, verbose=True)
    model.fit(X, y)
    assert model.monotonicity_ and model.mono_increasing_list_index_ == [1]
    assert len(model.valid_epoch_loss_) == 5 and not model.certify_mono()
    assert model.reg_mono == pytest.approx(0.1 * 1.2 ** 4)
    assert model.certify_mono() == model.certify_mono()
    capped = QoNeuralTreeRegressor(n_estimators=3, nn_max_epochs=4, nn_lr=0.0, nn_n_epoch_no_change=0,
                                   mono_increasing_list=("X1",), mono_sample_size=20, reg_mono=90000.0).fit(X, y)
    assert capped.reg_mono == 100000.0
    capped.set_params(nn_max_epochs=1).fit(X, y)
    assert capped.reg_mono == 100000.0


def test_monotonicity_penalty_is_averaged_over_batches(tuned):
    model = clone(tuned).set_params(mono_decreasing_list=("X2",), nn_batch_size=200)
    X, y = make_rows(100, seed=4)
    model.fit(X, y)
    x = np.random.RandomState(5).uniform(-1, 1, (450, 3))
    parts = [model.get_mono_loss(x[a:b]) * (b - a) for a, b in ((0, 200), (200, 400), (400, 450))]
    assert model.get_mono_loss(x) == pytest.approx(sum(parts) / 450, rel=1e-5)
    # Weights go with their rows, batch by batch.
    weights = np.where(np.arange(450) < 300, 2.0, 0.0)
    weighted = [model.get_mono_loss(x[a:b], sample_weight=weights[a:b]) * (b - a)
                for a, b in ((0, 200), (200, 400), (400, 450))]
    assert model.get_mono_loss(x, sample_weight=weights) == pytest.approx(sum(weighted) / 450, rel=1e-5)
    assert model.get_mono_loss(x, sample_weight=np.ones(450)) == pytest.approx(model.get_mono_loss(x), rel=1e-6)
    with pytest.raises(ValueError, match="^sample_weight has 3 values for 450 rows.$"):
        model.get_mono_loss(x, sample_weight=np.ones(3))


def test_fine_tuning_reduces_the_validation_loss(tuned):
    assert tuned.valid_epoch_loss_[-1] < tuned.valid_epoch_loss_[0]
    assert tuned.best_loss_ == min(tuned.valid_epoch_loss_)


# ---------------------------------------------------------------------- outputs


def test_batched_output_and_sparsity(tuned, rows):
    X, _ = rows
    model = clone(tuned).set_params(nn_batch_size=40, nn_max_epochs=0)
    model.fit(X, X[:, 2])
    many = np.tile(X, (3, 1))[:850]
    out = model.get_aggregate_output(many)
    assert tuple(out.shape) == (850, 1) and out.dtype.is_floating_point
    np.testing.assert_allclose(out.numpy().ravel(), model.net_(tensor(many)).detach().numpy().ravel(), rtol=1e-6)
    assert model.get_aggregate_output(tensor(many[:3])).shape == (3, 1)
    sharp = network(temperature=1e-6)
    assert np.mean(sharp.get_segment_indicator(tensor([[0.5, 0, 0]])).detach().numpy() % 1) == 0
    model.net_ = sharp
    assert model.get_sparsity(np.array([[0.5, 0, 0], [-0.7, 1, 1]])) == 1.0
    model.net_ = network(temperature=1e6)
    assert model.get_sparsity(np.array([[0.5, 0, 0]])) == 0.0


def test_probabilities(classifier, rows):
    import torch

    X, y = rows
    proba = classifier.predict_proba(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1, rtol=1e-6)
    assert set(classifier.predict(X)) <= {False, True} and classifier.score(X, y > 0) > 0.7
    model = clone(classifier).fit(X, y > 0)
    with torch.no_grad():
        model.net_.output_layer.weight.zero_()
    assert model.predict_proba(X[:1]).tolist() == [[0.5, 0.5]] and model.predict(X[:1])[0] == model.classes_[0]
    with torch.no_grad():
        model.net_.output_layer.weight[0, 0] = 1.0
        model.net_.w.zero_()
        model.net_.b.fill_(1000.0)
    assert model._decision_function(X[:1])[0] == pytest.approx(1000.0)
    assert model.predict_proba(X[:1]).tolist() == [[0.0, 1.0]]


# ---------------------------------------------------------------------- the public estimators


def test_construction():
    model = QoNeuralTreeRegressor()
    booster = model.estimator
    assert isinstance(booster, QoGLMTreeBoostRegressor) and model.name == "QoNeuralTreeRegressor"
    assert (booster.max_depth, booster.val_ratio, booster.verbose, booster.random_state) == (1, 0.2, False, 0)
    assert model.nn_lr == 0.0001 and model.device == "cpu"
    assert QoNeuralTreeRegressor(n_estimators=50).estimator.n_estimators == 50
    given = QoGLMTreeBoostRegressor(n_estimators=7)
    assert QoNeuralTreeRegressor(estimator=given, n_estimators=50).estimator is given and given.n_estimators == 7
    with pytest.raises(TypeError):
        QoNeuralTreeRegressor(max_depth=2)
    with pytest.raises(ValueError, match=r"^estimator must be an instance of QoGLMTreeBoostClassifier.$"):
        QoNeuralTreeClassifier(estimator=QoGLMTreeBoostRegressor())
    with pytest.raises(ValueError, match=r"^estimator must be an instance of QoGLMTreeBoostRegressor.$"):
        QoNeuralTreeRegressor(estimator=QoGLMTreeBoostClassifier())
    assert QoNeuralTreeRegressor(None, None, 0.3).val_ratio == 0.3
    assert QoNeuralTreeClassifier(None, None, ["a", "b"]).feature_names == ["a", "b"]
    tags = QoNeuralTreeClassifier()._more_tags()
    assert tags["binary_only"] and tags == QoNeuralTreeClassifier()._more_tags()
    tags["binary_only"] = False
    assert QoNeuralTreeClassifier()._more_tags()["binary_only"]


def test_parameters_report_every_setting_and_route_back():
    model = QoNeuralTreeRegressor(name="nt", val_ratio=0.3, feature_names=["a", "b"], reg_mono=0.5,
                                  mono_sample_size=10, mono_increasing_list=["a"], mono_decreasing_list=["b"],
                                  n_estimators=9)
    params = model.get_params()
    assert params == model.get_params(deep=False)
    for key, value in dict(name="nt", val_ratio=0.3, verbose=False, device="cpu", random_state=0,
                           feature_names=["a", "b"], reg_mono=0.5, mono_sample_size=10, mono_increasing_list=["a"],
                           mono_decreasing_list=["b"], n_estimators=9, max_depth=1, nn_batch_size=200).items():
        assert params[key] == value, key
    copy = clone(model)
    assert {k: v for k, v in copy.get_params().items() if k != "estimator"} == \
        {k: v for k, v in params.items() if k != "estimator"}
    assert copy.estimator is not model.estimator and copy.estimator.n_estimators == 9
    model.set_params(val_ratio=0.5, reg_mono=2.0, mono_increasing_list=("b",), n_estimators=10, name="renamed")
    assert (model.val_ratio, model.reg_mono, model.mono_increasing_list, model.name) == (0.5, 2.0, ("b",), "renamed")
    assert model.estimator.n_estimators == 10 and model.estimator.val_ratio == 0.3
    with pytest.raises(ValueError):
        model.set_params(not_a_setting=1)


@pytest.mark.parametrize("cls", [QoNeuralTreeRegressor, QoNeuralTreeClassifier])
def test_prediction_before_fit_is_refused(cls, rows):
    X, _ = rows
    with pytest.raises(NotFittedError):
        cls().predict(X)


def test_prediction_checks_its_input(converted, rows):
    X, _ = rows
    with pytest.raises(ValueError):
        converted.predict(X[0])
    np.testing.assert_array_equal(converted.predict(pd.DataFrame(X)), converted.predict(X))
    assert converted.predict(X).dtype == np.float32


# ---------------------------------------------------------------------- interpretation


@pytest.fixture(scope="module")
def neural_data(module_mlflow_home):
    from quorlin import DataSet

    X, y = make_rows(240, seed=7)
    ds = DataSet(name="neural data")
    ds.load_dataframe(pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "c": X[:, 2], "y": y}))
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.3, random_state=0)
    return ds


def effect_sum(model, X):
    total = np.full(len(X), float(model.quorlin_intercept_))
    for group in model.quorlin_effects_.values():
        for item in group.values():
            total += model.predict_effect(tuple(np.ravel(item["fidx"])), X)
    return total


def test_the_decomposition_reproduces_real_neural_trees(neural_data):
    from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA

    ds = neural_data
    model = QoNeuralTreeRegressor(n_estimators=6, nn_max_epochs=4, nn_lr=0.002, nn_temperature=0.01)
    model.fit(ds.train_x, ds.train_y)
    first = model.interpret(ds)
    assert isinstance(first, InterpretFANOVA) and first.get_main_effects() == ["a", "b", "c"]
    np.testing.assert_allclose(effect_sum(model, ds.test_x), model.predict(ds.test_x), atol=1e-4)
    effects = {name: item["fidx"] for group in model.quorlin_effects_.values() for name, item in group.items()}
    second = model.interpret(ds)
    assert second is not first
    assert effects == {name: item["fidx"] for group in model.quorlin_effects_.values() for name, item in group.items()}
    fi = first.run_fi()
    assert np.isclose(fi.table["Score"].sum(), 1)

    clf = QoNeuralTreeClassifier(n_estimators=4, nn_max_epochs=2, nn_temperature=0.01)
    clf.fit(ds.train_x, np.ravel(ds.train_y) > 0)
    # A classifier is not interpreted on this regression data set, as the suite refuses it; its
    # decomposition on the same rows still adds up to its log-odds.
    with pytest.raises(ValueError, match="^The model QoNeuralTreeClassifier is a classifier, but the data set "
                                         "'neural data' is a 'Regression' task"):
        clf.interpret(ds)
    clf.extract_model_info(X=ds.train_x, feature_names=ds.feature_names, feature_types=ds.feature_types)
    np.testing.assert_allclose(effect_sum(clf, ds.test_x), clf._decision_function(ds.test_x), atol=1e-4)


def test_the_tree_ensemble_interpreter_unwraps_neural_trees(neural_data):
    from quorlin import TestSuite
    from quorlin.testsuite.interpret.fanova.tree_ensemble import InterpretEnsembleTree
    from quorlin.testsuite.interpret.fanova.tree_linear.extractor.neural_tree import InterpretNeuralTree

    ds = neural_data
    model = QoNeuralTreeRegressor(n_estimators=4, nn_max_epochs=2, nn_temperature=0.01).fit(ds.train_x, ds.train_y)
    unwrapper = InterpretEnsembleTree(model, feature_names=ds.feature_names, feature_types=ds.feature_types)
    assert isinstance(unwrapper.__dict__["__unp__"], InterpretNeuralTree)
    unwrapper.fit(ds.train_x)
    assert set(unwrapper.effects_["main_effect"]) == {"a", "b", "c"}
    suite = TestSuite(ds, model)
    assert suite.interpret_effects(features="b").key.startswith("interpret_effect")
    model.set_params(max_depth=2)
    with pytest.raises(ValueError, match="Does not support max_depth > 1."):
        InterpretEnsembleTree(model, feature_names=ds.feature_names, feature_types=ds.feature_types)

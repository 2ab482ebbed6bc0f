"""The ReLU deep network: its module, training set-up, training loop and public estimators."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from quorlin.models import QoReLUDNNClassifier, QoReLUDNNRegressor

FAST = dict(max_epochs=5, learning_rate=0.01, batch_size=50)


@pytest.fixture(scope="module")
def fitted_reg(reg_data):
    X, y, _ = reg_data
    return QoReLUDNNRegressor(hidden_layer_sizes=(6, 4), **FAST).fit(X, y / 100)


@pytest.fixture(scope="module")
def fitted_clf(clf_data):
    X, y, _ = clf_data
    return QoReLUDNNClassifier(hidden_layer_sizes=(5,), name="net", **FAST).fit(X, y)


def test_network_module_layout():
    import torch

    from quorlin.models.reludnn.base import pyReLUDNN

    net = pyReLUDNN(hidden_layers=[(8, 40), (40, 40), (40, 1)])
    assert [type(m).__name__ for m in net.net] == ["Linear", "ReLU", "Linear", "ReLU"]
    net.get_params()
    net.get_params()
    assert [name for name, _ in net.weights] == ["net.0.weight", "net.2.weight", "final_layer.weight"]
    assert [tuple(p.shape) for _, p in net.weights] == [(40, 8), (40, 40), (1, 40)]
    assert [name for name, _ in net.biases] == ["net.0.bias", "net.2.bias", "final_layer.bias"]
    x = torch.ones((3, 8))
    assert tuple(net(x).shape) == (3, 1) and tuple(net.forward_last_hidden_layer(x).shape) == (3, 40)
    linear = pyReLUDNN(hidden_layers=[(8, 1)])
    linear.get_params()
    assert len(linear.net) == 0 and linear.forward_last_hidden_layer(x) is x
    assert len(linear.weights) == len(linear.biases) == 1


def test_parameters_are_the_constructor_arguments():
    model = QoReLUDNNRegressor()
    params = model.get_params()
    assert params == {"name": "QoReLUDNNRegressor", "hidden_layer_sizes": (40, 40), "max_epochs": 1000,
                      "learning_rate": 0.001, "batch_size": 500, "l1_reg": 1e-05, "val_ratio": 0.2,
                      "n_epoch_no_change": 20, "device": "cpu", "n_jobs": 10, "verbose": False,
                      "random_state": 0}
    copy = clone(model)
    assert copy.get_params() == params and copy.loss_fn is not model.loss_fn
    assert type(copy.loss_fn).__name__ == "MSELoss" and copy.loss_fn.reduction == "none"
    assert type(QoReLUDNNClassifier().loss_fn).__name__ == "BCEWithLogitsLoss"
    assert QoReLUDNNClassifier(name="net").name == "net"
    assert QoReLUDNNRegressor(device="meta").device == "meta"


@pytest.mark.parametrize("cls, method", [(QoReLUDNNRegressor, "predict"), (QoReLUDNNClassifier, "predict"),
                                         (QoReLUDNNClassifier, "predict_proba")])
def test_prediction_before_fit_is_refused(cls, method):
    with pytest.raises(NotFittedError):
        getattr(cls(), method)(np.zeros((2, 3)))


def test_training_set_up(reg_data):
    X, y, _ = reg_data
    model = QoReLUDNNRegressor(hidden_layer_sizes=(), max_epochs=0)
    model.fit(X, y)
    assert model.train_data_loader_.batch_size == 240 and len(model.train_data_loader_) == 1
    assert model.val_data_loader_.dataset_len == 60 and len(model.val_data_loader_) == 1
    assert model.train_epoch_loss_ == [] and model.best_loss_ == np.inf
    assert [w.shape for w in model.get_weights()] == [(4, 1)] and [b.shape for b in model.get_biases()] == [(1,)]
    np.testing.assert_array_equal(model.predict_last_hidden_layer(X[:3]), X[:3].astype(np.float32))
    small = QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=0, batch_size=100, val_ratio=50).fit(X, y)
    assert [len(batch[0]) for batch in small.train_data_loader_] == [100, 100, 50]
    again = QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=0, batch_size=100, val_ratio=50).fit(X, y)
    for a, b in zip(small.get_weights(), again.get_weights()):
        np.testing.assert_array_equal(a, b)


def test_progress_lines(reg_data, capsys):
    X, y, _ = reg_data
    QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=0, verbose=True).fit(X, y)
    assert capsys.readouterr().out.splitlines() == ["#### QoReLUDNN Training ####",
                                                    "Training is terminated as max_epoch is reached."]
    # A learning rate of zero never improves the validation loss after the first epoch.
    model = QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=30, learning_rate=0.0, verbose=True).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert len(model.train_epoch_loss_) == len(model.validation_epoch_loss_) == 22
    assert lines[1].startswith("Epoch 0: Train loss ") and lines[-2].startswith("Epoch 21: ")
    assert lines[-1] == "Training is terminated as validation loss stops decreasing."
    assert "%0.4f" % model.validation_epoch_loss_[0] in lines[1]
    impatient = QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=30, learning_rate=0.0,
                                   n_epoch_no_change=0).fit(X, y)
    assert len(impatient.validation_epoch_loss_) == 2
    last = QoReLUDNNRegressor(hidden_layer_sizes=(3,), max_epochs=22, learning_rate=0.0, verbose=True).fit(X, y)
    assert len(last.train_epoch_loss_) == 22
    assert capsys.readouterr().out.splitlines()[-1] == "Training is terminated as validation loss stops decreasing."


def test_unit_weights_equal_no_weights(reg_data):
    X, y, _ = reg_data
    plain = QoReLUDNNRegressor(hidden_layer_sizes=(4,), **FAST).fit(X, y / 100)
    ones = QoReLUDNNRegressor(hidden_layer_sizes=(4,), **FAST).fit(X, y / 100, sample_weight=np.full(len(y), 3.0))
    np.testing.assert_allclose(plain.train_epoch_loss_, ones.train_epoch_loss_, rtol=1e-6)


def test_outputs(fitted_reg, reg_data):
    X, _, _ = reg_data
    weights, biases = fitted_reg.get_weights(), fitted_reg.get_biases()
    assert [w.shape for w in weights] == [(4, 6), (6, 4), (4, 1)] and [b.shape for b in biases] == [(6,), (4,), (1,)]
    assert all(w.dtype == np.float32 and w.flags.c_contiguous for w in weights)
    weights[0][:] = 0  # a copy, not the network's parameter
    assert np.abs(fitted_reg.get_weights()[0]).sum() > 0
    many = np.tile(X, (5, 1))[:1234]
    raw = fitted_reg.get_raw_output(many)
    assert tuple(raw.shape) == (1234, 1)
    prediction = fitted_reg.predict(many)
    assert prediction.dtype == np.float32 and prediction.shape == (1234,)
    np.testing.assert_array_equal(prediction, raw.numpy().ravel())
    np.testing.assert_array_equal(fitted_reg.predict(pd.DataFrame(X)), fitted_reg.predict(X))
    assert (fitted_reg.predict_last_hidden_layer(X) >= 0).all()
    with pytest.raises(ValueError):
        fitted_reg.predict_last_hidden_layer(X[0])


def test_probabilities(fitted_clf, clf_data):
    import torch

    X, y, _ = clf_data
    proba = fitted_clf.predict_proba(X)
    assert proba.dtype == np.float32 and np.allclose(proba.sum(axis=1), 1)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-fitted_clf._decision_function(X))), rtol=1e-5)
    assert fitted_clf.score(X, y) > 0.7
    model = clone(fitted_clf).fit(X, y)
    with torch.no_grad():
        model.net_.final_layer.weight.zero_()
        model.net_.final_layer.bias.fill_(0.0)
    assert model.predict_proba(X[:1]).tolist() == [[0.5, 0.5]] and model.predict(X[:1])[0] == model.classes_[0]
    with torch.no_grad():
        model.net_.final_layer.bias.fill_(40.0)
    p = model.predict_proba(X[:1])
    assert np.isfinite(p).all() and p[0, 1] == 1.0 and 0 < p[0, 0] < 1e-15
    assert model._decision_function(X[:1])[0] == 40.0
    # The public decision function works from the clipped (single-precision) probability.
    assert 15.9 < model.decision_function(X[:1])[0] < 16.12


def test_saved_model_predicts_alike(fitted_clf, clf_data, tmp_path):
    X, _, _ = clf_data
    path = str(tmp_path / "net.pkl")
    fitted_clf.save(path)
    loaded = QoReLUDNNClassifier().load(path)
    np.testing.assert_array_equal(loaded.predict_proba(X), fitted_clf.predict_proba(X))

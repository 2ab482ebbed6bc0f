"""Boosted GLM trees: the rounds, the early stop, the raw output and the classifier's Newton
rounds with the caller's weights."""
import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

from quorlin.models import QoGLMTreeBoostClassifier, QoGLMTreeBoostRegressor, QoGLMTreeRegressor


@pytest.fixture(scope="module")
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(500, 3))
    y = np.where(X[:, 0] > 0, X[:, 1], -X[:, 2]) + 0.5 * X[:, 2] + 0.2 * rng.normal(size=500)
    return X, y


@pytest.fixture(scope="module")
def booster(data):
    return QoGLMTreeBoostRegressor(n_estimators=6, learning_rate=0.5, n_epoch_no_change=10).fit(*data)


@pytest.fixture(scope="module")
def labelled(data):
    X, y = data
    labels = (y + 0.5 * np.random.RandomState(1).normal(size=len(y)) > 0).astype(int)
    weights = np.random.RandomState(2).uniform(0.2, 3.0, size=len(y))
    return X, labels, weights


@pytest.fixture(scope="module")
def boosted_classifier(labelled):
    X, labels, weights = labelled
    return QoGLMTreeBoostClassifier(n_estimators=3, n_epoch_no_change=10).fit(X, labels, sample_weight=weights)


def test_rounds_and_their_weights(booster, data):
    X, y = data
    assert booster.learning_rates_ == [1, 0.5, 0.5, 0.5, 0.5, 0.5] and len(booster.estimators_) == 6
    assert all(type(e) is QoGLMTreeRegressor and e.max_depth == 1 for e in booster.estimators_)
    assert len(booster.val_idx_) == 100 and len(booster.tr_idx_) == 400
    assert sorted(np.r_[booster.tr_idx_, booster.val_idx_]) == list(range(500))
    expected = sum(rate * e.predict(X) for rate, e in zip(booster.learning_rates_, booster.estimators_))
    np.testing.assert_allclose(booster.predict(X), expected)
    assert booster.is_fitted_ and booster.time_cost_ > 0
    first = booster.estimators_[0]
    np.testing.assert_allclose(first.predict(X[:5]), QoGLMTreeRegressor(
        max_depth=1, reg_lambda=0.1).fit(X[booster.tr_idx_], y[booster.tr_idx_]).predict(X[:5]))


@pytest.mark.parametrize("n_estimators, rates", [(4, [1, 0.5, 0.5, 0.5]), (1, [1]), (0, [1])])
def test_learning_rates(data, n_estimators, rates):
    X, y = data
    model = QoGLMTreeBoostRegressor(n_estimators=n_estimators, learning_rate=0.5).fit(X[:200], y[:200])
    assert model.learning_rates_ == rates and len(model.estimators_) == n_estimators
    if n_estimators == 0:
        np.testing.assert_array_equal(model.predict(X[:7]), np.zeros(7))


def test_early_stop_keeps_the_rounds_without_gain(data, capsys):
    X, y = data
    model = QoGLMTreeBoostRegressor(n_estimators=30, n_epoch_no_change=0, verbose=True).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0] == "#### QoGLMTreeBoost Training ####"
    assert lines[-1] == "Training is terminated as validation loss stops decreasing."
    iterations = [line for line in lines if line.startswith("Iteration ")]
    assert len(iterations) == len(model.estimators_) + 1 < 30
    assert iterations[0].startswith("Iteration 1 with validation loss ") and len(iterations[0].split()[-1].split(".")[1]) == 5
    QoGLMTreeBoostRegressor(n_estimators=2, verbose=True).fit(X, y)
    assert capsys.readouterr().out.splitlines()[-1] == "Training is terminated as max_epoch is reached."
    QoGLMTreeBoostRegressor(n_estimators=2).fit(X, y)
    assert capsys.readouterr().out == ""


def test_equal_weights_fit_like_none(data):
    X, y = data
    plain = QoGLMTreeBoostRegressor(n_estimators=2).fit(X, y)
    doubled = QoGLMTreeBoostRegressor(n_estimators=2).fit(X, y, sample_weight=np.full(len(y), 2.0))
    np.testing.assert_allclose(doubled.predict(X), plain.predict(X))
    second = QoGLMTreeBoostRegressor(n_estimators=2).fit(X[:300], y[:300])
    assert len(second.estimators_) == 2 and second.n_features_in_ == 3


def test_regressor_conventions(data):
    X, _ = data
    model = QoGLMTreeBoostRegressor()
    params = model.get_params()
    assert params["max_depth"] == 1 and params["reg_lambda"] == 0.1 and params["clip_predict"] is False
    assert QoGLMTreeBoostRegressor(None, 10, 2).max_depth == 2
    assert QoGLMTreeBoostClassifier(None, 10, 0.3, 5, 2).max_depth == 2
    assert model._more_tags() == {"_xfail_checks": {
        "check_sample_weights_invariance": "zero sample_weight is not equivalent to removing samples"}}
    with pytest.raises(NotFittedError):
        model.predict(X)
    with pytest.raises(ValueError):
        model.predict(X[0])


def test_classifier_rounds_combine_the_caller_weights(boosted_classifier, labelled):
    X, labels, weights = labelled
    model = boosted_classifier
    tr = model.tr_idx_
    scaled = weights * len(weights) / weights.sum()
    first = QoGLMTreeRegressor(max_depth=1, reg_lambda=0.1).fit(X[tr], 4.0 * labels[tr] - 2, scaled[tr])
    np.testing.assert_allclose(model.estimators_[0].predict(X), first.predict(X))
    # The second round: the Newton weights p (1 - p) times the caller's weights.
    p = 1 / (1 + np.exp(-np.clip(first.predict(X[tr]), -8, 8)))
    adaptive = scaled[tr] * p * (1 - p)
    adaptive = np.maximum(adaptive / adaptive.sum(), 2 * np.finfo(float).eps)
    response = np.clip(np.where(labels[tr] == 1, 1 / p, -1 / (1 - p)), -8, 8)
    second = QoGLMTreeRegressor(max_depth=1, reg_lambda=0.1).fit(X[tr], response, adaptive)
    np.testing.assert_allclose(model.estimators_[1].predict(X), second.predict(X))
    unweighted = QoGLMTreeRegressor(max_depth=1, reg_lambda=0.1).fit(X[tr], response, p * (1 - p))
    assert not np.allclose(model.estimators_[1].predict(X), unweighted.predict(X))


def test_classifier_probabilities(boosted_classifier, labelled, capsys):
    X, labels, _ = labelled
    model = boosted_classifier
    proba = model.predict_proba(X)
    raw = model._decision_function(X)
    np.testing.assert_allclose(proba.sum(axis=1), 1.0)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(-raw)))
    assert set(model.predict(X)) <= {0, 1} and model.classes_.tolist() == [0, 1]
    assert QoGLMTreeBoostClassifier._get_loss(np.array([1.0]), np.array([0.0])) == pytest.approx(16.118, abs=1e-3)
    tags = model._more_tags()
    assert tags["binary_only"] and tags is not model._more_tags()
    QoGLMTreeBoostClassifier(n_estimators=2, verbose=True).fit(X, labels)
    lines = capsys.readouterr().out.splitlines()
    assert [line.split(" with")[0] for line in lines] == ["Iteration 1", "Iteration 2"]
    empty = QoGLMTreeBoostClassifier(n_estimators=0).fit(X, labels)
    np.testing.assert_allclose(empty.predict_proba(X[:4]), 0.5)


def test_weights_of_the_wrong_length_and_weightless_validation_rows(data):
    X, y = data
    with pytest.raises(ValueError, match="sample_weight needs one weight per row of X: got 1000 weights"):
        QoGLMTreeBoostRegressor(n_estimators=2).fit(X, y, sample_weight=np.ones(2 * len(y)))
    probe = QoGLMTreeBoostRegressor(n_estimators=1).fit(X, y)
    weights = np.ones(len(y))
    weights[probe.val_idx_] = 0.0
    # No validation loss: no round counts as a gain, so the early stop ends the training.
    model = QoGLMTreeBoostRegressor(n_estimators=10, n_epoch_no_change=1).fit(X, y, sample_weight=weights)
    assert len(model.estimators_) == 1


@pytest.mark.parametrize("make", [lambda: QoGLMTreeBoostRegressor(n_estimators=8, n_epoch_no_change=10),
                                  lambda: QoGLMTreeBoostClassifier(n_estimators=8, n_epoch_no_change=10)],
                         ids=["regressor", "classifier"])
def test_the_kept_root_search_grows_the_same_trees(labelled, data, make, monkeypatch):
    import pickle

    X, labels, weights = labelled
    target = labels if isinstance(make(), QoGLMTreeBoostClassifier) else data[1]
    kept = make().fit(X, target, sample_weight=weights)
    monkeypatch.setattr(type(kept), "_rows_search", lambda self, X, orders: None)
    searched = make().fit(X, target, sample_weight=weights)
    assert len(kept.estimators_) == len(searched.estimators_) == 8
    for a, b in zip(kept.estimators_, searched.estimators_):
        assert [(n["feature"], n.get("threshold"), n["impurity"]) for n in a.tree_.values()] == [
            (n["feature"], n.get("threshold"), n["impurity"]) for n in b.tree_.values()]
        assert not hasattr(a, "_root_search")
    np.testing.assert_array_equal(kept.get_raw_output(X), searched.get_raw_output(X))
    restored = pickle.loads(pickle.dumps(kept))
    np.testing.assert_array_equal(restored.get_raw_output(X), kept.get_raw_output(X))


_THREADED_BOOSTER = """
import sys
import numpy as np
from quorlin.models import QoGLMTreeBoostClassifier
rng = np.random.RandomState(0)
X = rng.normal(size=(3000, 8))
y = (X[:, 0] * X[:, 1] + X[:, 2] + 0.5 * rng.normal(size=3000) > 0).astype(int)
model = QoGLMTreeBoostClassifier(n_estimators=10, max_depth=2, min_samples_leaf=100).fit(X, y)
np.save(sys.argv[1], model.decision_function(X))
"""


def test_one_and_several_threads_boost_alike(tmp_path):
    import os
    import subprocess
    import sys

    found = []
    for threads in ("1", "3"):
        path = tmp_path / f"scores_{threads}.npy"
        env = dict(os.environ, QUORLIN_NUM_THREADS=threads, OMP_NUM_THREADS=threads)
        subprocess.run([sys.executable, "-c", _THREADED_BOOSTER, str(path)], env=env, check=True)
        found.append(np.load(path))
    np.testing.assert_array_equal(found[0], found[1])

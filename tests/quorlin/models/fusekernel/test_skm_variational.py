import copy
import math
import re

import numpy as np
import pandas as pd
import pytest
import torch
from scipy.stats import norm
from sklearn.model_selection import train_test_split

from quorlin.models.fusekernel._impl._skm import VariationalMSSKM
from quorlin.models.fusekernel._impl._skm.decoders import CholeskyJitterWarning

SMALL = dict(H=2, K=4, d_phi=16, n_inducing=32, epochs=6, batch=64, verbose=False)
LOG = re.compile(r"^\[Variational MS-SKM/SVGP\] (reg\(Gauss\)|clf\(Bernoulli\)) H=(\d+) K=(\d+) "
                 r"M=(\d+) val=(-?[\d.]+|inf|nan) \((\d+) ep\)$")
DT = torch.float64


def make_reg(n=150, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    return X, 5.0 + 2.0 * np.sin(2 * X[:, 0]) + X[:, 1] + 0.1 * rng.normal(size=n)


def make_clf(n=150, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    return X, np.where(X[:, 0] + 0.5 * X[:, 1] > 0.2, 7, 3)


@pytest.fixture(scope="module")
def reg_data():
    return make_reg()


@pytest.fixture(scope="module")
def clf_data():
    return make_clf()


@pytest.fixture(scope="module")
def reg_fit(reg_data):
    X, y = reg_data
    model = VariationalMSSKM(**dict(SMALL, epochs=20, batch=40, lr=0.05))
    return model.fit(pd.DataFrame(X, columns=["u", "v", "w"]), y)


@pytest.fixture(scope="module")
def clf_fit(clf_data):
    return VariationalMSSKM(**SMALL).fit(*clf_data)


@pytest.fixture(scope="module")
def fresh(reg_data):
    """An estimator whose learned state is the starting state (no epoch run)."""
    with pytest.warns(RuntimeWarning, match="no training epoch improved"):
        return VariationalMSSKM(**dict(SMALL, epochs=0)).fit(*reg_data)


def logged(capsys):
    lines = capsys.readouterr().out.strip().splitlines()
    assert len(lines) == 1, lines
    match = LOG.match(lines[0])
    assert match, lines[0]
    return match


# Configuration.

def test_defaults():
    v = VariationalMSSKM()
    assert (v.task_arg, v.H, v.K, v.d_phi, v.M, v.n_quad) == ("auto", 4, 16, 128, 256, 20)
    assert (v.epochs, v.patience, v.batch, v.jitter, v.seed) == (300, 30, 1024, 1e-05, 0)
    assert (v.lr, v.ard_lr, v.freq_lr, v.kernel, v.mix, v.d_block) == \
        (0.01, 0.05, 0.01, "laplace", True, None)
    assert v.dt == DT and v.dev.type == ("cuda" if torch.cuda.is_available() else "cpu")
    assert VariationalMSSKM(device="cpu").dev == torch.device("cpu")
    assert VariationalMSSKM(H=-1, batch="x").batch == "x"  # nothing is checked here
    with pytest.raises(TypeError):
        VariationalMSSKM("auto")


# Objective pieces.

def test_starting_state(fresh, reg_data):
    v = fresh
    M = v.M
    assert M == 32
    assert torch.allclose(v._LS(), (1 + 1e-6) * torch.eye(M, dtype=DT))
    kl = float(v._kl().detach())
    assert 0 < kl and kl == pytest.approx(M * 1e-12, rel=1e-3)
    L, embZ = v._chol_KMM()
    mu, s2 = v._qf(v.Z_[:5], L, embZ)
    assert torch.equal(mu.detach(), torch.zeros(5, dtype=DT))
    assert (s2 >= 1e-9).all()
    assert float(v.log_sig2_.detach()) == pytest.approx(math.log(math.expm1(0.1)))


def test_variational_factor_reads_lower_triangle_only(fresh):
    v = copy.deepcopy(fresh)
    before = (v._LS().detach(), float(v._kl().detach()))
    with torch.no_grad():
        v.LS_raw_[0, 5] = 3.0
    assert torch.equal(v._LS().detach(), before[0]) and float(v._kl().detach()) == before[1]
    with torch.no_grad():
        v.LS_raw_[1, 1] = -50.0
    assert float(v._LS()[1, 1].detach()) > 1e-6


def test_expected_log_likelihoods(clf_fit, reg_fit):
    n = 4
    zero, tiny = torch.zeros(n, dtype=DT), torch.full((n,), 1e-9, dtype=DT)
    labels = torch.tensor([0.0, 1.0, 1.0, 0.0], dtype=DT)
    with torch.no_grad():
        assert float(clf_fit._expected_ll(zero, tiny, labels)) == pytest.approx(n * math.log(0.5))
        big = torch.tensor([1000.0, 1000.0, -1000.0, -1000.0], dtype=DT)
        confident = clf_fit._expected_ll(big, tiny, torch.tensor([1.0, 0.0, 0.0, 1.0], dtype=DT))
        assert torch.isfinite(confident) and float(confident) == pytest.approx(-2000.0, rel=1e-6)
        y = torch.tensor([0.3, -1.0, 2.0, 0.0], dtype=DT)
        sig2 = float(torch.nn.functional.softplus(reg_fit.log_sig2_)) + 1e-6
        exact = reg_fit._expected_ll(y, torch.zeros(n, dtype=DT), y)
        assert float(exact) == pytest.approx(-0.5 * n * math.log(2 * math.pi * sig2))


def indefinite(M, smallest):
    Q, _ = np.linalg.qr(np.random.default_rng(0).normal(size=(M, M)))
    evals = np.linspace(0.5, 2.0, M)
    evals[0] = smallest
    return torch.as_tensor(Q @ np.diag(evals) @ Q.T, dtype=DT)


def test_inducing_kernel_jitter_schedule(fresh):
    v = copy.deepcopy(fresh)
    jitters = []
    original = torch.linalg.cholesky

    def counting(A, *args, **kwargs):
        jitters.append(float(A[0, 0] - base[0, 0]))
        return original(A, *args, **kwargs)

    base = indefinite(v.M, -0.5)
    v.smix_.kmat = lambda A, B: base
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(torch.linalg, "cholesky", counting)
        with pytest.warns(CholeskyJitterWarning, match="jitter of 1 \\(first tried 1e-05\\)"):
            v._chol_KMM()
        assert jitters == pytest.approx([1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0])
        jitters.clear()
        base = indefinite(v.M, -50.0)
        with pytest.raises(torch.linalg.LinAlgError):
            v._chol_KMM()
        assert jitters == pytest.approx([1e-5, 1e-4, 1e-3, 1e-2, 0.1, 1.0, 10.0])


def test_inducing_kernel_memory_error_is_not_absorbed(fresh):
    v = copy.deepcopy(fresh)
    calls = []

    def failing(*args, **kwargs):
        calls.append(1)
        raise torch.OutOfMemoryError("out of memory")

    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(torch.linalg, "cholesky", failing)
        with pytest.raises(torch.OutOfMemoryError):
            v._chol_KMM()
    assert calls == [1]


# Training.

def test_fitted_regression_state(reg_fit, reg_data):
    v = reg_fit
    X, y = reg_data
    assert v.feature_names_in_ == ["u", "v", "w"] and v.is_clf_ is False
    assert not v.smix_.training and v.M == 32
    assert v.Z_.shape == (32, 3) and v.m_v_.shape == (32,) and v.LS_raw_.shape == (32, 32)
    Xt = train_test_split(X, y, test_size=0.2, random_state=0)[0]
    yt = train_test_split(X, y, test_size=0.2, random_state=0)[2]
    assert v.y_mean_ == pytest.approx(np.mean(yt)) and v.y_std_ == pytest.approx(np.std(yt))
    assert not hasattr(v, "gh_z_") and not hasattr(v, "classes_")
    assert v.max_jitter_ == pytest.approx(1e-05)
    # The front end's own noise never receives a gradient.
    assert float(v.smix_.log_sig2.detach()) == pytest.approx(math.log(math.expm1(0.1)))
    assert v.score(X, y) > 0.9


def test_inducing_rows_are_seeded_training_rows(reg_data):
    X, y = reg_data
    v = VariationalMSSKM(**dict(SMALL, epochs=0, n_inducing=10))
    with pytest.warns(RuntimeWarning):
        v.fit(X, y)
    Xt = train_test_split(X, y, test_size=0.2, random_state=0)[0]
    rows = np.random.default_rng(0).choice(120, 10, replace=False)
    assert torch.allclose(v.Z_, torch.as_tensor(v.scaler_.transform(Xt[rows]), dtype=DT))


def test_restored_state_is_the_best_epoch(reg_data, capsys):
    X, y = reg_data
    v = VariationalMSSKM(**dict(SMALL, verbose=True, epochs=8, patience=1)).fit(X, y)
    match = logged(capsys)
    assert match.groups()[:4] == ("reg(Gauss)", "2", "4", "32") and int(match.group(6)) <= 8
    _, Xv, _, yv = train_test_split(X, y, test_size=0.2, random_state=0)
    value = v._val_metric(v._t(v.scaler_.transform(Xv)), yv)
    assert abs(value - float(match.group(5))) < 6e-5


def test_early_stopping_and_no_improvement(reg_data, capsys):
    X, y = reg_data
    v = VariationalMSSKM(**dict(SMALL, verbose=True, epochs=10, patience=0))
    values = iter([1.0, 0.5, 0.5 - 1e-7, 0.1])
    v._val_metric = lambda *a: next(values)
    v.fit(X, y)
    assert logged(capsys).group(6) == "3"
    nan = VariationalMSSKM(**dict(SMALL, verbose=True, epochs=2))
    nan._val_metric = lambda *a: float("nan")
    with pytest.warns(RuntimeWarning, match="no training epoch improved"):
        nan.fit(X, y)
    match = logged(capsys)
    assert match.group(5) == "inf" and match.group(6) == "2"
    assert np.isfinite(nan.predict(X[:5])).all() and not nan.smix_.training


def test_fitted_classifier_state(clf_fit, clf_data):
    v = clf_fit
    X, y = clf_data
    assert v.is_clf_ and list(v.classes_) == [3, 7]
    assert (v.y_mean_, v.y_std_) == (0.0, 1.0)
    assert v.gh_z_.shape == (20,) and v.gh_w_.shape == (20,)
    assert set(np.unique(v._yva)) == {0, 1}
    # The noise is in no optimiser group for classification.
    assert float(v.log_sig2_.detach()) == pytest.approx(math.log(math.expm1(0.1)))
    assert v.score(X, y) > 0.8
    assert set(v.predict(X)) <= {3, 7}


@pytest.mark.parametrize("y", [
    np.arange(150) % 3,
    (np.arange(150) % 3).astype(float),
])
def test_classification_is_binary_only(reg_data, y):
    with pytest.raises(ValueError) as info:
        VariationalMSSKM(**SMALL).fit(reg_data[0], y)
    assert str(info.value) == "VariationalMSSKM classification is binary only"


def test_label_seen_only_in_validation_counts(clf_data):
    X, y = clf_data
    one_class = np.full(len(y), 3)
    with pytest.raises(ValueError, match="binary only"):
        VariationalMSSKM(**SMALL).fit(X, one_class, X[:4], np.full(4, 3))
    v = VariationalMSSKM(**dict(SMALL, epochs=1)).fit(X, one_class, X[:4], np.array([3, 3, 9, 9]))
    assert list(v.classes_) == [3, 9]


def test_regression_by_request_and_constant_target(clf_data):
    X, y = clf_data
    v = VariationalMSSKM(**dict(SMALL, task="regression", epochs=1)).fit(X, (y == 7).astype(int))
    assert not v.is_clf_
    const = VariationalMSSKM(**dict(SMALL, epochs=2)).fit(X, np.full(len(y), 2.5))
    assert (const.y_mean_, const.y_std_) == (2.5, 1.0)
    mean, var = const.predict_dist(X[:5])
    assert np.isfinite(mean).all() and np.allclose(mean, 2.5, atol=0.05) and (var > 0).all()


def test_inducing_count_never_grows_back(reg_data):
    X, y = reg_data
    v = VariationalMSSKM(**dict(SMALL, n_inducing=500, epochs=1, batch=1000)).fit(X[:50], y[:50])
    assert v.M == 40
    v.fit(X, y)
    assert v.M == 40 and v.Z_.shape == (40, 3)


@pytest.mark.parametrize("kw, message", [
    ({"batch": 0}, "batch must be a positive integer, got 0"),
    ({"n_inducing": 0}, "n_inducing must be a positive integer, got 0"),
])
def test_fit_preconditions(reg_data, kw, message):
    with pytest.raises(ValueError, match=message):
        VariationalMSSKM(**dict(SMALL, **kw)).fit(*reg_data)


# Prediction.

def test_regression_predictions(reg_fit, reg_data):
    v = reg_fit
    X, y = reg_data
    mu, sd = v.predict_latent(X)
    mean, var = v.predict_dist(X)
    sig2 = float(torch.nn.functional.softplus(v.log_sig2_.detach())) + 1e-6
    assert np.allclose(mu * v.y_std_ + v.y_mean_, mean)
    assert np.array_equal(v.predict(X), mean)
    assert (var > sig2 * v.y_std_ ** 2).all() and (sd > 0).all()
    cov = v.coverage(X, y)
    assert 0.0 <= cov <= 1.0
    z = norm.ppf(0.975)
    assert cov == np.mean(np.abs(y - mean) <= z * np.sqrt(var))
    assert v.coverage(X, mean) == 1.0
    assert v.ard_.shape == (3,) and (v.ard_ > 0).all()


def test_latent_blocks_agree_with_one_piece(reg_fit):
    v = reg_fit
    X = np.random.default_rng(5).normal(size=(2 * 4096 + 1, 3))
    mu, s2 = v._latent(X)
    mu1, s21 = v._latent_t(v._t(v.scaler_.transform(X)))
    assert torch.allclose(mu, mu1) and torch.allclose(s2, s21)


def test_classifier_probabilities(clf_fit, clf_data):
    v = clf_fit
    X, _ = clf_data
    proba = v.predict_proba(X)
    assert proba.shape == (150, 2) and np.allclose(proba.sum(1), 1.0)
    assert proba.min() >= 1e-6 and proba.max() <= 0.999999
    p1, sd = v.predict_proba_dist(X)
    assert np.allclose(p1, proba[:, 1]) and np.isfinite(sd).all() and (sd >= 0).all()
    assert np.array_equal(v.predict(X), v.classes_[(proba[:, 1] > 0.5).astype(int)])
    with torch.no_grad():
        p, s = v._prob_quad(torch.tensor([0.0, 0.0, 1e4, -1e4], dtype=DT),
                            torch.tensor([0.1, 9.0, 1.0, 1.0], dtype=DT))
    assert torch.allclose(p, torch.tensor([0.5, 0.5, 0.999999, 1e-6], dtype=DT))
    assert torch.isfinite(s).all()


@pytest.mark.parametrize("fitted, method, message", [
    ("clf_fit", "predict_dist", "predict_dist is for regression; use predict_proba / predict_proba_dist"),
    ("clf_fit", "coverage", "predict_dist is for regression; use predict_proba / predict_proba_dist"),
    ("reg_fit", "predict_proba", "predict_proba is for classification"),
    ("reg_fit", "predict_proba_dist", "predict_proba is for classification"),
])
def test_task_errors(request, fitted, method, message):
    v = request.getfixturevalue(fitted)
    args = (np.zeros((2, 3)), np.zeros(2)) if method == "coverage" else (np.zeros((2, 3)),)
    with pytest.raises(ValueError) as info:
        getattr(v, method)(*args)
    assert str(info.value) == message


def test_state_snapshot_round_trip(reg_fit, reg_data):
    v = copy.deepcopy(reg_fit)
    X = reg_data[0][:10]
    before = v.predict_dist(X)
    snapshot = {k: t.detach().clone() for k, t in v._state().items()}
    assert list(snapshot)[-4:] == ["__Z", "__mv", "__LS", "__s2"]
    assert not any(k.startswith("__") for k in v.smix_.state_dict())
    with torch.no_grad():
        for p in [v.Z_, v.m_v_, v.LS_raw_, v.log_sig2_] + list(v.smix_.parameters()):
            p.add_(0.3)
    assert not np.allclose(v.predict_dist(X)[0], before[0])
    v._load(snapshot)
    after = v.predict_dist(X)
    assert np.allclose(after[0], before[0]) and np.allclose(after[1], before[1])
    for t in snapshot.values():
        t.add_(1.0)
    assert np.allclose(v.predict_dist(X)[0], before[0])
    with pytest.raises(RuntimeError):
        v._load({k: t for k, t in snapshot.items() if k != "log_s"})

import copy
import re

import numpy as np
import pandas as pd
import pytest
import scipy.linalg
import torch
from sklearn.model_selection import train_test_split

from quorlin.models.fusekernel._impl._skm import MSSKM, VariationalMSSKM
from quorlin.models.fusekernel._impl._skm.gram import GramMixture
from quorlin.models.fusekernel._impl._skm.mixture import SpectralMixture
from quorlin.models.fusekernel._impl._skm.model import _is_classification

SMALL = dict(K=4, d_phi=16, epochs=6, m_nlml=64, verbose=False)
LOG = re.compile(r"^\[MS-SKM\] task=(reg|clf) H=(\d+) K=(\d+) d_phi=(\d+) mix=(True|False) "
                 r"kernel=(\w+) decode=(\w+) val=(-?[\d.]+|inf|nan) \((\d+) ep\) w=\[.*\]$")


def make_reg(n=150, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    y = 10.0 + 3.0 * np.sin(2 * X[:, 0]) + 2.0 * X[:, 1] + 0.1 * rng.normal(size=n)
    return X, y


def make_clf(n=150, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 3))
    y = np.where(X[:, 0] + 0.5 * X[:, 1] ** 2 > 0.3, "yes", "no")
    return X, y


@pytest.fixture(scope="module")
def reg_data():
    return make_reg()


@pytest.fixture(scope="module")
def clf_data():
    return make_clf()


@pytest.fixture(scope="module")
def reg_fit(reg_data):
    X, y = reg_data
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    return MSSKM(**SMALL).fit(frame, y)


@pytest.fixture(scope="module")
def clf_fit(clf_data):
    return MSSKM(**SMALL).fit(*clf_data)


def dense_ridge(K, Y, lam):
    n = K.shape[0]
    return torch.as_tensor(scipy.linalg.solve(K.numpy() + lam * np.eye(n), Y.numpy(),
                                              assume_a="pos"))


def logged(capsys):
    lines = capsys.readouterr().out.strip().splitlines()
    assert len(lines) == 1, lines
    match = LOG.match(lines[0])
    assert match, lines[0]
    return match


# Configuration.

def test_defaults():
    m = MSSKM()
    assert (m.task_arg, m.H, m.K, m.d_phi, m.decoder, m.solver) == ("auto", 1, 16, 128, "krr", "auto")
    assert (m.block, m.n_dense, m.epochs, m.patience, m.m_nlml) == (4096, 20000, 200, 20, 2048)
    assert (m.kernel, m.mix, m.spectral, m.cg_rank, m.m_decode, m.nystrom_rank) == \
        ("laplace", True, "free", 150, None, None)
    assert (m.lr, m.ard_lr, m.freq_lr, m.calibrate, m.seed, m.verbose) == \
        (0.01, 0.05, 0.01, True, 0, True)
    assert (m.gram_M, m.gram_tail, m.gram_nu, m.gram_depth, m.gram_hidden) == (512, "t", 1.0, 1, None)
    assert m.dt == torch.float64
    assert m.dev.type == ("cuda" if torch.cuda.is_available() else "cpu")
    assert MSSKM(device="").dev == m.dev and MSSKM(device="cpu").dev == torch.device("cpu")
    with pytest.raises(TypeError):
        MSSKM("regression")


@pytest.mark.parametrize("kw, message", [
    ({"decoder": "KRR"}, "decoder must be 'krr' or 'nw', got 'KRR'"),
    ({"decoder": "x", "solver": "y"}, "decoder must be 'krr' or 'nw', got 'x'"),
    ({"solver": "dense"}, "solver must be 'auto', 'lanczos', 'matfree' or 'nystrom', got 'dense'"),
    ({"spectral": "sparse"}, "spectral must be 'free' or 'density', got 'sparse'"),
    ({"solver": None}, "solver must be 'auto', 'lanczos', 'matfree' or 'nystrom', got None"),
])
def test_construction_checks(kw, message):
    with pytest.raises(ValueError) as info:
        MSSKM(**kw)
    assert str(info.value) == message


def test_utilities(capsys, clf_fit):
    m = MSSKM(verbose=0)
    m._log("a", 1)
    assert capsys.readouterr().out == ""
    MSSKM()._log("a", 1, "b")
    assert capsys.readouterr().out == "a 1 b\n"
    assert m._t(np.array([1, 2])).dtype == torch.float64
    assert m._t(np.array([1, 2]), dtype=torch.int64).dtype == torch.int64
    assert np.array_equal(clf_fit._denorm(np.array([0.3, -2.0])), [0.3, -2.0])


@pytest.mark.parametrize("y, expected", [
    (np.array([0.0, 1.0, 2.0, 1.0]), True),
    (np.arange(21, dtype=float), False),
    (np.array([0.5, 1.5]), False),
    (np.arange(30), True),
    (np.array([True, False]), True),
    (np.array(["a", "b", "c"]), True),
])
def test_automatic_task(y, expected):
    assert _is_classification("auto", y) is expected
    assert _is_classification("classification", y) is True
    assert _is_classification("regression", y) is False
    assert _is_classification("anything", y) is False


# Training.

def test_fitted_regression_state(reg_fit, reg_data):
    m = reg_fit
    assert m.feature_names_in_ == ["a", "b", "c"]
    assert m.is_clf_ is False and isinstance(m.smix_, SpectralMixture)
    assert not m.smix_.training
    n = 120
    assert m.scaler_.mean_.shape == (3,) and m.Y_tr_.shape == (n, 1)
    assert abs(float(m.Y_tr_.mean())) < 1e-12 and abs(float(m.Y_tr_.std(unbiased=False)) - 1) < 1e-12
    assert m.lam_ == pytest.approx(float(m.smix_.sig2().detach()))
    assert len(m.emb_tr_) == 1 and m.emb_tr_[0].shape == (n, 16)
    assert m.solver_ == "lanczos" and m._nys_P_cache is None
    assert torch.equal(m.emb_Sdec_[0], m.emb_tr_[0])
    assert hasattr(m, "coef_") and not hasattr(m, "nys_beta_") and not hasattr(m, "gram_beta_")
    assert m.T_cal_ == 1.0 and m.max_jitter_ == pytest.approx(1e-06)
    assert m.score(*reg_data) > 0.8


def test_lanczos_decode_is_the_dense_ridge(reg_fit):
    m = reg_fit
    with torch.no_grad():
        K = m.smix_.kmat(m.emb_tr_, m.emb_tr_)
    assert torch.allclose(m.coef_, dense_ridge(K, m.Y_tr_, m.lam_), atol=1e-6)


def test_restored_state_is_the_best_epoch(reg_data, capsys):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, verbose=True, epochs=10, patience=2)).fit(X, y)
    match = logged(capsys)
    assert match.group(1) == "reg" and match.group(7) == "lanczos"
    Xt, Xv, yt, yv = train_test_split(X, y, test_size=0.2, random_state=0)
    Xtr = m._t(m.scaler_.transform(Xt))
    Xva = m._t(m.scaler_.transform(Xv))
    Sval = torch.as_tensor(np.random.default_rng(0).choice(120, 64, replace=False))
    value = m._val(Xtr, Xva, Sval, m.Y_tr_[Sval], torch.eye(64, dtype=torch.float64), yv)
    assert abs(value - float(match.group(8))) < 6e-5
    assert int(match.group(9)) <= 10


def scripted(model, values, states=None):
    values = iter(values)

    def fake_val(*args):
        if states is not None:
            states.append({k: v.clone() for k, v in model.smix_.state_dict().items()})
        return next(values)

    model._val = fake_val
    return model


@pytest.mark.parametrize("values, patience, epochs_run, best_epoch", [
    ([3.0, 2.0, 2.5, 1.0], 0, 3, 1),
    ([1.0, 1.0 - 1e-7, 0.5], 0, 2, 0),
    ([1.0, 0.5, 0.9, 0.8, 0.1], 1, 4, 1),
    ([2.0, float("nan"), 1.0, 3.0, 4.0], 1, 5, 2),
])
def test_early_stopping(reg_data, capsys, values, patience, epochs_run, best_epoch):
    X, y = reg_data
    states = []
    m = scripted(MSSKM(**dict(SMALL, verbose=True, epochs=10, patience=patience)), values, states)
    m.fit(X, y)
    match = logged(capsys)
    assert int(match.group(9)) == epochs_run == len(states)
    assert match.group(8) == format(values[best_epoch], ".4f")
    # The state at the call of the best epoch's validation is what fit keeps.
    best = states[best_epoch]
    assert all(torch.equal(v, best[k]) for k, v in m.smix_.state_dict().items())


@pytest.mark.parametrize("epochs, values", [(0, []), (3, [float("nan")] * 3)])
def test_no_improving_epoch_keeps_the_last_state(reg_data, capsys, epochs, values):
    X, y = reg_data
    m = scripted(MSSKM(**dict(SMALL, verbose=True, epochs=epochs)), values)
    with pytest.warns(RuntimeWarning, match="no training epoch improved"):
        m.fit(X, y)
    match = logged(capsys)
    assert match.group(8) == "inf" and int(match.group(9)) == epochs
    assert not m.smix_.training and np.isfinite(m.predict(X)).all()


def test_constant_target_is_predicted_as_its_value(reg_data):
    X, _ = reg_data
    y = np.full(len(X), 3.7)
    m = MSSKM(**dict(SMALL, epochs=2)).fit(X, y)
    assert m.y_std_ == 1.0 and m.y_mean_ == 3.7
    assert torch.equal(m.coef_, torch.zeros_like(m.coef_))
    assert np.allclose(m.predict(X), 3.7)


@pytest.mark.parametrize("factor", [1e-3, 1e3])
@pytest.mark.parametrize("make", [
    lambda **kw: MSSKM(**dict(SMALL, **kw)),
    lambda **kw: VariationalMSSKM(H=2, K=4, d_phi=16, n_inducing=32, batch=64, **kw),
], ids=["exact", "variational"])
def test_a_target_in_other_units_trains_the_same_epochs(reg_data, capsys, make, factor):
    # Learning this slow improves the validation RMSE by about 1e-7 of the target's spread per
    # epoch: whether that counts as better may not depend on the target's units.
    X, y = reg_data
    slow = dict(epochs=8, patience=2, lr=1e-7, ard_lr=5e-7, freq_lr=1e-7, verbose=True)
    given = make(**slow).fit(X, y)
    scaled = make(**slow).fit(X, factor * y)
    given_epochs, scaled_epochs = re.findall(r"\((\d+) ep\)", capsys.readouterr().out)
    assert scaled_epochs == given_epochs
    np.testing.assert_allclose(scaled.predict(X), factor * given.predict(X), rtol=1e-6,
                               atol=1e-6 * factor * np.std(y))


def test_label_seen_only_in_validation(clf_data):
    X, y = clf_data
    X_val = np.vstack([X[:10], X[:2] + 5.0])
    y_val = np.concatenate([y[:10], ["maybe", "maybe"]])
    m = MSSKM(**SMALL).fit(X, y, X_val, y_val)
    assert list(m.classes_) == ["maybe", "no", "yes"]
    assert m.Y_tr_.shape == (150, 3) and float(m.Y_tr_[:, 0].abs().sum()) == 0.0
    assert torch.isfinite(m.coef_).all() and torch.equal(m.coef_[:, 0], torch.zeros(150, dtype=torch.float64))
    proba = m.predict_proba(X[:5])
    assert np.isfinite(proba).all() and np.allclose(proba.sum(1), 1.0)
    assert set(m.predict(X)) <= {"no", "yes"}


def test_fit_preconditions(reg_data):
    X, y = reg_data
    with pytest.raises(ValueError, match="m_nlml must be a positive integer, got 0"):
        MSSKM(**dict(SMALL, m_nlml=0)).fit(X, y)
    with pytest.raises(ValueError, match="block must be a positive integer, got 0"):
        MSSKM(**dict(SMALL, block=0)).fit(X, y)
    with pytest.raises(ValueError, match="y_val must be given together with X_val"):
        MSSKM(**SMALL).fit(X, y, X_val=X[:5])
    with pytest.raises(AttributeError):
        MSSKM().predict(X)


def test_block_encoder_of_the_wrong_width_stops_before_training(reg_data):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, kernel="gram", gram_M=8, mix=False))
    with pytest.raises(ValueError, match="mix=False needs a block encoder d_phi wide"):
        m.fit(X, y)
    assert not hasattr(m, "smix_")


# Readouts.

def test_classification_probabilities(clf_fit, clf_data):
    m = clf_fit
    X, y = clf_data
    assert list(m.classes_) == ["no", "yes"] and m.is_clf_
    assert 0.02 < m.T_cal_ < 150 and m.T_cal_ != 1.0
    proba = m.predict_proba(X)
    raw = m.predict_proba(X, calibrated=False)
    assert np.allclose(proba.sum(1), 1.0) and np.allclose(raw.sum(1), 1.0)
    s = m._scores(X).numpy()
    e = np.exp(s - s.max(1, keepdims=True))
    assert np.allclose(raw, e / e.sum(1, keepdims=True))
    assert np.array_equal(m.predict(X), m.classes_[proba.argmax(1)])
    assert np.array_equal(proba.argmax(1), raw.argmax(1))
    assert m.score(X, y) > 0.8 and m.score(X, np.zeros(len(y))) == 0.0


def test_temperature_minimises_the_validation_log_loss(clf_fit, clf_data):
    m = clf_fit
    X, y = clf_data
    _, Xv, _, _ = train_test_split(X, y, test_size=0.2, random_state=0, stratify=y)
    with torch.no_grad():
        s = m._krr_scores(m.smix_.embed(m._t(m.scaler_.transform(Xv)))).numpy()

    def nll(T):
        z = s / T
        p = np.exp(z - z.max(1, keepdims=True))
        p /= p.sum(1, keepdims=True)
        return -np.mean(np.log(np.clip(p[np.arange(len(s)), m._yva_idx], 1e-12, 1)))

    grid = 10.0 ** (-1.5 + 3.5 * np.arange(80) / 79)
    assert nll(m.T_cal_) <= min(nll(T) for T in grid) + 1e-12


def test_uncalibrated_classifier(clf_data):
    m = MSSKM(**dict(SMALL, calibrate=False, epochs=2)).fit(*clf_data)
    assert m.T_cal_ == 1.0
    assert np.allclose(m.predict_proba(clf_data[0]), m.predict_proba(clf_data[0], calibrated=False))


def test_probabilities_of_a_regression_model(reg_fit, reg_data):
    assert np.array_equal(reg_fit.predict_proba(reg_data[0][:4]), np.ones((4, 1)))


def test_tied_scores_take_the_first_class(clf_fit):
    m = copy.deepcopy(clf_fit)
    m.coef_ = torch.zeros_like(m.coef_)
    assert list(m.predict(np.zeros((3, 3)))) == ["no"] * 3


def test_nadaraya_watson_decoder(clf_data):
    X, y = clf_data
    m = MSSKM(**dict(SMALL, decoder="nw", epochs=3)).fit(X, y)
    assert m.solver_ == "lanczos" and m.T_cal_ == 1.0 and m.max_jitter_ is None
    assert not any(hasattr(m, a) for a in ("coef_", "nys_beta_", "gram_beta_"))
    assert m.lam_ == pytest.approx(0.100001)
    proba = m.predict_proba(X)
    assert np.allclose(proba, m.predict_proba(X, calibrated=False))
    s = np.clip(m._scores(X).numpy(), 0, None)
    assert np.allclose(proba, s / s.sum(1, keepdims=True))
    krr = m._scores(X, decoder="krr")
    coef = m.coef_
    assert torch.equal(m._scores(X, decoder="krr"), krr) and m.coef_ is coef
    with torch.no_grad():
        K = m.smix_.kmat(m.emb_tr_, m.emb_tr_)
    assert torch.allclose(coef, dense_ridge(K, m.Y_tr_, m.lam_), atol=1e-6)
    # A query far from every training row gets zero kernel weight, not NaN.
    assert np.isfinite(m._scores(np.full((1, 3), 1e6)).numpy()).all()
    assert m.transform(X[:3]).shape[0] == 3


def test_refit_drops_earlier_coefficients(reg_data):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, epochs=2)).fit(X, y)
    assert hasattr(m, "coef_")
    m.decoder = "nw"
    m.fit(X, y)
    assert not hasattr(m, "coef_")


def test_solver_resolution():
    m = MSSKM()
    assert (m._resolve_solver(20000), m._resolve_solver(20001)) == ("lanczos", "nystrom")
    assert MSSKM(solver="matfree")._resolve_solver(10) == "matfree"
    for solver in ("auto", "lanczos", "matfree", "nystrom"):
        assert MSSKM(kernel="gram", solver=solver)._resolve_solver(10) == "gram_primal"


def test_every_solver_decodes_the_same_kernel(reg_fit, reg_data):
    X = reg_data[0][:9]
    exact = reg_fit.predict(X)
    matfree = copy.deepcopy(reg_fit)
    del matfree.coef_
    matfree.solver_, matfree.block = "matfree", 7
    assert np.allclose(matfree.predict(X), exact, atol=1e-5)
    nystrom = copy.deepcopy(reg_fit)
    del nystrom.coef_
    nystrom.solver_ = "nystrom"
    assert np.allclose(nystrom.predict(X), exact, rtol=1e-3, atol=1e-3)
    assert nystrom._nys_P_cache is not None and hasattr(nystrom, "nys_beta_")


@pytest.mark.parametrize("solver, least_kernel_calls", [("lanczos", 1), ("matfree", 10)])
def test_a_missing_decode_is_redone_by_the_fits_solver(reg_fit, reg_data, solver, least_kernel_calls):
    # The dense route forms the training kernel once; only "matfree" rebuilds kernel rows at
    # every Lanczos step.
    X = reg_data[0][:9]
    exact = reg_fit.predict(X)
    again = copy.deepcopy(reg_fit)
    del again.coef_
    again.solver_ = solver
    kmat, calls = again.smix_.kmat, []
    n_train = again.emb_tr_[0].shape[0]

    def counted(a, b):
        calls.append(a[0].shape[0] == n_train and b[0].shape[0] == n_train)
        return kmat(a, b)

    again.smix_.kmat = counted
    assert np.allclose(again.predict(X), exact, atol=1e-6)
    training = sum(calls)  # kernels of all training rows against all of them
    assert training == 1 if solver == "lanczos" else training >= least_kernel_calls


def test_nystrom_fit(reg_data):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, solver="nystrom", m_decode=40, nystrom_rank=6, block=25)).fit(X, y)
    assert m.solver_ == "nystrom" and not hasattr(m, "coef_")
    assert m.emb_Sdec_[0].shape == (40, 16) and m._nys_P_cache.shape == (40, 6)
    assert m.nys_beta_.shape == (6, 1) and np.isfinite(m.predict(X)).all()
    expected_rows = np.random.default_rng(1).choice(120, 40, replace=False)
    assert torch.equal(m.emb_Sdec_[0], m.emb_tr_[0][expected_rows])


def test_gram_readout_is_the_exact_ridge(reg_data):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, kernel="gram", gram_M=24, H=2, epochs=3)).fit(X, y)
    assert isinstance(m.smix_, GramMixture) and m.solver_ == "gram_primal"
    assert m.gram_beta_.shape == (2 * 2 * 24, 1) and not hasattr(m, "coef_")
    with torch.no_grad():
        K = m.smix_.kmat(m.emb_tr_, m.emb_tr_)
        Xq = m._t(m.scaler_.transform(X[:6]))
        Kq = m.smix_.kmat(m.smix_.embed(Xq), m.emb_tr_)
    dual = Kq @ dense_ridge(K, m.Y_tr_, m.lam_ + 1e-06)
    assert torch.allclose(m._scores(X[:6]), dual, atol=1e-6)


@pytest.mark.parametrize("kw", [
    {"H": 2, "mix": False},
    {"H": 2, "spectral": "density", "kernel": "gauss"},
    {"kernel": "gram", "gram_M": 8, "gram_depth": 2, "gram_hidden": 6, "gram_tail": "gauss"},
])
def test_other_configurations_train(reg_data, kw):
    X, y = reg_data
    m = MSSKM(**dict(SMALL, epochs=2, **kw)).fit(X, y)
    assert np.isfinite(m.predict(X)).all()
    assert m.spectrum_.shape[:2] == (m.H, 3)


# Embedding and read-outs of the front end.

def test_transform(reg_fit, reg_data):
    # Training rows belong to the support, where the Nystrom map is exact.
    X = train_test_split(*reg_data, test_size=0.2, random_state=0)[0][:8]
    m = copy.deepcopy(reg_fit)
    Z = m.transform(X)
    P = m._nys_P_cache
    assert Z.shape == (8, P.shape[1]) and np.array_equal(Z, m.transform(X))
    assert m.transform(X, rank=3).shape == (8, 3) and m._nys_P_cache is P
    assert m.transform(X, rank=10 ** 6).shape == Z.shape
    with torch.no_grad():
        Xt = m._t(m.scaler_.transform(X))
        K = m.smix_.kmat(m.smix_.embed(Xt), m.smix_.embed(Xt))
    assert np.allclose(Z @ Z.T, K.numpy(), atol=1e-6)


def test_front_end_readouts(reg_fit):
    assert reg_fit.ard_.shape == (3,) and (reg_fit.ard_ > 0).all()
    assert reg_fit.spectrum_.shape == (1, 3, 4)
    assert np.array_equal(reg_fit.bank_weights_, [1.0])
    three = MSSKM(**dict(SMALL, H=3, epochs=1)).fit(*make_reg(60))
    assert three.bank_weights_.shape == (3,) and three.bank_weights_.sum() == pytest.approx(1.0)

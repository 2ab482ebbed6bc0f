import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402
import torch  # noqa: E402

from lumaplot._threads import native_threads  # noqa: E402
from quorlin import _native  # noqa: E402
from quorlin.models.fusekernel._impl._skm import MSSKM  # noqa: E402
from quorlin.models.fusekernel._impl._skm.interpret import (  # noqa: E402
    FanovaResult,
    SpectralInterpreter,
    _feature_names,
    _pen,
    _quantile_bins,
    fanova,
    feature_importance,
)

SMALL = dict(K=4, d_phi=16, H=2, epochs=4, m_nlml=64, solver="lanczos", verbose=False)


@pytest.fixture(scope="module")
def rows():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(160, 3))
    y = np.sin(2 * X[:, 0]) + X[:, 1] * X[:, 2] + 0.05 * rng.normal(size=160)
    return X, y


@pytest.fixture(scope="module")
def reg(rows):
    X, y = rows
    return MSSKM(**SMALL).fit(pd.DataFrame(X, columns=["a", "b", "c"]), y)


@pytest.fixture(scope="module")
def clf(rows):
    X, y = rows
    return MSSKM(**SMALL).fit(X, np.where(y > 0, "yes", "no"))


class Formula:
    """A fitted spectral front end whose predictions are a known formula, so that partial
    dependence and functional ANOVA have exact answers."""

    def __init__(self, smix, f, is_clf=False):
        self.smix_ = smix
        self.f = f
        self.calls = []
        if is_clf:
            self.is_clf_ = True

    def predict(self, X):
        self.calls.append(len(X))
        return self.f(np.asarray(X))

    def predict_proba(self, X):
        p = 1 / (1 + np.exp(-self.predict(X)))
        return np.column_stack([1 - p, p])


@pytest.fixture(scope="module")
def additive(reg):
    return Formula(reg.smix_, lambda X: 2.0 * X[:, 0] + X[:, 1] ** 2)


@pytest.fixture(scope="module")
def product(reg):
    return Formula(reg.smix_, lambda X: X[:, 0] + X[:, 1] * X[:, 2])


class TestReadings:
    def test_names(self, reg, clf):
        assert SpectralInterpreter(reg).feature_names == ["a", "b", "c"]
        assert SpectralInterpreter(clf).feature_names == ["x0", "x1", "x2"]
        assert SpectralInterpreter(reg, feature_names=[1, 2, 3]).feature_names == [1, 2, 3]
        with pytest.raises(ValueError, match="^feature_names has 4 entries, expected 3$"):
            SpectralInterpreter(reg, feature_names=list("abcd"))

        class Odd:
            feature_names_in_ = ["p", "q"]

        assert _feature_names(Odd(), 3, None) == ["x0", "x1", "x2"]

    def test_no_front_end(self):
        class Gam:
            smix_ = None

        with pytest.raises(TypeError) as err:
            SpectralInterpreter(Gam())
        assert str(err.value).startswith("Gam has no ARD front-end.")
        assert "shape_function" not in str(err.value)

    def test_importance_and_ranking(self, reg):
        si = SpectralInterpreter(reg)
        raw = si.feature_importance(normalize=False)
        w = reg.smix_.w().detach().numpy()
        a = reg.smix_.spectrum()
        om = np.stack([o.detach().numpy() for o in reg.smix_.omegas])
        s = reg.smix_.ard()
        expected = s ** 2 * np.array([sum(w[h] * np.sum(a[h, j] ** 2 * om[h, j] ** 2)
                                          for h in range(2)) for j in range(3)])
        np.testing.assert_allclose(raw, expected, rtol=1e-10)
        assert si.feature_importance().sum() == pytest.approx(1.0)
        ranks = si.ranking()
        assert [v for _, v in ranks] == sorted([v for _, v in ranks], reverse=True)
        assert all(type(v) is float for _, v in ranks)
        np.testing.assert_allclose(si.energy_, np.einsum("h,hdk->d", w, a ** 2))

    def test_interaction_matrix(self, reg, rows):
        si = SpectralInterpreter(reg)
        M = si.interaction_matrix()
        np.testing.assert_allclose(M, M.T)
        assert M.max() == pytest.approx(1.0) and M.min() >= 0
        Z = si.interaction_matrix(zero_diagonal=True)
        assert np.all(np.diag(Z) == 0) and Z.max() == pytest.approx(1.0)
        blocky = MSSKM(**dict(SMALL, mix=False, epochs=1)).fit(*rows)
        B = SpectralInterpreter(blocky).interaction_matrix()
        assert np.count_nonzero(B - np.diag(np.diag(B))) == 0
        assert np.all(SpectralInterpreter(blocky).interaction_matrix(zero_diagonal=True) == 0)

    def test_bank_decomposition(self, reg, clf, rows, additive):
        X = rows[0][:7]
        comps, intercept = SpectralInterpreter(reg).bank_decomposition(X)
        assert comps.shape == (2, 7) and intercept == reg.y_mean_
        np.testing.assert_allclose(comps.sum(axis=0) + intercept, reg.predict(X), atol=1e-8)
        cc, none = SpectralInterpreter(clf).bank_decomposition(X)
        assert cc.shape == (2, 7, 2) and none is None
        np.testing.assert_array_equal(clf.classes_[cc.sum(axis=0).argmax(axis=1)], clf.predict(X))
        with pytest.raises(TypeError, match="^bank_decomposition needs the KRR decode"):
            SpectralInterpreter(additive).bank_decomposition(X)

    def test_resolve_and_check(self, reg):
        si = SpectralInterpreter(reg)
        assert si._resolve(2) == 2 and si._resolve(np.int64(2)) == 2
        assert si._resolve(True) is True and si._resolve(-1) == -1 and si._resolve("b") == 1
        with pytest.raises(ValueError):
            si._resolve(2.0)
        assert si._check_ref([[1, 2, 3]]).dtype == np.float64
        assert si._check_ref(np.zeros((0, 3))).shape == (0, 3)
        with pytest.raises(ValueError, match=r"^X_ref must be \(R, 3\); got \(5,\)$"):
            si._check_ref(np.zeros(5))
        with pytest.raises(ValueError, match=r"got \(2, 4\)$"):
            si._check_ref(np.zeros((2, 4)))

    def test_module_importance(self, reg):
        names, imp = feature_importance(reg, normalize=False)
        assert names == ["a", "b", "c"]
        np.testing.assert_allclose(imp, SpectralInterpreter(reg).feature_importance(False))


class TestPartialDependence:
    def test_batches(self, additive, rows):
        si = SpectralInterpreter(additive)
        X = rows[0][:21]
        additive.calls.clear()
        out = si._response_batched(X, 10)
        assert additive.calls == [10, 10, 1]
        np.testing.assert_allclose(out, additive.f(X))
        assert si._response_batched(X[:0], 5).shape == (0,)
        with pytest.raises(ValueError):
            si._response_batched(X, 0)
        with pytest.raises(TypeError):
            si._response_batched(X, 2.0)

    def test_main_effect_of_an_additive_model(self, additive, rows):
        si = SpectralInterpreter(additive)
        X = rows[0][:80]
        grid, effect = si.main_effect(0, X, n_grid=9)
        np.testing.assert_allclose(np.diff(effect), 2.0 * np.diff(grid))
        assert np.mean(np.interp(X[:, 0], grid, effect)) == pytest.approx(0.0, abs=1e-10)
        assert grid[0] == pytest.approx(np.quantile(X[:, 0], 0.02))
        raw = si.main_effect(0, X, grid=[0.5], center=False)[1]
        assert raw[0] == pytest.approx(np.mean(additive.f(np.c_[np.full(80, 0.5), X[:, 1:]])))
        assert si.main_effect("x0", X, grid=[0.5])[1] == pytest.approx([0.0])
        _, _, surface = si.interaction_effect(0, 1, X, n_grid=5)
        assert np.abs(surface).max() < 1e-10

    def test_interaction_of_a_product(self, product, rows):
        si = SpectralInterpreter(product)
        X = rows[0][:60]
        gj, gk, S = si.interaction_effect(1, 2, X, n_grid=6, center=False)
        m1, m2 = X[:, 1].mean(), X[:, 2].mean()
        fj = gj * m2
        fk = gk * m1
        fj = fj - np.mean(np.interp(X[:, 1], gj, fj))
        fk = fk - np.mean(np.interp(X[:, 2], gk, fk))
        expected = (np.outer(gj, gk) - np.mean(X[:, 1] * X[:, 2]) - fj[:, None] - fk[None, :])
        np.testing.assert_allclose(S, expected, atol=1e-8)
        centred = si.interaction_effect(1, 2, X, grids=(gj, gk))[2]
        at = si._bilinear(gj, gk, centred, X[:, 1], X[:, 2])
        assert np.mean(at) == pytest.approx(0.0, abs=1e-10)

    def test_bilinear(self):
        gx, gy = np.array([0.0, 1.0, 2.0]), np.array([0.0, 10.0])
        Z = np.array([[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]])
        at = SpectralInterpreter._bilinear
        assert at(gx, gy, Z, 1.0, 10.0) == 3.0 and at(gx, gy, Z, 0.5, 5.0) == pytest.approx(1.5)
        assert at(gx, gy, Z, 9.0, 99.0) == 5.0 and at(gx, gy, Z, -1.0, -1.0) == 0.0
        # coinciding grid values (a constant feature) give finite values
        flat = np.array([3.0, 3.0, 3.0])
        vals = at(flat, gy, Z, np.array([2.0, 3.0, 4.0]), np.array([0.0, 0.0, 0.0]))
        assert np.isfinite(vals).all()
        assert at(np.array([1.0]), gy, Z[:1], 1.0, 5.0) == pytest.approx(0.5)
        with pytest.raises(IndexError):
            at(np.array([]), gy, Z, 1.0, 1.0)

    def test_constant_feature_gives_finite_surfaces(self, product, rows):
        X = rows[0][:30].copy()
        X[:, 2] = 1.5
        si = SpectralInterpreter(product)
        grid, effect = si.main_effect(2, X, n_grid=4)
        assert np.allclose(grid, 1.5) and np.allclose(effect, 0.0)
        assert np.isfinite(si.interaction_effect(1, 2, X, n_grid=4)[2]).all()

    def test_classifier_response_is_a_probability(self, reg, rows):
        model = Formula(reg.smix_, lambda X: X[:, 0], is_clf=True)
        si = SpectralInterpreter(model)
        out = si._response(rows[0][:5])
        np.testing.assert_allclose(out, 1 / (1 + np.exp(-rows[0][:5, 0])))


def reference_backfit(y, bins, nb, pairs, f0, eps, sm, sp, iters, purify_iters, tol):
    """The backfitting and pair purification written out in NumPy."""
    N = len(y)
    g = [np.zeros(n) for n in nb]
    gp = [np.zeros((nb[j], nb[k])) for j, k in pairs]
    fit_m = [np.zeros(N) for _ in nb]
    fit_p = [np.zeros(N) for _ in pairs]
    recon = np.full(N, f0)
    for _ in range(iters):
        delta = 0.0
        for f, n in enumerate(nb):
            pr = y - recon + fit_m[f]
            cnt = np.bincount(bins[f], minlength=n).astype(float)
            b = np.bincount(bins[f], weights=pr, minlength=n)
            s = np.linalg.solve(np.diag(cnt) + sm * N / n * _pen(n) + eps * np.eye(n), b)
            s -= np.sum(cnt / N * s)
            g[f] = s
            new = s[bins[f]]
            recon += new - fit_m[f]
            delta = max(delta, np.abs(new - fit_m[f]).max())
            fit_m[f] = new
        for p, (j, k) in enumerate(pairs):
            nj, nk = nb[j], nb[k]
            flat = bins[j] * nk + bins[k]
            pr = y - recon + fit_p[p]
            b = np.bincount(flat, weights=pr, minlength=nj * nk)
            W = np.bincount(flat, minlength=nj * nk).astype(float)
            A2 = np.kron(_pen(nj), np.eye(nk)) + np.kron(np.eye(nj), _pen(nk))
            t = np.linalg.solve(np.diag(W) + sp * N / (nj * nk) * A2 + eps * np.eye(nj * nk), b)
            T = t.reshape(nj, nk)
            w = W.reshape(nj, nk) / N
            wj, wk = w.sum(1), w.sum(0)
            for _ in range(purify_iters):
                rm = np.where(wj > 0, (w * T).sum(1) / np.maximum(wj, 1e-300), 0.0)
                T = T - rm[:, None]
                cm = np.where(wk > 0, (w * T).sum(0) / np.maximum(wk, 1e-300), 0.0)
                T = T - cm[None, :]
                if max(np.abs(rm).max(), np.abs(cm).max()) < tol:
                    break
            gp[p] = T
            new = T[bins[j], bins[k]]
            recon += new - fit_p[p]
            delta = max(delta, np.abs(new - fit_p[p]).max())
            fit_p[p] = new
        if delta < tol:
            break
    return g, gp


class TestFanova:
    def test_native_backfit_matches_the_reference(self):
        rng = np.random.default_rng(3)
        N = 300
        X = rng.normal(size=(N, 3))
        y = np.sin(X[:, 0]) + X[:, 1] * X[:, 2] + 0.3 * X[:, 2]
        layout = [_quantile_bins(X[:, j], nbins) for j, nbins in zip(range(3), (8, 2, 5))]
        bins = np.vstack([lay[0] for lay in layout])
        nb = np.array([len(lay[1]) for lay in layout])
        pairs = np.array([[1, 2], [0, 2]])
        args = (float(y.mean()), 1e-9 * y.var() + 1e-12, 1.0, 4.0, 4, 40, 1e-10)
        got = _native.fanova_backfit(y, bins, nb, pairs, *args, n_threads=native_threads())
        g, gp = reference_backfit(y, bins, nb, [tuple(p) for p in pairs], *args)
        np.testing.assert_allclose(got["mains"], np.concatenate(g), atol=1e-9)
        np.testing.assert_allclose(got["surfaces"], np.concatenate([t.ravel() for t in gp]),
                                   atol=1e-9)
        assert got["sweeps"] == 4

    def test_penalty(self):
        assert np.all(_pen(1) == 0) and np.all(_pen(2) == 0)
        np.testing.assert_array_equal(_pen(3), [[1, -2, 1], [-2, 4, -2], [1, -2, 1]])
        np.testing.assert_array_equal(_pen(4), [[1, -2, 1, 0], [-2, 5, -4, 1], [1, -4, 5, -2],
                                                [0, 1, -2, 1]])
        assert np.allclose(_pen(6) @ np.arange(6.0), 0)

    def test_bins(self):
        binidx, cnt, center = _quantile_bins(np.array([0.0] * 7 + [1.0] * 3), 16)
        assert cnt.tolist() == [7, 0, 3] and center.tolist() == [0.0, 0.46875, 1.0]
        binidx, cnt, center = _quantile_bins(np.full(5, 2.0), 16)
        assert cnt.tolist() == [5] and center.tolist() == [2.0]

    def test_attribution_balances(self, product, rows):
        X = rows[0]
        r = SpectralInterpreter(product).fanova(X, max_interaction_features=3, n_bins=8)
        comp = sum(v[2] for v in r.main.values()) + sum(v[3] for v in r.interaction.values())
        assert r.total_var == pytest.approx(comp + r.covariance + r.remainder, rel=1e-10)
        assert r.explained_var == r.total_var - r.remainder
        for centres, values, _ in r.main.values():
            assert len(centres) == len(values)
        assert len(r.interaction) == 3 and r.explained_var / r.total_var > 0.8
        labels = [label for label, _ in r.importance()]
        assert any(" x " in label for label in labels)

    def test_options(self, product, additive, rows, monkeypatch):
        X = rows[0]
        si = SpectralInterpreter(additive)
        none = si.fanova(X, backfit_iters=0)
        assert none.explained_var == pytest.approx(0.0, abs=1e-12)
        assert none.remainder == pytest.approx(none.total_var)
        empty = si.fanova(X, features=[])
        assert empty.main == {} and empty.interaction == {}
        mixed = si.fanova(X, features=["x2", 0, "x2"], interactions=False)
        assert list(mixed.main) == ["x2", "x0"] and mixed.interaction == {}
        assert si.fanova(X, max_interaction_features=1).interaction == {}
        one_bin = si.fanova(X, n_bins=1)
        assert all(np.allclose(v[1], 0.0) for v in one_bin.main.values())
        product.calls.clear()
        SpectralInterpreter(product).fanova(X, ref_size=50, batch=20, interactions=False)
        assert product.calls == [20, 20, 10]

        def refuse(*args, **kwargs):
            raise AssertionError("importance computed")

        monkeypatch.setattr(SpectralInterpreter, "feature_importance", refuse)
        SpectralInterpreter(product).fanova(X, interactions=False)

    @pytest.mark.parametrize("factor", [1e-3, 1e3, 1e6])
    def test_predictions_in_other_units_give_the_same_decomposition(self, reg, rows, factor):
        def f(X):
            return X[:, 0] + X[:, 1] * X[:, 2] + np.sin(3 * X[:, 0]) * X[:, 1]

        X = rows[0]
        given = fanova(Formula(reg.smix_, f), X, max_interaction_features=3)
        scaled = fanova(Formula(reg.smix_, lambda rows: factor * f(rows)), X, max_interaction_features=3)
        spread = np.sqrt(given.total_var)
        for key, (_, values, _) in given.main.items():
            np.testing.assert_allclose(scaled.main[key][1], factor * values, rtol=1e-9, atol=1e-9 * factor * spread)
        for key, (_, _, surface, _) in given.interaction.items():
            np.testing.assert_allclose(scaled.interaction[key][2], factor * surface, rtol=1e-9,
                                       atol=1e-9 * factor * spread)
        importance = dict(given.importance())
        np.testing.assert_allclose([dict(scaled.importance())[key] for key in importance], list(importance.values()),
                                   rtol=0, atol=1e-9)

    def test_subsample_keeps_row_order(self, additive, rows):
        X = rows[0]
        r1 = fanova(additive, X, ref_size=100, seed=4, interactions=False)
        r2 = fanova(additive, X, ref_size=100, seed=4, interactions=False)
        np.testing.assert_array_equal(r1.main["x0"][1], r2.main["x0"][1])
        keep = np.sort(np.random.RandomState(4).choice(160, 100, replace=False))
        assert r1.total_var == pytest.approx(np.var(additive.f(X[keep])))


class TestResultRecord:
    def make(self, total_var=2.0):
        mains = {0: (np.zeros(2), np.zeros(2), 0.5), 2: (np.zeros(2), np.zeros(2), 0.25)}
        inters = {(2, 0): (np.zeros(2), np.zeros(2), np.zeros((2, 2)), 0.5)}
        return FanovaResult(["alpha", "b", "gamma_long_name"], 1.25, total_var, mains, inters,
                            0.1, 0.65)

    def test_importance_and_summary(self):
        r = self.make()
        assert list(r.main) == ["alpha", "gamma_long_name"]
        assert list(r.interaction) == [("gamma_long_name", "alpha")]
        assert r.importance() == [("alpha", 0.25), ("gamma_long_name x alpha", 0.25),
                                  ("gamma_long_name", 0.125)]
        assert r.importance(normalize=False)[0] == ("alpha", 0.5)
        lines = r.summary().split("\n")
        w = len("gamma_long_name x alpha")
        assert lines[0] == " " * (w - 9) + "component  var share"
        assert lines[1] == "-" * w + "  ---------"
        assert lines[-3] == " " * (w - 11) + "correlation     0.0500"
        assert lines[-1] == " " * (w - 2) + "f0     1.2500   total_var=2"
        assert repr(r) == "FanovaResult(f0=1.25, total_var=2, explained=67.5%, 2 main, 1 pairwise)"
        zero = self.make(total_var=0.0)
        assert zero.importance()[0][1] == 0.5
        assert "explained=-65.0%" in repr(zero)

    def test_plots(self):
        r = self.make()
        ax = r.plot_main("alpha")
        assert tuple(ax.figure.get_size_inches()) == (5.2, 3.4) and ax.get_title() == "Main effect: alpha"
        ax2 = r.plot_interaction("alpha", "gamma_long_name")
        assert ax2.get_xlabel() == "gamma_long_name" and ax2.get_ylabel() == "alpha"
        with pytest.raises(KeyError):
            r.plot_main("b")
        plt.close("all")


class TestSummariesAndPlots:
    def test_summary(self, reg):
        si = SpectralInterpreter(reg)
        lines = si.summary().split("\n")
        assert lines[0] == "feature  importance  relevance    energy"
        assert lines[1] == "-------  ----------  ---------  --------"
        assert len(lines) == 5 and len(si.summary(top=2).split("\n")) == 4
        assert repr(si) == "SpectralInterpreter(d=3, H=2, K=4)"
        with pytest.raises(ValueError):
            si.summary(top=0)

    def test_plots(self, reg, rows):
        si = SpectralInterpreter(reg)
        ax = si.plot_importance()
        assert tuple(ax.figure.get_size_inches()) == (6.0, 2.0)
        assert ax.get_title() == "Feature importance"
        fig, given = plt.subplots(figsize=(3, 3))
        assert si.plot_interactions(ax=given) is given
        assert tuple(fig.get_size_inches()) == (3.0, 3.0)
        ax = si.plot_main_effect("a", rows[0][:20], n_grid=5)
        assert ax.get_ylabel() == "effect on $\\hat y$" and ax.get_title() == "Main effect: a"
        ax = si.plot_interaction(0, 1, rows[0][:15], n_grid=4)
        assert ax.get_title() == "Interaction: a $\\times$ b"
        plt.close("all")

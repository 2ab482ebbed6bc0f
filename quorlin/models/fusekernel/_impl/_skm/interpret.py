"""Interpretation of models with a learned spectral front end: closed-form ARD relevance,
importance and metric interactions of the feature map, exact per-bank splits of
kernel-ridge predictions, interventional partial dependence and a generalised functional
ANOVA of the model's predictions by binned backfitting with purified interactions."""
import numbers

import numpy as np


def _feature_names(model, d, feature_names):
    """Given names (checked for length), else the names seen at fit time, else x0, x1, ..."""
    if feature_names is not None:
        names = list(feature_names)
        if len(names) != d:
            raise ValueError("feature_names has " + str(len(names)) + " entries, expected "
                             + str(d))
        return names
    seen = getattr(model, "feature_names_in_", None)
    if seen is None:
        seen = getattr(getattr(model, "scaler_", None), "feature_names_in_", None)
    if seen is not None and len(seen) == d:
        return [str(name) for name in seen]
    return ["x" + str(j) for j in range(d)]


def _numpy(t):
    return t.detach().cpu().numpy()


def _pen(nb):
    """Second-difference roughness penalty D'D of nb bins; zero below three bins."""
    if nb < 3:
        return np.zeros((nb, nb))
    D = np.zeros((nb - 2, nb))
    for r in range(nb - 2):
        D[r, r:r + 3] = (1.0, -2.0, 1.0)
    return D.T @ D


def _quantile_bins(x, n_bins):
    """Bin index, bin count and centre of each row of one column over quantile edges."""
    edges = np.unique(np.quantile(x, np.linspace(0.0, 1.0, n_bins + 1)))
    if len(edges) < 2:
        edges = np.array([np.min(x), np.max(x) + 1e-09])
    binidx = np.clip(np.digitize(x, edges[1:-1]), 0, len(edges) - 2).astype(np.int64)
    nb = len(edges) - 1
    cnt = np.bincount(binidx, minlength=nb).astype(np.float64)
    sums = np.bincount(binidx, weights=x, minlength=nb)
    mids = 0.5 * (edges[:-1] + edges[1:])
    center = np.where(cnt > 0, sums / np.where(cnt > 0, cnt, 1.0), mids)
    return binidx, cnt, center


class SpectralInterpreter:
    """Readings of a fitted model whose ``smix_`` is a learned spectral feature map."""

    def __init__(self, model, feature_names=None):
        smix = getattr(model, "smix_", None)
        if smix is None:
            raise TypeError(
                type(model).__name__ + " has no ARD front-end. ARD interpretation is available "
                "for MSSKM and VariationalMSSKM; the additive models are read through their "
                "functional-ANOVA effects instead (interpret and predict_effect).")
        self.model = model
        self.smix = smix
        self.d = int(smix.d)
        self.feature_names = _feature_names(model, self.d, feature_names)
        self.relevance_ = np.asarray(smix.ard())
        self._a = np.asarray(smix.spectrum())
        self._omega = np.stack([_numpy(o) for o in smix.omegas])
        self._w = _numpy(smix.w())
        self.energy_ = np.einsum("h,hdk->d", self._w, self._a ** 2)

    # ARD readings.

    def feature_importance(self, normalize=True):
        """Gradient energy s_j^2 sum_h w_h sum_k a^2 omega^2 per feature."""
        raw = self.relevance_ ** 2 * np.einsum("h,hdk,hdk->d", self._w, self._a ** 2,
                                               self._omega ** 2)
        if not normalize:
            return raw
        total = raw.sum()
        return raw / total if total > 0 else raw

    def ranking(self, normalize=True):
        imp = self.feature_importance(normalize=normalize)
        order = np.argsort(imp)[::-1]
        return [(self.feature_names[j], float(imp[j])) for j in order]

    def interaction_matrix(self, normalize=True, zero_diagonal=False):
        """Frobenius norms of the blocks of the learned metric W'W between features."""
        d, K = self.d, int(self.smix.K)
        if getattr(self.smix, "mix", True):
            W = _numpy(self.smix.enc.weight)
            M = (W.T @ W).reshape(d, 2 * K, d, 2 * K)
            inter = np.sqrt((M ** 2).sum(axis=(1, 3)))
        else:
            Wb = _numpy(self.smix.Wb)
            B = np.einsum("dki,dli->dkl", Wb, Wb)
            inter = np.diag(np.sqrt((B ** 2).sum(axis=(1, 2))))
        if zero_diagonal:
            inter = inter.copy()
            np.fill_diagonal(inter, 0.0)
        if normalize:
            mx = inter.max()
            if mx > 0:
                inter = inter / mx
        return inter

    def bank_decomposition(self, X):
        """Exact additive split of a kernel-ridge prediction into one term per bank."""
        import torch

        model = self.model
        if not hasattr(model, "coef_") or not hasattr(model, "emb_tr_"):
            raise TypeError("bank_decomposition needs the KRR decode of MSSKM; VariationalMSSKM "
                            "uses inducing points, not stored coefficients.")
        Xt = model._t(model.scaler_.transform(np.asarray(X, dtype=np.float64)))
        sq = self.smix.kernel == "gauss"
        comps = []
        with torch.no_grad():
            emb = self.smix.embed(Xt)
            T, w = self.smix.T(), self.smix.w()
            for h in range(int(self.smix.H)):
                dist = torch.cdist(emb[h], model.emb_tr_[h])
                k_h = torch.exp(-(dist ** 2 if sq else dist) / T[h])
                comps.append(_numpy(w[h] * (k_h @ model.coef_)))
        components = np.stack(comps)
        if getattr(model, "is_clf_", False):
            return components, None
        return components[:, :, 0] * model.y_std_, float(model.y_mean_)

    def _resolve(self, feature):
        if isinstance(feature, (int, np.integer)):
            return feature
        return self.feature_names.index(feature)

    def _check_ref(self, X_ref):
        X = np.asarray(X_ref, dtype=np.float64)
        if X.ndim != 2 or X.shape[1] != self.d:
            raise ValueError("X_ref must be (R, " + str(self.d) + "); got " + str(X.shape))
        return X

    # Partial dependence.

    def _response(self, Z):
        Z = np.asarray(Z, dtype=np.float64)
        if bool(getattr(self.model, "is_clf_", False)):
            return self.model.predict_proba(Z)[:, 1]
        return self.model.predict(Z)

    def _response_batched(self, Z, batch):
        if isinstance(batch, bool) or not isinstance(batch, numbers.Integral):
            raise TypeError("batch must be a positive integer, got " + repr(batch))
        if batch < 1:
            raise ValueError("batch must be a positive integer, got " + repr(batch))
        Z = np.asarray(Z, dtype=np.float64)
        n = Z.shape[0]
        out = np.empty(n, dtype=np.float64)
        for s in range(0, n, batch):
            out[s:s + batch] = self._response(Z[s:s + batch])
        return out

    def _pd1d(self, j, grid, X_ref, batch):
        R, G = X_ref.shape[0], len(grid)
        Z = np.tile(X_ref, (G, 1))
        Z[:, j] = np.repeat(grid, R)
        return self._response_batched(Z, batch).reshape(G, R).mean(axis=1)

    def _pd2d(self, j, k, gj, gk, X_ref, batch):
        R, Gj, Gk = X_ref.shape[0], len(gj), len(gk)
        Z = np.tile(X_ref, (Gj * Gk, 1))
        Z[:, j] = np.repeat(np.repeat(gj, Gk), R)
        Z[:, k] = np.repeat(np.tile(gk, Gj), R)
        return self._response_batched(Z, batch).reshape(Gj, Gk, R).mean(axis=2)

    @staticmethod
    def _grid(col, n):
        lo, hi = np.quantile(col, 0.02), np.quantile(col, 0.98)
        return np.linspace(lo, hi, n)

    @staticmethod
    def _bilinear(gx, gy, Z, px, py):
        """Bilinear read-out of a surface over ascending grids, held at the edges outside.

        Coinciding neighbour grid values (a feature that is constant over the reference
        rows) make a zero-width bracket; its weight is then 0 up to the value and 1 above
        it, so the value stays finite.
        """
        gx, gy, Z = np.asarray(gx), np.asarray(gy), np.asarray(Z)
        px, py = np.asarray(px, dtype=np.float64), np.asarray(py, dtype=np.float64)

        def bracket(g, p):
            i = np.minimum(np.maximum(np.searchsorted(g, p, side="left") - 1, 0), len(g) - 2)
            lo, hi = g[i], g[i + 1]
            width = hi - lo
            with np.errstate(divide="ignore", invalid="ignore"):
                t = np.clip((p - lo) / np.where(width != 0, width, 1.0), 0.0, 1.0)
            return i, np.where(width != 0, t, (p > lo).astype(np.float64))

        ix, tx = bracket(gx, px)
        iy, ty = bracket(gy, py)
        return (Z[ix, iy] * (1 - tx) * (1 - ty) + Z[ix + 1, iy] * tx * (1 - ty)
                + Z[ix, iy + 1] * (1 - tx) * ty + Z[ix + 1, iy + 1] * tx * ty)

    def main_effect(self, feature, X_ref, grid=None, n_grid=50, center=True, batch=4096):
        """Interventional partial-dependence curve of one feature: (grid, effect)."""
        j = self._resolve(feature)
        X_ref = self._check_ref(X_ref)
        if grid is None:
            grid = self._grid(X_ref[:, j], n_grid)
        else:
            grid = np.asarray(grid, dtype=np.float64)
        effect = self._pd1d(j, grid, X_ref, batch)
        if center:
            effect = effect - np.mean(np.interp(X_ref[:, j], grid, effect))
        return grid, effect

    def interaction_effect(self, feat_j, feat_k, X_ref, grids=None, n_grid=20, center=True,
                           batch=4096):
        """Pure pairwise interaction surface of two features: (grid_j, grid_k, surface)."""
        j = self._resolve(feat_j)
        k = self._resolve(feat_k)
        X_ref = self._check_ref(X_ref)
        if grids is None:
            gj, gk = self._grid(X_ref[:, j], n_grid), self._grid(X_ref[:, k], n_grid)
        else:
            gj, gk = grids
            gj, gk = np.asarray(gj, dtype=np.float64), np.asarray(gk, dtype=np.float64)
        f0 = float(np.mean(self._response_batched(X_ref, batch)))
        fj = self.main_effect(j, X_ref, grid=gj, center=True, batch=batch)[1]
        fk = self.main_effect(k, X_ref, grid=gk, center=True, batch=batch)[1]
        surface = self._pd2d(j, k, gj, gk, X_ref, batch)
        surface = surface - f0 - fj[:, None] - fk[None, :]
        if center:
            surface = surface - np.mean(self._bilinear(gj, gk, surface, X_ref[:, j], X_ref[:, k]))
        return gj, gk, surface

    # Generalised functional ANOVA.

    def fanova(self, X_ref, features=None, interactions=True, max_interaction_features=6,
               n_bins=16, ref_size=4000, batch=4096, seed=0, smooth_main=1.0, smooth_pair=4.0,
               backfit_iters=25, purify_iters=40, tol=1e-10):
        """Grand mean, main effects and purified pairwise interactions of the model's
        predictions over the reference rows, fitted by penalised backfitting over quantile
        bins; returns a ``FanovaResult`` whose variance attribution balances exactly.

        ``tol`` stops the backfitting and the purification of each surface; it is read as a
        share of the standard deviation of the predictions over the reference rows, so that
        predictions in other units give the same decomposition in those units."""
        from lumaplot._threads import native_threads
        from quorlin import _native

        X = self._check_ref(X_ref)
        R = X.shape[0]
        if R > ref_size:
            keep = np.sort(np.random.RandomState(seed).choice(R, ref_size, replace=False))
            X = X[keep]
        if features is None:
            feats = list(range(self.d))
        else:
            # A feature named twice is fitted once (and never paired with itself).
            feats = list(dict.fromkeys(self._resolve(f) for f in features))
        y = self._response_batched(X, batch)
        N = len(y)
        f0 = float(np.mean(y))
        total_var = float(np.var(y))
        pairs = []
        if interactions:
            imp = self.feature_importance(normalize=False)
            pool = sorted(feats, key=lambda j: -imp[j])[:max_interaction_features]
            pairs = [(pool[a], pool[b]) for a in range(len(pool)) for b in range(a + 1, len(pool))]
        all_feats = sorted(set(feats) | {j for pair in pairs for j in pair})
        layout = {j: _quantile_bins(X[:, j], n_bins) for j in all_feats}
        position = {j: p for p, j in enumerate(all_feats)}
        nb = np.array([len(layout[j][1]) for j in all_feats], dtype=np.int64)
        bins = (np.vstack([layout[j][0] for j in all_feats]) if all_feats
                else np.zeros((0, N), dtype=np.int64))
        pair_pos = np.array([[position[j], position[k]] for j, k in pairs],
                            dtype=np.int64).reshape(-1, 2)
        # The smoothers' systems count rows, so their ridge has no units; the stopping
        # tolerance is a share of the predictions' spread. Either read in the target's units
        # would make the decomposition change with them.
        eps = 1e-09
        spread = float(np.sqrt(total_var))
        unit = spread if spread > 0 else (abs(f0) if f0 != 0 else 1.0)
        fit = _native.fanova_backfit(y, np.ascontiguousarray(bins), nb, pair_pos, f0, eps,
                                     float(smooth_main), float(smooth_pair), int(backfit_iters),
                                     int(purify_iters), float(tol) * unit, n_threads=native_threads())
        g, at = {}, 0
        for j, size in zip(all_feats, nb):
            g[j] = fit["mains"][at:at + size]
            at += size
        gp, at = {}, 0
        for j, k in pairs:
            size = len(layout[j][1]) * len(layout[k][1])
            gp[(j, k)] = fit["surfaces"][at:at + size].reshape(len(layout[j][1]), len(layout[k][1]))
            at += size
        recon = np.full(N, 0.0)
        for j in all_feats:
            mass = layout[j][1] / N
            mu = float(np.sum(mass * g[j]))
            g[j] = g[j] - mu
            f0 += mu
        recon += f0
        for j in all_feats:
            recon += g[j][layout[j][0]]
        cnt2 = {}
        for j, k in pairs:
            recon += gp[(j, k)][layout[j][0], layout[k][0]]
            nk = len(layout[k][1])
            flat = layout[j][0] * nk + layout[k][0]
            cnt2[(j, k)] = np.bincount(flat, minlength=len(layout[j][1]) * nk).astype(
                np.float64).reshape(-1, nk)
        mains = {j: (layout[j][2], g[j], float(np.sum(layout[j][1] / N * g[j] ** 2)))
                 for j in feats}
        inters = {(j, k): (layout[j][2], layout[k][2], gp[(j, k)],
                           float(np.sum(cnt2[(j, k)] / N * gp[(j, k)] ** 2))) for j, k in pairs}
        explained = float(np.var(recon))
        comp_var = sum(v[2] for v in mains.values()) + sum(v[3] for v in inters.values())
        return FanovaResult(self.feature_names, f0, total_var, mains, inters,
                            explained - comp_var, total_var - explained)

    # Summaries and plots.

    def _ordered(self, top):
        imp = self.feature_importance(normalize=True)
        order = list(np.argsort(imp)[::-1])
        if top is not None:
            order = order[:top]
        return imp, order

    def summary(self, top=None):
        """Features ranked by ARD importance, with relevance and spectral energy."""
        imp, order = self._ordered(top)
        w = max(7, max(len(self.feature_names[j]) for j in order))
        lines = [format("feature", ">" + str(w)) + "  " + format("importance", ">10") + "  "
                 + format("relevance", ">9") + "  " + format("energy", ">8"),
                 "-" * w + "  ----------  ---------  --------"]
        for j in order:
            lines.append(format(self.feature_names[j], ">" + str(w)) + "  "
                         + format(imp[j], ">10.4f") + "  " + format(self.relevance_[j], ">9.4f")
                         + "  " + format(self.energy_[j], ">8.4f"))
        return "\n".join(lines)

    def __repr__(self):
        return ("SpectralInterpreter(d=" + str(self.d) + ", H=" + str(self.smix.H) + ", K="
                + str(self.smix.K) + ")")

    def plot_importance(self, ax=None, top=None, color="#3b7ea1"):
        import matplotlib.pyplot as plt

        imp, order = self._ordered(top)
        order = order[::-1]
        if ax is None:
            _, ax = plt.subplots(figsize=(6, max(2.0, 0.32 * len(order))))
        ax.barh([self.feature_names[j] for j in order], [imp[j] for j in order], color=color)
        ax.set_xlabel("ARD importance (normalized)")
        ax.set_title("Feature importance")
        return ax

    def plot_interactions(self, ax=None, zero_diagonal=True, cmap="magma"):
        import matplotlib.pyplot as plt

        M = self.interaction_matrix(normalize=True, zero_diagonal=zero_diagonal)
        if ax is None:
            _, ax = plt.subplots(figsize=(5.2, 4.6))
        image = ax.imshow(M, cmap=cmap)
        ax.set_xticks(range(self.d))
        ax.set_yticks(range(self.d))
        ax.set_xticklabels(self.feature_names, rotation=90, fontsize=8)
        ax.set_yticklabels(self.feature_names, fontsize=8)
        ax.set_title("Metric interaction $\\|M_{jj'}\\|_F$")
        ax.figure.colorbar(image, ax=ax, fraction=0.046)
        return ax

    def plot_main_effect(self, feature, X_ref, ax=None, n_grid=50, color="#3b7ea1", **kw):
        import matplotlib.pyplot as plt

        j = self._resolve(feature)
        grid, effect = self.main_effect(j, X_ref, n_grid=n_grid, **kw)
        if ax is None:
            _, ax = plt.subplots(figsize=(5.2, 3.4))
        ax.plot(grid, effect, color=color, lw=2)
        ax.axhline(0.0, color="0.7", lw=0.8, zorder=0)
        ax.set_xlabel(self.feature_names[j])
        clf = bool(getattr(self.model, "is_clf_", False))
        ax.set_ylabel("effect on $P(y{=}1)$" if clf else "effect on $\\hat y$")
        ax.set_title("Main effect: " + str(self.feature_names[j]))
        return ax

    def plot_interaction(self, feat_j, feat_k, X_ref, ax=None, n_grid=20, cmap="RdBu_r", **kw):
        import matplotlib.pyplot as plt

        j = self._resolve(feat_j)
        k = self._resolve(feat_k)
        gj, gk, surface = self.interaction_effect(j, k, X_ref, n_grid=n_grid, **kw)
        if ax is None:
            _, ax = plt.subplots(figsize=(5.0, 4.2))
        lim = float(np.max(np.abs(surface)))
        lim = 1.0 if lim == 0 else lim
        contours = ax.contourf(gj, gk, surface.T, levels=14, cmap=cmap, vmin=-lim, vmax=lim)
        ax.set_xlabel(self.feature_names[j])
        ax.set_ylabel(self.feature_names[k])
        ax.set_title("Interaction: " + str(self.feature_names[j]) + " $\\times$ "
                     + str(self.feature_names[k]))
        ax.figure.colorbar(contours, ax=ax, fraction=0.046)
        return ax


class FanovaResult:
    """Grand mean, main effects and pairwise interactions of one functional-ANOVA
    decomposition, with its variance attribution."""

    def __init__(self, names, f0, total_var, mains, inters, covariance, remainder):
        self._names = names
        self.f0 = f0
        self.total_var = total_var
        self.covariance = covariance
        self.remainder = remainder
        self.explained_var = total_var - remainder
        self.main = {names[j]: entry for j, entry in mains.items()}
        self.interaction = {(names[j], names[k]): entry for (j, k), entry in inters.items()}

    def importance(self, normalize=True):
        """Components ranked by their share of the prediction variance."""
        items = [(name, entry[2]) for name, entry in self.main.items()]
        items += [(str(a) + " x " + str(b), entry[3]) for (a, b), entry in self.interaction.items()]
        denom = self.total_var if normalize and self.total_var > 0 else 1.0
        items = [(label, value / denom) for label, value in items]
        return sorted(items, key=lambda item: -item[1])

    def summary(self, top=None):
        rows = self.importance(normalize=True)
        if top is not None:
            rows = rows[:top]
        denom = self.total_var if self.total_var != 0 else 1.0
        w = max([11] + [len(label) for label, _ in rows])
        rule = "-" * w + "  ---------"
        lines = [format("component", ">" + str(w)) + "  " + format("var share", ">9"), rule]
        lines += [format(label, ">" + str(w)) + "  " + format(share, ">9.4f") for label, share in rows]
        lines += [rule,
                  format("correlation", ">" + str(w)) + "  " + format(self.covariance / denom, ">9.4f"),
                  format("remainder", ">" + str(w)) + "  " + format(self.remainder / denom, ">9.4f"),
                  format("f0", ">" + str(w)) + "  " + format(self.f0, ">9.4f") + "   total_var="
                  + format(self.total_var, ".4g")]
        return "\n".join(lines)

    def __repr__(self):
        denom = self.total_var if self.total_var != 0 else 1.0
        return ("FanovaResult(f0=" + format(self.f0, ".4g") + ", total_var="
                + format(self.total_var, ".4g") + ", explained="
                + format(self.explained_var / denom, ".1%") + ", " + str(len(self.main))
                + " main, " + str(len(self.interaction)) + " pairwise)")

    def plot_main(self, feature, ax=None, color="#3b7ea1"):
        import matplotlib.pyplot as plt

        centres, values, _ = self.main[feature]
        if ax is None:
            _, ax = plt.subplots(figsize=(5.2, 3.4))
        ax.plot(centres, values, color=color, lw=2, marker="o", ms=3)
        ax.axhline(0.0, color="0.7", lw=0.8, zorder=0)
        ax.set_xlabel(feature)
        ax.set_ylabel("effect")
        ax.set_title("Main effect: " + str(feature))
        return ax

    def plot_interaction(self, feat_j, feat_k, ax=None, cmap="RdBu_r"):
        import matplotlib.pyplot as plt

        key = (feat_j, feat_k) if (feat_j, feat_k) in self.interaction else (feat_k, feat_j)
        centres_j, centres_k, surface, _ = self.interaction[key]
        if ax is None:
            _, ax = plt.subplots(figsize=(5.0, 4.2))
        lim = float(np.max(np.abs(surface)))
        lim = 1.0 if lim == 0 else lim
        mesh = ax.pcolormesh(centres_j, centres_k, surface.T, cmap=cmap, vmin=-lim, vmax=lim,
                             shading="auto")
        ax.set_xlabel(key[0])
        ax.set_ylabel(key[1])
        ax.set_title("Interaction: " + str(key[0]) + " $\\times$ " + str(key[1]))
        ax.figure.colorbar(mesh, ax=ax, fraction=0.046)
        return ax


def feature_importance(model, feature_names=None, normalize=True):
    """(feature names, ARD importance) of a spectral front-end model."""
    si = SpectralInterpreter(model, feature_names=feature_names)
    return si.feature_names, si.feature_importance(normalize=normalize)


def fanova(model, X_ref, feature_names=None, **kw):
    """Generalised functional ANOVA of a spectral front-end model's predictions."""
    return SpectralInterpreter(model, feature_names=feature_names).fanova(X_ref, **kw)

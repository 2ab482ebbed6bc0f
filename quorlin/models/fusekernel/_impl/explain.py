"""Evidence-based local explanations of a fitted classic-path fused-kernel model.

A prediction is read off its support rows: the normalised fused-kernel row (a local
empirical measure), the exact label influences of the kernel ridge, the split of each
similarity into the tree and RBF channels, neighbourhood diagnostics and per-feature
scores; optionally set beside Kernel SHAP attributions with a rank comparison."""
import dataclasses
from typing import Any, Optional

import numpy as np
import pandas as pd
import scipy.stats
import torch

from .diagnostics import _infer_task
from .heads import nw_weights
from .kernels import rbf, sqd
from quorlin.utils._warning import QuorlinRuntimeWarning, ignoring, warn
from quorlin.utils._own_fits import own_fit

EPS = 1e-12


def _interpret(c):
    """One sentence on which local mechanism the SHAP attribution tracks."""
    candidates = [("neighbourhood formation", c.get("rho_geom")),
                  ("signed outcome contrast", c.get("rho_contrast")),
                  ("local label heterogeneity", c.get("rho_hetero"))]
    name, value = candidates[0]
    for cand_name, cand_value in candidates[1:]:
        if (-9 if cand_value is None else cand_value) > (-9 if value is None else value):
            name, value = cand_name, cand_value
    if value is None or value < 0.3:
        return "SHAP weakly aligned with local mechanisms -> likely background/nonlocal effect"
    return "SHAP mainly tracks " + name + " (rho=" + format(value, "+.2f") + ")"


def _indent(frame):
    return "    " + frame.to_string(index=False).replace("\n", "\n    ")


@dataclasses.dataclass
class FuseExplanation:
    """Explanation of one row: prediction parts, the local measure's diagnostics, the
    neighbour and feature tables and the SHAP comparison."""

    x0: Any
    pred: float
    pred_base: float
    pred_corr: float
    pred_nw: float
    task: str
    diagnostics: dict
    neighbors: pd.DataFrame
    feature_table: pd.DataFrame
    comparison: dict
    local_class_proba: Optional[dict] = None
    shap_base: Optional[float] = None
    feature_names: Optional[list] = None
    # Why the row has no SHAP values, when SHAP was asked for and failed.
    shap_error: Optional[str] = None

    def summary(self, k=6):
        d = self.diagnostics
        lines = [
            "[fuseKernel explanation]  task=" + str(self.task),
            "  prediction        = " + format(self.pred, ".4f") + "   (base "
            + format(self.pred_base, ".4f") + " + correction " + format(self.pred_corr, ".4f")
            + ");  local-measure y_nw = " + format(self.pred_nw, ".4f"),
            "  neighbourhood     n_eff=" + format(d["n_eff"], ".1f") + "  w_max="
            + format(d["w_max"], ".3f") + "  entropy=" + format(d["entropy"], ".3f"),
            "  evidence quality  Delta_y(label spread)=" + format(d["delta_y"], ".4f")
            + "  Delta_x(radius)=" + format(d["delta_x"], ".4f"),
            "  channel mass      tree=" + format(d["tree_mass"], ".2f") + "  rbf="
            + format(d["rbf_mass"], ".2f"),
        ]
        if self.local_class_proba is not None:
            lines.append("  local class prob  " + "  ".join(
                "P(" + str(c) + ")=" + format(v, ".2f") for c, v in self.local_class_proba.items()))
        lines.append("  top neighbours (local empirical measure):")
        lines.append(_indent(self.neighbors.head(k)))
        lines.append("  feature scores (neighbourhood formation R_j, contrast A_j, SHAP):")
        ft = self.feature_table
        order = ft["R_j"].abs().sort_values(ascending=False, na_position="last").index
        lines.append(_indent(ft.loc[order].head(k)))
        c = self.comparison
        if c.get("rho_geom") is not None:
            lines.append("  SHAP vs mechanism rho_geom=" + format(c["rho_geom"], "+.2f")
                         + "  rho_contrast=" + format(c["rho_contrast"], "+.2f")
                         + "  rho_hetero=" + format(c["rho_hetero"], "+.2f")
                         + "  top" + str(c["m"]) + "_overlap(geom)="
                         + format(c["overlap_geom"], ".2f"))
            lines.append("    -> " + _interpret(c))
        if self.shap_error is not None:
            lines.append("  SHAP attribution failed: " + self.shap_error)
        return "\n".join(lines)

    def __repr__(self):
        return self.summary()


def _spearman(u, v):
    if len(u) < 2:
        return 0.0
    # a constant vector has no rank correlation: it counts as 0 below
    with ignoring(scipy.stats.ConstantInputWarning):
        value = float(scipy.stats.spearmanr(u, v)[0])
    return 0.0 if np.isnan(value) else value


def _top(v, m):
    return set(np.argsort(-np.nan_to_num(np.asarray(v, dtype=np.float64), nan=-np.inf),
                          kind="stable")[:m].tolist())


def _rank_compare(abs_phi, R_j, abs_A, B_j, p):
    """Rank correlations of |SHAP| with the neighbourhood scores and the top-m overlap
    with R_j."""
    m = min(3, p)
    return {
        "m": m,
        "rho_geom": _spearman(abs_phi, R_j),
        "rho_contrast": _spearman(abs_phi, abs_A),
        "rho_hetero": _spearman(abs_phi, B_j),
        "overlap_geom": len(_top(abs_phi, m) & _top(R_j, m)) / m,
    }


def _round4(v):
    return np.round(np.asarray(v, dtype=np.float64), 4)


class FuseExplainer:
    """Local explanations of a classic-path fused-kernel model against a background
    sample (the model's support rows when none is given)."""

    def __init__(self, model, X_background=None, *, background_size=100, seed=0):
        if not getattr(model, "_fitted", False):
            raise AssertionError("fit the model first")
        if getattr(model, "_general", False):
            raise NotImplementedError(
                "local explanations need a model fitted on the classic two-channel path "
                "(use_xgb/use_rbf, grid/adam)")
        self.model = model
        self.dev = model.device
        self.cfg = model.cfg
        self.seed = seed
        self.Xs_std = model.Xs_std.detach().cpu().numpy().astype(np.float64)
        y_s = model.y_s.detach().cpu().numpy()
        self.y_s_std = y_s.reshape(-1)
        self.y_s_orig = model.ys.inverse_transform(y_s.reshape(-1, 1)).reshape(-1)
        self.m, self.p = self.Xs_std.shape
        self.feature_names = ["x" + str(j) for j in range(self.p)]
        self.task = _infer_task(np.round(self.y_s_orig.astype(np.float64), 6), "auto")
        self.classes = (None if self.task == "regression"
                        else np.unique(np.round(self.y_s_orig)))
        self.forest = model.backend.parse_forest() if self.cfg.use_xgb else None
        candidates = np.asarray(X_background if X_background is not None else model.Xs_raw,
                                dtype=np.float64)
        rng = np.random.default_rng(seed)
        if candidates.shape[0] > background_size:
            candidates = candidates[rng.choice(candidates.shape[0], background_size,
                                               replace=False)]
        self.X_background = candidates

    # Batch computations.

    def _parts(self, X0_raw):
        model, cfg = self.model, self.cfg
        X0 = np.asarray(X0_raw, dtype=np.float64)
        X0_std = torch.as_tensor(model.xs.transform(X0), dtype=torch.float32, device=self.dev)
        with torch.no_grad():
            C = (model._comemb(model._codes(X0_std, X0), model._Zs_final).cpu().numpy()
                 if cfg.use_xgb else None)
            R = (rbf(sqd(X0_std, model.Xs_std), model.log_beta_).cpu().numpy()
                 if cfg.use_rbf else None)
        if cfg.use_xgb and cfg.use_rbf:
            a = float(torch.sigmoid(model.rho_))
        else:
            a = 1.0 if cfg.use_xgb else 0.0
        return C, R, a

    def _influence(self, K_xs):
        model = self.model
        rhs = torch.as_tensor(np.asarray(K_xs).T, dtype=torch.float32, device=self.dev)
        with torch.no_grad():
            A = model.K_ss_ + (model.lam_ + 1e-6) * model.I_ss
            s = torch.linalg.solve(A, rhs)
        return s.cpu().numpy()

    def _tree_feature_usage(self, x0_raw):
        """Share of the splits on the row's root-to-leaf paths that test each feature."""
        f = self.forest
        if f is None or f.Ltot == 0:
            return np.zeros(self.p)
        feat = np.asarray(f.split_feat, dtype=np.int64)
        x = np.asarray(x0_raw, dtype=np.float64).reshape(1, -1)
        # The forest's own routing: the library's comparison and its side for missing values.
        reached = f.leaf_membership(x)[0]
        L_rows, L_cols = np.asarray(f.L_rows, dtype=np.int64), np.asarray(f.L_cols, dtype=np.int64)
        R_rows, R_cols = np.asarray(f.R_rows, dtype=np.int64), np.asarray(f.R_cols, dtype=np.int64)
        counts = np.zeros(self.p)
        for rows, cols in ((L_rows, L_cols), (R_rows, R_cols)):
            if len(rows):
                keep = reached[rows]
                np.add.at(counts, feat[cols[keep]], 1.0)
        tot = counts.sum()
        return counts / tot if tot > 0 else counts

    @own_fit()
    def _shap(self, Xq, nsamples):
        try:
            import shap

            background = shap.sample(self.X_background, min(len(self.X_background), 100),
                                     random_state=self.seed)
            explainer = shap.KernelExplainer(self.model.predict, background, silent=True)
            values = np.asarray(explainer.shap_values(Xq, nsamples=nsamples, silent=True))
            if values.ndim == 3:
                values = values[..., 0]
            base = float(np.asarray(explainer.expected_value).reshape(-1)[0])
            return values.reshape(np.asarray(Xq).shape[0], -1), base
        except Exception as error:
            self._shap_error = repr(error)
            warn("SHAP attribution of the fused-kernel explanation failed; the "
                 "explanation goes on without SHAP values: " + self._shap_error,
                 QuorlinRuntimeWarning, stacklevel=3)
            return None, None

    # Driver.

    def explain(self, X0, *, top_k=10, with_shap=True, shap_nsamples="auto"):
        """One ``FuseExplanation`` for a single row, a list of them for a matrix."""
        X0 = np.asarray(X0, dtype=np.float64)
        single = X0.ndim == 1
        Xq = X0.reshape(1, -1) if single else X0
        C, R, a = self._parts(Xq)
        if R is None:
            K = a * C
        elif C is None:
            K = (1 - a) * R
        else:
            K = a * C + (1 - a) * R
        S = self._influence(K)
        phi, base, error = None, None, None
        if with_shap:
            phi, base = self._shap(Xq, shap_nsamples)
            if phi is None:
                error = self._shap_error
        out = []
        for i in range(Xq.shape[0]):
            record = self._one(Xq[i], None if C is None else C[i], None if R is None else R[i],
                               a, K[i], S[:, i], top_k, None if phi is None else phi[i], base)
            record.shap_error = error
            out.append(record)
        return out[0] if single else out

    def _one(self, x0, c_row, r_row, a, k_row, s, top_k, phi, shap_base):
        model, cfg = self.model, self.cfg
        k = np.asarray(k_row, dtype=np.float64)
        s = np.asarray(s, dtype=np.float64)
        y_std = self.y_s_std.astype(np.float64)
        w = k / (k.sum() + EPS)
        yhat_nw_std = float(np.sum(w * y_std))
        yhat_nw = float(model.ys.inverse_transform(np.array([[yhat_nw_std]]))[0, 0])
        base_std = float(np.sum(s * y_std))
        corr_std = 0.0
        if cfg.residual_nw and model.gamma_ != 0.0:
            kt = torch.as_tensor(np.asarray(k_row)[None, :], dtype=torch.float32, device=self.dev)
            u = nw_weights(kt, rho=cfg.nw_rho, topk=cfg.nw_topk)[0].cpu().numpy()
            r = model.r_oof_.detach().cpu().numpy().reshape(-1)
            corr_std = float(model.gamma_ * np.sum(u * r))
        sc, mu = float(model.ys.scale_[0]), float(model.ys.mean_[0])
        pred = (base_std + corr_std) * sc + mu
        pred_base = base_std * sc + mu
        pred_corr = corr_std * sc
        n_eff = 1.0 / (np.sum(w * w) + EPS)
        ent = float(-np.sum(w * np.log(w + EPS)))
        resid = y_std - yhat_nw_std
        delta_y = float(np.sum(w * resid * resid) * sc * sc)
        tot = k.sum() + EPS
        tree_mass = float(np.sum(a * np.asarray(c_row, dtype=np.float64)) / tot) if c_row is not None else 0.0
        rbf_mass = (float(np.sum((1 - a) * np.asarray(r_row, dtype=np.float64)) / tot)
                    if r_row is not None else 0.0)
        beta = float(torch.exp(model.log_beta_)) if cfg.use_rbf else 0.0
        x0_std = model.xs.transform(np.asarray(x0, dtype=np.float64).reshape(1, -1))[0]
        diff2 = (x0_std[None, :] - self.Xs_std) ** 2
        if cfg.use_rbf:
            c_ij = beta * diff2
            r_ij = c_ij / (c_ij.sum(axis=1, keepdims=True) + 1e-9)
            R_j = w @ r_ij
            A_j = (w * resid) @ r_ij
            B_j = (w * np.abs(resid)) @ r_ij
            delta_x = float(np.sum(w * c_ij.sum(axis=1)))
        else:
            R_j = np.zeros(self.p)
            A_j = np.zeros(self.p)
            B_j = np.zeros(self.p)
            delta_x = float(np.sum(w * (1 - np.asarray(c_row, dtype=np.float64)))) if c_row is not None else 0.0
        A_std = A_j / (np.sqrt(np.sum(w * resid * resid)) + 1e-9)
        T_j = self._tree_feature_usage(x0) if cfg.use_xgb else np.zeros(self.p)
        order = np.argsort(-np.abs(w))[:top_k] if top_k is not None else np.argsort(-np.abs(w))
        Ci = a * np.asarray(c_row, dtype=np.float64) if c_row is not None else np.zeros(self.m)
        Ri = (1 - a) * np.asarray(r_row, dtype=np.float64) if r_row is not None else np.zeros(self.m)
        d2 = beta * diff2.sum(axis=1) if cfg.use_rbf else np.zeros(self.m)
        neigh = pd.DataFrame({
            "support_i": order.astype(int),
            "y_i": _round4(self.y_s_orig[order]),
            "w_i": _round4(w[order]),
            "infl_s_i": _round4(s[order]),
            "tree_sim": _round4(Ci[order]),
            "rbf_sim": _round4(Ri[order]),
            "d2_rbf": _round4(d2[order]),
        })
        ft = pd.DataFrame({
            "feature": self.feature_names,
            "R_j": _round4(R_j),
            "A_j_std": _round4(A_std),
            "B_j": _round4(B_j),
            "tree_use_T_j": _round4(T_j),
        })
        comparison = {"m": min(3, self.p), "rho_geom": None, "rho_contrast": None,
                      "rho_hetero": None, "overlap_geom": None}
        if phi is not None:
            phi = np.asarray(phi, dtype=np.float64)
            ft["shap"] = _round4(phi)
            ft["abs_shap"] = _round4(np.abs(phi))
            if cfg.use_rbf and np.ptp(R_j) > 0:
                comparison.update(_rank_compare(np.abs(phi), R_j, np.abs(A_std), B_j, self.p))
        loc_proba = None
        if self.task != "regression":
            yr = np.round(self.y_s_orig)
            loc_proba = {int(c): float(np.sum(w[yr == c])) for c in self.classes}
        return FuseExplanation(
            x0=x0, pred=float(pred), pred_base=float(pred_base), pred_corr=float(pred_corr),
            pred_nw=yhat_nw, task=self.task,
            diagnostics={"n_eff": float(n_eff), "entropy": ent, "w_max": float(np.max(w)),
                         "delta_y": delta_y, "delta_x": delta_x, "tree_mass": tree_mass,
                         "rbf_mass": rbf_mass},
            neighbors=neigh, feature_table=ft, comparison=comparison,
            local_class_proba=loc_proba, shap_base=shap_base,
            feature_names=self.feature_names)

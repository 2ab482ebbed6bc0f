"""Spectral diagnostics of a fitted fused-kernel model: the training rows clustered in the
geometry of the model's own kernel (a degree-normalised Nystrom spectral embedding over
support landmarks, then k-means), held-out rows assigned to the same clusters, and the
model's train and test metrics per cluster."""
import dataclasses
from typing import Any, Optional

import numpy as np
import pandas as pd
import torch
from sklearn.cluster import KMeans
from sklearn.metrics import (
    accuracy_score,
    brier_score_loss,
    f1_score,
    log_loss,
    mean_absolute_error,
    mean_squared_error,
    r2_score,
    roc_auc_score,
)

from quorlin.utils._threads import limit_threads
from quorlin.utils._own_fits import own_fit

EPS = 1e-10

# Probabilities of exactly 0 or 1 are bounded before the log loss, so that it stays finite.
_LOGLOSS_CLIP = 1e-15


# Task inference and metrics.

def _infer_task(y, task="auto"):
    """"regression", "binary" or "multiclass" from the targets, unless ``task`` is given."""
    if task != "auto":
        return task
    y = np.asarray(y).reshape(-1)
    u = np.unique(y[np.isfinite(y)])
    integral = len(u) > 0 and bool(np.allclose(u, np.round(u)))
    if integral and len(u) <= max(20, int(0.05 * len(y))):
        return "binary" if len(u) == 2 else "multiclass"
    return "regression"


def _primary(task):
    """Headline metric of a task and whether higher is better."""
    return ("r2", True) if task == "regression" else ("logloss", False)


def _metrics(y, p, task, classes):
    if task == "regression":
        return _regression_metrics(y, p)
    return _classification_metrics(y, p, classes, task)


def _regression_metrics(y, p):
    y = np.asarray(y, dtype=np.float64).reshape(-1)
    p = np.asarray(p, dtype=np.float64).reshape(-1)
    n = len(y)
    r2 = float(r2_score(y, p)) if n >= 2 and np.ptp(y) > 0 else float("nan")
    rmse = float(np.sqrt(mean_squared_error(y, p))) if n > 0 else float("nan")
    mae = float(mean_absolute_error(y, p)) if n > 0 else float("nan")
    return {"n": n, "r2": r2, "rmse": rmse, "mae": mae}


def _bounded(prob):
    return np.clip(prob, _LOGLOSS_CLIP, 1.0 - _LOGLOSS_CLIP)


def _classification_metrics(y, score, classes, task):
    y = np.asarray(y).reshape(-1)
    score = np.asarray(score, dtype=np.float64).reshape(-1)
    n = len(y)
    nan = float("nan")
    if n == 0:
        if task == "binary":
            return {"n": 0, "accuracy": nan, "f1": nan, "auc": nan, "brier": nan, "logloss": nan}
        return {"n": 0, "accuracy": nan, "macro_f1": nan, "logloss": nan}
    if task == "binary":
        lo, hi = classes[0], classes[-1]
        pred = np.where(score >= 0.5 * (lo + hi), hi, lo)
        denom = (hi - lo) if hi - lo != 0 else 1.0
        prob = np.clip((score - lo) / denom, 0.0, 1.0)
        y_bin = (y == hi).astype(int)
        auc = float(roc_auc_score(y_bin, score)) if len(np.unique(y)) == 2 else nan
        return {
            "n": n,
            "accuracy": float(accuracy_score(y, pred)),
            "f1": float(f1_score(y, pred, pos_label=hi, zero_division=0)),
            "auc": auc,
            "brier": float(brier_score_loss(y_bin, prob)),
            "logloss": float(log_loss(y_bin, _bounded(prob), labels=[0, 1])),
        }
    c = np.asarray(classes, dtype=np.float64)
    pred = np.asarray(classes)[np.argmin(np.abs(score[:, None] - c[None, :]), axis=1)]
    P = _ordinal_proba(score, classes)
    P = _bounded(P)
    P = P / P.sum(axis=1, keepdims=True)
    return {
        "n": n,
        "accuracy": float(accuracy_score(y, pred)),
        "macro_f1": float(f1_score(y, pred, average="macro", zero_division=0)),
        "logloss": float(log_loss(y, P, labels=classes)),
    }


def _ordinal_proba(score, classes):
    """Probability mass of each score split between the two bracketing labels."""
    c = np.asarray(classes, dtype=np.float64)
    K = len(c)
    s = np.clip(np.asarray(score, dtype=np.float64).reshape(-1), c[0], c[K - 1])
    P = np.zeros((len(s), K))
    if K == 1:
        P[:] = 1.0
        return P
    hi = np.clip(np.searchsorted(c, s, side="left"), 1, K - 1)
    lo = hi - 1
    span = c[hi] - c[lo]
    frac = np.where(span > 0, (s - c[lo]) / np.where(span > 0, span, 1.0), 0.0)
    rows = np.arange(len(s))
    P[rows, hi] = frac
    P[rows, lo] = 1.0 - frac
    return P


# Result record.

@dataclasses.dataclass
class DiagnosticsResult:
    """Per-cluster train and test performance of a fitted fused-kernel model."""

    task: str
    n_clusters: int
    table: pd.DataFrame
    labels_train: Any
    labels_test: Optional[Any] = None
    embedding_train: Optional[Any] = None
    embedding_test: Optional[Any] = None
    eigen_gap: Optional[Any] = None

    def worst_clusters(self, k=3, split="test"):
        """The k weakest clusters by the headline metric (not-a-number first)."""
        prim, higher_better = _primary(self.task)
        col = split + "_" + prim
        if col not in self.table.columns:
            col = "train_" + prim
        per = self.table[self.table["cluster"].astype(str) != "ALL"]
        per = per.sort_values(col, ascending=higher_better, na_position="first",
                              kind="mergesort")
        return per.head(k)

    def summary(self):
        """Short text report: overall metric and the weakest test clusters."""
        prim, higher_better = _primary(self.task)
        lines = ["[spectral diagnostics]  task=" + str(self.task) + "  clusters="
                 + str(self.n_clusters)]
        table = self.table
        test_col = "test_" + prim
        overall = table[table["cluster"].astype(str) == "ALL"]
        if len(overall):
            r = overall.iloc[0]
            parts = ["train " + prim + "=" + format(r.get("train_" + prim, float("nan")), ".4f")]
            if test_col in table.columns:
                parts.append("test " + prim + "=" + format(r.get(test_col, float("nan")), ".4f"))
            lines.append("  overall: " + ", ".join(parts))
        if test_col in table.columns:
            lines.append("  weakest test clusters (by " + prim + "):")
            for _, r in self.worst_clusters(k=min(3, self.n_clusters)).iterrows():
                tr = r.get("train_" + prim, float("nan"))
                te = r.get(test_col, float("nan"))
                gap = tr - te if higher_better else te - tr
                lines.append(
                    "    cluster " + format(int(r["cluster"]), ">2")
                    + "  n_tr=" + format(int(r["train_n"]), ">5")
                    + " n_te=" + format(int(r["test_n"]), ">5")
                    + "  train " + prim + "=" + format(tr, ".4f")
                    + "  test " + prim + "=" + format(te, ".4f")
                    + "  (gap " + format(gap, "+.4f") + ")")
        return "\n".join(lines)

    def __repr__(self):
        with pd.option_context("display.width", 200, "display.max_columns", 40):
            return self.summary() + "\n\n" + self.table.to_string(index=False)


# Spectral embedding.

def _cross_to_landmarks(model, X, lidx, batch=4096):
    """Kernel block (rows x landmarks) of raw rows against the support landmarks."""
    X = np.asarray(X)
    index = torch.as_tensor(np.asarray(lidx), dtype=torch.int64)
    kept = []
    with torch.no_grad():
        for i in range(0, X.shape[0], batch):
            K = model._block_to(X[i:i + batch])
            kept.append(K[:, index.to(K.device)].detach().cpu().numpy())
    if not kept:
        return np.zeros((0, len(index)))
    return np.vstack(kept)


def _row_normalise(phi):
    rn = np.linalg.norm(phi, axis=1, keepdims=True)
    rn = np.where(rn < EPS, 1.0, rn)
    return phi / rn


class SpectralEmbedder:
    """Degree-normalised Nystrom spectral embedding of a fitted model's kernel over at most
    ``n_landmarks`` support landmarks; rows are embedded by their kernel to the landmarks
    and their degree against the reference rows given to ``fit``."""

    def __init__(self, model, n_components, n_landmarks=1024, drop_first=True, seed=0):
        self.model = model
        self.n_components = n_components
        self.n_landmarks = n_landmarks
        self.drop_first = drop_first
        self.seed = seed

    def fit(self, X_ref):
        """Choose the landmarks, build the eigenbasis; returns the embedding of X_ref."""
        rng = np.random.default_rng(self.seed)
        K_ss = self.model.K_ss_
        m_full = K_ss.shape[0]
        if self.n_landmarks is not None and self.n_landmarks < m_full:
            lidx = np.sort(rng.choice(m_full, self.n_landmarks, replace=False))
        else:
            lidx = np.arange(m_full)
        self.lidx_ = lidx
        index = torch.as_tensor(lidx, dtype=torch.int64, device=K_ss.device)
        W = K_ss[index][:, index].detach().cpu().numpy()
        W = 0.5 * (W + W.T)
        self.n_components_ = min(self.n_components, W.shape[0])
        W_pinv = np.linalg.pinv(W, rcond=1e-8)
        C_ref = _cross_to_landmarks(self.model, X_ref, lidx)
        s = C_ref.sum(axis=0)
        self.Wpinv_s_ = W_pinv @ s
        d_L = np.maximum(W @ self.Wpinv_s_, EPS)
        self.dL_isq_ = 1.0 / np.sqrt(d_L)
        W_hat = W * self.dL_isq_[:, None] * self.dL_isq_[None, :]
        W_hat = 0.5 * (W_hat + W_hat.T)
        vals, vecs = np.linalg.eigh(W_hat)
        order = np.argsort(vals)[::-1][:self.n_components_]
        self.U_ = vecs[:, order]
        self.sig_ = np.maximum(vals[order], EPS)
        return self._project(C_ref)

    def _project(self, C):
        d_p = np.maximum(C @ self.Wpinv_s_, EPS)
        dp_isq = 1.0 / np.sqrt(d_p)
        C_hat = C * dp_isq[:, None] * self.dL_isq_[None, :]
        phi = (C_hat @ self.U_) / self.sig_[None, :]
        if self.drop_first and self.n_components_ > 1:
            phi = phi[:, 1:]
        return _row_normalise(phi)

    def transform(self, X):
        """Embedding of further rows in the geometry fixed by ``fit``."""
        return self._project(_cross_to_landmarks(self.model, X, self.lidx_))


# Diagnosis.

@own_fit()
def spectral_diagnose(model, X_train, y_train, X_test=None, y_test=None, *, n_clusters=5,
                      n_components=None, n_landmarks=1024, drop_first=True, task="auto", seed=0):
    """Cluster the training rows in the model's kernel geometry and report the model's
    train (and test) metrics per cluster; returns a ``DiagnosticsResult``."""
    if not getattr(model, "_fitted", False):
        raise AssertionError("fit the model before diagnosing")
    y_train = np.asarray(y_train).reshape(-1)
    has_test = X_test is not None and y_test is not None
    if has_test:
        y_test = np.asarray(y_test).reshape(-1)
        y_all = np.concatenate([y_train, y_test])
    else:
        y_all = y_train
    task = _infer_task(y_all, task)
    classes = None if task == "regression" else np.unique(y_all)
    if n_components is None:
        n_components = n_clusters + 1 if drop_first else n_clusters
    embedder = SpectralEmbedder(model, n_components, n_landmarks, drop_first, seed)
    emb_train = embedder.fit(X_train)
    emb_test = embedder.transform(X_test) if has_test else None
    with limit_threads(len(emb_train)):
        km = KMeans(n_clusters=n_clusters, random_state=seed, n_init=10).fit(emb_train)
    labels_train = km.labels_
    labels_test = km.predict(emb_test) if has_test else None
    pred_train = np.asarray(model.predict(X_train)).reshape(-1)
    pred_test = np.asarray(model.predict(X_test)).reshape(-1) if has_test else None

    def split_row(row, prefix, y, pred, mask):
        for key, value in _metrics(y[mask], pred[mask], task, classes).items():
            row[prefix + key] = value

    rows = []
    for c in range(n_clusters):
        row = {"cluster": c}
        split_row(row, "train_", y_train, pred_train, labels_train == c)
        if has_test:
            split_row(row, "test_", y_test, pred_test, labels_test == c)
        rows.append(row)
    row = {"cluster": "ALL"}
    split_row(row, "train_", y_train, pred_train, np.ones(len(y_train), dtype=bool))
    if has_test:
        split_row(row, "test_", y_test, pred_test, np.ones(len(y_test), dtype=bool))
    rows.append(row)
    table = pd.DataFrame(rows)
    for col in table.columns:
        if col.endswith("_n"):
            table[col] = table[col].astype(int)
    return DiagnosticsResult(task=task, n_clusters=n_clusters, table=table,
                             labels_train=labels_train, labels_test=labels_test,
                             embedding_train=emb_train, embedding_test=emb_test)

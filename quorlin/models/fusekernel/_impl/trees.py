"""Tree co-membership kernels of a fitted gradient-boosted forest.

K(x, x') = z(x) . z(x') / T: z is the leaf membership code of a row and T the number of
trees. The hard form codes a row by the leaves it reaches (a 0/1 indicator per tree and
leaf, over the leaves that the fitting rows reached); the soft form by differentiable leaf
probabilities of soft gates at the parsed splits.
"""
import dataclasses
import math

import numpy as np
import scipy.sparse
import torch

from lumaplot._threads import native_threads
from quorlin import _native

EPS = 1e-6


def _leaf_matrix(leaves):
    leaves = np.asarray(leaves)
    n, T = leaves.shape  # a matrix that is not 2-D fails here with ValueError
    return np.ascontiguousarray(leaves, dtype=np.int64), n, T


class _LeafVocab:
    """Per-tree vocabulary of the leaf ids seen in a leaf-id matrix (rows x trees).

    The column of (tree t, leaf id v) is ``_off[t]`` plus the rank of v among the distinct
    ids of tree t; ``d_total`` columns in all.
    """

    def __init__(self, leaves):
        leaves, _, self.T = _leaf_matrix(leaves)
        vocab = _native.leaf_vocabulary(leaves, n_threads=native_threads())
        self._values = vocab["values"]
        self._off = vocab["offsets"]
        self.d_total = int(self._off[-1])

    @property
    def _maps(self):
        """Per tree, the map from a leaf id to its rank among the tree's ids."""
        return [{int(v): r for r, v in enumerate(self._values[self._off[t]:self._off[t + 1]])}
                for t in range(self.T)]

    def transform(self, leaves):
        """One-hot membership (CSR, n x ``d_total``, float64 ones) of each row's leaves; a
        leaf id not seen at fit time gives no entry in its tree's block."""
        leaves, n, T = _leaf_matrix(leaves)
        if T != self.T:
            raise AssertionError("tree-count mismatch")
        rows = _native.leaf_membership(leaves, self._values, self._off,
                                       n_threads=native_threads())
        data = np.ones(len(rows["indices"]), dtype=np.float64)
        return scipy.sparse.csr_matrix((data, rows["indices"], rows["indptr"]),
                                       shape=(n, self.d_total))


def _csr_arrays(Z):
    Z = scipy.sparse.csr_matrix(Z)
    return (np.ascontiguousarray(Z.indptr, dtype=np.int64),
            np.ascontiguousarray(Z.indices, dtype=np.int64))


class _HardTree:
    """Exact co-membership over a fitted backend's native leaf ids, on raw feature rows."""

    def __init__(self, backend, X_fit_raw):
        self.backend = backend
        self.T = backend.n_trees
        self.vocab = _LeafVocab(backend.apply(X_fit_raw))

    def transform(self, X_raw):
        """Membership code (CSR) of raw rows against the fit-time vocabulary."""
        return self.vocab.transform(self.backend.apply(X_raw))

    def comemb(self, Za, Zb, device):
        """Share of trees in which two rows hold the same seen leaf: a dense float32 tensor
        (rows of Za x rows of Zb) on ``device``."""
        if Za.shape[1] != Zb.shape[1]:
            raise ValueError("membership matrices with different column counts (%d and %d): "
                             "both must come from the same vocabulary"
                             % (Za.shape[1], Zb.shape[1]))
        a_ptr, a_idx = _csr_arrays(Za)
        b_ptr, b_idx = _csr_arrays(Zb)
        # The vocabulary's tree blocks let the kernel compare rows tree by tree when that is
        # the cheaper route (the same counts either way).
        offsets = np.ascontiguousarray(self.vocab._off, dtype=np.int64)
        block = _native.comembership(a_ptr, a_idx, b_ptr, b_idx, int(Za.shape[1]),
                                     float(self.T), offsets, n_threads=native_threads())
        return torch.from_numpy(block).to(device)


class _SoftTree:
    """Differentiable co-membership: every parsed split a soft gate
    gate(tau * (c - a'x)) on standardised rows, every leaf the product of its gates."""

    def __init__(self, parsed, xs, device, tau=200.0, gate="sigmoid", train_tau=False,
                 train_thresholds=False, train_directions=False):
        self.device = device
        self.gate = gate
        mean = np.asarray(xs.mean_, dtype=np.float64)
        scale = np.asarray(xs.scale_, dtype=np.float64)
        sf = np.asarray(parsed.split_feat, dtype=np.int64)
        thr = np.asarray(parsed.split_thr, dtype=np.float64)
        c = (thr - mean[sf]) / scale[sf]
        S, d_in = len(sf), len(mean)
        self.S, self.Ltot, self.T = S, int(parsed.Ltot), int(parsed.T)
        self.sf = torch.as_tensor(sf, dtype=torch.int64, device=device)
        A0 = torch.zeros(S, d_in, dtype=torch.float32, device=device)
        A0[torch.arange(S, device=device), self.sf] = 1.0
        self.A0 = A0
        self.c0 = torch.as_tensor(c, dtype=torch.float32, device=device)
        self.Lmask = self._mask(parsed.L_rows, parsed.L_cols)
        self.Rmask = self._mask(parsed.R_rows, parsed.R_cols)
        self.A = self.A0.clone().requires_grad_(bool(train_directions))
        self.c = self.c0.clone().requires_grad_(bool(train_thresholds))
        self.log_tau = torch.tensor(math.log(float(tau)), dtype=torch.float32,
                                    device=device).requires_grad_(bool(train_tau))

    def _mask(self, rows, cols):
        index = torch.as_tensor(np.array([rows, cols], dtype=np.int64).reshape(2, -1),
                                device=self.device)
        values = torch.ones(index.shape[1], dtype=torch.float32, device=self.device)
        return torch.sparse_coo_tensor(index, values, (self.Ltot, self.S), device=self.device,
                                       check_invariants=True).coalesce()

    @property
    def tau(self):
        return torch.exp(self.log_tau)

    def trainable_params(self):
        return [p for p in (self.A, self.c, self.log_tau) if p.requires_grad]

    def _gate(self, z):
        if self.gate == "sparsemax":
            return torch.clamp(0.5 + 0.5 * z, 0.0, 1.0)
        return torch.sigmoid(z)

    def code(self, X_std, tau=None):
        """Leaf membership probabilities (n x ``Ltot``) of standardised rows."""
        tau = self.tau if tau is None else tau
        pre = self.c[None, :] - X_std @ self.A.T
        g = self._gate(tau * pre)
        log_left = torch.log(torch.clamp(g, min=EPS))
        log_right = torch.log(torch.clamp(1.0 - g, min=EPS))
        logp = (torch.sparse.mm(self.Lmask, log_left.T)
                + torch.sparse.mm(self.Rmask, log_right.T)).T
        return torch.exp(logp)

    def comemb(self, Za, Zb):
        return Za @ Zb.T / self.T

    def axis_alignment(self):
        """Mean absolute cosine between each split's direction and its feature's axis."""
        with torch.no_grad():
            if self.S == 0:
                return 1.0
            norm = torch.clamp(torch.linalg.vector_norm(self.A, dim=1), min=EPS)
            cos = self.A[torch.arange(self.S, device=self.A.device), self.sf] / norm
            return float(torch.mean(torch.abs(cos)))


def _centred_in_fitting_gaps(parsed, X_fit_raw):
    """``parsed`` with each threshold in the middle of the gap it leaves between fitting rows.

    A soft gate is one half for a row on its threshold at any sharpness, and XGBoost's
    thresholds are fitting values; in the middle of the gap between the largest fitting
    value a split sends left and the smallest it sends right (where LightGBM and CatBoost
    put their own thresholds), the gates decide every fitting row as the library does once
    they are sharp. A threshold outside the fitting values, and every threshold when there
    are no fitting rows, stays as parsed.
    """
    if X_fit_raw is None or not len(parsed.split_feat):
        return parsed
    X = np.asarray(X_fit_raw, dtype=np.float64)
    feat = np.asarray(parsed.split_feat, dtype=np.int64)
    edge = np.asarray(parsed.split_thr, dtype=np.float64)
    centred = edge.copy()
    for j in np.unique(feat):  # one pass per feature, every split on it at once
        values = np.unique(X[:, j])
        values = values[~np.isnan(values)]
        at = np.flatnonzero(feat == j)
        right = np.searchsorted(values, edge[at], side="left")  # first value that goes right
        inside = (right > 0) & (right < len(values))
        low, high = values[right[inside] - 1], values[right[inside]]
        middle = low + (high - low) / 2.0
        # Neighbouring doubles leave no middle: keep the parsed edge then.
        centred[at[inside]] = np.where(middle > low, middle, edge[at[inside]])
    return dataclasses.replace(parsed, split_thr=centred.tolist())


class TreeKernel:
    """The tree co-membership kernel of a fitted backend, in mode "hard" (exact, over
    native leaf ids of raw rows) or "soft" (differentiable, over standardised rows, its
    thresholds centred in the gaps between the fitting rows ``X_fit_raw``); the form is
    ``impl``."""

    def __init__(self, backend, xs, X_fit_raw, mode="hard", device="cpu", tau=200.0,
                 gate="sigmoid", train_tau=False, train_thresholds=False,
                 train_directions=False):
        self.mode = mode
        self.device = device
        if mode == "hard":
            impl = _HardTree(backend, X_fit_raw)
        elif mode == "soft":
            impl = _SoftTree(_centred_in_fitting_gaps(backend.parse_forest(), X_fit_raw), xs, device,
                             tau=tau, gate=gate,
                             train_tau=train_tau, train_thresholds=train_thresholds,
                             train_directions=train_directions)
        else:
            raise ValueError(mode)
        self.impl = impl
        self.T = impl.T

    def trainable_params(self):
        if self.mode == "soft":
            return self.impl.trainable_params()
        return []

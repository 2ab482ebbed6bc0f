"""The learned multi-scale spectral kernel channel of the fused-kernel models."""
import numpy as np
import torch

from ._skm import MSSKM
from quorlin.utils._own_fits import own_fit


class SpectralKernel:
    """A spectral-mixture kernel learned by an ``MSSKM`` fitted on the given rows.

    ``params`` are ``MSSKM`` settings laid over the channel's ``DEFAULTS`` (and over the
    task, seed, device and silent progress that the channel sets itself). Only the kernel
    of the fitted machine is used: ``gram(A, B)`` is its matrix between two raw row sets.
    """

    DEFAULTS = {"kernel": "laplace", "H": 4, "K": 8, "solver": "nystrom"}

    def __init__(self, params=None, task="regression", seed=0, device=None):
        self.params = dict(params or {})
        self.task = task
        self.seed = seed
        self.device = device

    @own_fit()
    def fit(self, X_sup, y_sup, X_val=None, y_val=None):
        """Train the kernel on the rows (and the validation fold, when given); returns self."""
        settings = {"task": self.task, "seed": self.seed, "device": self.device,
                    "verbose": False}
        settings.update(self.DEFAULTS)
        settings.update(self.params)
        m = MSSKM(**settings)
        m.fit(np.asarray(X_sup), np.asarray(y_sup),
              X_val=None if X_val is None else np.asarray(X_val),
              y_val=None if y_val is None else np.asarray(y_val))
        self.m = m
        return self

    def _emb(self, X):
        """Per-bank embeddings of raw rows under the fitted front end."""
        Xs = self.m.scaler_.transform(np.asarray(X, dtype=np.float64))
        return self.m.smix_.embed(self.m._t(Xs))

    def gram(self, A, B, device=None):
        """Learned kernel matrix (rows of A x rows of B), float32, detached; on ``device``
        when given, else on the machine's device."""
        with torch.no_grad():
            K = self.m.smix_.kmat(self._emb(A), self._emb(B))
        K = K.detach().to(torch.float32)
        if device is not None:
            K = K.to(device)
        return K

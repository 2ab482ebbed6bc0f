"""Fuse-level interpretation of a fused-kernel model fitted on the general path: the
exact per-channel split of its kernel-ridge prediction, the ARD importance of its
spectral channel, a functional ANOVA of the fused predictor and a spectral interpreter
of the spectral channel."""
import numpy as np
import torch

_GENERAL_ONLY = (
    "fuse-level interpretability targets the general N-channel path (use_spectral / "
    "tree_depths / nlml / gcv / sure). The classic two-channel model exposes report() and "
    "explain() instead.")


class _FusedAdapter:
    """The fused model as a spectral front-end model: the spectral channel's feature map,
    the fused model's predictions."""

    def __init__(self, model, smix):
        self._model = model
        self.smix_ = smix
        self.is_clf_ = False
        self.feature_names_in_ = getattr(model, "feature_names_in_", None)
        self.scaler_ = None

    def predict(self, X):
        return np.asarray(self._model.predict(np.asarray(X, dtype=np.float64)), dtype=np.float64)


def _require_general(model):
    if not getattr(model, "_general", False):
        raise NotImplementedError(_GENERAL_ONLY)


def _spectral_msskm(model):
    _require_general(model)
    for ch in model.channels_:
        if getattr(ch, "name", None) == "spectral":
            return ch.sk.m
    raise ValueError("no spectral channel: ARD importance and fANOVA need use_spectral=True")


def channel_contributions(model, X):
    """Per-channel terms of the kernel-ridge prediction in target units, and the intercept:
    their sum is the prediction (without a residual smoothing term)."""
    _require_general(model)
    if getattr(model, "is_clf_", False):
        raise NotImplementedError("channel_contributions currently supports regression; for "
                                  "classification use feature_importance / fanova / interpret_*")
    with torch.no_grad():
        A = model.K_ss_ + (model.lam_ + 1e-06) * model.I_ss
        alpha = torch.linalg.solve(A, model.y_s)
    s = float(model.ys.scale_[0])
    X = np.asarray(X, dtype=np.float64)
    out = {}
    with torch.no_grad():
        for ch, w in zip(model.channels_, model.gen_w_):
            K = ch.block(X, model.Xs_raw)
            out[ch.name] = (float(w) * (K @ alpha)).reshape(-1).cpu().numpy() * s
    return out, float(model.ys.mean_[0])


def feature_importance(model, feature_names=None, normalize=True):
    """(feature names, ARD importance) of the spectral channel."""
    from ._skm import SpectralInterpreter

    si = SpectralInterpreter(_spectral_msskm(model), feature_names=feature_names)
    return si.feature_names, si.feature_importance(normalize=normalize)


def fanova(model, X_ref, *, feature_names=None, **kw):
    """Functional ANOVA of the fused model's predictions, with interactions screened by
    the spectral channel's ARD importance."""
    from ._skm import SpectralInterpreter

    m = _spectral_msskm(model)
    si = SpectralInterpreter(_FusedAdapter(model, m.smix_), feature_names=feature_names)
    return si.fanova(X_ref, **kw)


def spectral_interpreter(model, feature_names=None):
    """A SpectralInterpreter of the spectral channel's own kernel machine."""
    from ._skm import SpectralInterpreter

    return SpectralInterpreter(_spectral_msskm(model), feature_names=feature_names)

"""Implementation of the fused-kernel models.

One configurable kernel-ridge estimator fuses complementary kernel channels, chosen by
the user: a tree co-membership kernel (hard or soft) over an XGBoost, LightGBM or CatBoost
ensemble, at one depth or at several depths fused together; an RBF kernel; and a learned
multi-scale spectral kernel that captures periodic and high-order structure. The fused
kernel is decoded by kernel ridge regression, with an optional residual Nadaraya-Watson
correction.

Every learned kernel is fitted on the support rows only, with the query rows held out, so
the mixture weights and the ridge are selected without leakage on the held-out query, by
grid search (the default) or by end-to-end Adam training. Support-scored selectors (the
Gaussian-process marginal likelihood, exact leave-one-out, generalised cross-validation
and Stein's unbiased risk estimate) are offered for comparison.

Typical use::

    cfg = FuseConfig(use_xgb=True, use_rbf=True, fit_method="adam")
    model = FuseKernelModel(cfg).fit(X, y)
    model.predict(X_new), model.score(X_test, y_test), model.report()

or the learned spectral kernel plus RBF plus tree channels at depths 3, 6 and 10, fused on
the held-out query by the default selector::

    FuseKernelModel(FuseConfig(use_spectral=True, tree_depths=(3, 6, 10))).fit(X, y)
"""
from .config import FuseConfig
from .model import FuseKernelModel
from .spectral import SpectralKernel
from .diagnostics import DiagnosticsResult, SpectralEmbedder, spectral_diagnose
from .moe import CalibratedGMMGate, SpectralMoE
from .explain import FuseExplainer, FuseExplanation
from .interpret import channel_contributions, fanova, feature_importance, spectral_interpreter
from ._skm import FanovaResult, SpectralInterpreter, VariationalMSSKM

__all__ = [
    "FuseConfig",
    "FuseKernelModel",
    "SpectralKernel",
    "spectral_diagnose",
    "DiagnosticsResult",
    "SpectralEmbedder",
    "SpectralMoE",
    "CalibratedGMMGate",
    "FuseExplainer",
    "FuseExplanation",
    "channel_contributions",
    "feature_importance",
    "fanova",
    "spectral_interpreter",
    "SpectralInterpreter",
    "FanovaResult",
    "VariationalMSSKM",
]

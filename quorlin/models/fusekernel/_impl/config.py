"""Configuration of the fused-kernel model."""
import dataclasses
from dataclasses import field
from typing import Optional

from .backends import default_params

_TASKS = ("auto", "regression", "classification")
_BACKENDS = ("xgboost", "lightgbm", "catboost")
_TREES = ("hard", "soft")
_GATES = ("sigmoid", "sparsemax")
_FIT_METHODS = ("oof", "nlml", "grid", "adam", "gcv", "sure")


def _default_xgb_params():
    """The built-in XGBoost parameters, a new dictionary on every call."""
    return {
        "n_estimators": 400,
        "max_depth": 6,
        "learning_rate": 0.05,
        "subsample": 0.8,
        "colsample_bytree": 0.8,
        "random_state": 42,
    }


@dataclasses.dataclass
class FuseConfig:
    """Settings of the fused-kernel model.

    The predictor is, stagewise, kernel ridge regression with the kernel
    alpha * K_xgb + (1 - alpha) * K_rbf (K_xgb the leaf co-membership of the tree
    ensemble, hard or soft by ``tree``), plus gamma times a Nadaraya-Watson smoothing of
    the base's out-of-fold residuals when ``residual_nw`` is on. The general path (a
    spectral channel, several tree depths, or a support-scored ``fit_method``) widens it to
    any convex mixture of channels.
    """

    task: str = "auto"
    backend: str = "xgboost"
    gbdt_params: Optional[dict] = None
    tree: str = "hard"
    use_xgb: bool = True
    use_rbf: bool = True
    residual_nw: bool = False
    use_spectral: bool = False
    spectral_params: Optional[dict] = None
    tree_depths: Optional[tuple] = None
    fit_method: str = "grid"
    sigma2: Optional[float] = None
    train_tau: bool = False
    train_thresholds: bool = False
    train_directions: bool = False
    tau: float = 200.0
    gate: str = "sigmoid"
    lam_grid: tuple = (0.003, 0.01, 0.03, 0.1, 0.3, 1.0)
    alpha_grid: tuple = (0.0, 0.25, 0.5, 0.75, 0.9, 1.0)
    beta_mult_grid: tuple = (0.25, 0.5, 1.0, 2.0, 4.0)
    adam_steps: int = 200
    adam_lr: float = 0.05
    alpha_init: float = 0.9
    lam_init: float = 0.1
    nw_rho: float = 1.0
    nw_topk: Optional[int] = 200
    gamma_max: float = 1.0
    support_cap: int = 6000
    query_frac: float = 0.2
    oof_folds: int = 5
    seed: int = 0
    select_cap: int = 2000
    fusion_cap: int = 60
    xgb_params: dict = field(default_factory=_default_xgb_params)

    def resolved_gbdt_params(self):
        """Native parameters of the chosen backend, a new dictionary on every call."""
        if self.gbdt_params is not None:
            return dict(self.gbdt_params)
        if self.backend == "xgboost":
            return dict(self.xgb_params)
        return default_params(self.backend)

    def uses_general_path(self):
        """Whether the settings need the general N-channel path."""
        return bool(self.use_spectral or self.tree_depths
                    or self.fit_method in ("oof", "nlml", "gcv", "sure"))

    def __post_init__(self):
        if self.task not in _TASKS:
            raise ValueError("task must be auto|regression|classification, got " + repr(self.task))
        if self.backend not in _BACKENDS:
            raise ValueError("backend must be xgboost|lightgbm|catboost, got " + repr(self.backend))
        if self.tree not in _TREES:
            raise ValueError("tree must be 'hard' or 'soft', got " + repr(self.tree))
        if self.gate not in _GATES:
            raise ValueError("gate must be 'sigmoid' or 'sparsemax', got " + repr(self.gate))
        if self.fit_method not in _FIT_METHODS:
            raise ValueError("fit_method must be oof|nlml|grid|adam|gcv|sure, got "
                             + repr(self.fit_method))
        if not (self.use_xgb or self.use_rbf or self.use_spectral):
            raise ValueError("at least one of use_xgb / use_rbf / use_spectral must be True")
        soft_train = self.train_tau or self.train_thresholds or self.train_directions
        if soft_train and (self.tree != "soft" or self.fit_method != "adam"):
            raise ValueError("soft-tree training flags require tree='soft' and fit_method='adam'")
        if self.tree_depths is not None and self.tree == "soft":
            raise ValueError("tree_depths fuses hard co-membership kernels; set tree='hard'")
        if self.uses_general_path() and self.use_xgb and self.tree == "soft":
            raise ValueError(
                "the general path (spectral / multi-depth / gcv / sure) uses hard "
                "co-membership; set tree='hard', or drop those options to use the classic "
                "two-channel path with soft trees")

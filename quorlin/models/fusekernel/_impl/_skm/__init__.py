"""The multi-scale spectral kernel machine: its learned spectral front ends,
their initial frequency grids, the two estimators built on them and the
interpretation of models with a spectral front end.

The readouts and solvers live in the modules ``decoders`` and ``linalg``,
the explicit spectral measure in ``measure``.
"""
from .model import MSSKM
from .mixture import SpectralMixture, init_banks
from .gram import GramMixture
from .variational import VariationalMSSKM
from .interpret import FanovaResult, SpectralInterpreter, fanova, feature_importance

__all__ = [
    "MSSKM",
    "SpectralMixture",
    "GramMixture",
    "init_banks",
    "VariationalMSSKM",
    "SpectralInterpreter",
    "FanovaResult",
    "feature_importance",
    "fanova",
]

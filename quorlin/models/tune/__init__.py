"""Hyper-parameter tuners: particle-swarm, Optuna, grid and random searches."""
from .pso import ModelTunePSO
from .optuna import ModelTuneOptuna
from .gridsearch import ModelTuneGridSearch
from .randomsearch import ModelTuneRandomSearch

__all__ = ["ModelTunePSO", "ModelTuneOptuna", "ModelTuneGridSearch", "ModelTuneRandomSearch"]

"""Interpretation of ReLU networks by the exact local linear models of their activation regions."""
from .base import InterpretReLUDNN

__all__ = ["InterpretReLUDNN"]

"""Interpretation of the linear-model wrappers."""

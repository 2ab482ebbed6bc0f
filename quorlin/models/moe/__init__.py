"""Mixtures of experts: clustered tree-ensemble experts blended by their gates.

The public estimators are published by ``quorlin.models``; this package entry
publishes nothing.
"""

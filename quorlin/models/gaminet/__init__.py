"""GAMI-Net: explainable neural networks of main effects and pairwise interactions.

The public estimators are published by ``quorlin.models``; this package entry
publishes nothing.
"""

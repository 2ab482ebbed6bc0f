"""Exploration of a data set's splits: summary tables, one-, two- and three-feature charts,
correlation, PCA and UMAP.

Callers import ``DataExplorer`` from ``base`` and each worker class from its own module.
"""

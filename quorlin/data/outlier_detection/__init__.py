"""Outlier scores of a data set's splits: PCA, isolation forest and cluster-based local outlier
factor, each with a function that scores new rows.

Callers import ``OutlierDetection`` from ``base`` and each detector class from its own module.
"""

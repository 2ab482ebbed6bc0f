"""ReLU deep networks: a stack of dense ReLU layers with one linear output unit.

The public estimators are published by ``quorlin.models``; this package entry
publishes nothing.
"""

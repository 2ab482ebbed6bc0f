"""Functional-ANOVA unwrapping of tree ensembles whose leaves hold constants."""

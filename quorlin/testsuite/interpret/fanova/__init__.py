"""Functional-ANOVA interpretation: the interpreter, its importance analyses and effect plots."""

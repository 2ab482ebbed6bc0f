"""Explanation tests: one module per test and the explanation facade in ``base``."""

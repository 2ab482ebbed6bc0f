"""Feature selection of a data set's splits: by association with the target, by the permutation
importance of a shallow boosted model, and by conditional-independence testing.

Callers import ``FeatureSelection`` from ``base`` and each selector class from its own module.
"""

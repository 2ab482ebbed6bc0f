"""Unwrappers of scikit-learn random forests."""
import numpy as np

from quorlin.models._checks import estimator_input
from quorlin.models._unwrap.tree_constant._flat import (
    LeafRecords,
    concatenate_sklearn_trees,
    fitted_estimator,
    flatten_nodes,
)
from quorlin.models._unwrap.tree_constant.base import InterpretConstantTreeBase


def _class_one_share(structure):
    """Per node: the weight of the class at index 1 over the weights of all classes."""
    weights = structure.value.reshape(structure.node_count, -1)
    return weights[:, 1] / weights.sum(axis=1)


class InterpretRF(InterpretConstantTreeBase):
    """Common parent of the random-forest unwrappers: every tree weighs one over their number.

    scikit-learn trees send a value at or below the threshold to the left child, so cells
    are closed at their upper edge.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _forest_leaves(self, value_of=None):
        trees = list(self.model.estimators_)
        record = concatenate_sklearn_trees(trees, value_of=value_of)
        scale = 1.0 / len(trees) if trees else 1.0
        leaves = flatten_nodes(scale=scale, n_features=len(self.feature_names), **record)
        return LeafRecords.from_native(leaves)


class InterpretRFRegressor(InterpretRF):
    """Unwrapper of scikit-learn random-forest regressors."""

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "estimators_")
        return np.asarray(estimator.predict(estimator_input(estimator, X)), dtype=np.float64).reshape(-1)

    def _leaf_flatting(self):
        return self._forest_leaves(), 0.0


class InterpretRFClassifier(InterpretRF):
    """The unwrapper for RandomForest Classifier is different from other unwrappers, as it is on the proba level."""

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        # The leaves hold class-1 shares, so the forest is compared on its probability scale.
        estimator = fitted_estimator(self.model, "estimators_")
        return np.asarray(estimator.predict_proba(estimator_input(estimator, X)), dtype=np.float64)[:, 1]

    def _leaf_flatting(self):
        return self._forest_leaves(value_of=_class_one_share), 0.0

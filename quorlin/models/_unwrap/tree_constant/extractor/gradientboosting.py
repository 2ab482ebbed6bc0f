"""Unwrappers of scikit-learn gradient boosting."""
import numpy as np

from quorlin.models._checks import estimator_input
from quorlin.models._unwrap.tree_constant._flat import (
    LeafRecords,
    concatenate_sklearn_trees,
    fitted_estimator,
    flatten_nodes,
)
from quorlin.models._unwrap.tree_constant.base import InterpretConstantTreeBase


class InterpretGBDT(InterpretConstantTreeBase):
    """Common parent of the gradient-boosting unwrappers.

    scikit-learn trees send a value at or below the threshold to the left child, so cells
    are closed at their upper edge.
    """

    RIGHT_INCLUDE = True
    FLOAT32 = False

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _stage_leaves(self, stages):
        """Leaves of every tree, stage by stage, each value times the learning rate."""
        trees = np.asarray(stages, dtype=object).ravel()
        record = concatenate_sklearn_trees(trees)
        leaves = flatten_nodes(scale=float(self.model.learning_rate), n_features=len(self.feature_names), **record)
        return LeafRecords.from_native(leaves)


class InterpretGBDTRegressor(InterpretGBDT):
    """Unwrapper of scikit-learn gradient-boosting regressors; the initial prediction is the intercept."""

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "estimators_")
        return np.asarray(estimator.predict(estimator_input(estimator, X)), dtype=np.float64).reshape(-1)

    def _leaf_flatting(self):
        intercept = float(np.ravel(self.model.init_.constant_)[0])
        return self._stage_leaves(self.model.estimators_), intercept


class InterpretGBDTClassifier(InterpretGBDT):
    """Unwrapper of two-class scikit-learn gradient-boosting classifiers, on the log-odds scale;
    the log prior odds of the positive class are the intercept."""

    def __init__(self, model, feature_names, feature_types, purification=True, tolerance=0.001, sample_size=1000):
        super().__init__(model=model, feature_names=feature_names, feature_types=feature_types,
                         purification=purification, tolerance=tolerance, sample_size=sample_size)

    def _raw_output(self, X):
        estimator = fitted_estimator(self.model, "estimators_")
        return np.asarray(estimator.decision_function(estimator_input(estimator, X)), dtype=np.float64).reshape(-1)

    def _leaf_flatting(self):
        stages = np.asarray(self.model.estimators_, dtype=object)
        if stages.ndim == 2 and stages.shape[1] > 1:
            raise ValueError("Cannot unwrap a gradient-boosting classifier with %d classes: its trees model one "
                             "class each; only two-class classifiers can be unwrapped." % stages.shape[1])
        q = float(self.model.init_.class_prior_[1])
        return self._stage_leaves(stages), float(np.log(q / (1 - q)))

"""The interpreter of the linear-model wrappers."""
import numpy as np

from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
from quorlin.testsuite.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from quorlin.testsuite.interpret.linear_model.linear_coefs import LinearCoefficients
from quorlin.utils.constants import CATEGORICAL


class InterpretLinearModel(InterpretFANOVA, LinearCoefficients, LocalLinearFeatureImportance):
    """Functional-ANOVA analyses, coefficients and local linear importance of a linear model.

    Parameters
    ----------
    dataset : DataSet
    model : QoElasticNet or QoLogisticRegression
        A fitted wrapper whose effects have been extracted.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)

    def _extract_coefficients(self, feature_values):
        """One coefficient per main effect for the row: a categorical feature's is that of its category."""
        pieces = []
        for entry in self.model.quorlin_effects_["main_effect"].values():
            coefs = np.ravel(entry["coefs"])
            if entry["type"] == CATEGORICAL:
                value = feature_values[np.ravel(entry["fidx"])[0]]
                match = coefs[np.asarray(entry["categories"]) == value]
                # A category unseen in fitting is encoded as all zeros: it weighs nothing.
                pieces.append(match if match.size else np.zeros(1))
            else:
                pieces.append(coefs[:1])
        return np.concatenate(pieces)

    def calculate_local_linear_fi(self, X):
        """(feature names, main-effect scores, coefficients, prediction) of one sample."""
        names, scores, prediction = self.calculate_local_fi(X)
        return names, scores, self._extract_coefficients(X), prediction

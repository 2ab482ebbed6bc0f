"""The interpreter of the linear-model wrappers."""
import numpy as np
import pandas as pd

from quorlin.testsuite.interpret.fanova.base import InterpretFANOVA
from quorlin.testsuite.interpret.fanova.local_linear_fi import LocalLinearFeatureImportance
from quorlin.testsuite.interpret.linear_model.linear_coefs import LinearCoefficients
from quorlin.utils.constants import CATEGORICAL

_NUMBER_KINDS = ("integer", "floating", "mixed-integer-float", "decimal", "boolean")


def _present_numbers(column):
    """Whether every cell of the column is a number that is there (no text, no missing marker)."""
    column = np.asarray(column)
    if column.dtype.kind not in "biufO":
        return False
    if column.dtype.kind == "O" and pd.api.types.infer_dtype(column, skipna=False) not in _NUMBER_KINDS:
        return False
    return not bool(np.any(pd.isna(column)))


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
                # General objects: a list of texts and NaN would otherwise become texts, "nan" among them.
                categories = np.empty(len(entry["categories"]), dtype=object)
                categories[:] = list(entry["categories"])
                if value is None or (pd.api.types.is_scalar(value) and pd.isna(value)):
                    # Every missing marker is the one missing category seen at fit, as the
                    # wrapper encodes it.
                    match = coefs[np.asarray(pd.isna(categories), dtype=bool)][:1]
                else:
                    match = coefs[categories == value]
                # A category unseen in fitting is encoded as all zeros: it weighs nothing.
                pieces.append(match if match.size else np.zeros(1))
            else:
                pieces.append(coefs[:1])
        return np.concatenate(pieces)

    def _local_linear_contributions(self, X, feature_values, coefs, centered):
        """Numbers contribute coefficient times value (from the split's mean when centred). A
        categorical feature whose cells are not all numbers that are there (text, missing values)
        contributes its category's effect, the category's coefficient, less the mean effect over
        the split's rows when centred; these cells have no mean of their own."""
        X = np.asarray(X)
        by_effect = [int(np.ravel(entry["fidx"])[0]) for entry in self.model.quorlin_effects_["main_effect"].values()
                     if entry["type"] == CATEGORICAL and not _present_numbers(X[:, int(np.ravel(entry["fidx"])[0])])]
        if not by_effect:
            return super()._local_linear_contributions(X, feature_values, coefs, centered)
        others = np.setdiff1d(np.arange(X.shape[1]), by_effect)
        numbers = np.zeros(X.shape)
        numbers[:, others] = X[:, others].astype(float)
        row = np.zeros(X.shape[1])
        row[others] = np.asarray(feature_values)[others].astype(float)
        scores = super()._local_linear_contributions(numbers, row, coefs, centered)
        sample = np.asarray(feature_values).reshape(1, -1)
        for idx in by_effect:
            effect = float(np.ravel(self.model.predict_effect(fidx=idx, X=sample))[0])
            if centered:
                effect -= float(np.mean(self.model.predict_effect(fidx=idx, X=X)))
            scores[idx] = effect
        return scores

    def calculate_local_linear_fi(self, X):
        """(feature names, main-effect scores, coefficients, prediction) of one sample."""
        names, scores, prediction = self.calculate_local_fi(X)
        return names, scores, self._extract_coefficients(X), prediction

"""The interpreter of models that publish a functional-ANOVA decomposition.

Such a model publishes ``quorlin_effects_`` ({"main_effect": {name: entry},
"interaction": {name: entry}}, each entry holding at least "fidx", the feature
indices), ``quorlin_intercept_`` and ``predict_effect(fidx, X)``; its output is
the intercept plus the sum of its effects (log-odds for classifiers).
"""
import numbers

import numpy as np
import pandas as pd

from quorlin.testsuite.interpret.fanova.constants import EFFECT_NAME
from quorlin.testsuite.interpret.fanova.global_effects import GlobalEffects
from quorlin.testsuite.interpret.fanova.global_ei import GlobalEffectImportance
from quorlin.testsuite.interpret.fanova.global_fi import GlobalFeatureImportance
from quorlin.testsuite.interpret.fanova.local_ei import LocalEffectImportance
from quorlin.testsuite.interpret.fanova.local_fi import LocalFeatureImportance
from quorlin.utils.constants import CLASSIFICATION

_MAIN = EFFECT_NAME[1]
_INTERACTION = EFFECT_NAME[2]


def _first_index(fidx):
    return int(np.ravel(fidx)[0])


def _value_text(value):
    """A feature value as the local effect table writes it: a number rounded to 4 decimals, a
    category in its own spelling, any missing marker as a missing number reads ("nan")."""
    if isinstance(value, numbers.Number):
        return str(round(float(value), 4))
    if value is None or (pd.api.types.is_scalar(value) and pd.isna(value)):
        return "nan"
    return str(value)


def _normalized_shares(variances):
    """Variances divided by their sum, or all zeros when the sum is not positive."""
    total = np.sum(variances)
    if total > 0:
        return variances / total
    return np.zeros(len(variances))


class InterpretFANOVA(GlobalFeatureImportance, LocalFeatureImportance, GlobalEffectImportance,
                      LocalEffectImportance, GlobalEffects):
    """Effects, importances and effect plots of a model that meets the functional-ANOVA contract.

    Parameters
    ----------
    dataset : DataSet
        The data set whose active features are the model's columns.
    model : ModelBase
        The model; its effects are read anew on every call.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model

    def _entries(self, order_key):
        return self.model.quorlin_effects_.get(order_key, {})

    def get_main_effects(self):
        """Return the list of main effects.

        Only available for FANOVA models.

        Returns
        -------
        list
            The list of main effects.
        """
        return list(self._entries(_MAIN))

    def get_interactions(self):
        """Return the list of pairwise interactions.

        Only available for FANOVA models.

        Returns
        -------
        list
            The list of 2-way interactions.
        """
        return list(self._entries(_INTERACTION))

    def predict_main_effect(self, X):
        """Returns numpy array of main effects' raw prediction."""
        effects = np.zeros((np.shape(X)[0], self.dataset.n_features))
        for entry in self._entries(_MAIN).values():
            effects[:, _first_index(entry["fidx"])] = self.model.predict_effect(fidx=entry["fidx"], X=X)
        return effects

    def predict_interaction(self, X):
        """Returns numpy array of interactions' raw prediction."""
        columns = [np.reshape(self.model.predict_effect(fidx=entry["fidx"], X=X), (-1, 1))
                   for entry in self._entries(_INTERACTION).values()]
        if not columns:
            return np.zeros((np.shape(X)[0], 0))
        return np.hstack(columns).astype(float)

    def _share_matrix(self, n_features):
        """Interaction-by-feature counts: how often each interaction names each feature."""
        pairs = np.array([entry["fidx"] for entry in self._entries(_INTERACTION).values()], dtype=int)
        shares = np.zeros((len(pairs), n_features))
        np.add.at(shares, (np.repeat(np.arange(len(pairs)), 2), pairs.reshape(-1)), 1.0)
        return shares

    def _feature_scores(self, main_effects, interactions):
        """Per row and feature: its main effect plus half of every interaction that names it."""
        if not self._entries(_INTERACTION):
            return main_effects
        return main_effects + 0.5 * interactions @ self._share_matrix(main_effects.shape[1])

    def _prediction(self, X):
        if self.dataset.task_type == CLASSIFICATION:
            return self.model.predict_proba(X)[:, 1]
        return self.model.predict(X)

    def calculate_fi(self, X):
        """Update the feature importance using custom data.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        tuple
            (feature names, importances summing to 1, or all 0).
        """
        scores = self._feature_scores(self.predict_main_effect(X), self.predict_interaction(X))
        return np.array(self.dataset.feature_names), _normalized_shares(np.var(scores, axis=0))

    def calculate_ei(self, X):
        """Update the effect importance.

        Parameters
        ----------
        X : np.ndarray of shape (n_samples, n_features)
            Data features.

        Returns
        -------
        tuple
            (effect names: every feature, then the interactions; importances
            summing to 1, or all 0).
        """
        effects = np.hstack([self.predict_main_effect(X), self.predict_interaction(X)])
        names = np.array(list(self.dataset.feature_names) + self.get_interactions())
        return names, _normalized_shares(np.var(effects, axis=0))

    def calculate_local_fi(self, X):
        """Extract the main effects and interactions values of a given sample.

        Parameters
        ----------
        X : np.ndarray of shape (n_features,) or (1, n_features)
            The sample.

        Returns
        -------
        tuple
            (feature names, feature scores, prediction as a one-element array).
        """
        X = np.reshape(X, (1, -1))
        prediction = self._prediction(X)
        scores = self._feature_scores(self.predict_main_effect(X), self.predict_interaction(X))
        return np.array(self.dataset.feature_names), scores[0], prediction

    def calculate_local_ei(self, X):
        """Extract the main effects and interactions values of a given sample.

        Parameters
        ----------
        X : np.ndarray of shape (1, n_features)
            The sample.

        Returns
        -------
        tuple
            (effect names: "Intercept", the features, the interactions; effect
            values as texts: numbers rounded to 4 decimals, categories as they are
            spelt, missing values "nan"; effect scores; prediction as a one-element
            array).
        """
        prediction = self._prediction(X)
        intercept = float(np.ravel(self.model.quorlin_intercept_)[0])
        main_effects = self.predict_main_effect(X)
        interactions = self.predict_interaction(X)
        scores = np.hstack([np.full((np.shape(X)[0], 1), intercept), main_effects, interactions]).ravel()
        row = np.asarray(X)[0]
        values = [""] + [_value_text(row[j]) for j in range(self.dataset.n_features)]
        for entry in self._entries(_INTERACTION).values():
            first, second = entry["fidx"]
            values.append(_value_text(row[first]) + " & " + _value_text(row[second]))
        names = ["Intercept"] + list(self.dataset.feature_names) + self.get_interactions()
        return np.array(names), np.array(values), scores, prediction

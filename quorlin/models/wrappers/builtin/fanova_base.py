"""Functional-ANOVA side of the tree-ensemble wrappers."""
from quorlin.models.base import _store_effects
from quorlin.utils._handed_down import handed_down


class FANOVATreeInterpretBase:
    """Interpret function for ensemble tree models."""

    def extract_model_info(self, X, feature_names, feature_types):
        """Extract the tree information as functional ANOVA format.

        Sets ``quorlin_effects_``, ``quorlin_intercept_`` and ``predict_effect``
        on the model from a decomposition of its fitted trees.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
            Training features, columns in the order of ``feature_names``.
        feature_names : list of str
        feature_types : list of str
        """
        from quorlin.models._unwrap.tree_ensemble import InterpretEnsembleTree

        unwrapper = InterpretEnsembleTree(
            self, feature_names=feature_names, feature_types=feature_types, purification=True
        )
        _store_effects(self, unwrapper, X)

    def interpret(self, dataset):
        """Interpret the ensemble tree model with given dataset using functional ANOVA framework.

        Parameters
        ----------
        dataset : DataSet
            The data set whose training split is decomposed.

        Returns
        -------
        InterpretFANOVA
            An instance of InterpretFANOVA
        """
        InterpretFANOVA = handed_down("InterpretFANOVA")

        self.extract_model_info(
            X=dataset.train_x,
            feature_names=dataset.feature_names,
            feature_types=dataset.feature_types,
        )
        return InterpretFANOVA(model=self, dataset=dataset)

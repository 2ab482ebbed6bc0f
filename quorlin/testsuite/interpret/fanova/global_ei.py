"""Global effect importance of an interpreter: one score per main effect and interaction."""
from abc import abstractmethod

import pandas as pd

from quorlin.testsuite.interpret.fanova._charts import importance_bars
from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult


class GlobalEffectImportance:
    """Mixin giving its owner ``run_ei``; the owner supplies ``calculate_ei``."""

    @abstractmethod
    def calculate_ei(self, X):
        """(effect names, importances) over the rows of ``X``; supplied by the owner."""
        raise NotImplementedError

    @staticmethod
    def _visualize_ei(feature_names, feature_importance):
        return importance_bars(feature_names, feature_importance, "Effect Importance")

    def run_ei(self, dataset: str = "test"):
        """Global effect importance.

        Parameters
        ----------
        dataset : str, default="test"
            The split over whose rows importance is measured: "main", "train",
            "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "interpret_ei"
            - value: {"Name": effect names, "Importance": importances}
            - table: the value as a data frame
            - options: horizontal bars, the most important effect last
        """
        inputs = {"dataset": dataset}
        X, _, _ = get_split(self.dataset, dataset)
        names, importances = self.calculate_ei(X)
        value = {"Name": names, "Importance": importances}
        return ValidationResult(key="interpret_ei", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value),
                                options=self._visualize_ei(names, importances))

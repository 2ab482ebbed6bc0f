"""Global feature importance of an interpreter: one score per feature on one split."""
from abc import abstractmethod

import pandas as pd

from quorlin.testsuite.interpret.fanova._charts import importance_bars
from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult


class GlobalFeatureImportance:
    """Mixin giving its owner ``run_fi``; the owner supplies ``calculate_fi``."""

    @abstractmethod
    def calculate_fi(self, X):
        """(feature names, importances) over the rows of ``X``; supplied by the owner."""
        raise NotImplementedError

    @staticmethod
    def _visualize_fi(feature_names, feature_importance):
        return importance_bars(feature_names, feature_importance, "Feature Importance")

    def run_fi(self, dataset: str = "test"):
        """Global feature importance.

        Parameters
        ----------
        dataset : str, default="test"
            The split over whose rows importance is measured: "main", "train",
            "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "interpret_fi"
            - value: {"Name": feature names, "Score": importances}
            - table: the value as a data frame
            - options: horizontal bars, the most important feature last
        """
        inputs = {"dataset": dataset}
        X, _, _ = get_split(self.dataset, dataset)
        names, importances = self.calculate_fi(X)
        value = {"Name": names, "Score": importances}
        return ValidationResult(key="interpret_fi", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value),
                                options=self._visualize_fi(names, importances))

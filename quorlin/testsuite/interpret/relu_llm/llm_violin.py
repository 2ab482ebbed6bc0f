"""The coefficient-distribution data of the ReLU-network interpreter."""
from quorlin.utils.results import ValidationResult

from .._split import split_data


class LLMViolin:
    """Mixin giving its owner ``run_llm_violin``; the owner supplies ``get_llm_statistics``,
    ``calculate_fi`` and ``get_all_bias_weight``."""

    def run_llm_violin(self, dataset: str = "test"):
        """The material of a violin view of the local linear models' coefficients.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "llm_violin"
            - value: {"feature_names", "all_bias_weight" (one row per local linear model:
              intercept, then one coefficient per feature), "count_llms" (rows of the split
              in each model), "feature_importance"}
        """
        inputs = {"dataset": dataset}
        X, y, _ = split_data(self.dataset, dataset, self.model)
        count_llms = self.get_llm_statistics(X, y)[3]
        feature_names, feature_importance = self.calculate_fi(X)
        value = {"feature_names": feature_names, "all_bias_weight": self.get_all_bias_weight(),
                 "count_llms": count_llms, "feature_importance": feature_importance}
        return ValidationResult(key="llm_violin", data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value)

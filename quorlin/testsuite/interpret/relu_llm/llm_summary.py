"""The per-region summary analysis of the ReLU-network interpreter."""
from quorlin.utils.results import ValidationResult

from quorlin.data._splits import scored_split


class LLMSummary:
    """Mixin giving its owner ``run_llm_summary``; the owner supplies ``summarize``."""

    def run_llm_summary(self, dataset: str = "test"):
        """Summary of the local linear models over the rows of one split.

        One table row per activation region that holds rows of the split (those with a
        target value): its
        row count, the mean and standard deviation of the response there, and
        how well the region's linear model fits its own rows ("Local") and all
        rows ("Global"): mean squared error for regression, ROC AUC for
        classification, both weighted by the split's sample weights.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "llm_summary"
            - table: the summary, indexed by the local linear model's index
        """
        inputs = {"dataset": dataset}
        X, y, sample_weight, _ = scored_split(self.dataset, dataset, self.model)
        table = self.summarize(X, y, sample_weight)
        return ValidationResult(key="llm_summary", data=self.dataset.name, model=self.model.name, inputs=inputs,
                                table=table)

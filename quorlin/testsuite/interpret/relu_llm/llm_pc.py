"""The parallel-coordinate view of the local linear models of a ReLU network."""
import numpy as np

import lumaplot as mc
from quorlin.utils.results import ValidationResult

from quorlin.data._splits import scored_split


class LLMParallelCoordinate:
    """Mixin giving its owner ``run_llm_pc``; the owner supplies ``get_llm_statistics`` and
    ``calculate_fi``."""

    @staticmethod
    def _visualize_llm_pc(feature_names, all_bias_weight, feature_importance, ystd_llms):
        """One line per local linear model whose response varies, through its coefficients;
        the features ordered by decreasing importance. None when no model qualifies."""
        kept = np.flatnonzero(np.asarray(ystd_llms, dtype=float) > 0)
        order = np.argsort(feature_importance)[::-1]
        if kept.size == 0:
            return None
        n_features = len(order)
        x = np.tile(np.asarray(feature_names, dtype=object)[order], kept.size)
        y = np.asarray(all_bias_weight)[kept][:, 1:][:, order].ravel()
        labels = np.repeat(np.arange(kept.size), n_features)
        fig = mc.lineplot(x, y, label=labels)
        fig.set_title("Parallel Coordinate Plot of LLM Coefficients", fontsize=15)
        return fig.render()

    def run_llm_pc(self, dataset: str = "test"):
        """Parallel-coordinate plot of the local linear models' coefficients.

        Every local linear model whose rows of the split show a varying response
        is one line through its coefficients, the features placed by decreasing
        global importance.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "llm_pc"
            - value: {"Names", "Bias & Weights", "STD_DEV" (response standard deviation
              per model), "Importance"}
            - options: the chart, or None when no model's response varies
        """
        inputs = {"dataset": dataset}
        # The response's spread per model reads the target: the rows with one.
        X, y, _, _ = scored_split(self.dataset, dataset, self.model)
        _, all_bias_weight, _, _, _, ystd_llms = self.get_llm_statistics(X, y)
        feature_names, feature_importance = self.calculate_fi(X)
        value = {"Names": feature_names, "Bias & Weights": all_bias_weight, "STD_DEV": ystd_llms,
                 "Importance": feature_importance}
        options = self._visualize_llm_pc(feature_names=feature_names, all_bias_weight=all_bias_weight,
                                         feature_importance=feature_importance, ystd_llms=ystd_llms)
        return ValidationResult(key="llm_pc", data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, options=options)

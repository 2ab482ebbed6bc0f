"""Local effect importance of an interpreter: one contribution per effect for one sample."""
from abc import abstractmethod

import numpy as np
import pandas as pd

from quorlin.testsuite.interpret.fanova._charts import one_sample_bars
from quorlin.data._splits import get_split, tested_model
from quorlin.utils.results import ValidationResult


class LocalEffectImportance:
    """Mixin giving its owner ``run_local_ei``; the owner supplies ``calculate_local_ei``."""

    @abstractmethod
    def calculate_local_ei(self, X):
        """(effect names, effect values, effect scores, prediction) of a one-row matrix; supplied by
        the owner."""
        raise NotImplementedError

    @staticmethod
    def _visualize_local_ei(names, values, scores, target, prediction):
        return one_sample_bars(names, values, scores, target, prediction)

    def run_local_ei(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance of one sample.

        Each effect's score is its output for the sample: the intercept, every main
        effect and every pairwise interaction.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample: "main", "train", "test" or the name of
            an extra split.
        sample_index : int, default=0
            Position of the sample among the split's rows.

        Returns
        -------
        ValidationResult
            - key: "interpret_local_ei"
            - value: {"Name", "Importance", "Values"}
            - table: the value as a data frame
            - options: signed bars titled with the prediction and the actual value
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        # The actual value is shown beside the prediction: a class label as the positive class of the
        # model under test reads it (a mixture's, for the interpretation of one of its experts).
        X, y, _ = get_split(self.dataset, dataset, tested_model(self.model))
        sample = X[sample_index].reshape(1, -1)
        names, values, scores, prediction = self.calculate_local_ei(sample)
        value = {"Name": names, "Importance": scores, "Values": values}
        options = self._visualize_local_ei(names=names, values=values, scores=scores,
                                           target=np.ravel(y)[sample_index], prediction=prediction)
        return ValidationResult(key="interpret_local_ei", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value), options=options)

"""Local feature importance of an interpreter: one contribution per feature for one sample."""
from abc import abstractmethod

import numpy as np
import pandas as pd

from quorlin.testsuite.interpret.fanova._charts import one_sample_bars
from quorlin.data._splits import get_split, tested_model
from quorlin.utils.results import ValidationResult


class LocalFeatureImportance:
    """Mixin giving its owner ``run_local_fi``; the owner supplies ``calculate_local_fi`` and
    ``predict_main_effect``."""

    @abstractmethod
    def calculate_local_fi(self, X):
        """(feature names, scores, prediction) of one sample; supplied by the owner."""
        raise NotImplementedError

    @abstractmethod
    def predict_main_effect(self, X):
        """Main-effect matrix of the rows of ``X``; supplied by the owner."""
        raise NotImplementedError

    @staticmethod
    def _visualize_local_fi(names, values, scores, target, prediction):
        return one_sample_bars(names, values, scores, target, prediction)

    def run_local_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample.

        Each feature's score is its main effect for the sample plus half of every
        pairwise interaction that involves it.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample: "main", "train", "test" or the name of
            an extra split.
        sample_index : int, default=0
            Position of the sample among the split's rows.
        centered : bool, default=True
            Whether the mean main effect of each feature over the split is
            subtracted from its score.

        Returns
        -------
        ValidationResult
            - key: "interpret_fi_local"
            - value: {"Name", "Importance", "Values"}
            - table: the value as a data frame
            - options: signed bars titled with the prediction and the actual value
        """
        inputs = {"dataset": dataset, "sample_index": sample_index, "centered": centered}
        # The actual value is shown beside the prediction: a class label as the positive class of the
        # model under test reads it (a mixture's, for the interpretation of one of its experts).
        X, y, _ = get_split(self.dataset, dataset, tested_model(self.model))
        sample = X[sample_index]
        names, scores, prediction = self.calculate_local_fi(X=sample)
        if centered:
            scores = np.asarray(scores, dtype=float) - self.predict_main_effect(X).mean(axis=0)
        value = {"Name": names, "Importance": scores, "Values": sample}
        options = self._visualize_local_fi(names=names, values=sample, scores=scores,
                                           target=np.ravel(y)[sample_index], prediction=prediction)
        return ValidationResult(key="interpret_fi_local", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value), options=options)

"""Local linear feature importance: the linear model that holds around one sample."""
from abc import abstractmethod

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.explain.lime import label_stems
from quorlin.testsuite.interpret.fanova._charts import one_sample_title
from quorlin.data._splits import get_split, tested_model
from quorlin.utils.results import ValidationResult


class LocalLinearFeatureImportance:
    """Mixin giving its owner ``run_local_linear_fi``; the owner supplies ``calculate_local_linear_fi``."""

    @abstractmethod
    def calculate_local_linear_fi(self, X):
        """(feature names, local scores, coefficients, prediction) of one sample; supplied by the owner."""
        raise NotImplementedError

    def _local_linear_contributions(self, X, feature_values, coefs, centered):
        """Each feature's coefficient times the sample's value, measured from the column mean of
        the split's rows ``X`` when centred."""
        shift = np.mean(X, axis=0) if centered else 0
        return np.asarray(coefs) * (feature_values - shift)

    @staticmethod
    def _visualize_local_linear_fi(feature_names, feature_values, target, prediction, scores, coefs):
        scores = np.asarray(scores, dtype=float)
        order = np.argsort(np.abs(scores))
        fig = mc.barstemplot(x=np.asarray(feature_names)[order], y=scores[order],
                             value=np.asarray(feature_values)[order], stem_value=np.asarray(coefs)[order])
        label_stems(fig)
        fig.set_title(one_sample_title(prediction, target))
        fig.set_tooltip(precision=4)
        return fig.render()

    def run_local_linear_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local linear feature importance of one sample.

        Each feature contributes its local coefficient times the sample's value,
        measured from the split's mean when centred. A linear model's categorical
        feature held as text, or with missing values, contributes the effect of the
        sample's category (its coefficient), less the mean effect over the split's
        rows when centred.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample: "main", "train", "test" or the name of
            an extra split.
        sample_index : int, default=0
            Position of the sample among the split's rows.
        centered : bool, default=True
            Whether values are measured from the split's column means.

        Returns
        -------
        ValidationResult
            - key: "interpret_local_linear_fi"
            - value: {"Name", "Importance", "Values", "Coefficients"}
            - table: the value as a data frame
            - options: signed bars of the contributions with the coefficients as stems
        """
        inputs = {"dataset": dataset, "sample_index": sample_index, "centered": centered}
        # The actual value is shown beside the prediction: a class label as the positive class of the
        # model under test reads it (a mixture's, for the interpretation of one of its experts).
        X, y, _ = get_split(self.dataset, dataset, tested_model(self.model))
        feature_values = X[sample_index]
        target = np.ravel(y)[sample_index]
        names, _, coefs, prediction = self.calculate_local_linear_fi(X=feature_values)
        scores = self._local_linear_contributions(X, feature_values, coefs, centered)
        value = {"Name": names, "Importance": scores, "Values": feature_values, "Coefficients": coefs}
        options = self._visualize_local_linear_fi(feature_names=names, feature_values=feature_values,
                                                  target=target, prediction=prediction, scores=scores,
                                                  coefs=coefs)
        return ValidationResult(key="interpret_local_linear_fi", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=pd.DataFrame(value), options=options)

"""SHAP: Shapley contributions of each feature to one prediction, by the kernel method."""
import logging

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.explain._grid import exact_frame
from quorlin.testsuite.explain.lime import mode_and_predict
from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult
from quorlin.utils._global_seed import numpy_seeded
from quorlin.utils._own_fits import own_fit

logging.getLogger("shap").setLevel(logging.WARNING)


def positive_class_values(shap_values):
    """Per-feature values of the second output, for either layout the library returns.

    Older releases give one array per output, newer ones one array with the
    outputs last; both become features by outputs.
    """
    if isinstance(shap_values, list):
        values = np.stack([np.asarray(output) for output in shap_values]).T
    else:
        values = np.asarray(shap_values)
    return values.reshape(-1, 2)[:, 1]


def _moved_near_zero(predict_func, background, row):
    """(predict, background, row) with every feature moved near zero at a spread near 1
    (`exact_frame`), the model reading them back exactly: kernel SHAP takes a feature within
    1e-8 or a relative 1e-5 of every background value as unchanged, and gave a feature far from
    zero (near 1e9) or in small units (1e-9) no contribution at all. Rows that are not numbers
    are handed on as they are."""
    try:
        both = np.vstack([np.asarray(background, dtype=float), np.asarray(row, dtype=float)[None, :]])
    except (TypeError, ValueError):
        return predict_func, background, row
    origin, factor = (np.array(part) for part in zip(*(exact_frame(column) for column in both.T)))

    def predict(rows):
        return predict_func(np.asarray(rows, dtype=float) / factor + origin)

    return predict, (both[:-1] - origin) * factor, (both[-1] - origin) * factor


class SHAPExplainer(TestBase):
    """Kernel SHAP explanation of one row of a split."""

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_shap"

    def run(self, dataset: str = "test", sample_index: int = 0, baseline_dataset: str = "train",
            baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0):
        """Explain one sample with SHAP (Kernel SHAP).

        Each feature's contribution is its Shapley value: how much it moves the
        model's output for the sample away from the expected output over the
        background rows (for a classifier, the positive-class probability).

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the explained row.
        sample_index : int, default=0
            Position of the explained row within that split.
        baseline_dataset : str, default="train"
            The split whose rows make the background.
        baseline_sample_index : int or list of int, default=None
            Positions of reference rows within ``baseline_dataset``; None samples the
            background instead.
        baseline_sample_size : int or None, default=500
            The largest number of sampled background rows; None keeps every row of
            ``baseline_dataset``.
        random_state : int, default=0
            Seed of the background sample and of the coalitions weighed (NumPy's
            process-wide generator, restored afterwards).

        Returns
        -------
        ValidationResult
            - key: "explain_shap"
            - value: {"Name", "Value", "Effect"}, in data-set order
            - table: the value as a data frame
            - options: bars of the contributions

        Examples
        --------
        >>> result = ts.explain_shap(sample_index=3, baseline_sample_size=100)
        >>> result.plot()
        """
        import shap

        inputs = {"dataset": dataset, "sample_index": sample_index, "baseline_dataset": baseline_dataset,
                  "baseline_sample_index": baseline_sample_index, "baseline_sample_size": baseline_sample_size,
                  "random_state": random_state}
        X = get_split(self.dataset, baseline_dataset)[0]
        feature_value = get_split(self.dataset, dataset)[0][sample_index]
        n_features = X.shape[1]
        feature_names = np.array(self.dataset.feature_names)
        mode, predict_func = mode_and_predict(self.dataset, self.model)
        # The library draws the background sample and the coalitions it weighs from NumPy's
        # process-wide generator: seeded here for the whole explanation (whichever background),
        # and handed back to the user as it was.
        with numpy_seeded(random_state):
            if baseline_sample_index is not None:
                # A tuple of positions names rows, as a list does (the cached facade takes only tuples).
                background = X[np.asarray(baseline_sample_index)]
            elif baseline_sample_size is None:
                # Every row of the baseline split.
                background = X
            else:
                background = shap.maskers.Independent(X, max_samples=baseline_sample_size).data
            background = np.reshape(background, (-1, n_features))
            predict_func, background, explained = _moved_near_zero(predict_func, background, feature_value)
            explainer = shap.KernelExplainer(model=predict_func, data=background, feature_names=feature_names)
            # Its weighted regressions are the toolkit's own fits.
            with own_fit():
                shap_values = explainer.shap_values(explained, silent=True)
        if mode == "regression":
            feature_contribution = np.asarray(shap_values).ravel()
        else:
            feature_contribution = positive_class_values(shap_values)
        sort_index = np.argsort(np.abs(feature_contribution))
        fig = mc.barstemplot(x=feature_names[sort_index], y=feature_contribution[sort_index],
                             value=feature_value[sort_index])
        fig.set_tooltip(precision=4)
        value = {"Name": feature_names, "Value": feature_value, "Effect": feature_contribution}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=fig.render())

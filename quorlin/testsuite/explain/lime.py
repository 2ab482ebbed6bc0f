"""LIME: a local linear surrogate of the model around one row."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase, refuse_date_features
from quorlin.data._splits import get_split
from quorlin.utils._missing import missing_cells
from quorlin.utils._own_fits import own_fit
from quorlin.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION
from quorlin.utils.results import ValidationResult


def label_stems(fig):
    """Put each stem of a bar-and-stem chart on its bar's category label instead of its position."""
    labels = None
    for series in fig.series:
        if series.type == "bar":
            labels = series.x_value
        elif series.type == "line":
            for point in series.data[:2]:
                point[1] = labels[int(point[1])]


def _refuse_missing_row(X, sample_index, feature_names, split):
    """LIME weighs its perturbed rows by their distance to the explained row, which a missing
    value leaves undefined: such a row is refused with the columns named."""
    gaps = missing_cells(np.asarray(X[sample_index])[None, :])[0]
    if not gaps.any():
        return
    complete = np.flatnonzero(~missing_cells(X).any(axis=1))
    if len(complete) == 0:
        hint = "no row of the split is complete"
    elif len(complete) == 1:
        hint = "row " + str(int(complete[0])) + " has none"
    else:
        hint = ("rows " + ", ".join(str(int(i)) for i in complete[:3]) + (", ..." if len(complete) > 3 else "")
                + " have none")
    raise ValueError("LIME cannot explain row " + str(sample_index) + " of the split '" + str(split) + "': it misses "
                     "a value of " + ", ".join("'" + str(feature_names[j]) + "'" for j in np.flatnonzero(gaps))
                     + ". Choose a row without missing values (" + hint + "), or fill them first (for example "
                     "with the data set's impute_missing() and preprocess()).")


def _missing_as_nan(X):
    """The rows with every missing cell of a table of general objects as NaN.

    LIME sorts the values of each categorical column and the centring subtracts the explained
    value from them: None and pandas' NA allow neither, NaN both (a categorical column of
    numbers or True/False may hold gaps)."""
    if X.dtype != object:
        return X
    missing = np.asarray(pd.isna(X), dtype=bool)
    if not missing.any():
        return X
    X = X.copy()
    X[missing] = np.nan
    return X


def mode_and_predict(dataset, model):
    """The explainer mode and the prediction function (whole probability array) of a task."""
    if dataset.task_type == REGRESSION:
        return "regression", model.predict
    if dataset.task_type == CLASSIFICATION:
        return "classification", model.predict_proba
    raise ValueError("The data set's task type must be 'Regression' or 'Classification' to explain a "
                     "prediction; set its target first.")


# LIME's own default size of the perturbed neighbourhood, named so the thread bound can use it.
_LIME_SAMPLES = 5000


class LIMEExplainer(TestBase):
    """LIME explanation of one row of a split."""

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_lime"

    def run(self, dataset: str = "test", sample_index: int = 0, centered: bool = True, random_state: int = 0):
        """Explain one sample with LIME, a local linear surrogate of the model.

        The surrogate's weights are turned into coefficients per unit of each
        feature; a feature's contribution is its coefficient times the sample's
        value, centred by default (numerical features: minus the split mean;
        other features: one minus the share of rows with the same value).

        Parameters
        ----------
        dataset : str, default="test"
            The split whose row is explained and whose rows are the explainer's
            reference data: "main", "train", "test" or the name of an extra split.
        sample_index : int, default=0
            Position of the explained row within the split.
        centered : bool, default=True
            Whether the row's values are centred before they are multiplied by the
            coefficients.
        random_state : int, default=0
            Seed of the explainer's perturbation sampling.

        Returns
        -------
        ValidationResult
            - key: "explain_lime"
            - value: {"Name", "Value", "Contribution", "Coefficient"}, in data-set order
            - table: the value as a data frame
            - options: bars of the contributions with the coefficients as stems

        Examples
        --------
        >>> result = ts.explain_lime(sample_index=3)
        >>> result.table
        """
        refuse_date_features(self.dataset, "explain_lime")
        from lime.lime_tabular import LimeTabularExplainer

        inputs = {"dataset": dataset, "sample_index": sample_index, "centered": centered,
                  "random_state": random_state}
        X, _, _ = get_split(self.dataset, dataset)
        mode, predict_func = mode_and_predict(self.dataset, self.model)
        feature_value = X[sample_index]
        feature_names = self.dataset.feature_names
        _refuse_missing_row(X, sample_index, feature_names, dataset)
        # The explainer draws its neighbourhood as numbers: a feature of text is refused by name.
        X = self.dataset._dates_as_numbers(_missing_as_nan(X), list(feature_names), unit="D", reader="explain_lime")
        shown_value, feature_value = feature_value, X[sample_index]
        feature_types = self.dataset.feature_types
        categorical_features = [i for i, ftype in enumerate(feature_types) if ftype == CATEGORICAL]
        explainer = LimeTabularExplainer(X, mode=mode, feature_names=feature_names, discretize_continuous=False,
                                         categorical_features=categorical_features, random_state=random_state,
                                         verbose=False)
        # The local surrogate is a small fit of the toolkit's own on the perturbed neighbourhood
        # (5000 rows).
        with own_fit(_LIME_SAMPLES):
            explanation = explainer.explain_instance(feature_value, predict_func, num_samples=_LIME_SAMPLES)
        coef = np.zeros(len(feature_names))
        for idx, weight in explanation.local_exp[1]:
            coef[idx] = weight / explainer.scaler.scale_[idx]

        feature_value_lime = np.array(feature_value, dtype=float)
        for i, ftype in enumerate(feature_types):
            if ftype == NUMERICAL:
                feature_value_lime[i] = feature_value[i] - explainer.scaler.mean_[i] if centered else feature_value[i]
            else:
                feature_value_lime[i] = 1 - np.mean(X[:, i] - feature_value[i] == 0) if centered else 1
        feature_contribution = coef * feature_value_lime
        sort_index = np.argsort(np.abs(feature_contribution))
        names = np.array(feature_names)
        fig = mc.barstemplot(x=names[sort_index], y=feature_contribution[sort_index],
                             value=feature_value[sort_index], stem_value=coef[sort_index])
        label_stems(fig)
        fig.set_tooltip(precision=4)
        value = {"Name": names, "Value": shown_value, "Contribution": feature_contribution, "Coefficient": coef}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=fig.render())

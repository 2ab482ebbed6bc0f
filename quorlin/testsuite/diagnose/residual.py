"""Residuals of a model against one column or its own prediction."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import ANY_COLUMN, TestBase
from quorlin.data._splits import kept_rows, scored_split
from quorlin.utils._feature_checks import refuse_several_values_columns
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult


def residual_prediction(dataset, model, X):
    """What residuals are taken against: the prediction, or the positive-class probability."""
    if dataset.task_type == REGRESSION:
        return model.predict(X)
    if dataset.task_type == CLASSIFICATION:
        return model.predict_proba(X)[:, 1]
    raise ValueError("Residuals need a task type of Regression or Classification, got " + repr(dataset.task_type))


def _listed(names, shown=10):
    """The first names quoted, and how many more there are."""
    text = ", ".join(repr(str(name)) for name in names[:shown])
    return text + (" and %d more" % (len(names) - shown) if len(names) > shown else "")

class ResidualAnalysis(TestBase):
    """Residuals against one feature or the prediction."""

    # Residuals are drawn against any column: the target itself (residual against actual) or
    # one the model does not read.
    features_from = ANY_COLUMN

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_residual"

    def run(self, features: str = None, use_prediction: bool = False, dataset: str = "test",
            sample_size: int = 2000, random_state: int = 0):
        """Analyze the relationship between model residuals and a specified feature.

        Residuals are actual minus predicted values; for classification they are the
        class label (1 for the model's positive class, its ``classes_[1]``, 0 for the other)
        minus the predicted probability of the positive class.

        Parameters
        ----------
        features : str, default=None
            The column whose values go on the x-axis; ignored when ``use_prediction`` is true,
            and needed otherwise (None goes with ``use_prediction=True`` only).
        use_prediction : bool, default=False
            Put the model's prediction (for classification the positive-class
            probability) on the x-axis instead of a column.
        dataset : {"main", "train", "test"}, default="test"
            The split to analyse.
        sample_size : int, default=2000
            The largest number of rows kept; a larger split is subsampled at random (None
            keeps every row).
        random_state : int, default=0
            The seed of that subsampling.

        Returns
        -------
        ValidationResult
            - key: "diagnose_residual"
            - data: the data set's name; model: the model's name
            - inputs: the five arguments
            - value: {x-axis name: x values, "Residual": residuals}
            - table: the value as a data frame
            - options: a scatter plot of the selected x values against the residual
              (y - y_hat), shown with ``plot()`` on the result

        Raises
        ------
        ValueError
            "Invalid argument for features: ... is not a column of the data set", listing
            its columns (or ``use_prediction=True``), before the model is asked for any
            prediction; a split name the data set does not hold; a data set whose task type
            is neither regression nor classification.
        NotFittedError
            Through a ``TestSuite``, a model that is not fitted, before any argument is read
            (an unknown column included).
        """
        inputs = {"features": features, "use_prediction": use_prediction, "dataset": dataset,
                  "sample_size": sample_size, "random_state": random_state}
        # The column is checked before the model is asked for anything.
        if not use_prediction and features not in self.dataset.all_feature_names:
            raise ValueError("Invalid argument for features: " + repr(features) + " is not a column of the data "
                             "set; give one of " + _listed(self.dataset.all_feature_names)
                             + ", or use_prediction=True.")
        if not use_prediction:
            refuse_several_values_columns(self.dataset, "diagnose_residual_analysis", [features])
        # Only the column on the x-axis is read (none for the prediction): a large table's other
        # columns, converted whole, would cost seconds for the few rows drawn.
        shown = [] if use_prediction else [self.dataset.all_feature_names.index(features)]
        data = self.dataset.get_data(dataset=dataset, active_sample=True, columns=shown)
        X, y, _, kept = scored_split(self.dataset, dataset, self.model)
        data = kept_rows(data, kept)
        prediction = residual_prediction(self.dataset, self.model, X)
        n = X.shape[0]
        if sample_size is not None and n > sample_size:
            rows = np.random.RandomState(random_state).choice(n, sample_size, replace=False)
        else:
            rows = np.arange(n)
        y, data, prediction = np.asarray(y)[rows], np.asarray(data)[rows], np.asarray(prediction)[rows]
        residual = y.ravel() - prediction.ravel()
        if use_prediction:
            x_name, x_values = "prediction", prediction
        else:
            x_name, x_values = features, data[:, 0]
        value = {x_name: x_values, "Residual": residual}
        table = pd.DataFrame(value)
        fig = mc.scatterplot(x=x_values, y=residual, sampling=True)
        # The chart says how many of the split's rows it draws, after both thinnings.
        fig.set_sample_note(fig.sample_note[0] if fig.sample_note else len(rows), n)
        fig.set_xaxis(axis_name=x_name)
        fig.set_yaxis(axis_name="Residual")
        fig.set_title("Residual Plot")
        fig.set_tooltip(precision=4)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=fig.render())

"""Feature selection by the permutation importance of a shallow boosted-tree model."""
import numpy as np

from quorlin.data.feature_selection._common import select_by_importance
from quorlin.data._splits import get_split
from quorlin.utils._threads import bound_model_threads, limit_threads
from quorlin.utils.arg_valid import check_count
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit
from quorlin.utils._handed_down import handed_down

_BOOSTER_SETTINGS = {"max_depth": 2, "n_estimators": 500}


def _booster(task_type):
    # The zoo's boosters, handed down by the models.
    if task_type == REGRESSION:
        return handed_down("QoXGBRegressor")(**_BOOSTER_SETTINGS)
    if task_type == CLASSIFICATION:
        return handed_down("QoXGBClassifier")(**_BOOSTER_SETTINGS)
    raise ValueError("Feature selection by permutation importance needs a target: the task type "
                     "is " + repr(task_type) + ", not 'Regression' or 'Classification'.")


class FeatureSelectXGBPFI:
    """Selects the features whose share of the permutation importance exceeds a threshold."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_xgbpfi"

    @own_fit()
    def run(self, dataset="train", n_repeats=10, threshold=0.1, random_state=0):
        """Selects features by the permutation importance of a boosted-tree model.

        A gradient-boosted tree model of the data set's task (500 trees of depth 2) is fitted
        on the split, and each feature's column is shuffled ``n_repeats`` times: its
        importance is the mean drop of the model's score (R squared for regression, accuracy
        for classification) on the same rows. Negative importances count as 0, the
        importances are divided by their sum, and the features whose share is above the
        threshold are selected. When no feature has a positive importance every share is
        NaN and nothing is selected.

        Parameters
        ----------
        dataset : str, default="train"
            The split to analyse: "main", "train", "test" or the name of an extra split.
        n_repeats : int, default=10
            The number of shuffles of each feature.
        threshold : float, default=0.1
            The share of the total importance a feature must exceed to be selected.
        random_state : int, default=0
            The seed of the shuffles.

        Returns
        -------
        ValidationResult
            - key: "data_fs_xgbpfi"
            - data: name of the data set
            - inputs: the call's arguments
            - value: {"selected": list of selected feature names, in feature order}
            - table: feature names, importance shares and selection status ("Name",
              "Importance", "Selected"), by decreasing share
            - options: a horizontal bar plot of the shares, shown by the result's ``plot``
        """
        from sklearn.inspection import permutation_importance

        inputs = {"dataset": dataset, "n_repeats": n_repeats, "threshold": threshold,
                  "random_state": random_state}
        # Refused before the boosted model is fitted.
        check_count(n_repeats, "n_repeats")
        ds = self.dataset
        model = _booster(ds.task_type)
        X, y, _ = get_split(ds, dataset)
        bound_model_threads(model, np.shape(X)[0])
        with limit_threads(np.shape(X)[0]):
            model.fit(X, y)
            result = permutation_importance(estimator=model, X=X, y=np.ravel(y),
                                            n_repeats=n_repeats, random_state=random_state)
        importances = np.clip(result.importances_mean, 0, None)
        with np.errstate(invalid="ignore", divide="ignore"):
            shares = importances / importances.sum()

        selected, table, options = select_by_importance(
            ds.feature_names, shares, threshold, "Feature Selection (XGB-PFI)")
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs,
                                value={"selected": selected}, table=table, options=options)

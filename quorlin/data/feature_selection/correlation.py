"""Feature selection by the strength of each feature's association with the target."""
import numpy as np

from quorlin.data.feature_selection._common import select_by_importance
from quorlin.data.utils.correlation import calculate_corr
from quorlin.data._splits import get_split
from quorlin.utils._missing import missing_cells
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult

_MEASURED_TYPES = (NUMERICAL, CATEGORICAL)


def _side_by_side(X, y):
    """The features with the target as last column; numbers stay numbers, anything else
    becomes objects (so that text labels are not turned into text digits of the features)."""
    if X.dtype.kind in "biuf" and y.dtype.kind in "biuf":
        return np.hstack([X, y])
    return np.hstack([X.astype(object), y.astype(object)])


class FeatureSelectCORR:
    """Selects the features whose absolute association with the target exceeds a threshold."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_fs_corr"

    def run(self, dataset="train", method="pearson", threshold=0.2, random_state=0):
        """Selects features based on their correlation strength with the target variable.

        Each active feature is measured against the target by the measure that the two
        feature types select: a correlation coefficient (``method``) for a numerical feature
        and a numerical target, the correlation ratio of the numerical column's values by the
        categories for pairs of a categorical and a numerical column, and Theil's U (the
        symmetric uncertainty coefficient) for two categorical columns. The absolute value of the measure is the feature's importance, and features
        whose absolute correlation is above the threshold are selected.

        Each feature is measured on the rows where neither it nor the target is missing or
        infinite. Features (or a target) of type "mixed" or "date" have no measure: their
        importance is NaN and they are never selected. A measure that is not a number (a
        constant column under "pearson", or fewer than two complete rows) is NaN as well.

        Parameters
        ----------
        dataset : str, default="train"
            The split to analyse: "main", "train", "test" or the name of an extra split.
        method : {"pearson", "spearman", "kendall", "xicor"}, default="pearson"
            The coefficient for numerical feature-target pairs: "pearson" the linear
            correlation, "spearman" the rank correlation, "kendall" the concordance of pairs
            of rows (tau), "xicor" the xi correlation of Chatterjee (also non-monotone
            dependence). Other pairs of types do not use it.
        threshold : float, default=0.2
            The importance a feature must exceed to be selected.
        random_state : int, default=0
            Recorded in the inputs; the selection uses no randomness.

        Returns
        -------
        ValidationResult
            - key: "data_fs_corr"
            - data: name of the data set
            - inputs: the call's arguments
            - value: {"selected": list of selected feature names, in feature order}
            - table: feature names, importance scores and selection status ("Name",
              "Importance", "Selected"), by decreasing importance
            - options: a horizontal bar plot of feature importance, shown by the result's
              ``plot``
        """
        inputs = {"dataset": dataset, "method": method, "threshold": threshold,
                  "random_state": random_state}
        ds = self.dataset
        X, y, _ = get_split(ds, dataset)
        y = np.asarray(y).reshape(-1, 1)
        target_name = ds.target_feature_name
        target_type = ds.all_feature_types[ds.target_feature_index]
        feature_names = list(ds.feature_names)
        feature_types = list(ds.feature_types)
        data = _side_by_side(np.asarray(X), y)

        importances = np.full(len(feature_names), np.nan)
        if target_type in _MEASURED_TYPES:
            # A missing value would make a feature's whole measure NaN: its rows are left out
            # of that feature's measure only.
            missing = missing_cells(data)
            for i, (feature, feature_type) in enumerate(zip(feature_names, feature_types)):
                if feature_type not in _MEASURED_TYPES:
                    continue
                complete = ~(missing[:, i] | missing[:, -1])
                if complete.sum() < 2:
                    continue
                pair = data[complete][:, [i, data.shape[1] - 1]]
                table = calculate_corr(data=pair, features=(feature, target_name),
                                       feature_names=[feature, target_name],
                                       feature_types=[feature_type, target_type], method=method)
                importances[i] = abs(table.iloc[0, 1])

        selected, table, options = select_by_importance(
            feature_names, importances, threshold, "Feature Selection (Correlation)")
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs,
                                value={"selected": selected}, table=table, options=options)

"""Permutation feature importance: the drop of the model's score when one column is shuffled."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.explain._rows import sample_rows
from quorlin.testsuite.utils._splits import get_split
from quorlin.utils.results import ValidationResult


class PFIExplainer(TestBase):
    """Permutation feature importance of the model on one split."""

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_pfi"

    @staticmethod
    def _visualize(feature_names, feature_importance):
        fig = mc.barplot(x=feature_names, y=feature_importance, orient="horizontal")
        fig.set_title("Permutation Feature Importance")
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0):
        """Calculate the permutation feature importance (PFI) of the model.

        Each feature column of (a sample of) the split is shuffled ``n_repeats``
        times and the model re-scored with its own ``score`` method (R2 for
        regression, accuracy for classification); a feature's importance is the
        mean drop of the score, negative drops counted as 0.

        Parameters
        ----------
        dataset : str, default="test"
            The split to use: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=5000
            The largest number of rows used; None uses every row. Larger splits
            are subsampled, seeded by ``random_state``.
        n_repeats : int, default=10
            How many times each feature column is shuffled.
        random_state : int, default=0
            Seed of the row sample and of the shuffles.

        Returns
        -------
        ValidationResult
            - key: "explain_pfi"
            - value: {"Name": feature names, "Importance": clipped mean importances},
              in data-set order
            - table: the value as a data frame
            - options: a horizontal bar chart, the most important feature on top

        Examples
        --------
        >>> result = ts.explain_pfi(sample_size=1000, n_repeats=5)
        >>> result.plot()
        """
        from sklearn.inspection import permutation_importance

        inputs = {"dataset": dataset, "sample_size": sample_size, "n_repeats": n_repeats,
                  "random_state": random_state}
        X, y, _ = get_split(self.dataset, dataset)
        subidx = sample_rows(X.shape[0], sample_size, random_state)
        importances = permutation_importance(estimator=self.model, X=X[subidx], y=np.ravel(y[subidx]),
                                             n_repeats=n_repeats, random_state=random_state)
        feature_names = np.array(self.dataset.feature_names)
        feature_importance = np.clip(importances.importances_mean, 0, np.inf)
        sort_idx = np.argsort(feature_importance)
        options = self._visualize(feature_names[sort_idx], feature_importance[sort_idx])
        value = {"Name": feature_names, "Importance": feature_importance}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=options)

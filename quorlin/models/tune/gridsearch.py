"""Hyper-parameter tuning by exhaustive grid search with cross-validation."""
import numpy as np
from sklearn.model_selection import GridSearchCV

from .utils import _Tuner, one_value_grids, read_once_listed, run_tuning


class ModelTuneGridSearch(_Tuner):
    """Tune a model's hyper-parameters on a data set by searching every combination of a grid.

    Parameters
    ----------
    dataset : DataSet
        The data set to tune on.
    model : estimator
        The model to tune; it is copied with other parameter values and never fitted itself.
    """

    _KEY = "model_tune_grid_search"

    def run(self, param_grid, dataset="train", metric=None, n_jobs=None, cv=None,
            error_score=np.nan):
        """Cross-validate every candidate setting of the grid on one split.

        Parameters
        ----------
        param_grid : dict
            Parameter name to the list of its candidate values (one value alone is a list of one).
        dataset : str, default="train"
            The split to tune on: "main", "train", "test" or the name of an extra split.
        metric : str or list of str, default=None
            The metrics to score, the first one being the objective; None picks "MSE" for
            regression and "AUC" for classification.
        n_jobs : int, default=None
            Number of parallel workers of the search.
        cv : int, cross-validation generator or iterable, default=None
            The cross-validation scheme (None: five folds).
        error_score : "raise" or float, default=NaN
            Score of a candidate whose fit fails; "raise" stops the run with the error.

        Returns
        -------
        ValidationResult
            The search record as value, the ranked table, one box chart per (parameter,
            metric) and the parallel-coordinates chart "parallel".

        Raises
        ------
        ValueError
            Before anything is fitted: a parameter name the model's ``get_params()`` does
            not hold, a parameter without candidates, ``cv`` of fewer than 2 folds (or more
            than the split's rows). After the search: every fit failed.
        """
        param_grid = read_once_listed(param_grid)
        inputs = {"param_grid": param_grid, "dataset": dataset, "metric": metric,
                  "n_jobs": n_jobs, "cv": cv, "error_score": error_score}
        # One value is a grid of one candidate.
        param_grid = one_value_grids(param_grid)
        return run_tuning(
            self, param_grid, "param_grid", dataset, metric,
            lambda scoring: GridSearchCV(estimator=self.model, param_grid=param_grid, scoring=scoring, cv=cv,
                                         refit=False, n_jobs=n_jobs, error_score=error_score),
            inputs, "HPO (Grid Search)", "Time", cv=cv)

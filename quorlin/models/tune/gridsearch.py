"""Hyper-parameter tuning by exhaustive grid search with cross-validation."""
from collections.abc import Mapping

import numpy as np
from sklearn.model_selection import GridSearchCV

from quorlin.utils.results import ValidationResult
from .utils import (
    box_plots,
    categorical_params,
    fit_search,
    metric_list_of,
    result_table,
    scorers_of,
    split_data,
    visualize_parallel_plot,
)


def check_space(space, argument):
    """The search space must be one dictionary: the table and charts are named after its keys."""
    if not isinstance(space, Mapping):
        raise TypeError(argument + " must be one dictionary from parameter name to its candidates, not "
                        + type(space).__name__ + ".")


class ModelTuneGridSearch:
    """Tune a model's hyper-parameters on a data set by searching every combination of a grid.

    Parameters
    ----------
    dataset : DataSet
        The data set to tune on.
    model : estimator
        The model to tune; it is copied with other parameter values and never fitted itself.
    """

    def __init__(self, dataset, model):
        self.dataset = dataset
        self.model = model
        self.key = "model_tune_grid_search"

    def run(self, param_grid, dataset="train", metric=None, n_jobs=None, cv=None,
            error_score=np.nan):
        """Cross-validate every candidate setting of the grid on one split.

        Parameters
        ----------
        param_grid : dict
            Parameter name to the list of its candidate values.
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
        """
        inputs = {"param_grid": param_grid, "dataset": dataset, "metric": metric,
                  "n_jobs": n_jobs, "cv": cv, "error_score": error_score}
        check_space(param_grid, "param_grid")
        metric_list = metric_list_of(self.dataset, metric)
        scoring = scorers_of(metric_list)
        X, y, sample_weight = split_data(self.dataset, dataset)
        search = GridSearchCV(estimator=self.model, param_grid=param_grid, scoring=scoring, cv=cv,
                              refit=False, n_jobs=n_jobs, error_score=error_score)
        search_result = fit_search(search, X, y, sample_weight)

        table = result_table(search_result, list(param_grid), metric_list, scoring, "Time")
        options = box_plots(table, list(param_grid), metric_list, "HPO (Grid Search)")
        options["parallel"] = visualize_parallel_plot(
            search_result=search_result, categorical_params_dict=categorical_params(param_grid),
            metric_list=list(metric_list), index=True)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=search_result, table=table, options=options)

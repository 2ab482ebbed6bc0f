"""Hyper-parameter tuning by randomised search with cross-validation."""
import numpy as np
from sklearn.model_selection import RandomizedSearchCV

from .utils import _Tuner, check_search_count, check_search_seed, one_value_grids, read_once_listed, run_tuning


class ModelTuneRandomSearch(_Tuner):
    """Tune a model's hyper-parameters on a data set with candidates drawn from a search space.

    Parameters
    ----------
    dataset : DataSet
        The data set to tune on.
    model : estimator
        The model to tune; it is copied with other parameter values and never fitted itself.
    """

    _KEY = "model_tune_random_search"

    def run(self, param_distributions, dataset="train", n_iter=10, metric=None, n_jobs=None,
            cv=None, error_score=np.nan, random_state=0):
        """Cross-validate ``n_iter`` candidate settings drawn from the search space on one split.

        Parameters
        ----------
        param_distributions : dict
            Parameter name to a list of candidates (drawn uniformly; one value alone is a list
            of one) or a distribution with ``rvs``, such as a frozen SciPy distribution.
        dataset : str, default="train"
            The split to tune on: "main", "train", "test" or the name of an extra split.
        n_iter : int, default=10
            Number of candidate settings drawn and evaluated.
        metric : str or list of str, default=None
            The metrics to score, the first one being the objective; None picks "MSE" for
            regression and "AUC" for classification.
        n_jobs : int, default=None
            Number of parallel workers of the search.
        cv : int, cross-validation generator or iterable, default=None
            The cross-validation scheme (None: five folds).
        error_score : "raise" or float, default=NaN
            Score of a candidate whose fit fails; "raise" stops the run with the error.
        random_state : int, default=0
            Seed of the drawing of candidates.

        Returns
        -------
        ValidationResult
            The search record as value, the ranked table, one box chart per (parameter,
            metric) and the parallel-coordinates chart "parallel".

        Raises
        ------
        ValueError
            Before anything is fitted: a parameter name the model's ``get_params()`` does
            not hold, a parameter without candidates, ``n_iter`` below 1, ``cv`` of fewer
            than 2 folds (or more than the split's rows), a ``random_state`` outside 0 to
            2**32 - 1 (None and a NumPy RandomState pass). After the search: every fit failed.
        """
        check_search_count(n_iter, "n_iter", " (the number of candidates drawn)")
        check_search_seed(random_state, generator=True)
        param_distributions = read_once_listed(param_distributions)
        inputs = {"param_distributions": param_distributions, "dataset": dataset, "n_iter": n_iter,
                  "metric": metric, "n_jobs": n_jobs, "cv": cv, "error_score": error_score,
                  "random_state": random_state}
        # One value is a grid of one candidate.
        param_distributions = one_value_grids(param_distributions)
        return run_tuning(
            self, param_distributions, "param_distributions", dataset, metric,
            lambda scoring: RandomizedSearchCV(estimator=self.model, n_iter=n_iter,
                                               param_distributions=param_distributions, scoring=scoring,
                                               cv=cv, refit=False, n_jobs=n_jobs, error_score=error_score,
                                               random_state=random_state),
            inputs, "HPO (Random Search)", "Time", cv=cv)

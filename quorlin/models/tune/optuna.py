"""Hyper-parameter tuning with candidates proposed trial by trial by an Optuna study."""
import importlib.util
import time

import numpy as np
from scipy import stats
from sklearn.model_selection._search import BaseSearchCV

from .utils import _Tuner, check_search_count, check_search_seed, run_tuning
from quorlin.utils._warning import QuorlinFitFailedWarning, ignoring, warn
from lumaplot._streams import say

# Quantiles that bound the search range of a distribution: finite also for unbounded ones.
EPS = 1e-05

_MISSING_OPTUNA = 'This API requires optuna. Please run "pip install optuna" in terminal.'

# Sampler name to the class name in Optuna's samplers module, compared exactly.
SAMPLERS = {
    "grid": "GridSampler",
    "random": "RandomSampler",
    "tpe": "TPESampler",
    "cma-es": "CmaEsSampler",
    "gp": "GPSampler",
    "qmc": "QMCSampler",
}

_CONTINUOUS = (stats.rv_continuous, type(stats.uniform()))
_DISCRETE = (stats.rv_discrete, type(stats.randint(0, 1)))


def _all_fits_failed(error):
    """Whether ``error`` is scikit-learn's refusal of a batch in which every fit failed."""
    if not isinstance(error, ValueError):
        return False
    trace = error.__traceback__
    while trace.tb_next is not None:
        trace = trace.tb_next
    return trace.tb_frame.f_code.co_name == "_warn_or_raise_about_fit_failures"


def _import_optuna():
    try:
        import optuna
    except Exception:
        say(_MISSING_OPTUNA)
        return None
    return optuna


class OptunaSearchCV(BaseSearchCV):
    """Cross-validated search whose candidates an Optuna study proposes, one per trial.

    Parameters
    ----------
    estimator : estimator
        The model to tune.
    param_distributions : dict
        Parameter name to a list of choices, or a continuous or discrete SciPy distribution
        (searched linearly between its quantiles at ``EPS`` and 1 - ``EPS``).
    sampler : optuna.samplers.BaseSampler or None
        The study's sampler; None lets the study choose.
    n_iter : int, default=10
        Number of trials.
    scoring : dict
        Metric name to scorer; the first one is the study's objective.
    n_jobs, refit, cv, verbose, pre_dispatch, error_score, return_train_score
        As for scikit-learn's searches; with several scorers ``refit`` must be False or
        one of their names.
    random_state : int, default=None
        Seed of NumPy's global generator at the start of each search.
    """

    def __init__(self, estimator, param_distributions, sampler, *, n_iter=10, scoring=None,
                 n_jobs=None, refit=True, cv=None, verbose=0, pre_dispatch="2*n_jobs",
                 random_state=None, error_score=np.nan, return_train_score=False):
        self.param_distributions = param_distributions
        self.sampler = sampler
        self.n_iter = n_iter
        self.random_state = random_state
        self.study = None
        self.best_params_ = None
        self.best_score_ = None
        super().__init__(estimator=estimator, scoring=scoring, n_jobs=n_jobs, refit=refit, cv=cv,
                         verbose=verbose, pre_dispatch=pre_dispatch, error_score=error_score,
                         return_train_score=return_train_score)

    def _suggest_param(self, trial, param_name, param_distribution):
        """The value ``trial`` suggests for one parameter."""
        if isinstance(param_distribution, list):
            return trial.suggest_categorical(param_name, param_distribution)
        if isinstance(param_distribution, _CONTINUOUS):
            return trial.suggest_float(param_name, param_distribution.ppf(EPS),
                                       param_distribution.ppf(1 - EPS))
        if isinstance(param_distribution, _DISCRETE):
            return trial.suggest_int(param_name, int(param_distribution.ppf(EPS)),
                                     int(param_distribution.ppf(1 - EPS)))
        raise ValueError("Unsupported parameter type for " + str(param_name) + ": "
                         + str(type(param_distribution)))

    def fit(self, X, y=None, **params):
        # Trials in trial order: None for a candidate scikit-learn recorded, else the failed
        # candidate and the time its fits took. scikit-learn refuses a batch whose fits all
        # failed, and here every batch is one candidate, so failed ones are put back afterwards.
        self._trial_records = []
        self._evaluated = None
        super().fit(X, y, **params)
        if any(record is not None for record in self._trial_records):
            self._insert_failed_trials()
        return self

    def _format_results(self, candidate_params, n_splits, out, more_results=None):
        self._evaluated = (candidate_params, n_splits, out, more_results)
        return super()._format_results(candidate_params, n_splits, out, more_results)

    def _insert_failed_trials(self):
        """Rebuild ``cv_results_`` with the failed candidates in their trial positions."""
        candidate_params, n_splits, out, more_results = self._evaluated
        merged_params, merged_out, positions = [], [], []
        recorded = 0
        for record in self._trial_records:
            if record is None:
                positions.append(len(merged_params))
                merged_params.append(candidate_params[recorded])
                merged_out.extend(out[recorded * n_splits:(recorded + 1) * n_splits])
                recorded += 1
                continue
            candidate, fit_time, fit_error = record
            merged_params.append(candidate)
            for split in range(n_splits):
                entry = dict(out[split], fit_error=fit_error, fit_time=fit_time / n_splits,
                             score_time=0.0)
                for key in ("test_scores", "train_scores"):
                    if key in entry:
                        scores = entry[key]
                        entry[key] = ({name: self.error_score for name in scores}
                                      if isinstance(scores, dict) else self.error_score)
                merged_out.append(entry)
        self.cv_results_ = self._format_results(merged_params, n_splits, merged_out, more_results)
        if getattr(self, "best_index_", None) is not None:
            self.best_index_ = positions[self.best_index_]

    def _run_search(self, evaluate_candidates):
        optuna = _import_optuna()
        if optuna is None:
            return
        np.random.seed(self.random_state)
        objective_column = "mean_test_%s" % next(iter(self.scoring))
        records = getattr(self, "_trial_records", [])

        def objective(trial):
            candidate = {name: self._suggest_param(trial, name, space)
                         for name, space in self.param_distributions.items()}
            start = time.time()
            try:
                results = evaluate_candidates([candidate])
            except ValueError as error:
                if not _all_fits_failed(error):
                    raise
                # A failed candidate scores error_score and the search goes on.
                details = str(error).partition("Below are more details about the failures:\n")[2]
                warn("All fits of trial %d failed; its scores are set to %s.\n%s"
                     % (trial.number, self.error_score, details), QuorlinFitFailedWarning)
                records.append((candidate, time.time() - start, details))
                return self.error_score
            records.append(None)
            return results[objective_column][-1]

        self.study = optuna.create_study(direction="maximize", sampler=self.sampler)
        self.study.optimize(objective, n_trials=self.n_iter)
        self.best_params_ = self.study.best_params
        self.best_score_ = self.study.best_value


def _make_sampler(optuna, sampler, sampler_args):
    if not isinstance(sampler, str) or sampler not in SAMPLERS:
        raise ValueError("Unknown sampler " + repr(sampler) + ": choose one of "
                         + ", ".join(repr(name) for name in SAMPLERS) + ".")
    if sampler == "cma-es" and importlib.util.find_spec("cmaes") is None:
        # Optuna loads it only at the second trial, after the first candidate's fits.
        raise ImportError('The "cma-es" sampler needs the cmaes package. Please run "pip install cmaes" '
                          "in terminal.")
    sampler_class = getattr(optuna.samplers, SAMPLERS[sampler])
    # The QMC and Gaussian-process samplers are offered by name on purpose; Optuna marks them
    # experimental, which says nothing to the caller who chose them.
    with ignoring(optuna.exceptions.ExperimentalWarning):
        return sampler_class(**({} if sampler_args is None else sampler_args))


class ModelTuneOptuna(_Tuner):
    """Tune a model's hyper-parameters on a data set with an Optuna study.

    Parameters
    ----------
    dataset : DataSet
        The data set to tune on.
    model : estimator
        The model to tune; it is copied with other parameter values and never fitted itself.
    """

    _KEY = "model_tune_optuna"

    def run(self, param_distributions, dataset="train", n_iter=10, sampler="tpe", sampler_args=None,
            metric=None, n_jobs=None, cv=None, error_score=np.nan, random_state=0):
        """Cross-validate ``n_iter`` candidate settings proposed by an Optuna sampler on one split.

        Parameters
        ----------
        param_distributions : dict
            Parameter name to a list of choices, or a continuous or discrete SciPy distribution.
        dataset : str, default="train"
            The split to tune on: "main", "train", "test" or the name of an extra split.
        n_iter : int, default=10
            Number of trials, hence of candidates.
        sampler : str, default="tpe"
            "grid", "random", "tpe", "cma-es", "gp" or "qmc".
        sampler_args : dict, default=None
            Keyword arguments of the sampler; give its ``seed`` here for reproducible sampling
            (the grid sampler takes its ``search_space`` here too).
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
            Seed of NumPy's global generator at the start of the search.

        Returns
        -------
        ValidationResult or None
            The tuning result; None when Optuna is not installed.

        Raises
        ------
        ValueError
            Before anything is fitted: a parameter name the model's ``get_params()`` does
            not hold, a parameter without choices, ``n_iter`` below 1, ``cv`` of fewer than
            2 folds (or more than the split's rows), a ``random_state`` outside 0 to
            2**32 - 1 (None passes). After the search: every trial's fits failed.
        """
        check_search_count(n_iter, "n_iter", " (the number of trials)")
        check_search_seed(random_state)
        inputs = {"param_distributions": param_distributions, "dataset": dataset, "n_iter": n_iter,
                  "sampler": sampler, "sampler_args": sampler_args, "metric": metric,
                  "n_jobs": n_jobs, "cv": cv, "error_score": error_score,
                  "random_state": random_state}
        optuna = _import_optuna()
        if optuna is None:
            return None
        return run_tuning(
            self, param_distributions, "param_distributions", dataset, metric,
            lambda scoring: OptunaSearchCV(estimator=self.model, param_distributions=param_distributions,
                                           n_iter=n_iter, sampler=_make_sampler(optuna, sampler, sampler_args),
                                           scoring=scoring, cv=cv, refit=False, n_jobs=n_jobs,
                                           error_score=error_score, random_state=random_state),
            inputs, "HPO (Optuna Search)", "mean_fit_time", scalar_only=True, cv=cv)

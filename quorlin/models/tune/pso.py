"""Hyper-parameter tuning by particle swarm optimisation over a box of parameter bounds."""
import contextlib
import numbers
import os

import numpy as np
from sklearn.model_selection._search import BaseSearchCV

from .utils import _Tuner, check_search_count, check_search_seed, run_tuning
from lumaplot._streams import say

# Swarm coefficients: cognitive weight, social weight and inertia.
_SWARM_OPTIONS = {"c1": 0.3, "c2": 0.5, "w": 0.9}

# Where the swarm library reads its logging set-up from (see _process_logging_kept).
_LOG_CONFIG_VARIABLE = "LOG_CFG"
_QUIET_LOG_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_swarm_logging.yaml")


@contextlib.contextmanager
def _process_logging_kept():
    """Keep the process's logging as it is while the swarm library loads and builds topologies.

    The library sets logging up every time it builds one of its reporters (on import and with
    every topology): a root stream handler, a log file "report.log" in the working folder and
    level INFO. Unless the user points it at a configuration of their own, it reads one that
    changes nothing.
    """
    if os.environ.get(_LOG_CONFIG_VARIABLE):
        yield
        return
    os.environ[_LOG_CONFIG_VARIABLE] = _QUIET_LOG_CONFIG
    try:
        yield
    finally:
        if os.environ.get(_LOG_CONFIG_VARIABLE) == _QUIET_LOG_CONFIG:
            del os.environ[_LOG_CONFIG_VARIABLE]


def _category_array(categories):
    """The categories as one array: scalars share one type, sequences stay whole."""
    try:
        array = np.asarray(categories)
    except ValueError:
        array = None
    if array is None or array.ndim != 1:
        array = np.empty(len(categories), dtype=object)
        array[:] = list(categories)
    return array


def _bound_values(value):
    """A bound as a flat float array: a number, or a one-dimensional array of them; None otherwise."""
    if isinstance(value, (bool, np.bool_)):
        return None
    if isinstance(value, numbers.Real):
        return np.array([float(value)])
    if isinstance(value, np.ndarray) and value.ndim == 1 and value.dtype.kind in "iuf":
        return value.astype(float)
    return None


def check_bounds(param_bounds, param_types):
    """Refuse bounds the swarm cannot search, naming the parameter: categories that are not a
    non-empty list, bounds that are not a pair (low, high) of finite numbers (or of equal-length
    arrays), and a low bound above its high one, which leaves the box empty (the swarm would
    clip every position to one end)."""
    types = param_types if param_types is not None else {}
    if not isinstance(types, dict):
        raise TypeError("param_types must be a dictionary from parameter name to \"int\" or \"categorical\" "
                        "(or None); got the " + type(param_types).__name__ + " " + repr(param_types) + ".")
    for name, entry in param_bounds.items():
        if types.get(name) == "categorical":
            if not isinstance(entry, (list, tuple, np.ndarray)) or len(entry) == 0:
                raise ValueError("param_bounds gives the categorical parameter " + repr(name) + " "
                                 + repr(entry) + ": give the list of its categories, at least one.")
            continue
        pair = entry if isinstance(entry, (list, tuple)) and len(entry) == 2 else None
        if isinstance(entry, np.ndarray) and entry.ndim in (1, 2) and entry.shape[0] == 2:
            # An array of the two bounds (rows of a vector parameter's bounds) is read as the pair.
            pair = (entry[0], entry[1])
        low, high = (None, None) if pair is None else (_bound_values(pair[0]), _bound_values(pair[1]))
        if (low is None or high is None or low.shape != high.shape or low.size == 0
                or not (np.isfinite(low).all() and np.isfinite(high).all())):
            raise ValueError("param_bounds gives " + repr(name) + " the bounds " + repr(entry) + ": give a pair "
                             "(low, high) of finite numbers, such as (0.01, 0.5), or of two equal-length arrays for "
                             "a vector parameter (or the list of its categories with param_types {"
                             + repr(name) + ": \"categorical\"}).")
        if (low > high).any():
            raise ValueError("param_bounds gives " + repr(name) + " the bounds " + repr(entry) + ", whose low "
                             "bound is above its high one: the box between them is empty. Give them as "
                             "(low, high), such as " + repr((pair[1], pair[0]) if low.size == 1 else "(low, high)")
                             + ".")


class PSOSearchCV(BaseSearchCV):
    """Cross-validated search whose candidates a particle swarm chooses inside parameter bounds.

    Parameters
    ----------
    estimator : estimator
        The model to tune.
    param_bounds : dict
        Parameter name to its bounds: a pair (low, high) of scalars, or of two equal-length
        one-dimensional arrays for a vector parameter, or for a "categorical" parameter the
        list of its categories.
    n_iter : int, default=10
        Number of swarm iterations.
    n_particles : int, default=10
        Number of particles.
    param_types : dict, default=None
        Parameter name to "int" or "categorical"; other parameters are floats.
    scoring : dict
        Metric name to scorer; the first one steers the swarm.
    n_jobs, refit, cv, verbose, pre_dispatch, error_score, return_train_score
        As for scikit-learn's searches; with several scorers ``refit`` must be False or
        one of their names. A true ``verbose`` also prints one line per iteration.
    random_state : int, default=None
        Seed of NumPy's global generator at the start of each search.
    """

    def __init__(self, estimator, param_bounds, *, n_iter=10, n_particles=10, param_types=None,
                 scoring=None, n_jobs=None, refit=True, cv=None, verbose=0,
                 pre_dispatch="2*n_jobs", random_state=None, error_score=np.nan,
                 return_train_score=False):
        self.param_bounds = param_bounds
        self.param_types = param_types
        self.n_iter = n_iter
        self.n_particles = n_particles
        self.random_state = random_state
        self._init_pso()
        super().__init__(estimator=estimator, scoring=scoring, n_jobs=n_jobs, refit=refit, cv=cv,
                         verbose=verbose, pre_dispatch=pre_dispatch, error_score=error_score,
                         return_train_score=return_train_score)

    def _init_pso(self):
        """Lay the parameters out as the coordinates of one particle."""
        if self.param_types is None:
            self.param_types = {}
        lower, upper, index_list = [], [], []
        dimensions = 0
        for name, entry in self.param_bounds.items():
            if self.param_types.get(name) == "categorical":
                lower.append(-0.5)
                upper.append(len(entry) - 0.5)
                size = 1
            else:
                lower.append(entry[0])
                upper.append(entry[1])
                size = entry[0].size if isinstance(entry[0], np.ndarray) else 1
            index_list.append(np.arange(dimensions, dimensions + size))
            dimensions += size
        self.dimensions = dimensions
        self.index_list = index_list
        self.bounds = (np.concatenate([np.ravel(np.asarray(v, dtype=float)) for v in lower]),
                       np.concatenate([np.ravel(np.asarray(v, dtype=float)) for v in upper]))
        self.options = dict(_SWARM_OPTIONS)

    def _get_params(self, position):
        """Decode each row of ``position`` into a parameter dictionary."""
        categories = {name: _category_array(entry) for name, entry in self.param_bounds.items()
                      if self.param_types.get(name) == "categorical"}
        lower, upper = self.bounds
        params_list = []
        for row in np.asarray(position, dtype=float):
            clipped = np.clip(row, lower, upper)
            params = {}
            for i, name in enumerate(self.param_bounds):
                coordinates = clipped[self.index_list[i]]
                kind = self.param_types.get(name)
                if kind == "int":
                    value = np.round(coordinates).astype(int)
                elif kind == "categorical":
                    # The upper edge n - 0.5 rounds (halves to even) to n for an even n: it
                    # stands for the last category.
                    choices = categories[name]
                    at = np.minimum(np.round(coordinates).astype(int), len(choices) - 1)
                    value = choices[np.maximum(at, 0)]
                else:
                    value = coordinates
                if value.size == 1:
                    value = value[0]
                    value = value.item() if isinstance(value, np.generic) else value
                params[name] = value
            params_list.append(params)
        return params_list

    def _run_search(self, evaluate_candidates):
        np.random.seed(self.random_state)
        objective_column = "mean_test_%s" % next(iter(self.scoring))
        with _process_logging_kept():
            from pyswarms.backend.generators import create_swarm
            from pyswarms.backend.operators import compute_pbest
            from pyswarms.backend.topology import Star

            topology = Star()
        swarm = create_swarm(n_particles=self.n_particles, dimensions=self.dimensions,
                             options=self.options, bounds=self.bounds)
        n = self.n_particles
        for i in range(self.n_iter):
            if self.verbose:
                say("PSO iteration %d." % i)
            results = evaluate_candidates(self._get_params(swarm.position))
            swarm.current_cost = -np.asarray(results[objective_column][-n:], dtype=float)
            results = evaluate_candidates(self._get_params(swarm.pbest_pos))
            swarm.pbest_cost = -np.asarray(results[objective_column][-n:], dtype=float)
            swarm.pbest_pos, swarm.pbest_cost = compute_pbest(swarm)
            if np.min(swarm.pbest_cost) < swarm.best_cost:
                swarm.best_pos, swarm.best_cost = topology.compute_gbest(swarm)
            elif swarm.best_pos.size == 0:
                # A failed fit in the first batch leaves no global best: follow the best
                # particle that has a score, or none at all while no particle has one.
                scored = np.isfinite(swarm.pbest_cost)
                if scored.any():
                    best = int(np.argmin(np.where(scored, swarm.pbest_cost, np.inf)))
                    swarm.best_pos = swarm.pbest_pos[best]
                    swarm.best_cost = float(swarm.pbest_cost[best])
            if swarm.best_pos.size == 0:
                pull = swarm.best_pos
                swarm.best_pos = swarm.position
                swarm.velocity = topology.compute_velocity(swarm)
                swarm.best_pos = pull
            else:
                swarm.velocity = topology.compute_velocity(swarm)
            swarm.position = topology.compute_position(swarm)


class ModelTunePSO(_Tuner):
    """Tune a model's hyper-parameters on a data set by particle swarm optimisation.

    Parameters
    ----------
    dataset : DataSet
        The data set to tune on.
    model : estimator
        The model to tune; it is copied with other parameter values and never fitted itself.
    """

    _KEY = "model_tune_pso"

    def run(self, param_bounds, param_types=None, dataset="train", n_iter=10, n_particles=10,
            metric=None, n_jobs=None, cv=None, error_score=np.nan, random_state=0):
        """Let a particle swarm search the parameter box, cross-validating every position on one split.

        Parameters
        ----------
        param_bounds : dict
            Parameter name to its bounds: a pair (low, high) of scalars or of two equal-length
            arrays (a vector parameter), or for a "categorical" parameter its categories.
        param_types : dict, default=None
            Parameter name to "int" or "categorical"; other parameters are floats.
        dataset : str, default="train"
            The split to tune on: "main", "train", "test" or the name of an extra split.
        n_iter : int, default=10
            Swarm iterations; each evaluates the positions and the personal bests of every
            particle, 2 x ``n_iter`` x ``n_particles`` candidates in all.
        n_particles : int, default=10
            Number of particles.
        metric : str or list of str, default=None
            The metrics to score, the first one steering the swarm; None picks "MSE" for
            regression and "AUC" for classification.
        n_jobs : int, default=None
            Number of parallel workers of the search.
        cv : int, cross-validation generator or iterable, default=None
            The cross-validation scheme (None: five folds, stratified for classifiers).
        error_score : "raise" or float, default=NaN
            Score of a candidate whose fit fails; "raise" stops the run with the error.
        random_state : int, default=0
            Seed of the swarm.

        Returns
        -------
        ValidationResult
            The search record as value, the ranked table of every evaluated candidate, one box
            chart per (scalar parameter, metric) and the parallel-coordinates chart "parallel".

        Raises
        ------
        ValueError
            Before anything is fitted: a parameter name the model's ``get_params()`` does
            not hold, bounds that are not a pair (low, high) of finite numbers or arrays, a
            low bound above its high one, a categorical parameter without categories,
            ``n_iter`` or ``n_particles`` below 1, ``cv`` of fewer than 2 folds (or more
            than the split's rows), a ``random_state`` outside 0 to 2**32 - 1 (None passes).
            After the search: every fit failed.
        """
        check_search_count(n_iter, "n_iter", " (the number of swarm iterations)")
        check_search_count(n_particles, "n_particles", " (the number of particles)")
        check_search_seed(random_state)
        if isinstance(param_bounds, dict):
            check_bounds(param_bounds, param_types)
        inputs = {"param_bounds": param_bounds, "param_types": param_types, "dataset": dataset,
                  "n_iter": n_iter, "n_particles": n_particles, "metric": metric,
                  "n_jobs": n_jobs, "cv": cv, "error_score": error_score,
                  "random_state": random_state}
        return run_tuning(
            self, param_bounds, "param_bounds", dataset, metric,
            lambda scoring: PSOSearchCV(estimator=self.model, param_bounds=param_bounds,
                                        param_types=param_types, n_iter=n_iter, n_particles=n_particles,
                                        cv=cv, n_jobs=n_jobs, scoring=scoring, refit=False,
                                        error_score=error_score, random_state=random_state),
            inputs, "HPO (PSO Search)", "mean_fit_time", scalar_only=True, cv=cv, candidates=False)

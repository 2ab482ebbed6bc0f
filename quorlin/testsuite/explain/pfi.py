"""Permutation feature importance: the drop of the model's score when one column is shuffled.

scikit-learn's ``permutation_importance`` shuffles the columns and asks the
model for one score per shuffled copy. Here it is handed a probe that keeps each
shuffled column and answers with the number of the call, so the library keeps
its checks, its seeds and its shuffles at almost no cost; the copies are then
scored together, as many per model call as a bounded batch holds, and the
importances follow from the call numbers in the library's own record.
"""
import inspect

import numpy as np
import pandas as pd
from sklearn.base import ClassifierMixin, RegressorMixin
from sklearn.inspection import permutation_importance
from sklearn.metrics import accuracy_score, r2_score

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.explain._grid import copies_per_batch
from quorlin.testsuite.explain._rows import sample_rows
from quorlin.data._splits import scored_split
from quorlin.utils._progress import report_progress
from quorlin.utils.arg_valid import check_count
from quorlin.utils.results import ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn

# The score methods whose value follows from the model's predictions alone, with the metric
# each of them applies.
_SCORE_METRICS = {RegressorMixin.score: r2_score, ClassifierMixin.score: accuracy_score}


def _score_method(model):
    """The score method of the model's class, as written: the models' names door wraps it (the
    rows are checked before it reads them), so that the mixin's is found behind the door."""
    score = getattr(type(model), "score", None)
    if getattr(score, "_quorlin_rows_checked", False):
        return score.__wrapped__
    return score
# The plot box's top when the title carries the clipping note under it (the default is 10 %).
_NOTED_GRID_TOP = "18%"


class _ShuffleProbe:
    """Stands in for a model inside scikit-learn's permutation importance.

    Call 0 of ``score`` is the baseline on the unshuffled rows; call 1 + c * n_repeats + r
    shuffles column c for the r-th time. Each call is answered with minus its number, so the
    importances that the library returns are the call numbers, and the shuffled column of
    each call is kept until a batch of copies is scored by the model.

    Parameters
    ----------
    model : estimator
        The model to score; its ``score`` is the mixin's, so a score follows from ``predict``.
    X : ndarray of shape (n_samples, n_features)
    n_repeats : int
    """

    def __init__(self, model, X, n_repeats):
        self._model = model
        self._metric = _SCORE_METRICS[_score_method(model)]
        self._X = X
        self._n_repeats = n_repeats
        self._batch = copies_per_batch(*X.shape)
        self._pending = []
        self.scores_ = []

    def fit(self, X, y=None):
        raise NotImplementedError("The probe of the permutation importance is never fitted.")

    def score(self, X, y, sample_weight=None):
        call = len(self.scores_) + len(self._pending)
        if call == 0:
            self._pending.append((None, None, y, sample_weight))
        else:
            column = (call - 1) // self._n_repeats
            self._pending.append((column, np.array(X[:, column]), y, sample_weight))
        if len(self._pending) >= self._batch:
            self.flush()
        return -float(call)

    def flush(self):
        """Score the kept copies with one model call."""
        if not self._pending:
            return
        # The feature that the batch starts at, as the model scores its shuffled copies.
        first = next((column for column, _, _, _ in self._pending if column is not None), 0)
        report_progress(first, self._X.shape[1], unit="feature")
        n_rows = self._X.shape[0]
        stacked = np.tile(self._X, (len(self._pending), 1))
        for k, (column, values, _, _) in enumerate(self._pending):
            if column is not None:
                stacked[k * n_rows:(k + 1) * n_rows, column] = values
        predictions = self._model.predict(stacked)
        for k, (_, _, y, weight) in enumerate(self._pending):
            self.scores_.append(self._metric(y, predictions[k * n_rows:(k + 1) * n_rows], sample_weight=weight))
        self._pending = []


def _takes_weights(score):
    """Whether a ``score`` method accepts ``sample_weight``."""
    try:
        parameters = inspect.signature(score).parameters.values()
    except (TypeError, ValueError):
        return False
    return any(p.name == "sample_weight" or p.kind is p.VAR_KEYWORD for p in parameters)


def permutation_importances(model, X, y, n_repeats, random_state, sample_weight=None):
    """The mean importance of every column, as scikit-learn's ``permutation_importance``
    gives it (``importances_mean``), with the shuffled copies scored in few model calls.

    Parameters
    ----------
    model : estimator
        Scored by its own ``score`` method.
    X : ndarray of shape (n_samples, n_features)
    y : ndarray of shape (n_samples,)
    n_repeats : int
    random_state : int
    sample_weight : ndarray of shape (n_samples,), default=None
        Weights of the rows in every score, as ``permutation_importance`` takes them.

    Returns
    -------
    ndarray of shape (n_features,)
    """
    def plain():
        weight = sample_weight
        if weight is not None and not _takes_weights(model.score):
            warn("The model's score method takes no sample_weight: the permutation importances "
                 "weigh every row alike, not by the data set's sample weights.", QuorlinWarning, stacklevel=3)
            weight = None
        return permutation_importance(estimator=model, X=X, y=y, n_repeats=n_repeats,
                                      random_state=random_state, sample_weight=weight).importances_mean

    X = np.asarray(X)
    if _score_method(model) not in _SCORE_METRICS or X.ndim != 2:
        return plain()
    probe = _ShuffleProbe(model, X, n_repeats)
    record = permutation_importance(estimator=probe, X=X, y=y, n_repeats=n_repeats, random_state=random_state,
                                    sample_weight=sample_weight)
    probe.flush()
    report_progress(X.shape[1], X.shape[1])
    calls = record.importances
    expected = 1 + np.arange(X.shape[1] * n_repeats).reshape(X.shape[1], n_repeats)
    if calls.shape != expected.shape or not np.array_equal(calls, expected):
        # Not the calling order this probe knows: let the library score the model itself.
        return plain()
    scores = np.asarray(probe.scores_, dtype=np.float64)
    return np.mean(scores[0] - scores[1:].reshape(calls.shape), axis=1)


def _check_sample_size(sample_size, name="sample_size"):
    """Refuse a sample of fewer than two rows: a feature permuted over one row is that row again,
    so every importance would read 0.0 for work not done."""
    if sample_size is not None:
        check_count(sample_size, name, " (or None for every row): a feature is permuted among the rows sampled, and "
                    "over one row the permutation changes nothing", least=2)


class PFIExplainer(TestBase):
    """Permutation feature importance of the model on one split."""

    argument_domains = {"sample_size": _check_sample_size}

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_pfi"

    @staticmethod
    def _visualize(feature_names, feature_importance, clipped=0):
        fig = mc.barplot(x=feature_names, y=feature_importance, orient="horizontal")
        fig.set_title("Permutation Feature Importance")
        fig.set_tooltip(precision=4)
        options = fig.render()
        if clipped:
            # A bar at 0 would read as "no effect" where shuffling the feature raised the score:
            # the chart says that those importances are clipped, and the plot box moves down to
            # leave the note's line clear.
            options["title"]["subtext"] = "%d negative importance%s clipped at 0" % (
                clipped, "" if clipped == 1 else "s")
            options["title"]["subtextStyle"] = {"fontSize": 12}
            options["grid"]["top"] = _NOTED_GRID_TOP
        return options

    def run(self, dataset: str = "test", sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0):
        """Calculate the permutation feature importance (PFI) of the model.

        Each feature column of (a sample of) the split is shuffled ``n_repeats``
        times and the model re-scored with its own ``score`` method (R2 for
        regression, accuracy for classification); a feature's importance is the
        mean drop of the score, negative drops counted as 0. Where the data set has
        sample weights, every score weighs the rows by them, as the accuracy table
        does (scikit-learn's ``permutation_importance`` with ``sample_weight``).

        Parameters
        ----------
        dataset : str, default="test"
            The split to use: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=5000
            The largest number of rows used, at least 2 (a feature permuted over one
            row is that row again); None uses every row. Larger splits are subsampled,
            seeded by ``random_state``.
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
        inputs = {"dataset": dataset, "sample_size": sample_size, "n_repeats": n_repeats,
                  "random_state": random_state}
        check_count(n_repeats, "n_repeats")
        X, y, weight, _ = scored_split(self.dataset, dataset)
        if X.shape[0] < 2:
            raise ValueError("explain_pfi permutes each feature among the rows of the split " + repr(dataset)
                             + ", which holds " + str(X.shape[0]) + (" row" if X.shape[0] == 1 else " rows")
                             + " with a target: over one row the permutation changes nothing, and every importance "
                             "would read 0.0. Give a split of two rows or more.")
        subidx = sample_rows(X.shape[0], sample_size, random_state)
        importances = permutation_importances(self.model, X[subidx], np.ravel(y[subidx]), n_repeats, random_state,
                                              None if weight is None else weight[subidx])
        feature_names = np.array(self.dataset.feature_names)
        feature_importance = np.clip(importances, 0, np.inf)
        sort_idx = np.argsort(feature_importance)
        options = self._visualize(feature_names[sort_idx], feature_importance[sort_idx],
                                  clipped=int(np.sum(importances < 0)))
        value = {"Name": feature_names, "Importance": feature_importance}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=pd.DataFrame(value), options=options)

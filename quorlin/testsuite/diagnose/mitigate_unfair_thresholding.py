"""Fairness and performance of a binary classifier over a grid of probability cut-offs.

A cut-off c labels a row 1 where its positive-class probability is above c. Every score
at a cut-off is a weighted sum over the rows labelled 1 (or 0), so the rows are sorted by
probability once and every cut-off reads its sums from running totals: the whole grid
costs one sort and one search, whatever its size.
"""
import numbers

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import FAIRNESS_METRICS, TestBase
from quorlin.testsuite.diagnose.fairness import TARGET_MEASURES, parse_groups, rows_with_known_target
from quorlin.data._splits import get_split
from quorlin.testsuite.utils.fairness_utils import calculate_metric, favorable_outcome, weighted_membership
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.utils.constants import REGRESSION
from quorlin.utils.results import ValidationResult

_BINARY_ONLY_MESSAGE = "This test is only used for binary classification tasks."
_NO_CUTOFF_MESSAGE = "proba_cutoff should give at least one cut-off."
# Scored on the probabilities themselves: a cut-off does not change them.
_PROBABILITY_METRICS = ("AUC", "LogLoss", "Brier")
_DEFAULT_CUTOFFS = 20


_CUTOFF_FORMS = ("proba_cutoff is a number of cut-offs (a whole number n, such as 20, for n evenly spaced "
                 "cut-offs strictly between 0 and 1) or a tuple of cut-offs, probabilities from 0 to 1 (such as "
                 "(0.3, 0.5, 0.7))")


def _is_cutoff(value):
    return (isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))
            and bool(np.isfinite(value)) and 0 <= value <= 1)


def cutoff_grid(proba_cutoff):
    """The cut-offs, in the caller's order, each one once.

    An integer n gives the n interior points of n + 2 evenly spaced points from 0 to 1;
    a tuple, list or array gives the cut-offs themselves, each a probability from 0 to 1.
    Anything else, and a cut-off outside [0, 1], is refused naming the accepted forms.
    """
    if proba_cutoff is None:
        proba_cutoff = _DEFAULT_CUTOFFS
    if isinstance(proba_cutoff, numbers.Integral):
        n = int(proba_cutoff)
        values = (np.arange(1, n + 1) * (1 / (n + 1))).tolist() if n > 0 else []
    elif isinstance(proba_cutoff, (tuple, list)) or (isinstance(proba_cutoff, np.ndarray) and proba_cutoff.ndim == 1):
        outside = [value for value in list(proba_cutoff) if not _is_cutoff(value)]
        if outside:
            raise ValueError(_CUTOFF_FORMS + "; got " + repr(outside[0]) + " among " + repr(proba_cutoff) + ".")
        values = np.asarray(list(proba_cutoff)).tolist()
    else:
        # A single probability is not a grid: it is a type error, as it was when it failed to iterate.
        raise TypeError(_CUTOFF_FORMS + "; got " + repr(proba_cutoff) + ".")
    # A repeated cut-off would give the same scores twice under one key.
    values = list(dict.fromkeys(values))
    if len(values) == 0:
        raise ValueError(_NO_CUTOFF_MESSAGE + " Got proba_cutoff=" + repr(proba_cutoff) + ".")
    return values


class _CutoffSums:
    """Sums of per-row values over the rows labelled 1, or 0, at each cut-off.

    A row is labelled 1 when its probability is strictly greater than the cut-off; a
    missing probability is labelled 0 at every cut-off.
    """

    def __init__(self, probabilities, cutoffs):
        p = np.asarray(probabilities, dtype=float)
        p = np.where(np.isnan(p), -np.inf, p)
        self.__order = np.argsort(p, kind="stable")
        # Rows [k:] of the sorted order are labelled 1 at a cut-off.
        self.__first_positive = np.searchsorted(p[self.__order], np.asarray(cutoffs, dtype=float),
                                                side="right")

    def positive(self, values):
        """Per cut-off, the sum of ``values`` over the rows labelled 1."""
        ordered = np.asarray(values, dtype=float)[self.__order]
        # Summed from the top down, so that an empty tail gives exactly 0.
        tails = np.append(np.cumsum(ordered[::-1])[::-1], 0.0)
        return tails[self.__first_positive]

    def negative(self, values):
        """Per cut-off, the sum of ``values`` over the rows labelled 0."""
        ordered = np.asarray(values, dtype=float)[self.__order]
        heads = np.append(0.0, np.cumsum(ordered))
        return heads[self.__first_positive]

    def favourable(self, values, favorable_label):
        """Per cut-off, the sum of ``values`` over the rows labelled with the favourable label."""
        return self.negative(values) if favorable_label == 0 else self.positive(values)


def _divide(numerator, denominator, empty):
    """``numerator / denominator``, ``empty`` where the denominator is not positive."""
    numerator = np.asarray(numerator, dtype=float)
    denominator = np.broadcast_to(np.asarray(denominator, dtype=float), numerator.shape)
    safe = denominator > 0
    return np.where(safe, numerator / np.where(safe, denominator, 1.0), empty)


def _fairness_sweep(metric, y, sums, protected, reference, favorable_label, sample_weight=None):
    """The fairness ratio ``metric`` of the labels at every cut-off, as ``calculate_metric`` gives it
    with the same ``sample_weight``."""
    protected = weighted_membership(protected, sample_weight)
    reference = weighted_membership(reference, sample_weight)
    if metric == "AIR":
        def share(weights):
            return _divide(sums.favourable(weights, favorable_label), weights.sum(), np.nan)

        return _divide(share(protected), share(reference), np.nan)
    if metric == "SMD":
        sign = -1.0 if favorable_label == 0 else 1.0

        def mean(weights):
            return _divide(sign * sums.positive(weights), weights.sum(), np.nan)

        if sample_weight is None:
            n = protected.size
            labelled_one = sums.positive(np.ones(n))
            # Sample standard deviation of 0/1 labels with k ones among n rows.
            with np.errstate(invalid="ignore", divide="ignore"):
                spread = np.sqrt(labelled_one * (n - labelled_one) / (n * (n - 1.0)))
            constant = (labelled_one == 0) | (labelled_one == n) | (n < 2)
        else:
            # The weighted sample deviation of 0/1 labels (``weighted_deviation``): weight W1
            # labelled 1 out of W gives W1 (W - W1) / (W^2 - sum w^2) as the variance. The labels
            # are constant when the rows of positive weight all have one label.
            w = np.ravel(np.asarray(sample_weight, dtype=float))
            counted = (w > 0).astype(float)
            n, total = counted.sum(), w.sum()
            ones_counted = sums.positive(counted)
            weight_one = sums.positive(w)
            with np.errstate(invalid="ignore", divide="ignore"):
                spread = np.sqrt(weight_one * (total - weight_one) / (total ** 2 - np.sum(w ** 2)))
            constant = (ones_counted == 0) | (ones_counted == n) | (n < 2)
        return np.where(constant, np.nan, _divide(mean(protected) - mean(reference), spread, np.nan) * 100)
    if metric in ("PR", "RR"):
        # With favourable label 0 the outcome 0 is the positive class of labels and truth alike.
        hit = (y == 0) if favorable_label == 0 else (y == 1)

        def score(weights):
            true_positive = sums.favourable(weights * hit, favorable_label)
            if metric == "PR":
                ratio = _divide(true_positive, sums.favourable(weights, favorable_label), 0.0)
            else:
                ratio = _divide(true_positive, (weights * hit).sum(), 0.0)
            return ratio if weights.sum() > 0 else np.full(ratio.shape, np.nan)

        return _divide(score(protected), score(reference), np.nan)
    # Any other name: the measure's own error.
    return calculate_metric(metric=metric, y=y, prediction=np.zeros(y.shape), protected=protected,
                            reference=reference, favorable_label=favorable_label)


def _performance_sweep(name, scorer, y, probabilities, sums, sample_weight, n_cutoffs):
    """The performance metric ``name`` of the labels at every cut-off, as the registry scores it."""
    if name in _PROBABILITY_METRICS:
        return np.full(n_cutoffs, scorer(y=y, prediction=probabilities, sample_weight=sample_weight), dtype=float)
    weight = np.ones(y.size) if sample_weight is None else np.ravel(np.asarray(sample_weight, dtype=float))
    positives, negatives = weight * (y == 1), weight * (y == 0)
    true_positive = sums.positive(positives)
    false_positive = sums.positive(negatives)
    false_negative = sums.negative(positives)
    true_negative = sums.negative(negatives)
    total = weight.sum()
    errors = false_positive + false_negative

    def per_weight(amount):
        # A weighted mean over weights that sum to 0 is undefined.
        return amount / total if total != 0 else np.full(n_cutoffs, np.nan)

    if name == "ACC":
        return per_weight(true_positive + true_negative)
    if name == "Precision":
        return _divide(true_positive, true_positive + false_positive, 0.0)
    if name == "Recall":
        return _divide(true_positive, true_positive + false_negative, 0.0)
    if name == "F1":
        return _divide(2 * true_positive, 2 * true_positive + errors, 0.0)
    if name in ("MSE", "MAE"):
        # Squared and absolute errors of 0/1 labels against 0/1 truth are the same.
        return per_weight(errors)
    if name == "R2":
        if y.size < 2 or total == 0:
            return np.full(n_cutoffs, np.nan)
        spread = positives.sum() * negatives.sum() / total
        if spread == 0:
            return np.where(errors == 0, 1.0, 0.0)
        return 1 - errors / spread
    raise ValueError("Invalid metric name encountered.")


def _binary_target(y):
    """The target as floats, refused unless every value is 0 or 1."""
    try:
        values = np.ravel(np.asarray(y, dtype=float))
    except (TypeError, ValueError):
        values = None
    if values is None or not np.isin(values, (0.0, 1.0)).all():
        error = ValueError(_BINARY_ONLY_MESSAGE)
        error.add_note("The target values of the split must be the labels 0 and 1.")
        raise error
    return values


class MitigateUnFairThresholding(TestBase):
    """Fairness of every group and one performance score over a grid of probability cut-offs."""

    argument_domains = {"metric": FAIRNESS_METRICS}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_mitigate_unfair_thresholding"

    @staticmethod
    def _visualize_group(group_name, cutoffs, fairness, metric, performance, performance_metric):
        """Fairness and performance against the cut-off, each on its own vertical axis."""
        fig = mc.lineplot(x=cutoffs, y=list(fairness), label=metric, symbol="circle")
        fig.set_yaxis(axis_name=metric, axis_type="value")
        second = mc.lineplot(x=cutoffs, y=list(performance), label=performance_metric, symbol="circle")
        second.set_yaxis(axis_name=performance_metric, axis_type="value")
        fig.add(second, yaxis_idx=1)
        fig.set_legend()
        fig.set_xaxis(axis_name="Cut-off Value")
        fig.set_title(group_name)
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, group_config, favorable_label=1, dataset="test", metric=None, performance_metric=None,
            proba_cutoff=20):
        """Fairness and performance of a binary classifier over a grid of probability cut-offs.

        At a cut-off c a row is labelled 1 where its positive-class probability is
        greater than c, else 0.

        Parameters
        ----------
        group_config : dict
            Group name to group definition: {"feature", "protected", "reference"} with
            bounds or a category of a protected feature, or {"by_weights": True,
            "protected", "reference"} naming two membership-weight columns.
        favorable_label : default=1
            The preferred class: 1 (the default) for the positive class, the model's
            ``classes_[1]``, 0 for the other one, or one of the target's labels itself
            (such as "yes"). Any other value is refused.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            Fairness ratio "AIR", "SMD", "PR" or "RR"; None means "AIR". Like the performance,
            it weighs the rows by the data set's sample weights, where it has them.
        performance_metric : str, default=None
            A metric name of the registry; None means "ACC". "AUC", "LogLoss" and "Brier"
            score the probabilities, so they are the same at every cut-off; the others
            score the labels.
        proba_cutoff : int, tuple or None, default=20
            An integer n gives the n evenly spaced cut-offs 1/(n+1), ..., n/(n+1); a tuple
            gives the cut-offs themselves, in its order; None means 20.

        Returns
        -------
        ValidationResult
            - key: "diagnose_mitigate_unfair_thresholding"
            - data: the data set's name; model: the model's name
            - inputs: the six arguments as given
            - value: {cut-off: {"Performance": {metric name: score}, "Fairness": {group: ratio}}}
            - table: {"Fairness": cut-offs by groups, "Performance": cut-offs by the metric},
              both indexed by "Threshold"
            - options: per group, the chart of its fairness and the performance against the cut-off
        """
        inputs = {"group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
                  "metric": metric, "performance_metric": performance_metric, "proba_cutoff": proba_cutoff}
        metric = "AIR" if metric is None else metric
        performance_metric = "ACC" if performance_metric is None else performance_metric
        cutoffs = cutoff_grid(proba_cutoff)
        X, y, sample_weight = get_split(self.dataset, dataset, self.model)
        _, scorer, _ = get_scorer_funcs(self.model, performance_metric)
        if self.dataset.task_type == REGRESSION:
            raise ValueError(_BINARY_ONLY_MESSAGE)
        outcome = favorable_outcome(self.model, self.dataset.task_type, favorable_label)
        # Performance and the ratios against the truth are scored on the rows with a target;
        # the rates of the predicted labels ("AIR", "SMD") read every row.
        scored = rows_with_known_target(None if y is None else np.ravel(np.asarray(y)), dataset)
        y = _binary_target(None if y is None else np.ravel(np.asarray(y))[scored])
        groups = parse_groups(self, group_config, dataset, sample_weight=sample_weight)
        probabilities = np.asarray(self.model.predict_proba(X))[:, 1]

        sums = _CutoffSums(probabilities, cutoffs)
        scored_sums = sums if isinstance(scored, slice) else _CutoffSums(probabilities[scored], cutoffs)
        fairness_rows = scored if metric in TARGET_MEASURES else slice(None)
        fairness_sums = scored_sums if metric in TARGET_MEASURES else sums
        # The sample weights count in the fairness ratios as in the performance.
        fairness_weight = None if sample_weight is None else np.asarray(sample_weight)[fairness_rows]
        fairness = {name: _fairness_sweep(metric, y, fairness_sums, np.asarray(group["protected"])[fairness_rows],
                                          np.asarray(group["reference"])[fairness_rows], outcome, fairness_weight)
                    for name, group in groups.items()}
        weight = None if sample_weight is None else np.asarray(sample_weight)[scored]
        performance = _performance_sweep(performance_metric, scorer, y, probabilities[scored], scored_sums, weight,
                                         len(cutoffs))

        value = {cutoff: {"Performance": {performance_metric: float(performance[i])},
                          "Fairness": {name: float(scores[i]) for name, scores in fairness.items()}}
                 for i, cutoff in enumerate(cutoffs)}
        index = pd.Index(cutoffs, name="Threshold")
        table = {"Fairness": pd.DataFrame({name: scores for name, scores in fairness.items()}, index=index),
                 "Performance": pd.DataFrame({performance_metric: performance}, index=index)}
        options = {name: self._visualize_group(name, cutoffs, scores, metric, performance, performance_metric)
                   for name, scores in fairness.items()}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

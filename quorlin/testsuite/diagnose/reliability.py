"""Split-conformal reliability: prediction intervals for regressors and
prediction sets of the classes 0 and 1 for classifiers.

The conformal routines are static, so the model base classes call them on
the class itself to calibrate and predict their own intervals and sets.
"""
import math

import numpy as np
import pandas as pd
from sklearn.calibration import calibration_curve
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.model_selection import train_test_split

import lumaplot as mc
from lumaplot.calculation.sampler import thin_curve
from quorlin.testsuite.base import TestBase, count_domain
from quorlin.data._splits import scored_split
from quorlin.utils._threads import limit_threads
from quorlin.utils.arg_valid import check_alpha, check_count, check_share, check_test_size
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import RowList, ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit

# Chart codes of the four possible prediction sets and their legend texts.
_SET_CODES = {frozenset({0}): 0, frozenset({1}): 1, frozenset({0, 1}): 2, frozenset(): 3}
_SET_LABELS = ["Pred Set: {0}", "Pred Set: {1}", "Pred Set: {0, 1}", "Pred Set: {}"]
# Membership code (class 0 admitted) + 2 * (class 1 admitted) -> prediction set.
_SETS_BY_MEMBERSHIP = ((), (0,), (1,), (0, 1))


def _plain_rows(X):
    """X as the quantile models are fitted and asked: a plain array, whatever the caller gave
    (a frame's names are the user's model's concern, and its one warning)."""
    return X.to_numpy() if hasattr(X, "columns") else np.asarray(X)


def _class_membership(quantile, prediction):
    """n x 2 boolean matrix: whether classes 0 and 1 are admitted for each row.

    The nonconformity score of class c is |c - p|, p the probability of
    class 1; a class is admitted when its score does not exceed the quantile.
    """
    p = np.ravel(np.asarray(prediction, dtype=float))
    scores = np.column_stack([np.abs(0 - p), np.abs(1 - p)])
    return scores <= quantile


def _ordered_band(quantiles):
    """The "low" and "high" residual-quantile predictions put in order row by row.

    Quantile rearrangement: where the two models cross (the "low" model above the "high" one)
    the band runs between them instead of being empty; elsewhere both are kept as predicted.
    """
    low_q, high_q = (np.ravel(q) for q in quantiles)
    return np.minimum(low_q, high_q), np.maximum(low_q, high_q)


def _as_list(values):
    # Held as a copy of the array, handed out as its list (``ValidationResult.value``).
    return None if values is None else RowList(np.array(values))


def _least_conformal_scores(alpha):
    """The fewest conformal scores whose corrected rank (n + 1) * (1 - alpha) is at most n.

    That is (1 - alpha) / alpha rounded up (9 at alpha 0.1, 19 at 0.05); None at an alpha of
    0 or below, which no number of scores reaches.
    """
    if alpha <= 0:
        return None
    # Rounded first, as the classifier's rank is, so that 0.9 / 0.1 = 9.000000000000002 needs 9.
    return math.ceil(round((1 - alpha) / alpha, 9))


def _least_calibration_rows(task):
    # A regressor's calibration rows are halved again: one half fits the quantile models of the
    # residual, the other scores the conformal correction.
    return 2 if task == REGRESSION else 1


def _rows(n):
    return str(n) + (" row" if n == 1 else " rows")


def _check_calibration_rows(n_rows, split, task):
    """Refuse a calibration split with too few rows to calibrate on, naming it."""
    least = _least_calibration_rows(task)
    if n_rows < least:
        raise ValueError("The calibration split " + repr(split) + " has " + _rows(n_rows) + " with a target, too few "
                         "to calibrate on: it takes at least " + _rows(least)
                         + (" (a regressor's are halved: one half fits the quantile models, the other scores "
                            "the correction)" if task == REGRESSION else "") + ". Give a larger train_dataset.")


def _check_divided_rows(n_rows, test_size, split, task):
    """Refuse a split too small to be divided into calibration and evaluation rows at
    ``test_size`` (the evaluated share rounds up, as scikit-learn's division does), naming it."""
    n_eval = int(np.ceil(test_size * n_rows))
    n_cal = n_rows - n_eval
    least = _least_calibration_rows(task)
    if n_eval < 1 or n_cal < least:
        raise ValueError("The split " + repr(split) + " has " + _rows(n_rows) + " with a target, too few for the "
                         "reliability test to divide: at test_size=" + repr(test_size) + " it would keep "
                         + _rows(max(n_cal, 0)) + " to calibrate on and " + _rows(n_eval) + " to evaluate, and it "
                         "needs at least " + _rows(least) + " to calibrate on"
                         + (" (a regressor's are halved again)" if task == REGRESSION else "") + " and 1 to "
                         "evaluate. Give a larger split, a smaller test_size, or calibrate on another split with "
                         "train_dataset.")


def _warn_few_calibration_rows(alpha, n_rows, n_scores=None):
    """Warn when a calibration has fewer conformal scores than ``alpha`` needs.

    With fewer, the corrected rank or level is kept at the largest score, so the prediction
    sets or intervals may cover less than 1 - alpha. ``n_scores`` is None for prediction sets
    (every calibration row gives a score) and the size of the half that scores the correction
    for intervals (the other half fits the quantile models).
    """
    least = _least_conformal_scores(alpha)
    if least is not None and (n_rows if n_scores is None else n_scores) >= least:
        return
    what, threshold = ("prediction sets", "threshold") if n_scores is None else ("intervals", "correction")
    if least is None:
        need = "reach 1 - alpha on no number of calibration rows"
    elif n_scores is None:
        need = "need at least " + str(least) + " calibration rows"
    else:
        # The correction is scored on the larger half, ceil(n / 2) rows.
        need = ("need at least " + str(2 * least - 1) + " calibration rows (" + str(least)
                + " score the correction, the others fit the quantile models)")
    warn("Conformal " + what + " at alpha " + repr(alpha) + " " + need + ", got " + str(n_rows)
         + ": the " + threshold + " is the largest calibration score and the " + what
         + " may cover less than 1 - alpha.", QuorlinWarning, stacklevel=4)


class ReliabilityTest(TestBase):
    """Split-conformal reliability of a model's single predictions."""

    argument_domains = {"max_depth": count_domain(" (the depth of the quantile models of a regressor's intervals; "
                                                  "regression only)")}

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_reliability"

    @staticmethod
    def _visualize_prediction_interval(y, pred, low, high):
        """Predictions and interval bounds against the observed values, in ascending order of them.

        Returns
        -------
        dict
            The rendered chart option dictionary.
        """
        # Rows of equal observed value stay in row order: the lines are drawn as sorted here.
        order = np.argsort(np.ravel(y), kind="stable")
        x = np.ravel(y)[order]
        fig = mc.Figure()
        for label, values in (("Pred", pred), ("Low", low), ("High", high)):
            # A point per evaluated row: each line keeps the points that shape it.
            line = np.ravel(values)[order]
            kept = thin_curve(x, line)
            fig.add(mc.lineplot(x=x[kept].tolist(), y=line[kept], label=label))
        fig.set_xaxis(axis_name="Actual Response")
        fig.set_yaxis(axis_name="Prediction Values")
        fig.set_tooltip(show=False)
        fig.set_legend()
        fig.set_title("Reliability Test")
        return fig.render()

    @staticmethod
    def _visualize_prediction_set(y, pred, prediction_sets):
        """Calibration curve and predicted probabilities coloured by prediction set.

        Returns
        -------
        dict
            The rendered chart option dictionary.
        """
        import lumaplot as mc

        codes = [_SET_CODES[frozenset(s)] for s in prediction_sets]
        labels = [_SET_LABELS[code] for code in codes]
        prob_true, prob_pred = calibration_curve(y, pred, n_bins=10)
        order = np.argsort(np.ravel(prob_pred), kind="stable")
        fig = mc.Figure()
        fig.add(mc.lineplot(x=np.ravel(prob_pred)[order].tolist(),
                            y=np.ravel(prob_true)[order], label="Calib Curve"))
        fig.add(mc.scatterplot(x=pred, y=y, label=labels, sampling=True))
        fig.set_xaxis(axis_name="Predicted Probability", lim=(-0.05, 1.05))
        fig.set_yaxis(axis_name="Probability of Being Grounded", lim=(-0.05, 1.05))
        fig.set_legend()
        fig.set_tooltip(precision=4)
        fig.set_title("Reliability Test")
        return fig.render()

    @staticmethod
    def predict_interval_regressor(model_qr, X):
        """Predicted residual quantiles of the rows of X.

        Returns
        -------
        list of ndarray
            The "low" model's predictions, then the "high" model's.
        """
        X = _plain_rows(X)
        with limit_threads(np.shape(X)[0]):
            return [entry["model"].predict(X) for entry in model_qr.values()]

    @staticmethod
    def _bounds_regressor(model_qr, calibration_qval, X, prediction):
        """Low and high conformal bounds of the rows of X around their predictions.

        The residual band is the two quantile models' predictions in order (quantile
        rearrangement), widened by the correction on both sides: crossed models give the band
        between them, not an empty interval. Only a negative correction of more than half a
        row's band still crosses that row's bounds.
        """
        low_q, high_q = _ordered_band(ReliabilityTest.predict_interval_regressor(model_qr, X))
        prediction = np.ravel(prediction)
        return prediction + low_q - calibration_qval, prediction + high_q + calibration_qval

    @staticmethod
    def _eval_regressor(model_qr, calibration_qval, X, y, prediction):
        """Conformal intervals of evaluation rows with their coverage and width.

        The bounds are those of ``_bounds_regressor`` (the two residual quantiles in order); a
        row is covered when low <= y <= high, and its width is high - low. An interval that a
        negative correction crosses (low above high) holds no value: it is not covered and its
        width is 0, not the distance between its crossed bounds.

        Returns
        -------
        tuple
            (low bounds, high bounds, coverage, width), one entry per row.
        """
        low, high = ReliabilityTest._bounds_regressor(model_qr, calibration_qval, X, prediction)
        y = np.ravel(y)
        coverage = (high - y >= 0) & (low - y <= 0)
        width = np.maximum(high - low, 0.0)
        return low, high, coverage, width

    @staticmethod
    @own_fit()
    def _run_regressor(X, y, prediction, alpha: float = 0.1, max_depth: int = 5,
                       random_state: int = 0):
        """Calibrate conformal intervals on the model's residuals.

        Half of the rows fit two quantile models of the residual, the other
        half (ceil(n / 2) rows) gives the conformal correction: the
        (1 - alpha) * (n_v + 1) / n_v quantile of the n_v scores
        max(q_low - r, r - q_high), the two predicted quantiles taken in order row by row
        (quantile rearrangement), as the intervals take them. That corrected level aims at
        1 - alpha coverage when n_v is at least (1 - alpha) / alpha (9 at alpha 0.1, so 17
        calibration rows); with fewer it is kept at 1, the correction is the largest score,
        the intervals may cover less, and a warning names the rows there are and the least
        the asked alpha needs.

        Parameters
        ----------
        X : ndarray of shape (n_samples, n_features)
        y, prediction : array-like of shape (n_samples,)
            Observed values and the model's predictions of these rows.
        alpha : float, default=0.1
            Miscoverage rate.
        max_depth : int, default=5
            Depth of the quantile models.
        random_state : int, default=0
            Seed of the halving and of the quantile models.

        Returns
        -------
        tuple
            (model_qr, calibration_qval): the table of the "low" and "high"
            quantile models and the correction added outside both.
        """
        residual = np.ravel(y) - np.ravel(prediction)
        n_samples = np.shape(X)[0]
        fit_idx, val_idx = train_test_split(
            np.arange(n_samples), test_size=0.5, random_state=random_state
        )
        X = _plain_rows(X)
        X_fit, r_fit = X[fit_idx], residual[fit_idx]
        X_val, r_val = X[val_idx], residual[val_idx]
        n_val = len(val_idx)
        _warn_few_calibration_rows(alpha, n_samples, n_scores=n_val)

        model_qr = {
            "low": {"quantile": alpha / 2, "sign": -1},
            "high": {"quantile": 1 - alpha / 2, "sign": 1},
        }
        # Calibration halves are small: their fits run under a thread limit for their size.
        with limit_threads(n_samples):
            for entry in model_qr.values():
                model = HistGradientBoostingRegressor(
                    loss="quantile", quantile=entry["quantile"],
                    max_depth=max_depth, random_state=random_state,
                )
                entry["model"] = model.fit(X_fit, r_fit)

            low_q, high_q = _ordered_band([entry["model"].predict(X_val) for entry in model_qr.values()])
        # The signed scores (r - q) * sign of "low" and "high", on the band in order.
        scores = np.maximum(low_q - r_val, r_val - high_q)
        quantile_ratio = max(0, min(1, (1 - alpha) * (n_val + 1) / n_val))
        calibration_qval = np.quantile(scores, quantile_ratio)
        return model_qr, calibration_qval

    @staticmethod
    def predict_interval_classifier(quantile, prediction):
        """Prediction sets of the classes 0 and 1.

        Parameters
        ----------
        quantile : float
            The calibrated threshold on |class - p|.
        prediction : array-like of shape (n_samples,)
            Probabilities of class 1.

        Returns
        -------
        list of set
            One set per row: {}, {0}, {1} or {0, 1}.
        """
        membership = _class_membership(quantile, prediction)
        codes = membership[:, 0] + 2 * membership[:, 1].astype(int)
        return [set(_SETS_BY_MEMBERSHIP[code]) for code in codes.tolist()]

    @staticmethod
    def _eval_classifier(quantile, y, prediction):
        """Prediction sets of evaluation rows with their coverage and size.

        Returns
        -------
        tuple
            (list of sets, coverage as a boolean array, width as an integer array).
        """
        sets = ReliabilityTest.predict_interval_classifier(quantile, prediction)
        membership = _class_membership(quantile, prediction)
        eval_y = np.ravel(y).astype(int)
        coverage = membership[np.arange(len(eval_y)), eval_y]
        width = membership.sum(axis=1)
        return sets, coverage, width

    @staticmethod
    def _run_classifier(y, prediction, alpha: float = 0.1):
        """Calibrate prediction sets on the scores |y - p| of n calibration rows.

        The threshold is split conformal's finite-sample quantile, the
        ceil((n + 1) * (1 - alpha))-th smallest score, so that a new row's set holds its label
        with a probability of at least 1 - alpha when there are at least (1 - alpha) / alpha
        rows (9 at alpha 0.1, 19 at 0.05). With fewer, that rank is kept at n, as the
        regressor's corrected level is kept at 1: the threshold is the largest score, the sets
        may cover less than 1 - alpha, and a warning names the rows there are and the least the
        asked alpha needs.

        Parameters
        ----------
        y : array-like of shape (n_samples,)
            Labels 0 and 1.
        prediction : array-like of shape (n_samples,)
            Probabilities of class 1.
        alpha : float, default=0.1
            Miscoverage rate.

        Returns
        -------
        float
        """
        scores = np.abs(np.ravel(y) - np.ravel(prediction))
        n = scores.size
        _warn_few_calibration_rows(alpha, n)
        # Rounded first, so that a product such as 10 * (1 - 0.7) = 3.0000000000000004 keeps its rank 3.
        rank = min(max(math.ceil(round((n + 1) * (1 - alpha), 9)), 1), n)
        return float(np.partition(scores, rank - 1)[rank - 1])

    def _quantile_rows(self, X, task):
        """The rows as the residual quantile models of a regressor read them: numbers, a date as
        its days since 1970 (a feature of text refused by name); None for a classifier, whose
        prediction sets read no feature."""
        if task != REGRESSION:
            return None
        return self.dataset._dates_as_numbers(X, list(self.dataset.feature_names), unit="D",
                                              reader="diagnose_reliability")

    def _predict(self, X):
        """Predicted values (regression) or the probability of class 1 (classification)."""
        if self.dataset.task_type == REGRESSION:
            return np.ravel(self.model.predict(X))
        return np.asarray(self.model.predict_proba(X))[:, 1]

    def run(self, train_dataset: str = "test", test_dataset: str = "test", test_size: float = 0.5,
            alpha: float = 0.1, max_depth: int = 5, width_threshold: float = 0.1, random_state: int = 0):
        """Calibrate split-conformal prediction on one split and evaluate it on another.

        A regressor gets prediction intervals (two quantile models of its residual, put in
        order row by row where they cross, and a conformal correction), a classifier of the
        classes 0 and 1 prediction sets (the classes whose score |class - p| is at most the
        ceil((n + 1) * (1 - alpha))-th smallest score of the n calibration rows). The widest
        intervals, or the sets that are empty or hold both classes, mark the unreliable samples.

        Parameters
        ----------
        train_dataset : str, default="test"
            The split the conformal prediction is calibrated on: "main", "train",
            "test" or an extra split.
        test_dataset : str, default="test"
            The split it is evaluated on. When both names are equal the split is
            divided into a calibration and an evaluation part.
        test_size : float, default=0.5
            Share of the rows evaluated when both names are equal, in (0, 1), rounded up
            to whole rows. A split too small to leave a row to evaluate and one to
            calibrate on (two for a regressor, whose calibration rows are halved) is
            refused by name before the model is asked, and so is a calibration split of
            fewer rows than that.
        alpha : float, default=0.1
            Target miscoverage rate (0.1 aims at 90% coverage). Reaching it takes at least
            (1 - alpha) / alpha calibration rows for prediction sets (9 at 0.1, 19 at 0.05),
            and for intervals, whose correction is scored on half of them, 17 at 0.1 and 37 at
            0.05; with fewer the coverage may fall short, and a warning names the rows there are.
        max_depth : int, default=5
            Depth of the residual quantile models (regression only).
        width_threshold : float, default=0.1
            Share of the evaluated samples, the widest intervals, that are marked
            unreliable (regression only).
        random_state : int, default=0
            Seed of the division of equal splits and of the regression calibration.

        Returns
        -------
        ValidationResult
            - key: "diagnose_reliability"
            - value: "interval" (per evaluated sample "X", "y", "sample_weight",
              "sample_idx" (positions within ``test_dataset``), "Prediction",
              "Coverage", "Width") and "data_info" ("Unreliable" against
              "Remaining", for ``ds.data_drift_test(**result.value["data_info"])``;
              one of the two holds no row when every prediction set holds one label, or
              none does, or ``width_threshold`` leaves no row on one side: a warning says so)
            - table: "Avg.Width" and "Avg.Coverage"
            - options: the interval chart (regression) or the prediction-set chart
              (classification)
        """
        inputs = {"train_dataset": train_dataset, "test_dataset": test_dataset, "test_size": test_size,
                  "alpha": alpha, "max_depth": max_depth, "width_threshold": width_threshold,
                  "random_state": random_state}
        task = self.dataset.task_type
        if task not in (REGRESSION, CLASSIFICATION):
            raise ValueError("The reliability test needs a data set whose task type is 'Regression' or "
                             "'Classification', got " + repr(task) + ".")
        check_alpha(alpha)
        check_test_size(test_size)
        # Read for regression alone, but refused out of range for either task: a value taken and
        # passed over would look applied.
        check_share(width_threshold, "width_threshold",
                    ", the share of the evaluated rows, those of the widest intervals, marked unreliable "
                    "(regression only)")
        check_count(max_depth, "max_depth", " (the depth of the quantile models of a regressor's intervals; "
                    "regression only)")
        # A classifier's prediction sets hold the classes 0 and 1: the target is read against the
        # model's positive class (its classes_[1] is 1).
        if train_dataset == test_dataset:
            X, y, weight, kept = scored_split(self.dataset, train_dataset, self.model)
            _check_divided_rows(X.shape[0], test_size, train_dataset, task)
            numbers = self._quantile_rows(X, task)
            prediction = self._predict(X)
            cal_idx, test_idx = train_test_split(np.arange(X.shape[0]), test_size=test_size,
                                                 random_state=random_state)
            X_cal, y_cal, pred_cal = X[cal_idx], y[cal_idx], prediction[cal_idx]
            X_eval, y_eval, pred_eval = X[test_idx], y[test_idx], prediction[test_idx]
            numbers_cal, numbers_eval = (None, None) if numbers is None else (numbers[cal_idx], numbers[test_idx])
            weight_eval = None if weight is None else weight[test_idx]
            # Positions among the rows with a target become positions within the split.
            test_idx = kept[test_idx]
        else:
            X_cal, y_cal, _, _ = scored_split(self.dataset, train_dataset, self.model)
            X_eval, y_eval, weight_eval, test_idx = scored_split(self.dataset, test_dataset, self.model)
            _check_calibration_rows(X_cal.shape[0], train_dataset, task)
            numbers_cal, numbers_eval = self._quantile_rows(X_cal, task), self._quantile_rows(X_eval, task)
            pred_cal, pred_eval = self._predict(X_cal), self._predict(X_eval)

        if task == REGRESSION:
            model_qr, calibration_qval = self._run_regressor(X=numbers_cal, y=y_cal, prediction=pred_cal, alpha=alpha,
                                                             max_depth=max_depth, random_state=random_state)
            low, high, coverage, width = self._eval_regressor(model_qr=model_qr, calibration_qval=calibration_qval,
                                                              X=numbers_eval, y=y_eval, prediction=pred_eval)
            order = np.argsort(np.ravel(width))[::-1]
            k = int(width_threshold * len(order))
            unreliable, remaining = order[:k], order[k:]
            options = self._visualize_prediction_interval(y=y_eval, pred=pred_eval, low=low, high=high)
        else:
            quantile = self._run_classifier(y=y_cal, prediction=pred_cal, alpha=alpha)
            sets, coverage, width = self._eval_classifier(quantile=quantile, y=y_eval, prediction=pred_eval)
            unreliable, remaining = np.flatnonzero(width != 1), np.flatnonzero(width == 1)
            options = self._visualize_prediction_set(y=y_eval, pred=pred_eval, prediction_sets=sets)

        test_idx = np.asarray(test_idx)
        for name, rows, other in (("Unreliable", unreliable, remaining), ("Remaining", remaining, unreliable)):
            if len(rows) == 0 and len(other):
                warn("No row of " + repr(test_dataset) + " is '" + name + "' at alpha " + repr(alpha)
                     + (" and width_threshold " + repr(width_threshold) if task == REGRESSION else "")
                     + ": data_info compares " + str(len(other)) + " rows with none.",
                     QuorlinWarning, stacklevel=3)
        value = {
            "interval": {
                "X": _as_list(X_eval),
                "y": _as_list(y_eval),
                "sample_weight": _as_list(weight_eval),
                "sample_idx": _as_list(test_idx),
                "Prediction": _as_list(pred_eval),
                "Coverage": _as_list(coverage),
                "Width": _as_list(width),
            },
            "data_info": {
                "dataset1": test_dataset,
                "dataset2": test_dataset,
                "sample_idx1": _as_list(test_idx[unreliable]),
                "sample_idx2": _as_list(test_idx[remaining]),
                "name1": "Unreliable",
                "name2": "Remaining",
            },
        }
        table = pd.DataFrame({"Avg.Width": [float(np.mean(width))], "Avg.Coverage": [float(np.mean(coverage))]})
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

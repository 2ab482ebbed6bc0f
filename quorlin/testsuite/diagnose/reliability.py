"""Split-conformal reliability: prediction intervals for regressors and
prediction sets of the classes 0 and 1 for classifiers.

The conformal routines are the models' own (``quorlin.models._conformal``), with which they
calibrate and predict their intervals and sets; the test scores them on a split.
"""
import numpy as np
import pandas as pd
from sklearn.calibration import calibration_curve
from sklearn.model_selection import train_test_split

import lumaplot as mc
from lumaplot.calculation.sampler import thin_curve
from quorlin.testsuite.base import TestBase, count_domain
from quorlin.data._splits import scored_split
from quorlin.utils.arg_valid import check_alpha, check_count, check_share, check_test_size
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import RowList, ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.models._conformal import ConformalCalibration

# Chart codes of the four possible prediction sets and their legend texts.
_SET_CODES = {frozenset({0}): 0, frozenset({1}): 1, frozenset({0, 1}): 2, frozenset(): 3}
_SET_LABELS = ["Pred Set: {0}", "Pred Set: {1}", "Pred Set: {0, 1}", "Pred Set: {}"]


def _as_list(values):
    # Held as a copy of the array, handed out as its list (``ValidationResult.value``).
    return None if values is None else RowList(np.array(values))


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


class ReliabilityTest(ConformalCalibration, TestBase):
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
        classes 0 and 1 prediction sets (the classes whose score ``|class - p|`` is at most the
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

"""Split-conformal calibration of a model's single predictions: intervals around a regressor's
predictions, prediction sets of a classifier's classes. The models calibrate their own intervals
with it (``calibrate_interval``), and the suite's reliability test scores them with it too."""
import math

import numpy as np
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.model_selection import train_test_split

from quorlin.utils._threads import limit_threads
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.utils._own_fits import own_fit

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


def _least_conformal_scores(alpha):
    """The fewest conformal scores whose corrected rank (n + 1) * (1 - alpha) is at most n.

    That is (1 - alpha) / alpha rounded up (9 at alpha 0.1, 19 at 0.05); None at an alpha of
    0 or below, which no number of scores reaches.
    """
    if alpha <= 0:
        return None
    # Rounded first, as the classifier's rank is, so that 0.9 / 0.1 = 9.000000000000002 needs 9.
    return math.ceil(round((1 - alpha) / alpha, 9))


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


class ConformalCalibration:
    """The calibrations and their predictions, as static methods."""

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
        low_q, high_q = _ordered_band(ConformalCalibration.predict_interval_regressor(model_qr, X))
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
        low, high = ConformalCalibration._bounds_regressor(model_qr, calibration_qval, X, prediction)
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
        sets = ConformalCalibration.predict_interval_classifier(quantile, prediction)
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

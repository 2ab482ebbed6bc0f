"""Split-conformal reliability: prediction intervals for regressors and
prediction sets of the classes 0 and 1 for classifiers.

The conformal routines are static, so the model base classes call them on
the class itself to calibrate and predict their own intervals and sets.
"""
import numpy as np
from sklearn.calibration import calibration_curve
from sklearn.ensemble import HistGradientBoostingRegressor
from sklearn.model_selection import train_test_split

from quorlin.utils._threads import limit_threads

# Chart codes of the four possible prediction sets and their legend texts.
_SET_CODES = {frozenset({0}): 0, frozenset({1}): 1, frozenset({0, 1}): 2, frozenset(): 3}
_SET_LABELS = ["Pred Set: {0}", "Pred Set: {1}", "Pred Set: {0, 1}", "Pred Set: {}"]
# Membership code (class 0 admitted) + 2 * (class 1 admitted) -> prediction set.
_SETS_BY_MEMBERSHIP = ((), (0,), (1,), (0, 1))


def _take_rows(X, idx):
    """Rows of X at the given positions (arrays and data frames alike)."""
    if hasattr(X, "iloc"):
        return X.iloc[idx]
    return np.asarray(X)[idx]


def _class_membership(quantile, prediction):
    """n x 2 boolean matrix: whether classes 0 and 1 are admitted for each row.

    The nonconformity score of class c is |c - p|, p the probability of
    class 1; a class is admitted when its score does not exceed the quantile.
    """
    p = np.ravel(np.asarray(prediction, dtype=float))
    scores = np.column_stack([np.abs(0 - p), np.abs(1 - p)])
    return scores <= quantile


class ReliabilityTest:
    """Split-conformal reliability of a model's single predictions."""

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
        order = np.argsort(np.ravel(prob_pred))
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
        with limit_threads(np.shape(X)[0]):
            return [entry["model"].predict(X) for entry in model_qr.values()]

    @staticmethod
    def _eval_regressor(model_qr, calibration_qval, X, y, prediction):
        """Conformal intervals of evaluation rows with their coverage and width.

        Returns
        -------
        tuple
            (low bounds, high bounds, coverage, width), one entry per row.
        """
        low_q, high_q = ReliabilityTest.predict_interval_regressor(model_qr, X)
        prediction = np.ravel(prediction)
        y = np.ravel(y)
        low = prediction + np.ravel(low_q) - calibration_qval
        high = prediction + np.ravel(high_q) + calibration_qval
        coverage = (high - y >= 0) & (low - y <= 0)
        width = np.abs(high - low)
        return low, high, coverage, width

    @staticmethod
    def _run_regressor(X, y, prediction, alpha: float = 0.1, max_depth: int = 5,
                       random_state: int = 0):
        """Calibrate conformal intervals on the model's residuals.

        Half of the rows fit two quantile models of the residual, the other
        half gives the conformal correction.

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
        X_fit, r_fit = _take_rows(X, fit_idx), residual[fit_idx]
        X_val, r_val = _take_rows(X, val_idx), residual[val_idx]
        n_val = len(val_idx)

        model_qr = {
            "low": {"quantile": alpha / 2, "sign": -1},
            "high": {"quantile": 1 - alpha / 2, "sign": 1},
        }
        with limit_threads(n_samples):
            for entry in model_qr.values():
                model = HistGradientBoostingRegressor(
                    loss="quantile", quantile=entry["quantile"],
                    max_depth=max_depth, random_state=random_state,
                )
                entry["model"] = model.fit(X_fit, r_fit)

            signed_scores = [
                (r_val - entry["model"].predict(X_val)) * entry["sign"]
                for entry in model_qr.values()
            ]
        scores = np.max(np.vstack(signed_scores), axis=0)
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
        """Calibrate prediction sets: the (1 - alpha) quantile of |y - p|.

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
        return float(np.quantile(scores, 1 - alpha))

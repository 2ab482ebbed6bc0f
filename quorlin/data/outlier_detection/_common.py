"""What the outlier detectors share: the cut, the two row tables and the score histogram."""
import numpy as np
import pandas as pd

import lumaplot
from quorlin.utils._missing import complete_rows, missing_rows
from quorlin.utils.results import ValidationResult

def _score_chart(outlier_scores, cut):
    fig = lumaplot.histplot(outlier_scores)
    fig.set_xaxis(axis_name="Outlier Scores")
    fig.set_yaxis(axis_name="Counts")
    fig.add_vline(cut, line_type="dashed", color="red")
    fig.set_title("Score Distribution")
    fig.set_tooltip(precision=4)
    fig.yAxis[0].axisLine = {"show": False}
    return fig.render()


def scored_rows(dataset, X, detector):
    """The rows of the split ``X`` that a distance-based detector can score: those without a
    missing value, with a warning that counts the others."""
    return complete_rows(X, dataset.feature_names, "the " + detector + " outlier detection",
                         "They are in neither table, and the result's scoring function gives them NaN.")


def scoring_present_rows(decision_function):
    """``decision_function`` for rows of any kind: NaN for a row with a missing value."""
    def score(data):
        values = np.asarray(data.values if isinstance(data, pd.DataFrame) else data)
        present = ~missing_rows(values)
        scores = np.full(values.shape[0], np.nan)
        if present.any():
            scores[present] = decision_function(values[present])
        return scores

    return score


def outlier_result(key, dataset, inputs, X, outlier_scores, threshold, decision_function, rows=None):
    """The detectors' result: rows scoring strictly above the ``threshold`` quantile of the
    scores are outliers; both tables keep the rows' positions within the split (``rows``, the
    positions of the rows of ``X``, when they are not all of the split's rows)."""
    X = np.asarray(X)
    rows = np.arange(X.shape[0]) if rows is None else np.asarray(rows)
    cut = np.quantile(outlier_scores, threshold)
    is_outlier = outlier_scores > cut
    columns = list(dataset.feature_names)
    tables = {
        "outliers": pd.DataFrame(X[is_outlier], index=rows[is_outlier], columns=columns),
        "non-outliers": pd.DataFrame(X[~is_outlier], index=rows[~is_outlier], columns=columns),
    }
    return ValidationResult(key=key, data=dataset.name, inputs=inputs, table=tables,
                            func=decision_function, options=_score_chart(outlier_scores, cut))

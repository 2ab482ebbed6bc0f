"""What the outlier detectors share: the cut, the two row tables and the score histogram."""
import numpy as np
import pandas as pd

import lumaplot
from quorlin.utils.results import ValidationResult

# A component variance at or below this share of the largest one is rounding noise: dividing
# by it would let that noise decide the score.
RELATIVE_VARIANCE_FLOOR = 1e-12


def variance_weighted_squares(scores, variances):
    """Row sums of ``scores`` squared, each column divided by its variance.

    Columns whose variance is numerically zero (constant inputs, rank-deficient residuals)
    carry no information and are left out instead of turning every score into NaN or noise.
    """
    variances = np.asarray(variances, dtype=np.float64)
    if variances.size == 0:
        return np.zeros(scores.shape[0])
    kept = variances > RELATIVE_VARIANCE_FLOOR * max(variances.max(), 0.0)
    return np.sum(scores[:, kept] ** 2 / variances[kept], axis=1)


def _score_chart(outlier_scores, cut):
    fig = lumaplot.histplot(outlier_scores)
    fig.set_xaxis(axis_name="Outlier Scores")
    fig.set_yaxis(axis_name="Counts")
    fig.add_vline(cut, line_type="dashed", color="red")
    fig.set_title("Score Distribution")
    fig.set_tooltip(precision=4)
    fig.yAxis[0].axisLine = {"show": False}
    return fig.render()


def outlier_result(key, dataset, inputs, X, outlier_scores, threshold, decision_function):
    """The detectors' result: rows scoring strictly above the ``threshold`` quantile of the
    scores are outliers; both tables keep the rows' positions within the split."""
    X = np.asarray(X)
    cut = np.quantile(outlier_scores, threshold)
    is_outlier = outlier_scores > cut
    columns = list(dataset.feature_names)
    tables = {
        "outliers": pd.DataFrame(X[is_outlier], index=np.flatnonzero(is_outlier),
                                 columns=columns),
        "non-outliers": pd.DataFrame(X[~is_outlier], index=np.flatnonzero(~is_outlier),
                                     columns=columns),
    }
    return ValidationResult(key=key, data=dataset.name, inputs=inputs, table=tables,
                            func=decision_function, options=_score_chart(outlier_scores, cut))

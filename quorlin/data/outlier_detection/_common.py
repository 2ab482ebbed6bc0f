"""What the outlier detectors share: the cut, the two row tables and the score histogram."""
import numpy as np
import pandas as pd

import lumaplot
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

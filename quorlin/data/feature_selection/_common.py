"""The importance table and bar chart shared by the selectors that score each feature."""
import numpy as np
import pandas as pd

import lumaplot


def select_by_importance(feature_names, importances, threshold, title):
    """Selected names, importance table and bar-chart options of one importance per feature.

    A feature is selected when its importance is strictly greater than ``threshold`` (NaN
    never is). The selected names keep the feature order; the table ("Name", "Importance",
    "Selected") is sorted by importance, largest first and NaN last, and keeps each feature's
    position as its row label; the bars run from the least to the most important feature,
    with the threshold drawn as a dashed red line.
    """
    names = list(feature_names)
    importances = np.asarray(importances, dtype=np.float64)
    flags = importances > threshold
    selected = [name for name, flag in zip(names, flags) if flag]
    table = pd.DataFrame({"Name": names, "Importance": importances, "Selected": flags})
    table = table.sort_values("Importance", ascending=False)

    fig = lumaplot.barplot(x=table["Name"].values[::-1], y=table["Importance"].values[::-1],
                           orient="horizontal")
    fig.add_vline(threshold, line_type="dashed", color="red")
    fig.set_tooltip(precision=4)
    fig.set_title(title)
    return selected, table, fig.render()

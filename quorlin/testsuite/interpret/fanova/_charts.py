"""Charts shared by the importance analyses."""
import numpy as np

import lumaplot as mc


def importance_bars(names, importances, title):
    """Horizontal bars ordered by ascending absolute importance, the largest last."""
    importances = np.asarray(importances, dtype=float)
    order = np.argsort(np.abs(importances))
    fig = mc.barplot(x=np.asarray(names)[order], y=importances[order], orient="horizontal")
    fig.set_title(title)
    fig.set_xaxis(axis_name="Importance")
    fig.set_tooltip(precision=4)
    return fig.render()


def one_sample_title(prediction, target):
    """"Predicted: ... | Actual: ..." with the single values of the two arrays."""
    return "Predicted: %0.4f | Actual: %0.4f" % (np.ravel(prediction)[0], np.ravel(target)[0])


def one_sample_bars(names, values, scores, target, prediction):
    """Signed bars of one sample's scores, ordered by ascending absolute score, values beside them."""
    scores = np.asarray(scores, dtype=float)
    order = np.argsort(np.abs(scores))
    fig = mc.barstemplot(x=np.asarray(names)[order], y=scores[order], value=np.asarray(values)[order])
    fig.set_tooltip(precision=4)
    fig.set_title(one_sample_title(prediction, target))
    return fig.render()

"""Charts of the in-context mixture-of-experts analyses."""
import numpy as np

import lumaplot as mc

__all__ = ["viz_local_explanation", "viz_importance_global", "viz_neighbor_analysis", "viz_leaf_gating"]

_MAX_NEIGHBOR_BARS = 20


def _finish(fig, title, xaxis=None, yaxis=None, precision=4):
    """Set title, axes and tooltip in that order, then render."""
    fig.set_title(text=title)
    if xaxis is not None:
        fig.set_xaxis(axis_name=xaxis)
    if yaxis is not None:
        fig.set_yaxis(axis_name=yaxis)
    fig.set_tooltip(precision=precision)
    return fig.render()


def viz_local_explanation(local_result, sample_index=0):
    """Signed contributions of one row, largest absolute contribution first."""
    contributions = np.asarray(local_result["contributions"])[sample_index]
    names = local_result["feature_names"]
    prediction = local_result["prediction"][sample_index]
    order = np.argsort(np.abs(contributions))[::-1]
    fig = mc.barstemplot(x=np.array([str(names[i]) for i in order]), y=contributions[order])
    return _finish(fig, "ICL-MoE Local Explanation (sample " + str(sample_index) + ", pred="
                   + format(prediction, ".3f") + ")")


def viz_importance_global(imp_result):
    """Horizontal bars of the importances, least important first."""
    importance = np.asarray(imp_result["importance"])
    names = imp_result["feature_names"]
    order = np.argsort(importance)
    fig = mc.barplot(x=np.array([str(names[i]) for i in order]), y=importance[order], orient="horizontal")
    return _finish(fig, "ICL-MoE Feature Importance (mode=" + str(imp_result["mode"]) + ")", "Importance", "Feature")


def viz_neighbor_analysis(neighbor_result):
    """Weights of the nearest neighbours, and the neighbours in the stretched space."""
    weights = np.asarray(neighbor_result["neighbor_weights"])
    y_nbr = np.asarray(neighbor_result["neighbor_y"])
    z_nbr = np.asarray(neighbor_result["neighbor_z"])
    z_q = np.asarray(neighbor_result["query_z"])
    pred = neighbor_result["prediction"]
    charts = {}
    order = np.argsort(weights)[::-1][:_MAX_NEIGHBOR_BARS]
    fig = mc.barplot(x=np.array(["n%d" % i for i in order]), y=weights[order], orient="horizontal")
    charts["weight_bar"] = _finish(fig, "Neighbor Weights (pred=" + format(pred, ".3f") + ")", "Weight", "Neighbor")
    if z_nbr.shape[1] >= 2:
        # The query takes part in the centring and the axes but is not drawn.
        points = np.vstack([z_q[None, :], z_nbr])
        centred = points - points.mean(axis=0)
        _, _, vt = np.linalg.svd(centred, full_matrices=False)
        components = centred @ vt[:2].T
        fig = mc.scatterplot(x=components[1:, 0], y=components[1:, 1], samples_color=y_nbr)
        charts["neighbor_scatter"] = _finish(fig, "Neighbors in z-space (PCA 2D)", "PC1", "PC2", precision=3)
    else:
        fig = mc.scatterplot(x=z_nbr[:, 0], y=y_nbr, samples_color=weights)
        charts["neighbor_scatter"] = _finish(fig, "Neighbors in z-space", "z", "y", precision=3)
    return charts


def viz_leaf_gating(gating_result):
    """Gating weights of the leaves of one tree, largest first."""
    weights = np.asarray(gating_result["leaf_weights"])
    order = np.argsort(weights)[::-1]
    fig = mc.barplot(x=np.array(["leaf_%d" % i for i in order]), y=weights[order], orient="horizontal")
    return _finish(fig, "Leaf Gating Weights (tree " + str(gating_result["tree_index"]) + ", tree_pred="
                   + format(gating_result["prediction"], ".3f") + ")", "Gating Weight", "Leaf")

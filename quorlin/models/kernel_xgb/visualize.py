"""Charts of the leaf-kernel models.

Each function takes one record of the leaf-kernel engine (the local evidence ledger, a
neighbour analysis, the importances, the head errors, the weakness clusters) and returns a new
dictionary from figure name to rendered chart options, which the model's interpretation
methods keep as the ``options`` of their result. Nothing here changes its input.
"""
import numpy as np

import lumaplot as mc

# The neighbour-weight bar charts show at most this many neighbours.
_TOP_BARS = 20

# (ledger key, display name) of the evidence histograms, in drawing order.
_EVIDENCE_MEASURES = (
    ("neff", "N_eff"),
    ("delta_y", "Delta_y (label variance)"),
    ("delta_q", "Delta_q (teacher variance)"),
    ("G_q", "G_q (teacher fidelity gap)"),
    ("delta_K", "Delta_K (kernel radius)"),
    ("C_cal", "C_cal (local calibration)"),
)


def _finish(fig, title, xname, yname, tooltip=True):
    fig.set_title(text=title)
    fig.set_xaxis(axis_name=xname)
    fig.set_yaxis(axis_name=yname)
    if tooltip:
        fig.set_tooltip(precision=4)
    return fig.render()


def _neighbour_order(weights):
    """Positions by decreasing weight, the first of them kept for the bar chart, and the
    scatter point size of every neighbour in that order."""
    order = np.argsort(-weights)
    sel = order[:min(_TOP_BARS, len(weights))]
    sizes = [int(200 * weight + 5) for weight in weights[order]]
    return order, sel, sizes


def _labels(prefix, values):
    return [prefix + str(int(v)) for v in values]


def viz_local_evidence(ledger, sample_index=0):
    """Neighbour weights and neighbour scatters of one query of the evidence ledger.

    Parameters
    ----------
    ledger : dict
        The local evidence ledger ("topk_weights", "topk_K", "topk_y", "topk_fhat",
        "topk_idx", one row per query).
    sample_index : int, default=0
        The query row to draw (a fraction is cut off).

    Returns
    -------
    dict
        "weight_bar", "neighbor_scatter" and "neighbor_fhat_scatter".
    """
    s = int(sample_index)
    w = np.asarray(ledger["topk_weights"])[s]
    kvals = np.asarray(ledger["topk_K"])[s]
    y = np.asarray(ledger["topk_y"])[s]
    f = np.asarray(ledger["topk_fhat"])[s]
    idx = np.asarray(ledger["topk_idx"])[s]
    order, sel, sizes = _neighbour_order(w)
    out = {}
    fig = mc.barplot(x=_labels("n", idx[sel]), y=w[sel])
    out["weight_bar"] = _finish(fig, "Top-20 neighbor weights w_i(x)", "Training index", "w_i(x)")
    fig = mc.scatterplot(x=kvals[order], y=y[order], symbol_size=sizes)
    out["neighbor_scatter"] = _finish(fig, "Neighbor labels vs. kernel similarity", "K(x, x_i)", "y_i (label)")
    fig = mc.scatterplot(x=kvals[order], y=f[order], symbol_size=sizes)
    out["neighbor_fhat_scatter"] = _finish(fig, "Neighbor f_M(x_i) vs. kernel similarity", "K(x, x_i)",
                                           "f_M(x_i)")
    return out


def viz_evidence_diagnostics(ledger):
    """One 30-bin histogram per evidence measure of the ledger that has values.

    Returns
    -------
    dict
        Keyed by the measure ("neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal").
    """
    out = {}
    for key, display in _EVIDENCE_MEASURES:
        values = np.asarray(ledger[key]).ravel()
        if values.size == 0:
            continue
        fig = mc.histplot(x=values, bins=30)
        out[key] = _finish(fig, display, display, "Count", tooltip=False)
    return out


def _ranking(names, values, title, xname, yname):
    order = np.argsort(values)
    # An infinite value (a head whose prediction failed) keeps its place, last, as an empty
    # bar: the value axis is scaled on the finite values, which an infinite one would void.
    shown = np.where(np.isfinite(values), values, np.nan)[order]
    fig = mc.barplot(x=[names[i] for i in order], y=shown, orient="horizontal")
    return {None: _finish(fig, title, xname, yname)}


def viz_importance_global(imp):
    """Horizontal bars of the kernel-weighted importances, smallest first (largest on top)."""
    names = list(np.asarray(imp["feature_names"]))
    values = np.asarray(imp["importance"], dtype=np.float64)
    return _ranking(names, values, "Kernel-weighted feature importance", "Importance (normalized)", "Feature")


def viz_neighbor_analysis(na):
    """Neighbour weights and the neighbour scatter of one query's neighbour analysis.

    Returns
    -------
    dict
        "weight_bar" and "neighbor_scatter".
    """
    w = np.asarray(na["neighbor_weights"])
    idx = np.asarray(na["neighbor_idx"])
    kvals = np.asarray(na["neighbor_K"])
    y = np.asarray(na["neighbor_y"])
    order, sel, sizes = _neighbour_order(w)
    out = {}
    fig = mc.barplot(x=_labels("n", idx[sel]), y=w[sel])
    title = "Top-20 neighbor weights for query #" + str(na["sample_index"])
    out["weight_bar"] = _finish(fig, title, "Training index", "w_i(x)")
    fig = mc.scatterplot(x=kvals[order], y=y[order], symbol_size=sizes)
    out["neighbor_scatter"] = _finish(fig, "Neighbor labels vs. kernel similarity", "K(x, x_i)", "y_i")
    return out


def viz_head_diagnostics(diag):
    """Horizontal bars of the validation error of each head, smallest first (an infinite
    error last)."""
    errors = diag["head_errors"]
    names = list(errors)
    values = np.asarray([errors[name] for name in names], dtype=np.float64)
    return _ranking(names, values, "Validation error per head (lower is better)", "Validation error", "Head")


def viz_weakness(diag):
    """Weakness score per cluster and the feature profile of the weakest cluster.

    Returns
    -------
    dict
        "weakness" and "js_profile".
    """
    clusters = diag["cluster_table"]
    js_table = diag["js_table"]
    cluster_ids = clusters["cluster"]
    w_g = np.asarray(clusters["W_g"])
    js = np.asarray(js_table["js"])
    if "feature" in js_table.columns:
        labels = [str(v) for v in js_table["feature"]]
    else:
        labels = _labels("x", js_table["feature_index"])
    out = {}
    fig = mc.barplot(x=_labels("c", cluster_ids), y=w_g)
    out["weakness"] = _finish(fig, "Per-cluster weakness score W_g", "Cluster", "W_g")
    fig = mc.barplot(x=labels, y=js, orient="horizontal")
    title = "Jensen-Shannon profile of weak cluster c" + str(diag["weak_cluster"])
    out["js_profile"] = _finish(fig, title, "JS divergence", "Feature")
    return out


def viz_head_comparison_predictions(y_true, predictions_by_head, sample_size=400):
    """True against predicted values, one scatter per head, on one sample of rows.

    Parameters
    ----------
    y_true : array-like of shape (n,)
    predictions_by_head : dict
        Head name to its n predictions.
    sample_size : int or None, default=400
        At most this many rows, drawn without repetition with a generator seeded with 0;
        None or 0 keeps every row.

    Returns
    -------
    dict
        One chart per head, keyed by the head.
    """
    rng = np.random.RandomState(0)
    y_true = np.asarray(y_true)
    n = len(y_true)
    if sample_size and n > sample_size:
        rows = rng.choice(n, size=sample_size, replace=False)
    else:
        rows = np.arange(n)
    yt = y_true[rows]
    out = {}
    for head, predictions in predictions_by_head.items():
        p = np.asarray(predictions)[rows]
        fig = mc.scatterplot(x=p, y=yt)
        out[head] = _finish(fig, "True vs. predicted (" + str(head) + ")", "Predicted", "True")
    return out

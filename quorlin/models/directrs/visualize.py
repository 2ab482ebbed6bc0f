"""Charts of the DirectRS analyses: each function takes an analysis result and returns rendered
chart option dictionaries."""
import numpy as np

import lumaplot as mc

__all__ = ["viz_stretch_analysis", "viz_local_explanation", "viz_importance_global",
           "viz_main_interaction", "viz_geometric_traces", "viz_off_diagonal"]


def _finish(fig, title, xaxis=None, yaxis=None, legend=False, precision=4):
    """Set title, axes, legend and tooltip in that order, then render."""
    fig.set_title(text=title)
    if xaxis is not None:
        fig.set_xaxis(axis_name=xaxis)
    if yaxis is not None:
        fig.set_yaxis(axis_name=yaxis)
    if legend:
        fig.set_legend(show=True)
    fig.set_tooltip(precision=precision)
    return fig.render()


def _descending(values):
    return np.argsort(values)[::-1]


def _labels(names, order):
    return np.array([str(names[i]) for i in order])


def _pcs(count):
    return ["PC%d" % (i + 1) for i in range(count)]


def viz_stretch_analysis(analysis):
    """Eigenvalue spectrum, per-feature activity, loadings and G of the stretch analysis."""
    names = analysis["feature_names"]
    eigvals = np.asarray(analysis["eigvals"])
    diag = np.asarray(analysis["diag"])
    loadings = np.asarray(analysis["loadings"])
    charts = {}
    fig = mc.barplot(x=np.array(_pcs(len(eigvals))), y=eigvals)
    charts["eigenvalue_spectrum"] = _finish(fig, "S' Eigenvalue Spectrum", "Component", "Eigenvalue")
    order = _descending(diag)
    fig = mc.barplot(x=_labels(names, order), y=diag[order], orient="horizontal")
    charts["feature_activity"] = _finish(fig, "Per-Feature Stretch S'_jj", "S'_jj (feature geometric activity)",
                                         "Feature")
    n_pc = min(10, loadings.shape[1])
    fig = mc.heatmap(data=loadings[:, :n_pc], row_names=list(names), col_names=_pcs(n_pc), show_label=False)
    charts["feature_loadings"] = _finish(fig, "Feature Loadings (Eigenvectors × Eigenvalues)", precision=6)
    fig = mc.heatmap(data=np.asarray(analysis["G"]), row_names=list(names), col_names=list(names), show_label=False)
    charts["g_matrix"] = _finish(fig, "G Matrix (Feature Coupling)", precision=6)
    return charts


def viz_local_explanation(local_result, sample_index=0):
    """Signed contributions of one row, largest effect first."""
    contributions = np.asarray(local_result["contributions"])[sample_index]
    prediction = local_result["prediction"][sample_index]
    order = _descending(np.abs(contributions))
    fig = mc.barstemplot(x=_labels(local_result["feature_names"], order), y=contributions[order])
    return _finish(fig, "Local Explanation (sample " + str(sample_index) + ", pred=" + format(prediction, ".3f") + ")")


def viz_importance_global(imp_result):
    """Horizontal bars of the global importance, least important first."""
    importance = np.asarray(imp_result["importance"])
    order = np.argsort(importance)
    fig = mc.barplot(x=_labels(imp_result["feature_names"], order), y=importance[order], orient="horizontal")
    return _finish(fig, "Feature Importance (mode=" + str(imp_result["mode"]) + ")", "Importance", "Feature")


def viz_main_interaction(mi_result):
    """Main effect against excess (routing) importance per feature, side by side."""
    main = np.asarray(mi_result["main"])
    excess = np.clip(np.asarray(mi_result["excess"]), 0.0, None)
    order = _descending(main)
    names = _labels(mi_result["feature_names"], order)
    d = len(names)
    fig = mc.barplot(x=np.concatenate([names, names]), y=np.concatenate([main[order], excess[order]]),
                     label=np.array(["Main effect"] * d + ["Excess (routing)"] * d), multiple="dodge",
                     orient="horizontal")
    eta2_main = mi_result.get("eta2_main")
    title = "Main vs Excess Importance"
    if eta2_main is not None:
        title += (" (η²_main=" + format(eta2_main, ".1%") + ", η²_int=" + format(mi_result.get("eta2_int"), ".1%")
                  + ", ρ=" + format(mi_result.get("rho"), ".2f") + ")")
    return _finish(fig, title, "Importance ((1/n)Σ f²)", "Feature", legend=True)


def viz_geometric_traces(trace_result):
    """Trace and energy spectra over the coupling orders, the adjacency A and the cumulative map."""
    names = list(trace_result["feature_names"])
    T = np.asarray(trace_result["T"], dtype=np.float64)
    E = np.asarray(trace_result["E"], dtype=np.float64)
    K = len(T)
    orders = np.arange(1, K + 1, dtype=np.float64)
    charts = {}
    fig = mc.lineplot(x=np.concatenate([orders, orders]), y=np.concatenate([T, E]),
                      label=np.array(["T_k (trace)"] * K + ["E_k (Frobenius)"] * K), symbol="circle")
    charts["spectrum"] = _finish(fig, "Geometric Interaction Spectrum", "Coupling Order k", "Energy", legend=True,
                                 precision=6)
    fig = mc.heatmap(data=np.asarray(trace_result["A"]), row_names=names, col_names=names, show_label=False)
    charts["adjacency"] = _finish(fig, "Interaction Adjacency A = |log(S')| - diag", precision=6)
    fig = mc.heatmap(data=np.asarray(trace_result["W_cumulative"]), row_names=names, col_names=names,
                     show_label=False)
    charts["cumulative_coupling"] = _finish(fig, "Cumulative Coupling Map W^(≤K)", precision=6)
    return charts


def viz_off_diagonal(interactions):
    """Horizontal bars of the strongest feature couplings, in the given order; None when empty."""
    if not interactions:
        return None
    pairs = np.array([str(a) + " × " + str(b) for a, b, _ in interactions])
    values = np.array([value for _, _, value in interactions], dtype=np.float64)
    fig = mc.barplot(x=pairs, y=values, orient="horizontal")
    return _finish(fig, "Top Feature Interactions (G Off-Diagonal)", "Coupling Strength |G_ij|", "Feature Pair",
                   precision=6)

"""Chart functions of the leaf-kernel models on hand-made records."""
import numpy as np
import pandas as pd
import pytest

from quorlin.models.kernel_xgb import visualize as viz


def ledger(n_query=3, k=7):
    rng = np.random.default_rng(0)
    w = rng.random((n_query, k))
    w /= w.sum(axis=1, keepdims=True)
    out = {
        "topk_idx": rng.integers(0, 500, (n_query, k)),
        "topk_weights": w,
        "topk_K": rng.random((n_query, k)),
        "topk_y": rng.normal(size=(n_query, k)),
        "topk_fhat": rng.normal(size=(n_query, k)),
    }
    for key in ("neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal"):
        out[key] = rng.random(n_query)
    return out


def series(options):
    return options["series"][0]


def title(options):
    return options["title"][0]["text"] if isinstance(options["title"], list) else options["title"]["text"]


def category_axis(options, orient="vertical"):
    axis = options["xAxis"] if orient == "vertical" else options["yAxis"]
    axis = axis[0] if isinstance(axis, list) else axis
    return axis["data"]


def test_local_evidence_charts():
    led = ledger(k=7)
    out = viz.viz_local_evidence(led, sample_index=2.9)
    assert list(out) == ["weight_bar", "neighbor_scatter", "neighbor_fhat_scatter"]
    w = led["topk_weights"][2]
    order = np.argsort(-w)
    bar = out["weight_bar"]
    assert title(bar) == "Top-20 neighbor weights w_i(x)" and len(series(bar)["data"]) == 7
    assert category_axis(bar) == ["n%d" % led["topk_idx"][2][j] for j in order]
    scatter = out["neighbor_scatter"]
    assert title(scatter) == "Neighbor labels vs. kernel similarity" and len(series(scatter)["data"]) == 7
    assert title(out["neighbor_fhat_scatter"]) == "Neighbor f_M(x_i) vs. kernel similarity"
    assert all("chart_id" in options for options in out.values())


def test_weight_bars_stop_at_twenty_and_scatters_keep_every_neighbour():
    led = ledger(n_query=1, k=45)
    out = viz.viz_local_evidence(led)
    assert len(series(out["weight_bar"])["data"]) == 20
    assert len(series(out["neighbor_scatter"])["data"]) == 45


def test_point_sizes():
    na = {"sample_index": 4, "neighbor_idx": np.array([3, 1, 2, 9]), "neighbor_weights": np.array([0.5, 1.0, 0.0249, 0.0]),
          "neighbor_K": np.array([0.4, 0.9, 0.1, 0.0]), "neighbor_y": np.arange(4.0)}
    order, sel, sizes = viz._neighbour_order(na["neighbor_weights"])
    assert sizes == [205, 105, 9, 5] and list(order) == [1, 0, 2, 3]
    out = viz.viz_neighbor_analysis(na)
    assert list(out) == ["weight_bar", "neighbor_scatter"]
    assert title(out["weight_bar"]) == "Top-20 neighbor weights for query #4"
    assert category_axis(out["weight_bar"]) == ["n1", "n3", "n2", "n9"]


def test_evidence_histograms_skip_empty_measures():
    led = ledger(n_query=50)
    out = viz.viz_evidence_diagnostics(led)
    assert list(out) == ["neff", "delta_y", "delta_q", "G_q", "delta_K", "C_cal"]
    assert title(out["delta_K"]) == "Delta_K (kernel radius)"
    assert sum(len(s["data"]) for s in out["neff"]["series"]) == 30
    led["delta_q"] = np.array([])
    assert list(viz.viz_evidence_diagnostics(led)) == ["neff", "delta_y", "G_q", "delta_K", "C_cal"]
    for key in ("neff", "delta_y", "G_q", "delta_K", "C_cal"):
        led[key] = np.array([])
    assert viz.viz_evidence_diagnostics(led) == {}


def test_ranking_charts_have_one_unnamed_figure():
    imp = viz.viz_importance_global({"feature_names": ["a", "b", "c"], "importance": np.array([0.5, 0.2, 0.3])})
    assert list(imp) == [None]
    assert title(imp[None]) == "Kernel-weighted feature importance"
    assert category_axis(imp[None], "horizontal") == ["b", "c", "a"]
    heads = viz.viz_head_diagnostics({"head_errors": {"exact_gbdt": 2.0, "gnw_label": np.inf, "krr": 1.0}})
    assert list(heads) == [None]
    assert category_axis(heads[None], "horizontal") == ["krr", "exact_gbdt", "gnw_label"]
    values = [item["value"][0] for item in series(heads[None])["data"]]
    assert values[:2] == [1.0, 2.0] and np.isnan(values[2])


def test_weakness_labels():
    clusters = pd.DataFrame({"cluster": [3, 0], "W_g": [1.2, 0.7]})
    diag = {"cluster_table": clusters, "weak_cluster": 3,
            "js_table": pd.DataFrame({"feature_index": [0, 5], "js": [0.4, 0.1]})}
    out = viz.viz_weakness(diag)
    assert list(out) == ["weakness", "js_profile"]
    assert category_axis(out["weakness"]) == ["c3", "c0"]
    assert category_axis(out["js_profile"], "horizontal") == ["x0", "x5"]
    assert title(out["js_profile"]) == "Jensen-Shannon profile of weak cluster c3"
    diag["js_table"]["feature"] = [0, 5]
    assert category_axis(viz.viz_weakness(diag)["js_profile"], "horizontal") == ["0", "5"]
    with pytest.raises(KeyError):
        viz.viz_weakness({"cluster_table": clusters, "js_table": diag["js_table"]})


def test_head_comparison_sampling():
    rng = np.random.default_rng(1)
    y = rng.normal(size=1000)
    heads = {"exact_gbdt": y + 1, "krr": y - 1}
    out = viz.viz_head_comparison_predictions(y, heads)
    assert list(out) == ["exact_gbdt", "krr"]
    assert title(out["krr"]) == "True vs. predicted (krr)"
    points = [np.array([p["value"] if isinstance(p, dict) else p for p in s["data"]], dtype=float)
              for s in (series(out["exact_gbdt"]), series(out["krr"]))]
    assert len(points[0]) == 400 and len(np.unique(points[0][:, 1])) == 400
    # The same rows for every head and every call.
    assert np.array_equal(points[0][:, 1], points[1][:, 1])
    again = viz.viz_head_comparison_predictions(y, heads)
    assert again["krr"]["series"][0]["data"] == out["krr"]["series"][0]["data"]
    assert len(series(viz.viz_head_comparison_predictions(y[:300], {"h": y[:300]})["h"])["data"]) == 300
    assert len(series(viz.viz_head_comparison_predictions(y, {"h": y}, sample_size=None)["h"])["data"]) == 1000
    assert viz.viz_head_comparison_predictions(y, {}) == {}


def test_charts_leave_their_inputs_alone():
    led = ledger()
    copies = {key: np.array(value, copy=True) for key, value in led.items()}
    viz.viz_local_evidence(led, 1)
    viz.viz_evidence_diagnostics(led)
    assert all(np.array_equal(led[key], copies[key]) for key in led)

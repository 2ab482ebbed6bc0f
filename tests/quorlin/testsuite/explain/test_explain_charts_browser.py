"""Every explanation chart, drawn by a real browser."""
import numpy as np

from quorlin.testsuite.explain.base import Explainer


def test_explanation_charts_draw(clf_case, draw_chart):
    ds, model = clf_case
    explainer = Explainer(ds, model)
    p = len(ds.feature_names)

    [(kind, items, drawn, _)] = draw_chart(explainer.explain_pfi(n_repeats=2).options)
    assert kind == "bar" and items == drawn == p

    [(kind, items, drawn, _)] = draw_chart(explainer.explain_hstatistic(grid_resolution=4).options)
    assert kind == "heatmap" and items == p * p and drawn == p * p - p  # the NaN diagonal stays empty

    pdp = explainer.explain_pdp(grid_resolution=6)
    [(kind, items, _, elements)] = draw_chart(pdp.options["x1"])
    assert kind == "line" and items == 6 and elements >= 1
    [(kind, items, drawn, _)] = draw_chart(pdp.options["c"])
    assert kind == "bar" and items == drawn == 3
    [(kind, items, drawn, _)] = draw_chart(explainer.explain_pdp(features=("x1", "x2"), grid_resolution=5).options)
    assert kind == "heatmap" and items == drawn == 25
    # A pair with a categorical feature: its three categories along y, every cell drawn.
    categorical_pair = explainer.explain_pdp(features=("x1", "c"), grid_resolution=6).options
    assert categorical_pair["yAxis"][0]["data"] == [0.0, 1.0, 2.0]
    [(kind, items, drawn, _)] = draw_chart(categorical_pair)
    assert kind == "heatmap" and items == drawn == 6 * 3

    ale = explainer.explain_ale(grid_resolution=5)
    [(kind, items, _, elements)] = draw_chart(ale.options["x2"])
    assert kind == "line" and items == len(ale.value[1]["Value"]) and elements >= 1
    [(kind, items, drawn, _)] = draw_chart(ale.options["c"])
    assert kind == "bar" and items == drawn == 3
    pair = explainer.explain_ale(features=("x1", "x2"), grid_resolution=4)
    [(kind, items, drawn, _)] = draw_chart(pair.options)
    assert kind == "heatmap" and items == drawn == pair.value["Effect"].size

    # Signed bars: one series of positive and one of negative parts, then two stems per feature.
    lime = draw_chart(explainer.explain_lime().options)
    assert [series[0] for series in lime] == ["bar", "bar"] + ["line"] * (2 * p)
    assert sum(series[2] for series in lime[:2]) >= p
    assert all(items == 2 and elements >= 1 for _, items, _, elements in lime[2:])

    shap = draw_chart(explainer.explain_shap(baseline_sample_size=20).options)
    assert [series[0] for series in shap] == ["bar", "bar"]
    assert sum(series[2] for series in shap) >= p

"""Every explanation chart, drawn by a real browser."""
import numpy as np

from quorlin.testsuite.explain.base import Explainer


def test_explanation_charts_draw(clf_case, draw_chart):
    ds, model = clf_case
    explainer = Explainer(ds, model)
    p = len(ds.feature_names)

    [(kind, items, drawn)] = draw_chart(explainer.explain_pfi(n_repeats=2).options)
    assert kind == "bar" and items == p and drawn >= np.count_nonzero(explainer.explain_pfi(n_repeats=2).value["Importance"])

    [(kind, items, drawn)] = draw_chart(explainer.explain_hstatistic(grid_resolution=4).options)
    assert kind == "heatmap" and items == p * p and drawn == p * p - p

    pdp = explainer.explain_pdp(grid_resolution=6)
    [(kind, items, drawn)] = draw_chart(pdp.options["x1"])
    assert kind == "line" and items == 6 and drawn >= 1
    [(kind, items, drawn)] = draw_chart(pdp.options["c"])
    assert kind == "bar" and items == 3 and drawn >= 3
    [(kind, items, drawn)] = draw_chart(explainer.explain_pdp(features=("x1", "x2"), grid_resolution=5).options)
    assert kind == "heatmap" and items == drawn == 25

    ale = explainer.explain_ale(grid_resolution=5)
    [(kind, items, drawn)] = draw_chart(ale.options["x2"])
    assert kind == "line" and items == len(ale.value[1]["Value"]) and drawn >= 1
    [(kind, items, drawn)] = draw_chart(ale.options["c"])
    assert kind == "bar" and items == 3 and drawn >= 1
    pair = explainer.explain_ale(features=("x1", "x2"), grid_resolution=4)
    [(kind, items, drawn)] = draw_chart(pair.options)
    assert kind == "heatmap" and items == pair.value["Effect"].size and drawn == items

    lime = draw_chart(explainer.explain_lime().options)
    assert [kind for kind, _, _ in lime] == ["bar", "bar"] + ["line"] * (2 * p)
    assert sum(drawn for kind, _, drawn in lime if kind == "bar") >= p - 1
    assert all(items == 2 and drawn >= 1 for kind, items, drawn in lime if kind == "line")

    shap = draw_chart(explainer.explain_shap(baseline_sample_size=20).options)
    assert [kind for kind, _, _ in shap] == ["bar", "bar"]
    assert sum(drawn for _, _, drawn in shap) >= p - 1

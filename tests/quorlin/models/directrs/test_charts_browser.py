"""Every DirectRS and in-context chart, drawn by a real browser (one session for all of them)."""
import numpy as np


def bars(series):
    return sum(drawn for kind, _, drawn, _ in series if kind == "bar")


def test_directrs_charts_draw(rs_reg, rs_data, draw_chart):
    X = rs_data[0][:40]
    stretch = rs_reg.get_global_stretch_analysis().options
    [(kind, items, drawn, _)] = draw_chart(stretch["eigenvalue_spectrum"])
    assert kind == "bar" and items == drawn == 4
    [(kind, items, drawn, _)] = draw_chart(stretch["feature_activity"])
    assert kind == "bar" and items == drawn == 4
    for name in ("feature_loadings", "g_matrix"):
        [(kind, items, drawn, _)] = draw_chart(stretch[name])
        assert kind == "heatmap" and items == drawn == 16, name

    assert bars(draw_chart(rs_reg.explain_local(X, sample_index=2).options)) >= 4
    [(kind, items, drawn, _)] = draw_chart(rs_reg.importance_global().options)
    assert kind == "bar" and items == drawn == 4

    series = draw_chart(rs_reg.importance_main_interaction(X, n_bins=5).options)
    assert [s[0] for s in series] == ["bar", "bar"] and all(s[1] == 4 for s in series) and bars(series) >= 4

    traces = rs_reg.geometric_interaction_traces().options
    series = draw_chart(traces["spectrum"])
    assert [(kind, items) for kind, items, _, _ in series] == [("line", 3), ("line", 3)]
    assert all(elements >= 1 for *_, elements in series)
    for name in ("adjacency", "cumulative_coupling"):
        [(kind, items, drawn, _)] = draw_chart(traces[name])
        assert kind == "heatmap" and items == drawn == 16, name

    [(kind, items, drawn, _)] = draw_chart(rs_reg.get_off_diagonal_analysis(top_k=5).options)
    assert kind == "bar" and items == drawn == 5


def test_in_context_charts_draw(rs_reg, rs_data, draw_chart):
    from quorlin.models import QoDirectRSICLRegressor

    X, y = rs_data
    model = QoDirectRSICLRegressor(rs_reg, k=50).fit(X, y)
    assert bars(draw_chart(model.explain_local(X[:10], sample_index=1).options)) >= 4
    [(kind, items, drawn, _)] = draw_chart(model.importance_global(X[:30]).options)
    assert kind == "bar" and items == drawn == 4
    neighbors = model.get_neighbor_analysis(X[:5]).options
    [(kind, items, drawn, _)] = draw_chart(neighbors["weight_bar"])
    assert kind == "bar" and items == drawn == 20
    [(kind, items, drawn, _)] = draw_chart(neighbors["neighbor_scatter"])
    assert kind == "scatter" and items == drawn == 50
    leaves = rs_reg._core._tree_n_leaves[0]
    [(kind, items, drawn, _)] = draw_chart(model.get_leaf_gating_analysis(X[:5]).options)
    assert kind == "bar" and items == leaves and drawn >= 1
    assert np.isfinite(model.predict(X[:5])).all()


def test_charts_of_edge_geometries_draw(rs_data, draw_chart):
    from quorlin.models import QoDirectRSICLRegressor, QoDirectRSRegressor, QoXGBRegressor

    X, y = rs_data
    # A feature that no split uses makes S' singular: its coupling maps still draw every cell.
    unused = X.copy()
    unused[:, 3] = 1.0
    base = QoXGBRegressor(n_estimators=4, max_depth=3).fit(unused, y)
    singular = QoDirectRSRegressor(base).fit(unused, y).geometric_interaction_traces().options
    for name in ("adjacency", "cumulative_coupling"):
        [(kind, items, drawn, _)] = draw_chart(singular[name])
        assert kind == "heatmap" and items == drawn == 16, name
    # One feature: the neighbours are drawn on the stretched coordinate itself.
    one = X[:, :1]
    base = QoXGBRegressor(n_estimators=4, max_depth=2).fit(one, y)
    model = QoDirectRSICLRegressor(QoDirectRSRegressor(base).fit(one, y), k=15).fit(one, y)
    [(kind, items, drawn, _)] = draw_chart(model.get_neighbor_analysis(one[:3]).options["neighbor_scatter"])
    assert kind == "scatter" and items == drawn == 15

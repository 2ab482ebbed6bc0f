"""Every chart of the leaf-kernel models, drawn by one headless Chromium."""
import numpy as np

from quorlin.models import QoGBDTKernelRegressor
from quorlin.models.kernel_xgb import visualize


def bars(drawn):
    [(kind, items, shown, _)] = drawn
    assert kind == "bar"
    return items, shown


def points(drawn):
    [(kind, items, shown, _)] = drawn
    assert kind == "scatter"
    return items, shown


def test_every_chart_draws(xgb_reg, reg_split, draw_chart):
    model = QoGBDTKernelRegressor(xgb_reg, kernel_topk=30, n_clusters=4, nystrom_landmarks=60).fit(
        reg_split.X, reg_split.y, X_val=reg_split.X_val, y_val=reg_split.y_val, feature_names=list("abcd"))
    X = reg_split.X_val[:40]

    local = model.explain_local(X, sample_index=3).options
    assert bars(draw_chart(local["weight_bar"])) == (20, 20)
    assert points(draw_chart(local["neighbor_scatter"])) == (30, 30)
    assert points(draw_chart(local["neighbor_fhat_scatter"])) == (30, 30)

    for options in model.get_evidence_diagnostics(X).options.values():
        series = draw_chart(options)
        assert [s[0] for s in series] == ["bar"] and series[0][1] == 30 and series[0][3] >= 1

    assert bars(draw_chart(model.importance_global(X).options[None])) == (4, 4)

    neighbours = model.get_neighbor_analysis(X, sample_index=5).options
    assert bars(draw_chart(neighbours["weight_bar"])) == (20, 20)
    assert points(draw_chart(neighbours["neighbor_scatter"])) == (30, 30)

    assert bars(draw_chart(model.nominate_head(reg_split.X_val, reg_split.y_val).options[None])) == (5, 5)

    weakness = model.diagnose_weakness().options
    n_clusters = len(np.unique(model._core._cluster_labels))
    assert bars(draw_chart(weakness["weakness"])) == (n_clusters, n_clusters)
    assert bars(draw_chart(weakness["js_profile"])) == (4, 4)

    heads = {head: model.predict(reg_split.X_val, head=head) for head in ("exact_gbdt", "krr")}
    for options in visualize.viz_head_comparison_predictions(reg_split.y_val, heads).values():
        assert points(draw_chart(options)) == (100, 100)


def test_head_chart_with_a_failed_head_draws(draw_chart):
    options = visualize.viz_head_diagnostics({"head_errors": {"exact_gbdt": 2.0, "krr": np.inf, "gnw_leaf": 1.0}})
    # The failed head stands last, without a bar; the finite errors are drawn.
    assert bars(draw_chart(options[None])) == (3, 2)

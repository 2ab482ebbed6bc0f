"""The charts of the local-linear-model and mixture-of-experts analyses, drawn by a real browser."""
import warnings

import numpy as np


def test_local_linear_model_charts_draw(fanova_data, draw_chart):
    from quorlin.models import QoReLUDNNRegressor

    model = QoReLUDNNRegressor(hidden_layer_sizes=(5, 4), max_epochs=30, learning_rate=0.01, batch_size=40)
    llm = model.fit(fanova_data.train_x, fanova_data.train_y).interpret(fanova_data)
    pc = llm.run_llm_pc(dataset="train")
    kept = int(np.sum(pc.value["STD_DEV"] > 0))
    series = draw_chart(pc.options)
    assert len(series) == kept and all(kind == "line" and items == 4 and elements >= 1
                                       for kind, items, _, elements in series)
    profile = llm.run_llm_profile(feature="x1", dataset="train")
    series = draw_chart(profile.options)
    kinds = [s[0] for s in series]
    assert kinds.count("line") == len(kinds) and len(kinds) % 2 == 0 and len(kinds) >= 2
    assert all(elements >= 1 for _, _, _, elements in series)


def test_mixture_of_experts_charts_draw(fanova_data, draw_chart):
    from quorlin.models import QoMoERegressor

    model = QoMoERegressor(n_clusters=3, n_estimators=8, max_depth=2, n_jobs=1)
    model.n_jobs = 1
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model.fit(fanova_data.train_x, fanova_data.train_y)
    moe = model.interpret(fanova_data)
    k = len(model.estimators_)

    [(kind, items, drawn, _)] = draw_chart(moe.run_local_moe_weights().options)
    assert kind == "bar" and items == drawn == k
    series = draw_chart(moe.run_cluster_analysis().options["cluster_performance"])
    assert [s[0] for s in series] == ["bar", "bar"] and all(s[1] == 3 for s in series)
    assert series[1][2] == sum(entry > 0 for entry in moe.run_cluster_analysis().table["Size"])

    overlay = draw_chart(moe.run_effects(features="x2", grid_size=8).options["all"])
    assert [s[0] for s in overlay] == ["line"] * k and all(s[1] == 8 and s[3] >= 1 for s in overlay)
    bars = draw_chart(moe.run_effects(features="c").options["all"])
    assert [s[0] for s in bars] == ["bar"] * k and all(s[1] == s[2] == 3 for s in bars)
    [(kind, items, _, elements)] = draw_chart(moe.run_effects_moe_average(features="x1", grid_size=6).options)
    assert kind == "line" and items == 6 and elements >= 1
    pairs = [name for expert in model.estimators_.values() for name in expert.interpret(fanova_data).get_interactions()]
    pair = tuple(pairs[0].split(" & "))
    [(kind, items, drawn, _)] = draw_chart(moe.run_effects_moe_average(features=pair, grid_size=5).options)
    assert kind == "heatmap" and items == drawn == 25

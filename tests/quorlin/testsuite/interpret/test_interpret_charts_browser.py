"""Every interpretation chart, drawn by a real browser."""
from fanova_models import AdditiveRegressor


def test_interpretation_charts_draw(fanova_data, fanova_clf_data, draw_chart):
    from quorlin.models import QoDecisionTreeClassifier, QoLogisticRegression

    fanova = AdditiveRegressor().interpret(fanova_data)
    p = fanova_data.n_features

    [(kind, items, drawn, _)] = draw_chart(fanova.run_fi().options)
    assert kind == "bar" and items == drawn == p
    [(kind, items, drawn, _)] = draw_chart(fanova.run_ei().options)
    assert kind == "bar" and items == drawn == p + 2
    for options in (fanova.run_local_fi().options, fanova.run_local_ei().options):
        series = draw_chart(options)
        assert [s[0] for s in series] == ["bar", "bar"] and sum(s[2] for s in series) >= p

    effects = fanova.run_effects(grid_size=9)
    [(kind, items, _, elements)] = draw_chart(effects.options["x1"])
    assert kind == "line" and items == 9 and elements >= 1
    [(kind, items, drawn, _)] = draw_chart(effects.options["c"])
    assert kind == "bar" and items == drawn == 3
    [(kind, items, drawn, _)] = draw_chart(fanova.run_effects(features=("x2", "x3"), grid_size=6).options)
    assert kind == "heatmap" and items == drawn == 36

    ds = fanova_clf_data
    linear = QoLogisticRegression(feature_names=ds.feature_names, feature_types=ds.feature_types)
    interpreter = linear.fit(ds.train_x, ds.train_y).interpret(ds)
    [(kind, items, drawn, _)] = draw_chart(interpreter.run_coef().options)
    assert kind == "bar" and items == drawn == 6
    series = draw_chart(interpreter.run_local_linear_fi().options)
    assert [s[0] for s in series] == ["bar", "bar"] + ["line"] * (2 * p)
    assert all(items == 2 and elements >= 1 for _, items, _, elements in series[2:])

    tree = QoDecisionTreeClassifier(max_depth=3, random_state=0).fit(ds.train_x, ds.train_y)
    trees = tree.interpret(ds)
    # The tree series counts a virtual root above the diagram's root as well.
    [(kind, items, drawn, _)] = draw_chart(trees.run_global_tree().options)
    assert kind == "tree" and items == tree.estimator.tree_.node_count + 1 and drawn >= 3
    path = tree.decision_path(ds.test_x[:1].astype("float32")).indices
    [(kind, items, drawn, _)] = draw_chart(trees.run_local_tree().options)
    assert kind == "tree" and items == 2 * len(path) - 1 + 1 and drawn >= 3

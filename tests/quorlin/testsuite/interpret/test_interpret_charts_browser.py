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


_MISSING_TEXTS = """
return myChart.getZr().storage.getDisplayList().map(function (element) {
    return element.style && element.style.text;
}).filter(function (text) { return typeof text === "string" && text.indexOf("missing") === 0; });
"""


def test_effects_show_the_missing_cell_apart(new_dataset, browser, draw_chart):
    import numpy as np
    import pandas as pd
    import pytest

    from quorlin.models import QoXGBRegressor

    rng = np.random.RandomState(3)
    x = rng.normal(size=(300, 3))
    c = rng.randint(0, 3, 300).astype(float)
    y = np.sin(x[:, 0]) + x[:, 1] ** 2 + x[:, 1] * x[:, 2] + 0.5 * c + rng.normal(scale=0.2, size=300)
    x[rng.uniform(size=300) < 0.2, 1] = np.nan
    c[rng.uniform(size=300) < 0.2] = np.nan
    frame = pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "x3": x[:, 2], "c": c, "y": y})
    dataset = new_dataset(frame, name="fanova missing")
    dataset.set_feature_type("c", "categorical")
    X, y, _ = dataset.get_X_y_data("train")
    model = QoXGBRegressor(n_estimators=20, max_depth=2, n_jobs=1, random_state=0).fit(X, y)
    fanova = model.interpret(dataset)
    effects = fanova.run_effects(grid_size=9)
    missing_row = np.zeros((1, dataset.n_features))
    missing_row[0, 1] = np.nan

    # A curve over the values, and the missing cell as a labelled line beside it and as the
    # table's last row, whose value is missing.
    table = effects.table["x2"]
    assert len(table) == 10 and np.isnan(table["Value"].iloc[-1]) and np.isfinite(table["Value"].iloc[:-1]).all()
    assert table["Effect"].iloc[-1] == model.predict_effect(1, missing_row)[0]
    [(kind, items, _, _)] = draw_chart(effects.options["x2"])
    assert kind == "line" and items == 9
    [label] = browser.execute_script(_MISSING_TEXTS)
    assert float(label.split(": ")[1]) == pytest.approx(table["Effect"].iloc[-1], abs=0.01)
    # A categorical feature: one bar per category, then one for missing values.
    [(kind, items, drawn, _)] = draw_chart(effects.options["c"])
    assert kind == "bar" and items == drawn == 4 and np.isnan(effects.table["c"]["Value"].iloc[-1])
    # A feature without missing values in the split has no missing cell shown.
    draw_chart(effects.options["x1"])
    assert np.isfinite(effects.table["x1"]["Value"]).all() and browser.execute_script(_MISSING_TEXTS) == []

    pair = fanova.run_effects(features=("x1", "x2"), grid_size=6)
    assert pair.table.shape == (6, 7) and np.isnan(pair.table.columns[-1])
    [(kind, items, drawn, _)] = draw_chart(pair.options)
    assert kind == "heatmap" and items == drawn == 36


def test_effects_of_a_feature_without_values_in_the_split(browser, draw_chart, module_mlflow_home):
    import numpy as np
    import pandas as pd
    import pytest

    from quorlin import DataSet
    from quorlin.exceptions import InvalidArgument
    from quorlin.models import QoCatBoostRegressor, QoXGBRegressor

    rng = np.random.RandomState(4)
    x = rng.normal(size=(300, 2))
    y = x[:, 0] + np.sin(x[:, 1]) + rng.normal(scale=0.2, size=300)
    frame = pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "y": y})
    test = frame.iloc[200:].copy()
    test["x2"] = np.nan
    dataset = DataSet(name="fanova gap")
    dataset.load_dataframe_train_test(frame.iloc[:200], test)
    dataset.set_target("y")
    X, y, _ = dataset.get_X_y_data("train")
    for model in (QoXGBRegressor(n_estimators=10, max_depth=2, n_jobs=1, random_state=0),
                  QoCatBoostRegressor(iterations=10, depth=2, thread_count=1, random_seed=0, verbose=0)):
        fanova = model.fit(X, y).interpret(dataset)
        # No curve, and the effect of the missing value as its labelled line.
        effects = fanova.run_effects()
        table = effects.table["x2"]
        assert len(table) == 1 and np.isnan(table["Value"].iloc[0])
        [(kind, items, _, _)] = draw_chart(effects.options["x2"])
        [label] = browser.execute_script(_MISSING_TEXTS)
        assert kind == "line" and items == 0
        assert float(label.split(": ")[1]) == pytest.approx(table["Effect"].iloc[0], abs=0.01)
        with pytest.raises(InvalidArgument, match="^Feature 'x2' holds no value in these rows"):
            fanova.run_effects(features=("x1", "x2"))


def test_effects_of_a_category_without_values_in_the_split(draw_chart, module_mlflow_home):
    """Two categories in train, only missing values in test: one bar, the missing value's
    effect, whether the model uses the feature or not."""
    import numpy as np
    import pandas as pd

    from quorlin import DataSet, TestSuite
    from quorlin.models import QoRandomForestClassifier, QoXGBClassifier

    rng = np.random.RandomState(5)
    x = rng.normal(size=200)
    k = (np.arange(200) % 2).astype(float)
    k[150:] = np.nan
    cases = [
        # A target of x alone, split on x alone: no effect of k at all.
        ("unused", x > 0, QoRandomForestClassifier(n_estimators=3, max_depth=1, max_features=None, random_state=0)),
        ("used", x + 2 * (k == 1) > 0.5, QoXGBClassifier(n_estimators=10, max_depth=2, n_jobs=1, random_state=0)),
    ]
    for key, target, model in cases:
        dataset = DataSet(name="fanova category gap")
        dataset.load_dataframe(pd.DataFrame({"x": x, "k": k, "y": target.astype(int)}))
        dataset.set_train_idx(list(range(150)))
        dataset.set_test_idx(list(range(150, 200)))
        assert dataset.feature_types == ["numerical", "categorical"]
        model.fit(dataset.train_x, dataset.train_y)
        effects = TestSuite(dataset, model, name="fanova category gap").interpret_effects(features="k")
        assert len(effects.table) == 1 and np.isnan(effects.table["Value"].iloc[0])
        effect = effects.table["Effect"].iloc[0]
        assert (effect != 0 and np.isfinite(effect)) if key == "used" else effect == 0
        [(kind, items, drawn, _)] = draw_chart(effects.options)
        assert kind == "bar" and items == drawn == 1


def test_linear_charts_of_a_text_column_with_gaps_draw(draw_chart, module_mlflow_home):
    import numpy as np
    import pandas as pd

    from quorlin import DataSet, TestSuite
    from quorlin.models import QoLogisticRegression

    rng = np.random.RandomState(1)
    colour = rng.choice(np.array(["red", "green", "blue"], dtype=object), size=160)
    colour[::10] = None
    x0 = rng.normal(size=160)
    label = (2 * x0 + (colour == "red") - 2 * pd.isna(colour) + rng.logistic(size=160) > 0).astype(int)
    dataset = DataSet(name="text gaps")
    dataset.load_dataframe(pd.DataFrame({"x0": x0, "colour": colour, "y": label}))
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.3, random_state=0)
    model = QoLogisticRegression(feature_names=dataset.feature_names, feature_types=dataset.feature_types)
    ts = TestSuite(dataset, model.fit(dataset.train_x, dataset.train_y))
    gap = int(np.flatnonzero(pd.isna(dataset.test_x[:, 1]))[0])

    # Bars of the intercept and both features; the missing category's value is written "nan".
    series = draw_chart(ts.interpret_local_ei(sample_index=gap).options)
    assert [s[0] for s in series] == ["bar", "bar"] and sum(s[2] for s in series) >= 2
    # Two bars and a stem per feature, the missing row included.
    series = draw_chart(ts.interpret_local_linear_fi(sample_index=gap).options)
    assert [s[0] for s in series] == ["bar", "bar"] + ["line"] * 4
    assert all(items == 2 and elements >= 1 for _, items, _, elements in series[2:])
    # A pair with the text column: one cell per number and category, named by the categories.
    pair = ts.interpret_effects(features=("x0", "colour"), grid_size=5)
    assert pair.options["yAxis"][0]["data"] == ["blue", "green", "red"]
    [(kind, items, drawn, _)] = draw_chart(pair.options)
    assert kind == "heatmap" and items == drawn == 15

"""Every library's unwrapper against the model's own raw output, on rows it was not fitted on."""
import numpy as np
import pandas as pd
import pytest

from quorlin.models import (
    QoCatBoostClassifier,
    QoCatBoostRegressor,
    QoGradientBoostingClassifier,
    QoGradientBoostingRegressor,
    QoLGBMClassifier,
    QoLGBMRegressor,
    QoRandomForestClassifier,
    QoRandomForestRegressor,
    QoXGBClassifier,
    QoXGBRegressor,
)
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.catboost import InterpretCATBoost
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.gradientboosting import (
    InterpretGBDTClassifier,
    InterpretGBDTRegressor,
)
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.lightgbm import InterpretLGBM
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.randomforest import (
    InterpretRFClassifier,
    InterpretRFRegressor,
)
from quorlin.testsuite.interpret.fanova.tree_constant.extractor.xgboost import InterpretXGBoot
from quorlin.testsuite.interpret.fanova.tree_constant._flat import LeafRecords, leaf_arrays
from quorlin.testsuite.interpret.fanova.tree_constant.utils import search_nodes

NAMES = ["a", "b", "c", "d", "e"]
TYPES = ["numerical"] * 5


def _margin(model, X):
    return model.estimator.predict(X, output_margin=True)


def _raw_score(model, X):
    # The booster itself: LightGBM's scikit-learn layer names the columns of an array fit and
    # then warns that an array has no column names.
    return model.estimator.booster_.predict(X, raw_score=True)


def _catboost_raw(model, X):
    return model.estimator.predict(X, prediction_type="RawFormulaVal")


CASES = [
    (QoXGBRegressor, InterpretXGBoot, dict(n_estimators=30, max_depth=2, n_jobs=1, random_state=0), "reg", _margin),
    (QoXGBClassifier, InterpretXGBoot, dict(n_estimators=30, max_depth=2, n_jobs=1, random_state=0), "clf", _margin),
    (QoLGBMRegressor, InterpretLGBM, dict(n_estimators=30, max_depth=2, verbose=-1, n_jobs=1), "reg", _raw_score),
    (QoLGBMClassifier, InterpretLGBM, dict(n_estimators=30, max_depth=2, verbose=-1, n_jobs=1), "clf", _raw_score),
    (QoCatBoostRegressor, InterpretCATBoost, dict(iterations=30, depth=2, verbose=0, thread_count=1, random_seed=0),
     "reg", _catboost_raw),
    (QoCatBoostClassifier, InterpretCATBoost, dict(iterations=30, depth=2, verbose=0, thread_count=1, random_seed=0),
     "clf", _catboost_raw),
    (QoGradientBoostingRegressor, InterpretGBDTRegressor, dict(n_estimators=30, max_depth=2, random_state=0), "reg",
     lambda m, X: m.estimator.predict(X)),
    (QoGradientBoostingClassifier, InterpretGBDTClassifier, dict(n_estimators=30, max_depth=2, random_state=0),
     "clf", lambda m, X: m.estimator.decision_function(X)),
    (QoRandomForestRegressor, InterpretRFRegressor, dict(n_estimators=15, max_depth=2, random_state=0), "reg",
     lambda m, X: m.estimator.predict(X)),
    (QoRandomForestClassifier, InterpretRFClassifier, dict(n_estimators=15, max_depth=2, random_state=0), "clf",
     lambda m, X: m.estimator.predict_proba(X)[:, 1]),
    # Library settings that change which values count as missing, or where they go.
    (QoXGBRegressor, InterpretXGBoot, dict(n_estimators=30, max_depth=2, n_jobs=1, random_state=0, missing=0.0),
     "reg", _margin),
    (QoLGBMRegressor, InterpretLGBM, dict(n_estimators=30, max_depth=2, verbose=-1, n_jobs=1, zero_as_missing=True),
     "reg", _raw_score),
    (QoCatBoostClassifier, InterpretCATBoost, dict(iterations=30, depth=2, verbose=0, thread_count=1, random_seed=0,
                                                   nan_mode="Max"), "clf", _catboost_raw),
    (QoCatBoostRegressor, InterpretCATBoost, dict(iterations=30, depth=2, verbose=0, thread_count=1, random_seed=0,
                                                  nan_mode="Max"), "reg", _catboost_raw),
]
CASE_IDS = ["-".join([c[0].__name__] + ["%s=%s" % kv for kv in c[2].items()
                                         if kv[0] in ("missing", "zero_as_missing", "nan_mode")]) for c in CASES]


@pytest.fixture(scope="module")
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(600, 5))
    signal = X[:, 0] * X[:, 1] + np.sin(2 * X[:, 2]) + 0.5 * (X[:, 3] > 0.3)
    y = signal + 0.2 * rng.normal(size=600)
    labels = (rng.uniform(size=600) < 1 / (1 + np.exp(-2 * signal))).astype(int)
    return X[:400], X[400:], y[:400], labels[:400]


@pytest.fixture(scope="module")
def data_with_missing(data):
    """The same rows with missing values in two columns (and some exact zeros), in training
    and held-out rows alike; the held-out rows also miss values of a column that is complete
    in training, and one of them misses every value. A missing value of the first column
    raises the numerical target, so that trees split on it."""
    X, held_out, y, labels = (np.array(a, dtype=float) for a in data)
    rng = np.random.RandomState(1)
    for rows in (X, held_out):
        rows[rng.uniform(size=len(rows)) < 0.15, 0] = np.nan
        rows[rng.uniform(size=len(rows)) < 0.1, 3] = np.nan
        rows[rng.uniform(size=len(rows)) < 0.1, 2] = 0.0
    held_out[rng.uniform(size=len(held_out)) < 0.1, 1] = np.nan
    held_out = np.vstack([held_out, np.full((1, 5), np.nan)])
    return X, held_out, y + 1.5 * np.isnan(X[:, 0]), labels.astype(int)


def _refuses_missing_values(model):
    return isinstance(model, (QoGradientBoostingRegressor, QoGradientBoostingClassifier))


def _gradient_boosting_trees(model, X, clean_row):
    """What the trees of a gradient-boosting model give rows that the model itself refuses:
    its initial raw output plus the learning rate times every tree's own prediction."""
    trees = model.estimator.estimators_.ravel()
    rate = model.estimator.learning_rate

    def staged(rows):
        return rate * np.sum([tree.predict(rows) for tree in trees], axis=0)

    raw = model.estimator.decision_function if hasattr(model.estimator, "decision_function") else model.predict
    initial = np.ravel(raw(clean_row[None, :]))[0] - staged(clean_row[None, :])[0]
    return initial + staged(X)


def _model_borders(model):
    """(feature, border) of every split of the model, read from the library itself."""
    estimator = model.estimator
    if isinstance(model, (QoXGBRegressor, QoXGBClassifier)):
        table = estimator.get_booster().trees_to_dataframe().dropna(subset=["Split"])
        return table["Feature"].str.slice(1).astype(int).to_numpy(), table["Split"].to_numpy(dtype=float)
    if isinstance(model, (QoLGBMRegressor, QoLGBMClassifier)):
        table = estimator.booster_.trees_to_dataframe().dropna(subset=["threshold"])
        features = [int(name.split("_")[1]) for name in table["split_feature"]]
        return np.array(features), table["threshold"].to_numpy(dtype=float)
    if isinstance(model, (QoCatBoostRegressor, QoCatBoostClassifier)):
        pairs = [(int(f), b) for f, borders in estimator.get_borders().items() for b in borders]
        return np.array([f for f, _ in pairs]), np.array([b for _, b in pairs], dtype=float)
    trees = [tree.tree_ for tree in np.ravel(estimator.estimators_)]
    return (np.concatenate([t.feature[t.feature >= 0] for t in trees]),
            np.concatenate([t.threshold[t.feature >= 0] for t in trees]))


def _rows_on_borders(row, features, borders):
    """Copies of ``row`` with one value on a border, one double either side of it, and one
    single-precision step either side of it (the libraries that round to single precision
    send the neighbouring doubles where the border goes)."""
    # CatBoost's border for missing values is the lowest or the largest float, and a split of
    # scikit-learn that only parts the missing values lies at infinity, which no model takes.
    with np.errstate(over="ignore"):
        single = borders.astype(np.float32)
        values = np.stack([borders, np.nextafter(borders, -np.inf), np.nextafter(borders, np.inf),
                           np.nextafter(single, np.float32(-np.inf)).astype(float),
                           np.nextafter(single, np.float32(np.inf)).astype(float)], axis=1)
    rows = np.repeat(row[None, :], values.size, axis=0)
    rows[np.arange(values.size), np.repeat(features, values.shape[1])] = values.ravel()
    return rows[np.isfinite(values.ravel())]


def _rows_beyond_single_precision(row):
    """Copies of ``row`` with one value past the largest single-precision magnitude, or just
    short of where doubles start to round to an infinite single."""
    largest = float(np.finfo(np.float32).max)
    halfway = largest + 2.0 ** 103  # the first double that rounds to an infinite single
    values = np.array([1e39, np.finfo(np.float64).max, halfway, np.nextafter(halfway, 0.0)])
    values = np.concatenate([values, -values])
    rows = np.repeat(row[None, :], values.size * row.size, axis=0)
    rows[np.arange(len(rows)), np.tile(np.arange(row.size), values.size)] = np.repeat(values, row.size)
    return rows


def _largest_mean_by_cell(unwrapper, X):
    """Largest mean of an interaction over the rows of X that share its cell along one axis
    (the missing cell included)."""
    largest = 0.0
    for entry in unwrapper.effects_["interaction"].values():
        effect = unwrapper._predict_effect(entry["fidx"], X)
        for f, edges, size in zip(entry["fidx"], entry["splits"], np.shape(entry["values"])):
            cells = unwrapper._pred_func_table(X, (f,), [edges], np.arange(size, dtype=float),
                                               entry["right_inclusive"]).astype(int)
            counts = np.bincount(cells, minlength=size)
            sums = np.bincount(cells, weights=effect, minlength=size)
            largest = max(largest, np.max(np.abs(sums[counts > 0] / counts[counts > 0])))
    return largest


def _total(unwrapper, X):
    total = np.full(len(X), unwrapper.intercept_)
    for effects in unwrapper.effects_.values():
        for entry in effects.values():
            total += unwrapper._predict_effect(entry["fidx"], X)
    return total


@pytest.mark.parametrize("with_missing", [False, True], ids=["complete", "missing"])
@pytest.mark.parametrize("wrapper, extractor, kwargs, task, raw", CASES, ids=CASE_IDS)
def test_intercept_plus_effects_equal_the_raw_output(data, data_with_missing, wrapper, extractor, kwargs, task, raw,
                                                     with_missing):
    X, held_out, y, labels = data_with_missing if with_missing else data
    model = wrapper(**kwargs)
    if with_missing and _refuses_missing_values(model):
        # Trained on complete rows; rows with missing values follow the trees' own routing.
        clean = np.nan_to_num(X, nan=0.5)
        model.fit(clean, y if task == "reg" else labels)
        with pytest.raises(ValueError, match="NaN"):
            raw(model, held_out)
        raw = lambda m, rows: _gradient_boosting_trees(m, rows, clean[0])  # noqa: E731
        X = clean
    else:
        model.fit(X, y if task == "reg" else labels)
    unwrapper = extractor(model=model, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    assert np.isfinite(unwrapper.min_).all() and np.isfinite(unwrapper.max_).all()
    # Held-out rows, rows on and beside every border of the model, and rows sitting on the
    # cut points of every table.
    on_edges = [held_out, _rows_on_borders(held_out[0], *_model_borders(model))]
    # Values beyond single precision too, where the wrapper takes them: CatBoost reads them
    # as infinities.
    on_edges.append(_rows_beyond_single_precision(np.nan_to_num(held_out[0])))
    for effects in unwrapper.effects_.values():
        for entry in effects.values():
            for f, edges in zip(entry["fidx"], entry["splits"]):
                cuts = edges[1:-1][np.isfinite(edges[1:-1])]
                rows = np.repeat(held_out[:1], len(cuts), axis=0)
                rows[:, f] = cuts
                on_edges.append(rows)
    rows = np.vstack(on_edges)
    if model._reads_single_precision():
        rows = rows[~(np.abs(rows) > np.finfo(np.float32).max).any(axis=1)]
    expected = np.asarray(raw(model, rows), dtype=float)
    np.testing.assert_allclose(_total(unwrapper, rows), expected, rtol=1e-6, atol=1e-6)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), expected, rtol=1e-6, atol=1e-6)
    # The correction of the intercept is the one constant the leaves leave out, on the
    # training rows as much as on any other.
    np.testing.assert_allclose(unwrapper._predict_raw_effects(X), raw(model, X), rtol=1e-6, atol=1e-6)
    assert set(unwrapper.effects_) == {"main_effect", "interaction"}
    assert all(len(e["fidx"]) == 2 for e in unwrapper.effects_["interaction"].values())
    # Purified over the fitting rows: what a value, or a missing value, of one feature does
    # alone is in its main effect, not in an interaction.
    assert _largest_mean_by_cell(unwrapper, X) < 1e-9
    # The estimator itself serves as well as its wrapper.
    direct = extractor(model=model.estimator, feature_names=NAMES, feature_types=TYPES)
    direct.fit(X)
    assert direct.intercept_ == pytest.approx(unwrapper.intercept_, abs=1e-12)


def test_random_forest_classifier_stays_on_the_probability_scale(data):
    X, held_out, _, labels = data
    model = QoRandomForestClassifier(n_estimators=15, max_depth=2, random_state=0).fit(X, labels)
    unwrapper = InterpretRFClassifier(model=model, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    p = model.predict_proba(held_out)[:, 1]
    np.testing.assert_allclose(_total(unwrapper, held_out), p, atol=1e-12)
    # Main effects are centred, so the intercept is about the mean probability.
    assert 0 < unwrapper.intercept_ < 1


def _in_other_units(extractor, factor):
    """The extractor of the same trees with every leaf, the intercept and the raw output
    multiplied by ``factor``: the model of a target in other units."""

    class Scaled(extractor):
        def _leaf_flatting(self):
            leaves, intercept = super()._leaf_flatting()
            value, *bounds = leaf_arrays(leaves)
            return LeafRecords(value * factor, *bounds), intercept * factor

        def _raw_output(self, X):
            return super()._raw_output(X) * factor

    return Scaled


def _importances(unwrapper, X):
    spread = {name: np.var(unwrapper._predict_effect(entry["fidx"], X))
              for effects in unwrapper.effects_.values() for name, entry in effects.items()}
    total = sum(spread.values())
    return {name: value / total for name, value in spread.items()}


UNIT_CASES = CASES[:6] + CASES[8:10]


@pytest.mark.parametrize("factor", [1e-3, 1e3])
@pytest.mark.parametrize("wrapper, extractor, kwargs, task, raw", UNIT_CASES,
                         ids=[case[0].__name__ for case in UNIT_CASES])
def test_effects_follow_the_units_of_the_output(data_with_missing, wrapper, extractor, kwargs, task, raw, factor):
    X, _, y, labels = data_with_missing
    model = wrapper(**kwargs).fit(X, y if task == "reg" else labels)
    given = extractor(model=model, feature_names=NAMES, feature_types=TYPES)
    given.fit(X)
    scaled = _in_other_units(extractor, factor)(model=model, feature_names=NAMES, feature_types=TYPES)
    scaled.fit(X)
    spread = np.std(given._predict_raw_effects(X))
    assert scaled.intercept_ == pytest.approx(factor * given.intercept_, rel=1e-9, abs=1e-9 * factor * spread)
    for order, effects in given.effects_.items():
        assert list(scaled.effects_[order]) == list(effects)
        for name, entry in effects.items():
            other = scaled.effects_[order][name]
            for edges, other_edges in zip(entry["splits"], other["splits"]):
                np.testing.assert_array_equal(other_edges, edges)
            np.testing.assert_allclose(other["values"], factor * np.asarray(entry["values"]), rtol=1e-9,
                                       atol=1e-9 * factor * spread)
    importances, scaled_importances = _importances(given, X), _importances(scaled, X)
    np.testing.assert_allclose([scaled_importances[name] for name in importances], list(importances.values()),
                               rtol=0, atol=1e-9)


def test_interactions_of_a_rare_class_are_purified(data):
    # Class-one shares of a rare class vary little: what an interaction owes to one of its
    # features is small in absolute terms, and must still go to the main effects.
    X, _, y, _ = data
    labels = (y > np.quantile(y, 0.99)).astype(int)
    model = QoRandomForestClassifier(n_estimators=30, max_depth=2, random_state=0).fit(X, labels)
    unwrapper = InterpretRFClassifier(model=model, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    spread = np.std(unwrapper._predict_raw_effects(X))
    assert _largest_mean_by_cell(unwrapper, X) < 1e-12 * spread


def _rows_around(X, features, thresholds):
    """Rows at each threshold, just around it in double and single precision, and 1e-07 below it."""
    rows = []
    for f, t in zip(features, thresholds):
        t32 = np.float32(t)
        neighbours = (np.nextafter(t32, np.float32(-np.inf)), np.nextafter(t32, np.float32(np.inf)))
        for x in (t, t - 1e-07, t - 2e-08, np.nextafter(t, -np.inf), np.nextafter(t, np.inf), float(t32),
                  *(float(n) for n in neighbours), *((float(n) + float(t32)) / 2 for n in neighbours)):
            row = X[0].copy()
            row[f] = x
            rows.append(row)
    return np.array(rows)


def test_rows_at_and_around_splits_route_as_in_the_trees(data):
    X, _, y, _ = data
    xgb = QoXGBRegressor(n_estimators=5, max_depth=2, n_jobs=1, random_state=0).fit(X, y)
    splits = xgb.get_booster().trees_to_dataframe().dropna(subset=["Split"])
    rows = _rows_around(X, splits["Feature"].str.slice(1).astype(int), splits["Split"].astype(np.float32))
    unwrapper = InterpretXGBoot(model=xgb, feature_names=NAMES, feature_types=TYPES, purification=False)
    unwrapper.fit(X)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), _margin(xgb, rows), rtol=1e-6, atol=1e-6)

    gbm = QoGradientBoostingRegressor(n_estimators=5, max_depth=2, random_state=0).fit(X, y)
    trees = [t.tree_ for t in gbm.estimators_.ravel()]
    features = np.concatenate([t.feature[t.feature >= 0] for t in trees])
    thresholds = np.concatenate([t.threshold[t.feature >= 0] for t in trees])
    rows = _rows_around(X, features, thresholds)
    unwrapper = InterpretGBDTRegressor(model=gbm, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), gbm.predict(rows), atol=1e-12)

    lgbm = QoLGBMRegressor(n_estimators=5, max_depth=2, verbose=-1, n_jobs=1).fit(X, y)
    table = lgbm.booster_.trees_to_dataframe().dropna(subset=["threshold"])
    features = [int(name.split("_")[1]) for name in table["split_feature"]]
    rows = _rows_around(X, features, table["threshold"].to_numpy())
    unwrapper = InterpretLGBM(model=lgbm, feature_names=NAMES, feature_types=TYPES)
    unwrapper.fit(X)
    np.testing.assert_allclose(unwrapper._predict_raw_effects(rows), _raw_score(lgbm, rows), atol=1e-12)


def test_xgboost_feature_indices_with_and_without_names():
    rng = np.random.RandomState(1)
    X = rng.normal(size=(200, 13))
    y = 2.0 * (X[:, 12] > 0)
    names = ["x%d" % k for k in range(13)]
    for data in (X, pd.DataFrame(X, columns=names)):
        model = QoXGBRegressor(n_estimators=3, max_depth=1, n_jobs=1).fit(data, y)
        unwrapper = InterpretXGBoot(model=model, feature_names=names, feature_types=["numerical"] * 13)
        unwrapper.fit(X)
        assert [e["fidx"] for e in unwrapper.effects_["main_effect"].values()] == [(12,)]
        assert list(unwrapper.leaf_nodes_[0]["splits"]) == ["f12"]


def test_single_leaf_trees_only_give_an_intercept(data):
    X, held_out, y, _ = data
    cases = [(QoXGBRegressor(n_estimators=3, max_depth=2, min_child_weight=1e9, n_jobs=1), InterpretXGBoot, _margin),
             (QoLGBMRegressor(n_estimators=3, max_depth=2, min_child_samples=10000, verbose=-1, n_jobs=1), InterpretLGBM,
              _raw_score)]
    for model, extractor, raw in cases:
        model.fit(X, y)
        unwrapper = extractor(model=model, feature_names=NAMES, feature_types=TYPES)
        unwrapper.fit(X)
        assert len(unwrapper.leaf_nodes_) == 0 and unwrapper.effects_ == {}
        np.testing.assert_allclose(unwrapper._predict_raw_effects(held_out), raw(model, held_out), rtol=1e-6)


def test_leaf_records_of_a_depth_two_tree(data):
    X, _, y, _ = data
    model = QoGradientBoostingRegressor(n_estimators=1, max_depth=2, learning_rate=0.5, random_state=0).fit(X, y)
    leaves, intercept = InterpretGBDTRegressor(model, NAMES, TYPES)._leaf_flatting()
    tree = model.estimators_[0, 0].tree_
    assert intercept == pytest.approx(np.mean(y))
    assert len(leaves) == 4
    leaf_values = tree.value[tree.feature == -2].ravel()
    np.testing.assert_allclose([r["values"] for r in leaves], 0.5 * leaf_values)
    mapping = {"feature": tree.feature, "threshold": tree.threshold, "children_left": tree.children_left,
               "children_right": tree.children_right, "value": tree.value}
    walked = list(search_nodes(tree=mapping, node_id=0, rule={}, lr=0.5))
    for record, expected in zip(leaves, walked):
        assert list(record["splits"]) == list(expected["splits"])
        for key, bound in record["splits"].items():
            # Thresholds move by less than half a single-precision step to route as the trees do.
            assert bound["lower"] == pytest.approx(expected["splits"][key]["lower"], rel=1e-7)
            assert bound["upper"] == pytest.approx(expected["splits"][key]["upper"], rel=1e-7)


def test_gradient_boosting_classifier_intercept_is_the_prior_log_odds(data):
    X, _, _, labels = data
    model = QoGradientBoostingClassifier(n_estimators=3, max_depth=1, random_state=0).fit(X, labels)
    _, intercept = InterpretGBDTClassifier(model, NAMES, TYPES)._leaf_flatting()
    q = labels.mean()
    assert intercept == pytest.approx(np.log(q / (1 - q)))


def test_multiclass_models_are_refused(data):
    X, _, y, _ = data
    three = np.digitize(y, [-0.5, 0.5])
    cases = [
        (QoGradientBoostingClassifier(n_estimators=3, max_depth=2), InterpretGBDTClassifier,
         "Cannot unwrap a gradient-boosting classifier with 3 classes"),
        (QoXGBClassifier(n_estimators=3, max_depth=2, n_jobs=1), InterpretXGBoot,
         "Cannot unwrap a XGBoost classifier with 3 classes"),
        (QoLGBMClassifier(n_estimators=3, max_depth=2, verbose=-1, n_jobs=1), InterpretLGBM,
         "Cannot unwrap a LightGBM classifier with 3 classes"),
        (QoCatBoostClassifier(iterations=3, depth=2, verbose=0, thread_count=1), InterpretCATBoost,
         "Cannot unwrap a CatBoost classifier with 3 classes"),
    ]
    for model, extractor, message in cases:
        # The wrappers fit two classes only; their estimators are fitted on three directly.
        model.estimator.fit(X, three)
        with pytest.raises(ValueError, match=message):
            extractor(model, NAMES, TYPES).fit(X)


def test_forest_of_several_classes_unwraps_the_class_one_share(data):
    X, held_out, y, _ = data
    three = np.digitize(y, [-0.5, 0.5])
    model = QoRandomForestClassifier(n_estimators=5, max_depth=2, random_state=0)
    model.estimator.fit(X, three)
    unwrapper = InterpretRFClassifier(model, NAMES, TYPES)
    unwrapper.fit(X)
    np.testing.assert_allclose(_total(unwrapper, held_out), model.predict_proba(held_out)[:, 1], atol=1e-12)


def test_xgboost_dart_and_categorical_splits_are_refused(data):
    X, _, y, _ = data
    dart = QoXGBRegressor(n_estimators=3, max_depth=2, booster="dart", n_jobs=1).fit(X, y)
    with pytest.raises(ValueError, match="dart boosters cannot be unwrapped"):
        InterpretXGBoot(dart, NAMES, TYPES).fit(X)
    frame = pd.DataFrame(X, columns=NAMES)
    frame["e"] = pd.Categorical(np.where(X[:, 4] > 0, "u", "v"))
    target = y + 3 * (X[:, 4] > 0)
    categorical = QoXGBRegressor(n_estimators=3, max_depth=2, enable_categorical=True, tree_method="hist",
                                 n_jobs=1).fit(frame, target)
    with pytest.raises(ValueError, match="categorical splits"):
        InterpretXGBoot(categorical, NAMES, TYPES).fit(X)


def test_lightgbm_categorical_splits_are_refused(data):
    X, _, y, _ = data
    codes = (X[:, 4] > 0).astype(int) + (X[:, 4] > 1).astype(int)
    Xc = X.copy()
    Xc[:, 4] = codes
    model = QoLGBMRegressor(n_estimators=3, max_depth=2, verbose=-1, min_child_samples=5, n_jobs=1)
    model.fit(Xc, y + 3 * codes, categorical_feature=[4])
    with pytest.raises(ValueError, match="categorical splits"):
        InterpretLGBM(model, NAMES, TYPES).fit(Xc)


def test_catboost_scale_and_symmetric_trees(data):
    X, held_out, y, _ = data
    model = QoCatBoostRegressor(iterations=10, depth=2, verbose=0, thread_count=1, random_seed=0).fit(X, y)
    model.estimator.set_scale_and_bias(2.0, 0.5)
    unwrapper = InterpretCATBoost(model, NAMES, TYPES)
    unwrapper.fit(X)
    np.testing.assert_allclose(_total(unwrapper, held_out), _catboost_raw(model, held_out), atol=1e-10)
    borders = model.get_borders()
    for effects in unwrapper.effects_.values():
        for entry in effects.values():
            for f, edges in zip(entry["fidx"], entry["splits"]):
                # Each cut point is the largest double that CatBoost, rounding to single
                # precision, keeps at or below one of the feature's borders.
                cuts = np.asarray(edges[1:-1])
                assert set(cuts.astype(np.float32).astype(float)) <= set(borders[f])
                assert (np.nextafter(cuts, np.inf).astype(np.float32) > cuts.astype(np.float32)).all()
    depthwise = QoCatBoostRegressor(iterations=3, depth=2, grow_policy="Depthwise", verbose=0,
                                    thread_count=1).fit(X, y)
    with pytest.raises(ValueError, match="only symmetric trees"):
        InterpretCATBoost(depthwise, NAMES, TYPES).fit(X)


def test_catboost_categorical_splits_are_refused(data):
    X, _, y, _ = data
    frame = pd.DataFrame(X[:, :4], columns=NAMES[:4])
    frame["e"] = np.where(X[:, 4] > 0, "u", "v")
    model = QoCatBoostRegressor(iterations=5, depth=2, verbose=0, thread_count=1, cat_features=["e"])
    model.fit(frame, y + 3 * (X[:, 4] > 0))
    with pytest.raises(ValueError, match="categorical features cannot be unwrapped"):
        InterpretCATBoost(model, NAMES, TYPES).fit(X)


@pytest.mark.parametrize("method", ["interpret_fi", "interpret_local_ei", "interpret_effects"])
def test_catboost_categorical_text_is_refused_through_the_suite(module_mlflow_home, method):
    # The refusal comes before the rows are read: a text column is no number to read.
    from quorlin import DataSet, TestSuite

    rng = np.random.RandomState(0)
    frame = pd.DataFrame({"a": rng.normal(size=120), "colour": rng.choice(["red", "blue"], size=120)})
    frame["y"] = frame["a"] + (frame["colour"] == "red")
    ds = DataSet(name="catboost text")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(random_state=0)
    model = QoCatBoostRegressor(iterations=5, depth=2, verbose=0, thread_count=1, cat_features=[1])
    model.fit(ds.train_x, ds.train_y)
    with pytest.raises(ValueError, match="^CatBoost models with categorical features cannot be unwrapped: only splits "
                                         "on numerical features can. This model takes 'colour' as categorical; "):
        getattr(TestSuite(ds, model), method)()

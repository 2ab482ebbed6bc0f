import glob
import os
import tempfile

import numpy as np
import pytest

from quorlin.models.fusekernel._impl.backends import (
    CatBoostBackend,
    GBDTBackend,
    LGBMBackend,
    ParsedForest,
    XGBBackend,
    _REGISTRY,
    default_params,
    make_backend,
)

SMALL = {
    "xgboost": {"n_estimators": 6, "max_depth": 3, "learning_rate": 0.3, "random_state": 0},
    "lightgbm": {"n_estimators": 6, "num_leaves": 6, "learning_rate": 0.3, "random_state": 0,
                 "verbosity": -1, "min_child_samples": 5},
    "catboost": {"iterations": 6, "depth": 3, "learning_rate": 0.3, "random_seed": 0,
                 "verbose": 0, "thread_count": 1},
}


def grid_data(n=240, seed=0):
    # Quarter steps: many rows share each value, so many sit on the thresholds.
    rng = np.random.default_rng(seed)
    X = rng.integers(-8, 9, size=(n, 3)) / 4.0
    y = np.sin(X[:, 0]) + X[:, 1] ** 2 - 0.5 * X[:, 2]
    return X, y


def route(forest, X):
    """Leaf membership of rows read off a parsed forest (n x Ltot, 0/1): left exactly when the
    value is below the split's edge, a missing value on the split's missing side."""
    feat = np.asarray(forest.split_feat, dtype=int)
    vals = X[:, feat]
    left = vals < np.asarray(forest.split_thr)
    if forest.split_missing_left is not None:
        left = np.where(np.isnan(vals), np.asarray(forest.split_missing_left, dtype=bool), left)
    ok = np.ones((X.shape[0], forest.Ltot), dtype=bool)
    for leaf, s in zip(forest.L_rows, forest.L_cols):
        ok[:, leaf] &= left[:, s]
    for leaf, s in zip(forest.R_rows, forest.R_cols):
        ok[:, leaf] &= ~left[:, s]
    return ok.astype(float)


def apply_comemb(leaves):
    T = leaves.shape[1]
    return sum((leaves[:, t][:, None] == leaves[:, t][None, :]) for t in range(T)) / T


@pytest.fixture(scope="module")
def data():
    return grid_data()


@pytest.fixture(scope="module", params=["xgboost", "lightgbm", "catboost"])
def fitted(request, data):
    X, y = data
    return request.param, make_backend(request.param, dict(SMALL[request.param])).fit(X, y)


def test_parsed_forest_routes_rows_like_the_library(fitted, data):
    name, backend = fitted
    X = data[0]
    forest = backend.parse_forest()
    leaves = backend.apply(X)
    assert leaves.dtype == np.int64 and leaves.shape == (X.shape[0], backend.n_trees)
    assert forest.T == backend.n_trees
    Z = route(forest, X)
    # every row satisfies exactly one leaf of each tree
    assert np.all(Z.sum(axis=1) == forest.T)
    np.testing.assert_allclose(Z @ Z.T / forest.T, apply_comemb(leaves))
    np.testing.assert_array_equal(forest.leaf_membership(X), Z == 1)


def test_parsed_forest_invariants(fitted):
    name, backend = fitted
    f = backend.parse_forest()
    S = len(f.split_feat)
    assert len(f.split_thr) == S and len(f.L_rows) == len(f.L_cols)
    assert len(f.R_rows) == len(f.R_cols)
    assert all(0 <= leaf < f.Ltot for leaf in f.L_rows + f.R_rows)
    assert all(0 <= s < S for s in f.L_cols + f.R_cols)
    # no split twice on one path
    pairs = set(zip(f.L_rows + f.R_rows, f.L_cols + f.R_cols))
    assert len(pairs) == len(f.L_rows) + len(f.R_rows)
    # entries grouped by ascending leaf within each list
    assert f.L_rows == sorted(f.L_rows) and f.R_rows == sorted(f.R_rows)
    assert backend.parse_forest() == f and backend.parse_forest() is not f


@pytest.mark.parametrize("name, params", [
    ("xgboost", {"n_estimators": 2, "max_depth": 1, "random_state": 0}),
    ("lightgbm", {"n_estimators": 2, "num_leaves": 2, "verbosity": -1, "min_child_samples": 5}),
])
def test_two_stumps_number_splits_and_leaves_globally(name, params, data):
    X, y = data
    f = make_backend(name, params).fit(X, y).parse_forest()
    assert (f.L_rows, f.L_cols, f.R_rows, f.R_cols) == ([0, 2], [0, 1], [1, 3], [0, 1])
    assert (f.T, f.Ltot, len(f.split_feat)) == (2, 4, 2)


def test_catboost_depth_two_leaves_follow_the_split_bits(data):
    X, y = data
    params = dict(SMALL["catboost"], iterations=1, depth=2)
    f = make_backend("catboost", params).fit(X, y).parse_forest()
    assert (f.L_rows, f.L_cols) == ([0, 0, 1, 2], [0, 1, 1, 0])
    assert (f.R_rows, f.R_cols) == ([1, 2, 3, 3], [0, 1, 0, 1])
    assert (f.T, f.Ltot) == (1, 4)


@pytest.mark.parametrize("name", ["xgboost", "lightgbm"])
def test_constant_target_gives_single_leaf_trees(name, data):
    X = data[0]
    params = {"xgboost": {"n_estimators": 3, "random_state": 0},
              "lightgbm": {"n_estimators": 3, "verbosity": -1}}[name]
    backend = make_backend(name, params).fit(X, np.full(len(X), 2.0))
    f = backend.parse_forest()
    assert f.split_feat == [] and f.L_rows == [] and f.R_rows == []
    assert f.Ltot == f.T == backend.n_trees


def _library_thresholds(name, model):
    """(feature, threshold) of every split as the library itself reports it."""
    if name == "xgboost":
        table = model.get_booster().trees_to_dataframe()
        splits = table[table["Feature"] != "Leaf"]
        return [(int(f[1:]), float(t)) for f, t in zip(splits["Feature"], splits["Split"])]
    if name == "lightgbm":
        out, stack = [], [info["tree_structure"] for info in model.booster_.dump_model()["tree_info"]]
        while stack:
            node = stack.pop()
            if "split_feature" in node:
                out.append((int(node["split_feature"]), float(node["threshold"])))
                stack += [node["left_child"], node["right_child"]]
        return out
    return [(j, float(b)) for j, borders in enumerate(model.get_borders().values()) for b in borders]


def _rows_on_thresholds(name, model, base):
    """Copies of ``base`` with one feature on a split's threshold, on its double and single
    precision neighbours, or missing."""
    rows = []
    for feature, t in _library_thresholds(name, model):
        t32 = np.float32(t)
        with np.errstate(over="ignore"):  # a border may be the largest float
            up32 = np.nextafter(t32, np.float32(np.inf))
            values = (t, np.nextafter(t, -np.inf), np.nextafter(t, np.inf), float(t32),
                      float(np.nextafter(t32, np.float32(-np.inf))), float(up32), (float(t32) + float(up32)) / 2,
                      0.0, np.nan)
        for value in values:
            block = base.copy()
            block[:, feature] = value
            rows.append(block)
    return np.vstack(rows)


def _diabetes(missing):
    from sklearn.datasets import load_diabetes

    X, y = load_diabetes(return_X_y=True)
    X, y = X[:300].copy(), y[:300]
    if missing:
        rng = np.random.default_rng(1)
        X[rng.uniform(size=X.shape) < 0.1] = np.nan
    return X, y


@pytest.mark.parametrize("name, params, missing", [
    ("xgboost", {"n_estimators": 10, "max_depth": 3, "random_state": 0}, False),
    ("xgboost", {"n_estimators": 10, "max_depth": 3, "random_state": 0}, True),
    ("lightgbm", {"n_estimators": 10, "num_leaves": 8, "verbosity": -1, "min_child_samples": 5}, False),
    ("lightgbm", {"n_estimators": 10, "num_leaves": 8, "verbosity": -1, "min_child_samples": 5}, True),
    ("catboost", dict(SMALL["catboost"], iterations=10), False),
    ("catboost", dict(SMALL["catboost"], iterations=10, nan_mode="Min"), True),
    ("catboost", dict(SMALL["catboost"], iterations=10, nan_mode="Max"), True),
], ids=["xgboost", "xgboost-missing", "lightgbm", "lightgbm-missing", "catboost", "catboost-missing-min",
        "catboost-missing-max"])
def test_rows_on_thresholds_route_as_the_library_routes(name, params, missing):
    # Diabetes values are doubles that single precision rounds, and XGBoost's thresholds are
    # fitting values: the rows that sit on a threshold are where the comparisons differ.
    X, y = _diabetes(missing)
    backend = make_backend(name, params).fit(X, y)
    forest = backend.parse_forest()
    rows = np.vstack([X, _rows_on_thresholds(name, backend.model, X[:4])])
    reached = forest.leaf_membership(rows)
    assert np.all(reached.sum(axis=1) == forest.T)
    # Leaves are numbered tree by tree, so each row's reached leaves list its leaf per tree.
    parsed = np.nonzero(reached)[1].reshape(len(rows), forest.T)
    native = backend.apply(rows)
    for t in range(forest.T):
        pairs = set(zip(parsed[:, t].tolist(), native[:, t].tolist()))
        # the same partition of the rows: each parsed leaf is one native leaf and back
        assert len(pairs) == len(set(parsed[:, t].tolist())) == len(set(native[:, t].tolist()))


def test_lightgbm_zeros_as_missing_are_refused(data):
    X, y = data
    backend = make_backend("lightgbm", dict(SMALL["lightgbm"], zero_as_missing=True)).fit(X, y)
    with pytest.raises(ValueError, match="zero_as_missing"):
        backend.parse_forest()


@pytest.mark.parametrize("labels", [np.array(["no", "yes"]), np.array([7, 3])])
def test_xgboost_classifier_takes_any_labels(labels, data):
    X, y = data
    yc = labels[(y > np.median(y)).astype(int)]
    backend = make_backend("xgboost", dict(SMALL["xgboost"]), classification=True).fit(X, yc)
    pred = backend.predict(X)
    assert set(np.unique(pred)) <= set(labels)
    assert np.mean(pred == yc) > 0.8


def test_classifier_and_regressor_classes(data):
    X, y = data
    import catboost
    import lightgbm
    import xgboost

    assert isinstance(make_backend("xgboost").model, xgboost.XGBRegressor)
    assert isinstance(make_backend("xgboost", classification=True).model, xgboost.XGBClassifier)
    assert isinstance(make_backend("lightgbm", {}, True).model, lightgbm.LGBMClassifier)
    assert isinstance(make_backend("catboost", {}).model, catboost.CatBoostRegressor)


def test_registry_and_defaults():
    assert list(_REGISTRY) == ["xgboost", "lightgbm", "catboost"]
    assert [cls.name for cls in _REGISTRY.values()] == list(_REGISTRY)
    assert GBDTBackend.name == "base"
    params = make_backend("xgboost").model.get_params()
    for key, value in XGBBackend.DEFAULT.items():
        assert params[key] == value
    # an empty mapping is not None: the library's own defaults
    assert make_backend("lightgbm", {}).model.get_params()["n_estimators"] == 100
    a, b = default_params("catboost"), default_params("catboost")
    assert a == b == CatBoostBackend.DEFAULT and a is not b
    a["depth"] = 1
    assert CatBoostBackend.DEFAULT["depth"] == 6 and LGBMBackend.DEFAULT["verbosity"] == -1
    with pytest.raises(KeyError):
        default_params("nope")


@pytest.mark.parametrize("name", ["XGBoost", "LightGBM"])
def test_unknown_backend_name(name):
    with pytest.raises(ValueError) as err:
        make_backend(name)
    assert str(err.value) == ("backend must be one of ['catboost', 'lightgbm', 'xgboost'], got "
                              + repr(name))


def test_base_contract():
    base = GBDTBackend()
    for call in (lambda: base.fit(None, None), lambda: base.apply(None), base.parse_forest):
        with pytest.raises(NotImplementedError):
            call()
    with pytest.raises(AttributeError):
        make_backend("xgboost").n_trees
    with pytest.raises(TypeError):
        CatBoostBackend(None)


def test_catboost_writing_files_setting():
    assert make_backend("catboost", {"verbose": 0}).model.get_params()["allow_writing_files"] is False
    given = {"allow_writing_files": True}
    assert CatBoostBackend(given).model.get_params()["allow_writing_files"] is True
    assert given == {"allow_writing_files": True}


def test_catboost_dump_leaves_no_file(data, monkeypatch, tmp_path):
    X, y = data
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    backend = make_backend("catboost", dict(SMALL["catboost"])).fit(X, y)
    backend.parse_forest()
    assert os.listdir(tmp_path) == []

    def fail(*args, **kwargs):
        raise OSError("disk full")

    monkeypatch.setattr(backend.model, "save_model", fail)
    with pytest.raises(OSError):
        backend.parse_forest()
    assert glob.glob(str(tmp_path / "*")) == []


def test_parsed_forest_record():
    f = ParsedForest([0], [0.5], [0], [0], [1], [0], 1, 2)
    assert f == ParsedForest([0], [0.5], [0], [0], [1], [0], 1, 2)
    assert "split_feat=[0]" in repr(f) and f.split_missing_left is None
    rows = np.array([[0.4], [0.5], [np.nan]])
    # without missing sides a missing value goes right
    np.testing.assert_array_equal(f.routes_left(rows)[:, 0], [True, False, False])
    f.split_missing_left = [True]
    np.testing.assert_array_equal(f.leaf_membership(rows), [[True, False], [False, True], [True, False]])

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
# Strict "below" for XGBoost's Yes child; "at or below" for LightGBM's left child and for the
# clear bit of a CatBoost leaf.
STRICT = {"xgboost": True, "lightgbm": False, "catboost": False}


def grid_data(n=240, seed=0):
    # Quarter steps are exact in float32, so the libraries' float32 comparisons and the
    # float64 routing below agree.
    rng = np.random.default_rng(seed)
    X = rng.integers(-8, 9, size=(n, 3)) / 4.0
    y = np.sin(X[:, 0]) + X[:, 1] ** 2 - 0.5 * X[:, 2]
    return X, y


def route(forest, X, strict):
    """Leaf membership of rows read off a parsed forest (n x Ltot, 0/1)."""
    feat = np.asarray(forest.split_feat, dtype=int)
    thr = np.asarray(forest.split_thr)
    vals = X[:, feat]
    left = vals < thr if strict else vals <= thr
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
    Z = route(forest, X, STRICT[name])
    # every row satisfies exactly one leaf of each tree
    assert np.all(Z.sum(axis=1) == forest.T)
    np.testing.assert_allclose(Z @ Z.T / forest.T, apply_comemb(leaves))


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


def test_threshold_ties_follow_each_library(data):
    X, y = data
    for name in ("xgboost", "lightgbm"):
        backend = make_backend(name, dict(SMALL[name], n_estimators=1)).fit(X, y)
        f = backend.parse_forest()
        row = X[:1].copy()
        row[0, f.split_feat[0]] = f.split_thr[0]
        Z = route(f, row, STRICT[name])
        assert Z.sum() == 1
        root_left = [leaf for leaf, s in zip(f.L_rows, f.L_cols) if s == 0]
        assert (np.flatnonzero(Z[0])[0] in root_left) == (name == "lightgbm")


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
    assert "split_feat=[0]" in repr(f)

"""The native readers behind a model's state: a LightGBM booster's leaf values, read as LightGBM
answers them, and the trees of a scikit-learn ensemble, read by their nodes' fields and values."""
import numpy as np
import pytest

from quorlin import _native
from quorlin.models import _memo


@pytest.fixture(scope="module")
def data():
    rng = np.random.RandomState(0)
    X = rng.normal(size=(300, 3))
    return X, X[:, 0] - X[:, 1] + rng.normal(scale=0.5, size=300)


@pytest.fixture(scope="module")
def booster(data):
    import lightgbm

    X, y = data
    return lightgbm.LGBMRegressor(n_estimators=7, num_leaves=5, verbose=-1, n_jobs=1).fit(X, y).booster_


@pytest.mark.parametrize("step", [1, 2, 3, 100])
def test_leaf_values_are_lightgbms_own_every_step(booster, step):
    trees = booster.num_trees()
    counts = np.array([booster.dump_model()["tree_info"][tree]["num_leaves"] for tree in range(trees)],
                      dtype=np.int32)
    everyone = [booster.get_leaf_output(tree, leaf) for tree in range(trees) for leaf in range(counts[tree])]
    values = _native.booster_leaf_values(_memo._leaf_value_address(), booster._handle.value, counts, step)
    assert np.array_equal(values, everyone[::step])


def test_leaf_values_refuse_what_cannot_be_read(booster):
    address, handle = _memo._leaf_value_address(), booster._handle.value
    with pytest.raises(ValueError, match="step"):
        _native.booster_leaf_values(address, handle, np.ones(2, dtype=np.int32), 0)
    with pytest.raises(ValueError, match="negative"):
        _native.booster_leaf_values(address, handle, np.array([2, -1], dtype=np.int32))
    with pytest.raises(TypeError):
        _native.booster_leaf_values(address, handle, np.ones(2, dtype=np.int64))  # no silent cast


def _one_threshold_moved(forest):
    thresholds = forest.estimators_[-1].tree_.threshold
    thresholds[0] += 1e-9


def _one_leaf_value_moved(forest):
    values = forest.estimators_[1].tree_.value
    values[-1] += 1e-9


def _a_tree_replaced_by_an_equal_one(forest):
    import copy

    forest.estimators_[2] = copy.deepcopy(forest.estimators_[2])


@pytest.mark.parametrize("change, moves", [
    (_one_threshold_moved, True),
    (_one_leaf_value_moved, True),
    (_a_tree_replaced_by_an_equal_one, False),
])
def test_a_forests_trees_are_read_by_their_nodes_and_values(data, change, moves):
    from sklearn.ensemble import RandomForestRegressor

    X, y = data
    forest = RandomForestRegressor(n_estimators=4, max_depth=3, random_state=0, n_jobs=1).fit(X, y)
    before = _memo._ensemble_mark(forest.estimators_)
    assert _memo._ensemble_mark(list(forest.estimators_)) == before
    change(forest)
    assert (_memo._ensemble_mark(forest.estimators_) != before) is moves


@pytest.mark.parametrize("make, words", [(object, "is not a dict"), ("ridge", "holds no nodes")])
def test_an_object_that_is_no_tree_is_refused(make, words):
    from sklearn.linear_model import Ridge

    with pytest.raises(TypeError, match=words):
        _native.trees_hash([Ridge() if make == "ridge" else make()], b"")

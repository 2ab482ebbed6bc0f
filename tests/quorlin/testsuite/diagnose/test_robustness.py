"""Feature perturbation and the robustness test."""
import numpy as np
import pandas as pd
import pytest

from quorlin.testsuite.diagnose.robustness import RobustnessTest


@pytest.fixture(scope="module")
def mixed_case(module_mlflow_home):
    """A regression data set with numerical, categorical, mixed and date columns."""
    from quorlin import DataSet
    from quorlin.models import QoXGBRegressor

    rng = np.random.RandomState(1)
    n = 200
    frame = pd.DataFrame({
        "a": rng.normal(size=n), "b": rng.normal(scale=5, size=n), "c": rng.randint(0, 4, n),
        "y": rng.normal(size=n),
    })
    frame["y"] = frame["a"] + 0.1 * frame["b"] + frame["c"] + rng.normal(scale=0.2, size=n)
    ds = DataSet()
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_feature_type("c", "categorical")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = QoXGBRegressor(n_estimators=10, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


# ------------------------------------------------------------------ column rules

def test_normal_noise_scales_with_level_and_spread():
    rng = np.random.RandomState(0)
    X = np.column_stack([rng.normal(size=300), rng.normal(scale=4, size=300)])
    low = RobustnessTest._perturb_normal(X.copy(), 0, 0.1, random_state=7) - X
    high = RobustnessTest._perturb_normal(X.copy(), 0, 0.2, random_state=7) - X
    np.testing.assert_allclose(high[:, 0], 2 * low[:, 0])
    assert np.all(low[:, 1] == 0)
    other = RobustnessTest._perturb_normal(X.copy(), 1, 0.1, random_state=7) - X
    ratio = np.nanstd(X[:, 1], ddof=1) / np.nanstd(X[:, 0], ddof=1)
    np.testing.assert_allclose(other[:, 1], ratio * low[:, 0])  # same draws, own spread
    expected = np.random.default_rng(7).normal(0, 0.1 * np.nanstd(X[:, 0], ddof=1), size=(300, 1))[:, 0]
    np.testing.assert_allclose(low[:, 0], expected)
    np.testing.assert_array_equal(RobustnessTest._perturb_normal(X.copy(), 0, 0), X)


def test_normal_noise_widens_an_integer_matrix():
    X = np.arange(40, dtype=np.int64).reshape(20, 2)
    out = RobustnessTest._perturb_normal(X.copy(), 0, 0.5, random_state=0)
    assert out.dtype == float
    moved = out[:, 0] - X[:, 0]
    assert np.any(np.abs(moved - np.round(moved)) > 1e-6)  # the noise is not cut to whole numbers
    np.testing.assert_array_equal(out[:, 1], X[:, 1])


def test_normal_noise_keeps_missing_values_and_lone_values():
    X = np.array([[1.0], [np.nan], [3.0], [2.0]])
    out = RobustnessTest._perturb_normal(X.copy(), 0, 0.3, random_state=1)
    assert np.isnan(out[1, 0]) and not np.allclose(out[[0, 2, 3], 0], X[[0, 2, 3], 0])
    lone = np.array([[5.0], [np.nan]])
    np.testing.assert_array_equal(RobustnessTest._perturb_normal(lone.copy(), 0, 0.3), lone)


def test_quantile_shift_stays_near_its_rank_and_in_range():
    rng = np.random.RandomState(0)
    values = rng.normal(size=1000)
    X = values[:, None].copy()
    out = RobustnessTest._perturb_quantile(X.copy(), 0, 0.1, random_state=3)
    order = np.sort(values)
    old_rank = np.searchsorted(order, values)
    new_rank = np.searchsorted(order, out[:, 0])
    assert np.all(np.isin(out[:, 0], values))
    assert np.max(np.abs(new_rank - old_rank)) <= 50 and np.any(new_rank != old_rank)
    np.testing.assert_array_equal(RobustnessTest._perturb_quantile(X.copy(), 0, 0.0), X)
    constant = np.full((30, 1), 2.5)
    np.testing.assert_array_equal(RobustnessTest._perturb_quantile(constant.copy(), 0, 0.5), constant)


def test_categorical_resampling():
    X = np.array([[0], [1], [2], [3]] * 25, dtype=float)
    np.testing.assert_array_equal(RobustnessTest._perturb_categorical(X.copy(), 0, 0.0), X)
    rng = np.random.default_rng(4)
    selected = np.flatnonzero(rng.choice(2, size=100, replace=True, p=[0.0, 1.0]) == 1)
    donors = rng.choice(X[:, 0].copy(), size=len(selected), replace=True)
    out = RobustnessTest._perturb_categorical(X.copy(), 0, 3.0, random_state=4)  # capped at 1: every row
    np.testing.assert_array_equal(out[:, 0], donors)
    with pytest.raises(ValueError):
        RobustnessTest._perturb_categorical(X.copy(), 0, -0.1)


# ------------------------------------------------------------------ copies

def test_perturb_copies_by_type_and_repeats_seed_by_copy(mixed_case):
    ds, model = mixed_case
    test = RobustnessTest(ds, model)
    X = ds.test_x.copy()
    kept = X.copy()
    out = test._perturb(X, ["a", "c"], "other", 1.0, random_state=2)
    np.testing.assert_array_equal(X, kept)
    np.testing.assert_array_equal(out[:, :2], X[:, :2])  # numerical left alone by an unknown method
    assert np.any(out[:, 2] != X[:, 2])  # categorical still resampled
    assert np.array_equal(test._perturb(X, [], "normal", 0.5), X)
    with pytest.raises(ValueError):
        test._perturb(X, ["nope"], "normal", 0.1)

    stacked = test._repeat_perturb_pred(X=X, predict_func=model.predict, n_repeats=3, perturb_features="a",
                                        noise_level=0.3, random_state=5)
    assert stacked.shape == (len(X), 3)
    for i, seed in enumerate((5, 6, 7)):
        np.testing.assert_allclose(stacked[:, i], model.predict(test._perturb(X, ["a"], "normal", 0.3, seed)))
    with pytest.raises(ValueError, match="n_repeats"):
        test._repeat_perturb_pred(X=X, predict_func=model.predict, n_repeats=0)


# ------------------------------------------------------------------ run

def test_run_layout_levels_and_sample_sets(mixed_case):
    ds, model = mixed_case
    res = RobustnessTest(ds, model).run(n_repeats=3, perturb_features=("a", "b", "a"), noise_levels=(0.3, 1, 0.3),
                                        threshold=0.25, random_state=4)
    assert res.key == "diagnose_robustness" and res.data == ds.name
    assert res.inputs == {"dataset": "test", "metric": None, "n_repeats": 3, "perturb_features": ("a", "b", "a"),
                          "perturb_method": "normal", "noise_levels": (0.3, 1, 0.3), "threshold": 0.25,
                          "random_state": 4}
    assert list(res.value) == [0.3, 1]
    assert list(res.table.columns) == [0.0, 0.3, 1.0, 0.3]
    assert res.table.columns.name == "Noise Level" and res.table.index.name == "Repeats"
    assert list(res.table.index) == [0, 1, 2]
    X, y = ds.test_x, ds.test_y
    base = np.mean((y - model.predict(X)) ** 2)
    np.testing.assert_allclose(res.table[0.0], base)
    np.testing.assert_array_equal(res.table.iloc[:, 1], res.table.iloc[:, 3])  # same seeds at both
    entry = res.value[1]
    assert list(entry["score"]) == ["Pred 0", "Pred 1", "Pred 2"]
    copies = np.column_stack([entry["score"]["Pred %d" % i] for i in range(3)])
    np.testing.assert_allclose(res.table[1.0], np.mean((y[:, None] - copies) ** 2, axis=0))
    info = entry["data_info"]
    assert (info["name1"], info["name2"], info["dataset1"]) == ("Non-robust", "Remaining", "test")
    n = len(y)
    assert len(info["sample_idx1"]) == int(0.25 * n)
    change = np.mean(np.abs(copies - model.predict(X)[:, None]), axis=1)
    ordered = change[info["sample_idx1"] + info["sample_idx2"]]
    assert np.all(np.diff(ordered) <= 1e-12)
    assert ds.data_drift_test(**info).key
    assert res.options["xAxis"][0]["name"] == "Level of Perturbation"
    assert res.options["yAxis"][0]["name"] == "MSE"
    assert res.options["title"]["text"] == "Perturbed Model Performance"


def test_run_checks_before_predicting(mixed_case):
    ds, model = mixed_case
    test = RobustnessTest(ds, model)
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        test.run(metric="AUCC")
    with pytest.raises(ValueError, match="'nope' is not an active feature"):
        test.run(perturb_features=("a", "nope"))
    with pytest.raises(TypeError, match="holds no split"):
        test.run(dataset="nowhere")


def test_classifier_probabilities_and_quantile_method(clf_case):
    ds, model = clf_case
    res = RobustnessTest(ds, model).run(n_repeats=2, perturb_method="quantile", noise_levels=0.5)
    predictions = np.array(res.value[0.5]["score"]["Pred 0"])
    assert np.all((predictions >= 0) & (predictions <= 1))
    assert res.options["yAxis"][0]["name"] == "AUC"


def _quantile_columns():
    rng = np.random.default_rng(5)
    spread = rng.normal(size=400)
    missing = spread.copy()
    missing[rng.random(400) < 0.1] = np.nan
    signed = np.round(rng.normal(size=400), 1)
    signed[signed == 0] = np.where(rng.random(int((signed == 0).sum())) < 0.5, -0.0, 0.0)
    infinite = spread.copy()
    infinite[::5], infinite[1::7], infinite[2::9] = np.inf, -np.inf, np.nan
    return {"distinct": spread, "missing": missing, "signed zeros": signed, "infinite": infinite,
            "few integers": rng.integers(0, 4, size=400), "all missing": np.full(20, np.nan),
            "constant": np.full(20, 1.5), "one row": np.array([3.0]), "no rows": np.zeros(0)}


@pytest.mark.parametrize("kind", list(_quantile_columns()))
def test_a_column_sorted_once_ranks_every_shuffle_as_a_stable_sort_does(kind):
    from quorlin.testsuite.diagnose.robustness import _ColumnRanking

    column = _quantile_columns()[kind]
    ranking = _ColumnRanking(column)
    for seed in range(4):
        permutation = np.random.default_rng(seed).permutation(column.shape[0])
        expected = np.empty(column.shape[0], dtype=np.int64)
        expected[np.argsort(column[permutation], kind="stable")] = np.arange(column.shape[0])
        np.testing.assert_array_equal(ranking.ranks(permutation), expected)
        X = np.column_stack([column, column[::-1]])
        draws = RobustnessTest._quantile_draws(column.shape[0], seed)
        shared = RobustnessTest._perturb_quantile(X.copy(), 0, 0.3, random_state=seed, ranking=ranking, draws=draws)
        alone = RobustnessTest._perturb_quantile(X.copy(), 0, 0.3, random_state=seed)
        assert shared.tobytes() == alone.tobytes()


def test_run_holds_the_copies_predictions_as_arrays_and_hands_out_lists(mixed_case):
    from quorlin.utils.results import RowList

    ds, model = mixed_case
    res = RobustnessTest(ds, model).run(n_repeats=2, noise_levels=(0.2, 0.4), perturb_method="quantile")
    held = res._held_value()[0.2]
    assert isinstance(held["score"]["Pred 1"], RowList) and isinstance(held["data_info"]["sample_idx2"], RowList)
    first = res.value[0.2]
    assert type(first["score"]["Pred 1"]) is list and type(first["score"]["Pred 1"][0]) is float
    assert type(first["data_info"]["sample_idx1"]) is list
    assert all(type(i) is int for i in first["data_info"]["sample_idx1"] + first["data_info"]["sample_idx2"])

"""The data-drift test on two samples with a known shift, against SciPy and a hand-made PSI."""
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp, wasserstein_distance

from quorlin.data.data_tests.base import DataTesting
from quorlin.data.data_tests.data_drift import DataDriftTest
from quorlin.data.local_dataset import LocalDataSet

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _samples(n, low, high, seed):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "same": rng.integers(0, 10, size=n),        # one distribution in both samples
        "shift": rng.integers(low, high, size=n),   # moved by two units in the second
        "cat": rng.choice([0, 1, 2], size=n, p=[0.5, 0.3, 0.2] if low == 0 else [0.4, 0.35, 0.25]),
        "w": rng.uniform(1, 2, size=n) * (1 if low == 0 else 1000),  # never compared
        "y": rng.integers(0, 2, size=n),
    })


@pytest.fixture(scope="module")
def drift_ds(module_mlflow_home):
    ds = LocalDataSet("drift")
    ds.load_dataframe_train_test(_samples(300, 0, 10, 0), _samples(200, 2, 12, 1))
    ds.set_target("y")
    ds.set_sample_weight("w")
    ds.set_feature_type("cat", "categorical")
    return ds


def _columns(ds, split):
    x, y, _ = ds.get_X_y_data(split)
    table = pd.DataFrame(x, columns=ds.feature_names).astype(float)
    table[ds.target_feature_name] = np.asarray(y, dtype=float).ravel()
    return table


def _codes(first, second):
    """Ordinal codes of both samples over their pooled distinct values."""
    pool = np.unique(np.hstack([first, second]))
    return np.searchsorted(pool, first).astype(float), np.searchsorted(pool, second).astype(float)


def _hand_psi(expected, actual):
    # Codes of "same" and "shift" in the first sample run over 0..9; ten uniform buckets over
    # that range hold exactly one code each, and codes above 9 fall in the last, open above.
    assert expected.min() == 0 and expected.max() == 9
    total = 0.0
    for code in range(10):
        e = np.mean(expected == code)
        a = np.mean(actual >= code) if code == 9 else np.mean(actual == code)
        e, a = (e if e > 0 else 0.0001), (a if a > 0 else 0.0001)
        total += (e - a) * np.log(e / a)
    return total


def _wd1(first, second):
    pool = np.hstack([first, second])
    mean, std = pool.mean(), pool.std()
    return wasserstein_distance((first - mean) / std, (second - mean) / std)


def test_default_call_compares_train_with_test(drift_ds):
    res = drift_ds.data_drift_test()
    assert res.key == "data_drift" and res.data == "drift" and res.model is None
    assert res.func is None
    assert res.inputs == {"dataset1": "train", "dataset2": "test", "sample_idx1": None,
                          "sample_idx2": None, "name1": None, "name2": None,
                          "distance_metric": "PSI", "psi_method": "uniform", "psi_bins": 10}
    scores = res.value["Distance_Scores"]
    assert list(res.value) == ["Distance_Scores"]
    assert set(scores) == {"same", "shift", "cat", "y"}  # the weight column is never compared
    assert list(scores.values()) == sorted(scores.values(), reverse=True)
    assert next(iter(scores)) == "shift"
    assert list(res.table.columns) == ["Distance_Scores"]
    assert list(res.table.index) == list(scores)
    np.testing.assert_allclose(res.table["Distance_Scores"].to_numpy(), list(scores.values()))

    train, test = _columns(drift_ds, "train"), _columns(drift_ds, "test")
    for name in ("same", "shift"):
        first, second = _codes(train[name].to_numpy(), test[name].to_numpy())
        assert scores[name] == pytest.approx(_hand_psi(first, second), rel=1e-12)

    names = res.get_figure_names()
    assert names[0] == "summary"
    assert set(names[1:]) == {("density", n) for n in ("same", "shift", "cat", "y")}
    chart = res.options["density"]["shift"]
    assert [s.get("name") for s in chart["series"]] == ["train", "test"]
    assert chart["title"]["text"] == "Density Comparison (PSI = %0.4f)" % scores["shift"]
    assert res.options["summary"]["title"]["text"] == "PSI"


@pytest.mark.parametrize("metric", ["WD1", "KS"])
def test_distances_match_scipy(drift_ds, metric):
    res = drift_ds.data_drift_test(distance_metric=metric, psi_method="quantile", psi_bins=3)
    assert res.inputs["psi_method"] == "quantile" and res.inputs["psi_bins"] == 3
    scores = res.value["Distance_Scores"]
    train, test = _columns(drift_ds, "train"), _columns(drift_ds, "test")
    for name in scores:
        first, second = train[name].to_numpy(), test[name].to_numpy()
        if metric == "KS":
            expected = ks_2samp(first, second).statistic
        else:
            expected = _wd1(*_codes(first, second))
        assert scores[name] == pytest.approx(expected, rel=1e-12, abs=1e-15), name
    assert next(iter(scores)) == "shift"
    assert res.options["summary"]["title"]["text"] == metric


@pytest.mark.parametrize("lo, span, buckets", [(211, 3134, 10), (0, 20, 20), (3, 63, 7)])
def test_psi_counts_a_rank_code_on_an_edge_in_the_bucket_above(module_mlflow_home, lo, span, buckets):
    # The test split holds every code 0..lo + span, so a value's rank code is the value itself;
    # the training codes run over lo..lo + span with a crowd on every exact (integer) edge.
    rng = np.random.default_rng(lo + span)
    inner = [lo + span * k // buckets for k in range(1, buckets) if span * k % buckets == 0]
    train_x = np.hstack([lo, lo + span, rng.integers(lo, lo + span + 1, 400), np.repeat(inner, 20)])
    test_x = np.hstack([np.arange(lo + span + 1), rng.integers(lo, lo + span + 1, 300)])
    ds = LocalDataSet("drift-edges")
    ds.load_dataframe_train_test(pd.DataFrame({"x": train_x, "y": train_x % 2}),
                                 pd.DataFrame({"x": test_x, "y": test_x % 2}))
    ds.set_target("y")
    got = ds.data_drift_test(psi_bins=buckets).value["Distance_Scores"]["x"]
    edges = lo + span * np.arange(buckets + 1) / buckets
    # NumPy's histogram rule with the outer buckets open: a code on an edge in the bucket above.
    share = [np.histogram(np.clip(x, edges[0], edges[-1]), edges)[0] / len(x) for x in (train_x, test_x)]
    e, a = (np.where(s == 0, 0.0001, s) for s in share)
    assert got == pytest.approx(np.sum((e - a) * np.log(e / a)), rel=1e-12)


def test_same_split_with_positions_and_names(drift_ds):
    n = drift_ds.get_X_y_data("main")[0].shape[0]
    weak, rest = list(range(0, 50)), np.arange(50, n)
    res = drift_ds.data_drift_test("main", "main", weak, rest, "Worst", "Base", "KS")
    assert res.inputs["name1"] == "Worst" and res.inputs["sample_idx1"] is weak
    main = _columns(drift_ds, "main")
    expected = ks_2samp(main["shift"].to_numpy()[weak], main["shift"].to_numpy()[rest]).statistic
    assert res.value["Distance_Scores"]["shift"] == pytest.approx(expected)
    chart = res.options["density"]["same"]
    assert [s.get("name") for s in chart["series"]] == ["Worst", "Base"]
    # A tuple of positions is taken as a list of rows.
    as_tuple = drift_ds.data_drift_test("main", "main", tuple(weak), tuple(rest), "Worst", "Base",
                                        "KS")
    assert as_tuple.value["Distance_Scores"] == pytest.approx(res.value["Distance_Scores"])


def test_calls_are_not_memoised_and_facade_matches(drift_ds):
    first, second = drift_ds.data_drift_test(), drift_ds.data_drift_test()
    assert first is not second
    assert first.value == second.value
    alone = DataTesting(drift_ds).data_drift_test()
    assert alone.value == first.value and alone.inputs == first.inputs


@pytest.mark.parametrize("kwargs, error, message", [
    ({"dataset1": "test"}, ValueError, "name1 and name2 should be different."),
    ({"dataset1": "main", "dataset2": "main"}, ValueError, "name1 and name2 should be different."),
    ({"name1": "A", "name2": "A"}, ValueError, "name1 and name2 should be different."),
    ({"distance_metric": "psi"}, ValueError, "Distance metric `psi` is not supported."),
    ({"sample_idx1": [10_000]}, IndexError, None),
])
def test_errors(drift_ds, kwargs, error, message):
    with pytest.raises(error) as err:
        DataDriftTest(drift_ds).run(**kwargs)
    if message is not None:
        assert str(err.value) == message


def test_many_columns_summary_shows_thirty(module_mlflow_home):
    rng = np.random.default_rng(0)
    frame = pd.DataFrame(rng.normal(size=(80, 35)), columns=["f%02d" % i for i in range(35)])
    frame["y"] = rng.normal(size=80)
    ds = LocalDataSet("wide")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split()
    res = ds.data_drift_test(distance_metric="KS")
    assert len(res.table) == 36
    assert len(res.options["summary"]["yAxis"][0]["data"]) == 30


@pytest.mark.parametrize("metric", ["PSI", "WD1", "KS"])
def test_a_column_without_values_has_no_distance_and_is_named(module_mlflow_home, metric):
    train, test = _samples(120, 0, 10, 2), _samples(80, 2, 12, 3)
    train["gone"], test["gone"] = np.nan, np.nan
    test["half"], train["half"] = np.nan, np.arange(120.0)  # no value in the second sample only
    ds = LocalDataSet("drift-gaps")
    ds.load_dataframe_train_test(train, test)
    ds.set_target("y")
    # "half", the last column, came in as the target: a feature only once named.
    ds.set_active_features()
    with pytest.warns(UserWarning, match="No " + metric + " distance \\(NaN\\) and no density chart for 'gone' "
                      "\\(no value in the sample 'train' nor in 'test'\\), 'half' \\(no value in the sample 'test'\\)"):
        res = DataDriftTest(ds).run(distance_metric=metric)
    scores = res.value["Distance_Scores"]
    assert np.isnan(scores["gone"]) and np.isnan(scores["half"])
    assert list(scores)[-2:] in (["gone", "half"], ["half", "gone"])  # NaN sorts last
    assert np.isfinite([scores[name] for name in ("same", "shift", "cat", "w", "y")]).all()
    assert "gone" not in res.options["density"] and "half" not in res.options["density"]
    assert "shift" in res.options["density"]


def _typed_samples(n, seed, colours):
    rng = np.random.default_rng(seed)
    text = rng.choice(colours, size=n).astype(object)
    text[::7] = None
    return pd.DataFrame({
        "num": rng.normal(size=n),
        "obj": text,
        "cat": pd.Categorical(np.where(np.arange(n) % 5 == 0, None, rng.choice(["x", "y"], size=n))),
        "str": pd.array(np.where(np.arange(n) % 6 == 0, None, rng.choice(["u", "v", "w"], size=n)),
                        dtype="string"),
        "flag": rng.integers(0, 2, size=n).astype(bool),
        "code": rng.integers(0, 3, size=n),
        "when": pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 900, size=n), unit="D"),
        "y": rng.integers(0, 2, size=n),
    })


@pytest.fixture(scope="module")
def typed_pair():
    # "purple" is a category of the second sample only.
    return _typed_samples(150, 4, ["red", "green", "blue"]), _typed_samples(100, 5, ["red", "blue", "purple"])


def _as_numbers(train, test):
    """Both samples with text replaced by codes over the pooled categories and dates by numbers."""
    train, test = train.copy(), test.copy()
    for name in ("obj", "cat", "str"):
        pooled = pd.concat([train[name].astype(object), test[name].astype(object)])
        categories = sorted(pooled.dropna().unique())
        for frame in (train, test):
            frame[name] = frame[name].astype(object).map({c: float(i) for i, c in enumerate(categories)})
    for frame in (train, test):
        frame["when"] = frame["when"].astype("int64").astype(float)
        frame["flag"] = frame["flag"].astype(float)
    return train, test


@pytest.mark.parametrize("metric", ["PSI", "WD1", "KS"])
def test_text_bool_and_date_columns_are_compared_as_their_codes(module_mlflow_home, typed_pair, metric):
    typed = LocalDataSet("drift-typed")
    typed.load_dataframe_train_test(*typed_pair)
    typed.set_target("y")
    assert typed.feature_types == ["numerical", "categorical", "categorical", "categorical", "categorical",
                                   "categorical", "date"]
    numbers = LocalDataSet("drift-numbers")
    numbers.load_dataframe_train_test(*_as_numbers(*typed_pair))
    numbers.set_target("y")
    for name, kind in zip(typed.feature_names, typed.feature_types):
        numbers.set_feature_type(name, "categorical" if kind == "categorical" else "numerical")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        res = typed.data_drift_test(distance_metric=metric)
    expected = numbers.data_drift_test(distance_metric=metric).value["Distance_Scores"]
    scores = res.value["Distance_Scores"]
    assert list(scores.values()) == sorted(scores.values(), reverse=True)
    np.testing.assert_allclose([scores[name] for name in expected], list(expected.values()), rtol=1e-12, atol=1e-15)
    # The categories are drawn by their names, with the missing values counted in each split's rows.
    bars = [s["data_value"] for s in res.options["density"]["obj"]["series"] if s.get("type") == "bar"]
    train, test = typed_pair
    assert [tick for tick, _ in bars[1]] == ["blue", "green", "purple", "red"]
    np.testing.assert_allclose([share for _, share in bars[1]],
                               [np.mean(test["obj"] == c) for c in ("blue", "green", "purple", "red")])
    assert set(res.options["density"]) == set(scores)


# A category of the test split only, on a quarter of its rows, named to sort below, between and
# above the train split's categories: text, and codes of a column typed categorical.
_NEW_CATEGORIES = {"colour": (["blue", "green", "red"], ["amber", "grey", "white"]),
                   "code": ([1, 3, 5], [0, 2, 9])}


@pytest.fixture(scope="module")
def new_category_scores(module_mlflow_home):
    """{(column, new category): (PSI of the drift test, PSI by hand over the categories)}."""
    rng = np.random.default_rng(6)
    train = pd.DataFrame({name: rng.choice(known, size=400) for name, (known, _) in _NEW_CATEGORIES.items()})
    train["colour"] = train["colour"].astype(object)
    train["y"] = rng.integers(0, 2, size=400)
    rows = pd.DataFrame({name: rng.choice(known, size=200) for name, (known, _) in _NEW_CATEGORIES.items()})
    rows["colour"] = rows["colour"].astype(object)
    rows["y"] = rng.integers(0, 2, size=200)
    scores = {}
    for position in range(3):
        test = rows.copy()
        for name, (_, new) in _NEW_CATEGORIES.items():
            test.loc[::4, name] = new[position]
        ds = LocalDataSet("drift-new-%d" % position)
        ds.load_dataframe_train_test(train, test)
        ds.set_target("y")
        ds.set_feature_type("code", "categorical")
        drift = ds.data_drift_test().value["Distance_Scores"]
        for name, (known, new) in _NEW_CATEGORIES.items():
            by_hand = 0.0
            for category in known + [new[position]]:
                e, a = np.mean(train[name] == category), np.mean(test[name] == category)
                e, a = (e if e > 0 else 0.0001), (a if a > 0 else 0.0001)
                by_hand += (e - a) * np.log(e / a)
            scores[name, position] = (drift[name], by_hand)
    return scores


@pytest.mark.parametrize("name", list(_NEW_CATEGORIES))
@pytest.mark.parametrize("position", [0, 1, 2])
def test_a_category_new_in_the_test_split_counts_whatever_its_name(new_category_scores, name, position):
    psi, by_hand = new_category_scores[name, position]
    assert psi == pytest.approx(by_hand, rel=1e-12)
    assert psi == pytest.approx(new_category_scores[name, 0][0], rel=1e-12)
    # The new category alone brings (0.0001 - 0.25) ln(0.0001 / 0.25) = 1.96.
    assert psi > 1.9

"""The resilience test: scores on the worst fractions of a split."""
import re

import numpy as np
import pytest
from sklearn.metrics import mean_absolute_error, roc_auc_score

from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.utils._warning import QuorlinWarning


def test_default_fractions_and_worst_first_sets(reg_case):
    ds, model = reg_case
    res = ResilienceTest(ds, model).run()
    assert res.key == "diagnose_resilience" and res.data == ds.name
    assert res.inputs == {"dataset": "test", "method": "worst-sample", "metric": None, "alphas": None,
                          "n_clusters": 10, "random_state": 0}
    assert list(res.value) == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0]
    assert 0.3 in res.value and 0.7 in res.value
    assert list(res.table.columns) == ["MSE"] and list(res.table.index) == list(res.value)
    X, y = ds.test_x, ds.test_y
    error = np.abs(y - model.predict(X))
    n = len(y)
    for alpha, entry in res.value.items():
        info = entry["data_info"]
        assert (info["name1"], info["name2"], info["dataset1"], info["dataset2"]) == (
            "Non-resilient", "Remaining", "test", "test")
        assert len(info["sample_idx1"]) == int(n * alpha)
        ordered = error[info["sample_idx1"] + info["sample_idx2"]]
        assert np.all(np.diff(ordered) <= 0)
        worst = info["sample_idx1"]
        assert entry["score"] == pytest.approx(np.mean((y[worst] - model.predict(X[worst])) ** 2))
    assert res.value[1.0]["data_info"]["sample_idx2"] == []
    assert res.value[1.0]["score"] == pytest.approx(np.mean(error ** 2))
    assert res.options["title"]["text"] == "Resilience Performance"
    assert ds.data_drift_test(**res.value[0.2]["data_info"]).key


def test_empty_and_oversized_fractions(reg_case):
    ds, model = reg_case
    n = len(ds.test_y)
    with pytest.warns(QuorlinWarning, match=r"^alphas holds 0\.001, -0\.2, which take no row: fractions must take at "
                      r"least one of the %d rows of the split 'test' .*Their score is NaN\.$" % n) as caught:
        res = ResilienceTest(ds, model).run(alphas=(0.001, 1.0, -0.2), metric="MAE")
    assert caught[0].filename == __file__
    assert res.value[0.001]["data_info"]["sample_idx1"] == [] and np.isnan(res.value[0.001]["score"])
    assert len(res.value[1.0]["data_info"]["sample_idx1"]) == n
    assert res.value[1.0]["score"] == pytest.approx(mean_absolute_error(ds.test_y, model.predict(ds.test_x)))
    assert res.value[-0.2]["data_info"]["sample_idx1"] == []
    assert list(res.table.columns) == ["MAE"]
    # A fraction above 1 would score the whole split under another fraction's name: refused with the range.
    with pytest.raises(ValueError, match=r"^alphas=\(0\.5, 1\.5\) holds 1\.5, more than every row: a fraction of "
                       r"the rows lies in \(0, 1\], and 1\.0 takes every row\. "):
        ResilienceTest(ds, model).run(alphas=(0.5, 1.5), metric="MAE")


def test_fractions_that_all_take_no_row_are_refused(reg_case):
    ds, model = reg_case
    n = len(ds.test_y)
    below = float(np.nextafter(1.0 / n, 0.0))
    for alphas in ((0,), (-0.5, below)):
        with pytest.raises(ValueError, match=r"^alphas must hold a fraction that can take at least one of the %d rows "
                           r"of the split 'test' \(n_rows x alpha, truncated, of at least 1: alpha of at least "
                           r"([0-9.e-]+)\); got \(.*\), which takes none, so no score exists\.$" % n) as refused:
            ResilienceTest(ds, model).run(alphas=alphas, metric="MAE")
    # The bound is said as a number of few digits (0.012 for 90 rows, not 0.011111111111111112), and it
    # takes a row: just at it, the worst row alone is scored.
    shown = re.search(r"alpha of at least ([0-9.e-]+)\)", str(refused.value)).group(1)
    least = float(shown)
    assert len(shown) <= 8 and int(n * least) == 1
    res = ResilienceTest(ds, model).run(alphas=(least,), metric="MAE")
    assert len(res.value[least]["data_info"]["sample_idx1"]) == 1 and np.isfinite(res.value[least]["score"])


def test_other_worstness_methods(clf_case):
    ds, model = clf_case
    X = ds.test_x
    outer = ResilienceTest._eval_outer_samples(X)
    from sklearn.decomposition import PCA

    pca = PCA(random_state=0).fit(X)
    np.testing.assert_allclose(outer, np.sum(pca.transform(X) ** 2 / pca.explained_variance_, axis=1))

    clusters = ResilienceTest._eval_worst_cluster(X, ds.test_y, model.predict_proba(X)[:, 1], n_clusters=3)
    assert len(np.unique(clusters)) <= 3  # one score per cluster

    hard = ResilienceTest._eval_hard_samples(X, ds.test_y, random_state=1)
    assert hard.shape == (len(X),) and np.all((hard >= 0) & (hard <= 1))

    res = ResilienceTest(ds, model).run(method="outer-sample", alphas=(0.5,), random_state=9)
    again = ResilienceTest(ds, model).run(method="outer-sample", alphas=(0.5,), random_state=1)
    assert res.value[0.5]["data_info"] == again.value[0.5]["data_info"]
    worst = res.value[0.5]["data_info"]["sample_idx1"]
    assert res.value[0.5]["score"] == pytest.approx(roc_auc_score(ds.test_y[worst],
                                                                  model.predict_proba(X[worst])[:, 1]))
    assert list(ResilienceTest(ds, model).run(method="worst-cluster", n_clusters=4).value)[-1] == 1.0
    assert list(ResilienceTest(ds, model).run(method="hard-sample", alphas=(0.3,)).value) == [0.3]


def test_errors(clf_case):
    ds, model = clf_case
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        ResilienceTest(ds, model).run(metric="MSEE")
    with pytest.raises(ValueError, match="method should be one of"):
        ResilienceTest(ds, model).run(method="worst")
    with pytest.raises(ValueError, match="holds no split"):
        ResilienceTest(ds, model).run(dataset="nowhere")


@pytest.fixture(scope="module")
def gappy_case(module_mlflow_home):
    """A regression data set whose column x2 misses 12 of 200 values."""
    import pandas as pd

    from quorlin import DataSet
    from quorlin.models import QoXGBRegressor

    rng = np.random.RandomState(3)
    frame = pd.DataFrame(rng.normal(size=(200, 3)), columns=["x1", "x2", "x3"])
    frame["y"] = frame["x1"] - frame["x3"] + rng.normal(scale=0.2, size=200)
    frame.loc[frame.index[::17], "x2"] = np.nan
    ds = DataSet(name="gappy")
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    model = QoXGBRegressor(n_estimators=10, max_depth=2, random_state=0)
    model.fit(ds.train_x, ds.train_y)
    return ds, model


@pytest.mark.parametrize("method, fitted", [("outer-sample", "principal-component"), ("worst-cluster", "k-means")])
def test_rows_with_missing_values_are_left_out_of_the_fit_and_still_ranked(gappy_case, method, fitted):
    ds, model = gappy_case
    n_missing = int(np.isnan(ds.test_x).any(axis=1).sum())
    assert n_missing > 0
    with pytest.warns(UserWarning, match="^" + str(n_missing) + " of 100 rows hold a missing value \\(in 'x2' \\("
                      + str(n_missing) + " rows\\)\\) and are left out of the " + fitted):
        res = ResilienceTest(ds, model).run(method=method, n_clusters=4)
    info = res.value[0.5]["data_info"]
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(100))
    assert np.isfinite(res.table["MSE"]).all()


def test_a_constant_column_adds_nothing_to_the_outer_distance():
    from quorlin.data.utils.loading import load_builtin_data

    table = load_builtin_data("TaiwanCredit").iloc[:500]
    X = table.drop(columns="FLAG").to_numpy(dtype=float)
    names = list(table.columns[:-1])
    with pytest.warns(UserWarning, match="rows"):
        plain = ResilienceTest._eval_outer_samples(X, feature_names=names)
    with pytest.warns(UserWarning, match="rows"):
        flat = ResilienceTest._eval_outer_samples(np.column_stack([X, np.full(len(X), 4.0)]),
                                                  feature_names=names + ["flat"])
    assert np.isfinite(flat).all()
    np.testing.assert_allclose(flat, plain, rtol=1e-6)


def test_missing_entries_are_placed_by_the_features_they_have():
    from sklearn.cluster import KMeans
    from sklearn.decomposition import PCA

    rng = np.random.RandomState(0)
    X = rng.normal(size=(60, 3))
    X[:20, 0] += 6.0
    gappy = X.copy()
    gappy[[1, 30], 1] = np.nan
    complete = ~np.isnan(gappy).any(axis=1)
    with pytest.warns(UserWarning, match="2 of 60 rows"):
        outer = ResilienceTest._eval_outer_samples(gappy, feature_names=["a", "b", "c"])
    pca = PCA(random_state=0).fit(X[complete])
    filled = np.where(np.isnan(gappy), pca.mean_, gappy)
    np.testing.assert_allclose(outer, np.sum(pca.transform(filled) ** 2 / pca.explained_variance_, axis=1))

    residual = np.arange(60, dtype=float)
    with pytest.warns(UserWarning, match="k-means fit"):
        scores = ResilienceTest._eval_worst_cluster(gappy, residual, np.zeros(60), n_clusters=2)
    labels = KMeans(n_clusters=2, random_state=0).fit(X[complete]).labels_
    big = labels[0]  # the shifted rows
    # Row 1 (shifted, second feature missing) joins the shifted rows' cluster, row 30 the other.
    shifted_mean = residual[:20].mean()
    assert scores[1] == pytest.approx(shifted_mean) and scores[30] != pytest.approx(shifted_mean)
    assert np.all(labels[:18] == big)


def test_a_column_without_values_is_named(gappy_case):
    ds, model = gappy_case
    X = np.array(ds.test_x, dtype=float)
    X[:, 1] = np.nan
    with pytest.raises(ValueError, match="Every row holds a missing value.*'x2' \\(100 rows\\).*impute_missing"):
        ResilienceTest._eval_outer_samples(X, feature_names=["x1", "x2", "x3"])


@pytest.mark.parametrize("test", ["resilience", "reliability"])
def test_row_sets_are_held_as_arrays_and_handed_out_as_lists_of_ints(reg_case, test):
    from quorlin.testsuite.diagnose.reliability import ReliabilityTest
    from quorlin.utils.results import RowList

    ds, model = reg_case
    if test == "resilience":
        res = ResilienceTest(ds, model).run(alphas=(0.3,))
        held, handed = res._held_value()[0.3]["data_info"], lambda: res.value[0.3]["data_info"]
    else:
        res = ReliabilityTest(ds, model).run(random_state=3)
        held, handed = res._held_value()["data_info"], lambda: res.value["data_info"]
        assert isinstance(res._held_value()["interval"]["X"], RowList)
    assert isinstance(held["sample_idx1"], RowList) and isinstance(held["sample_idx2"], RowList)
    info = handed()
    rows = info["sample_idx1"] + info["sample_idx2"]
    assert type(info["sample_idx1"]) is list and all(type(i) is int for i in rows)
    assert sorted(rows) == sorted(set(rows)) and held["sample_idx1"].array.tolist() == info["sample_idx1"]
    if test == "reliability":
        X = res.value["interval"]["X"]
        assert type(X) is list and type(X[0]) is list and type(X[0][0]) is float

"""Residual analysis and residual clustering."""
import numpy as np
import pytest

from quorlin.testsuite.diagnose.residual import ResidualAnalysis
from quorlin.testsuite.diagnose.residual_cluster import ResidualClusterTest


def test_residual_analysis_subsample_and_axes(clf_case):
    ds, model = clf_case
    res = ResidualAnalysis(ds, model).run(features="x2", sample_size=40, random_state=3)
    again = ResidualAnalysis(ds, model).run(features="x2", sample_size=40, random_state=3)
    assert res.key == "diagnose_residual" and res.data == ds.name
    assert list(res.table.columns) == ["x2", "Residual"] and len(res.table) == 40
    np.testing.assert_array_equal(res.value["Residual"], again.value["Residual"])
    assert np.all(np.abs(res.value["Residual"]) <= 1) and "chart_id" in res.options
    np.random.seed(3)
    rows = np.random.choice(len(ds.test_y), 40, replace=False)
    expected = ds.test_y[rows] - model.predict_proba(ds.test_x[rows])[:, 1]
    np.testing.assert_allclose(res.value["Residual"], expected)


def test_residual_axis_values_are_the_columns_as_the_whole_table_gives_them(slices_case):
    import pandas as pd

    from quorlin.data._splits import scored_split

    # A date, a categorical column, inactive ones and the target, each read alone.
    ds, model = slices_case
    _, _, _, kept = scored_split(ds, "test", model)
    whole = ds.get_data(dataset="test", active_sample=True)[kept]
    np.random.seed(1)
    rows = np.random.choice(len(kept), 50, replace=False)
    for position, name in enumerate(ds.all_feature_names):
        shown = ResidualAnalysis(ds, model).run(features=name, sample_size=50, random_state=1).value[name]
        expected = whole[rows, position]
        assert shown.dtype == expected.dtype
        assert pd.Series(shown).equals(pd.Series(expected)), name


def _drawn_and_note(options):
    notes = [g["style"]["text"] for g in options["graphic"] or [] if g.get("name") == "lumaplot_sample_note"]
    return sum(len(series["data"]) for series in options["series"]), notes


def test_residual_chart_says_how_many_of_the_splits_rows_it_draws(clf_case):
    ds, model = clf_case
    n = len(ds.test_y)
    # Every row of a split of fewer rows than the chart's sampler keeps; a subsample is said
    # against the split's rows.
    assert _drawn_and_note(ResidualAnalysis(ds, model).run(features="x2").options) == (n, [])
    assert _drawn_and_note(ResidualAnalysis(ds, model).run(features="x2", sample_size=40).options) == (
        40, ["40 of %d rows shown" % n])


def test_residual_analysis_keeps_small_split_in_order(reg_case):
    ds, model = reg_case
    n = len(ds.test_y)
    res = ResidualAnalysis(ds, model).run(use_prediction=True, features="not a column", sample_size=n)
    assert list(res.value) == ["prediction", "Residual"]
    np.testing.assert_allclose(res.value["Residual"], ds.test_y - model.predict(ds.test_x))
    target = ResidualAnalysis(ds, model).run(features="y")
    np.testing.assert_allclose(target.value["y"].astype(float), ds.test_y)


def test_residual_analysis_errors(reg_case):
    ds, model = reg_case
    for features in (None, "nope"):
        with pytest.raises(ValueError, match="^Invalid argument for features: %r is not a column of the data set; "
                           "give one of 'x1', 'x2', 'x3', 'y', or use_prediction=True\\.$" % (features,)):
            ResidualAnalysis(ds, model).run(features=features)
    with pytest.raises(ValueError, match="nowhere not found."):
        ResidualAnalysis(ds, model).run(features="x1", dataset="nowhere")


@pytest.mark.parametrize("response_type, metric", [("abs_residual", None), ("sq_residual", "MAE")])
def test_rf_clustering(reg_case, response_type, metric):
    ds, model = reg_case
    res = ResidualClusterTest(ds, model).run(cluster_method="rf", response_type=response_type, metric=metric,
                                             n_clusters=4, sample_size=60, n_estimators=15, max_depth=3)
    value, table = res.value, res.table
    name = metric or "MSE"
    assert list(table.columns) == [name, "Size", response_type]
    assert sorted(table.index) == [0, 1, 2, 3] and table[response_type].is_monotonic_decreasing
    assert table["Size"].sum() == len(value["cluster_X"]) == len(ds.test_y)
    np.testing.assert_array_equal(value["cluster_pred_func"](value["cluster_X"]), value["cluster_labels"])
    assert value["cluster_pred_func"](ds.train_x[:7]).shape == (7,)
    for c, cluster in value["clusters"].items():
        info = cluster["data_info"]
        assert sorted(info["sample_idx1"] + info["sample_idx2"]) == list(range(len(ds.test_y)))
        assert info["name1"] == "Cluster-" + str(c) and info["name2"] == "Remaining"
    assert list(res.options) == ["cluster_residual", "cluster_performance", "feature_importance"]
    assert res.options["feature_importance"]["title"]["text"] == "Feature Importance for RF " + response_type + " Model"
    assert res.inputs["metric"] == metric


def test_pairwise_distances_match_scikit_learn(reg_case):
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.metrics import pairwise_distances

    ds, _ = reg_case
    forest = RandomForestRegressor(n_estimators=10, max_depth=4, random_state=0).fit(ds.train_x, ds.train_y)
    subidx = np.array([5, 1, 9])
    leaves = forest.apply(ds.test_x)
    np.testing.assert_array_equal(ResidualClusterTest.get_pairwise_distances(forest, ds.test_x, subidx),
                                  pairwise_distances(leaves, leaves[subidx], metric="hamming"))


def test_invalid_choices(reg_case):
    ds, model = reg_case
    with pytest.raises(ValueError, match="response_type"):
        ResidualClusterTest(ds, model).run(response_type="other", cluster_method="rf")
    with pytest.raises(ValueError, match="cluster_method"):
        ResidualClusterTest(ds, model).run(cluster_method="other")


def test_perturbed_and_interval_width_responses(reg_case):
    from quorlin.testsuite.diagnose.reliability import ReliabilityTest
    from quorlin.testsuite.diagnose.robustness import RobustnessTest

    ds, model = reg_case
    settings = dict(cluster_method="rf", n_clusters=3, sample_size=60, n_estimators=10, max_depth=3)
    perturbed = ResidualClusterTest(ds, model).run(response_type="sq_residual_perturb", n_repeats=3,
                                                   noise_level=0.3, **settings)
    copies = RobustnessTest(ds, model)._repeat_perturb_pred(X=ds.test_x, predict_func=model.predict, n_repeats=3,
                                                            noise_level=0.3)
    response = np.mean((ds.test_y[:, None] - copies) ** 2, axis=1)
    labels = perturbed.value["cluster_labels"]
    for c in range(3):
        if np.any(labels == c):
            assert perturbed.table.loc[c, "sq_residual_perturb"] == pytest.approx(response[labels == c].mean())

    width = ResidualClusterTest(ds, model).run(response_type="pi_width", alpha=0.2, **settings)
    interval = ReliabilityTest(ds, model).run(train_dataset="test", test_dataset="test", alpha=0.2).value["interval"]
    np.testing.assert_allclose(width.value["cluster_X"], interval["X"])
    assert width.table["Size"].sum() == len(interval["sample_idx"])
    info = width.value["clusters"][0]["data_info"]
    assert sorted(info["sample_idx1"] + info["sample_idx2"]) == sorted(interval["sample_idx"])


def test_trajectory_clusters_leave_rows_with_missing_values_out(reg_case):
    from quorlin import DataSet

    ds, model = reg_case
    frame = ds.raw_data.copy()
    gappy = np.asarray(ds.test_idx)[:4]
    frame.loc[gappy, "x2"] = np.nan
    holed = DataSet(name="holed")
    holed.load_dataframe(frame)
    holed.set_target("y")
    holed.set_train_idx(ds.train_idx)
    holed.set_test_idx(ds.test_idx)
    with pytest.warns(UserWarning, match="^4 of " + str(len(ds.test_idx)) + " rows hold a missing value \\(in 'x2' "
                      "\\(4 rows\\)\\) and are left out of the trajectory clustering"):
        res = ResidualClusterTest(holed, model).run(n_clusters=3, n_estimators=10, max_depth=2)
    labels = res.value["cluster_labels"]
    missing = np.isnan(holed.test_x).any(axis=1)
    assert (labels[missing] == -1).all() and (labels[~missing] >= 0).all()
    assert res.table["Size"].sum() == len(ds.test_idx) - 4 and np.isfinite(res.table["MSE"]).all()
    np.testing.assert_array_equal(res.value["cluster_pred_func"](holed.test_x), labels)

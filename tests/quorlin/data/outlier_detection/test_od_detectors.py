"""What every outlier detector does: planted outliers found, tables, cut, scoring of new rows."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import IsolationForest

from od_fixtures import FIVE_OF_300, N_ROWS, PLANTED, make_dataset, planted_table
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.outlier_detection.isolation_forest import ODIsolationForest
from quorlin.data.outlier_detection.pca import ODPCA
from quorlin.data.utils.preprocess import preprocess_data

DETECTORS = {
    "pca": (ODPCA, {}),
    "pca-reconst": (ODPCA, {"method": "reconst_error"}),
    "pca-sparse": (ODPCA, {"sparse_pca": True}),
    "isolation-forest": (ODIsolationForest, {}),
    "cblof": (ODCBLOF, {"n_clusters": 4}),
    "cblof-gmm": (ODCBLOF, {"method": "gmm", "n_clusters": 4}),
}
# Boosted trees rebuild the rows they were fitted on, the planted ones too: the
# reconstruction error tells outliers among new rows (see the PCA tests).
FOUND_IN_THE_SPLIT = [name for name in DETECTORS if name != "pca-reconst"]
KEYS = {ODPCA: "data_outlier_pca", ODIsolationForest: "data_outlier_isolationforest",
        ODCBLOF: "data_outlier_cblof"}


@pytest.fixture(scope="module", params=FOUND_IN_THE_SPLIT)
def detected(request, planted_ds):
    cls, kwargs = DETECTORS[request.param]
    return cls, kwargs, cls(planted_ds).run(threshold=FIVE_OF_300, **kwargs)


def test_the_planted_rows_are_the_outliers(detected, planted_ds):
    cls, kwargs, result = detected
    X = planted_ds.get_X_y_data("main")[0]
    assert list(result.table["outliers"].index) == PLANTED
    assert list(result.table["non-outliers"].index) == sorted(set(range(N_ROWS)) - set(PLANTED))
    for name, frame in result.table.items():
        assert list(frame.columns) == planted_ds.feature_names
        np.testing.assert_array_equal(frame.to_numpy(), X[frame.index])
    assert result.key == KEYS[cls] and result.data == "outliers"
    assert result.inputs["dataset"] == "main" and result.inputs["threshold"] == FIVE_OF_300
    assert result.model is None and result.value is None

    # The scoring function reproduces the run's scores and scores new rows the same way.
    scores = result.func(X)
    assert scores.shape == (N_ROWS,) and (scores >= -0.5).all()
    cut = np.quantile(scores, FIVE_OF_300)
    assert list(np.flatnonzero(scores > cut)) == PLANTED
    new = pd.DataFrame(X[:2].copy(), columns=planted_ds.feature_names)
    new.iloc[0, :3] = [-7.0, 7.0, -7.0]
    new_scores = result.func(new)
    assert new_scores[0] > cut > new_scores[1]

    # The chart: a histogram of the scores with the cut.
    options = result.options
    assert options["xAxis"][0]["name"] == "Outlier Scores"
    assert options["yAxis"][0]["name"] == "Counts" and options["yAxis"][0]["axisLine"] == {"show": False}
    assert options["series"][0]["markLine"]["data"][0]["xAxis"] == pytest.approx(cut)
    assert options["title"]["text"] == "Score Distribution"


@pytest.mark.parametrize("name", ["pca", "isolation-forest", "cblof"])
def test_cuts_at_the_ends_and_splits(planted_ds, name):
    cls, kwargs = DETECTORS[name]
    none = cls(planted_ds).run(threshold=1.0, **kwargs)
    assert none.table["outliers"].shape == (0, 4)
    assert list(none.table["outliers"].columns) == planted_ds.feature_names
    assert len(none.table["non-outliers"]) == N_ROWS
    scores = none.func(planted_ds.get_X_y_data("main")[0])
    everything = cls(planted_ds).run(threshold=0.0, **kwargs)
    assert list(everything.table["non-outliers"].index) == list(np.flatnonzero(scores == scores.min()))
    # Positions within the split, not row labels of the whole table.
    train = cls(planted_ds).run(dataset="train", **kwargs)
    rows = len(planted_ds.train_idx)
    positions = sorted(list(train.table["outliers"].index) + list(train.table["non-outliers"].index))
    assert positions == list(range(rows))
    with pytest.raises(ValueError):
        cls(planted_ds).run(threshold=1.5, **kwargs)
    with pytest.raises(TypeError):
        cls(planted_ds).run(dataset="no such split", **kwargs)


@pytest.mark.parametrize("name", ["pca-reconst", "pca-sparse", "isolation-forest", "cblof-gmm"])
def test_the_same_call_flags_the_same_rows(planted_ds, name):
    cls, kwargs = DETECTORS[name]
    first = cls(planted_ds).run(**kwargs)
    second = cls(planted_ds).run(**kwargs)
    X = planted_ds.get_X_y_data("main")[0]
    np.testing.assert_array_equal(first.func(X), second.func(X))
    pd.testing.assert_frame_equal(first.table["outliers"], second.table["outliers"])


def test_isolation_forest_scores(planted_ds):
    result = ODIsolationForest(planted_ds).run(n_estimators=30, random_state=4)
    assert result.inputs == {"dataset": "main", "threshold": 0.99, "n_estimators": 30,
                             "random_state": 4}
    X = planted_ds.get_X_y_data("main")[0]
    scaled, _ = preprocess_data(X, planted_ds.feature_types)
    forest = IsolationForest(n_estimators=30, random_state=4).fit(scaled)
    np.testing.assert_allclose(result.func(X), -forest.decision_function(scaled))
    other = ODIsolationForest(planted_ds).run(n_estimators=30, random_state=5)
    assert not np.array_equal(other.func(X), result.func(X))


@pytest.mark.parametrize("name", ["pca", "pca-reconst", "isolation-forest", "cblof"])
def test_new_rows_must_have_the_fitted_layout(planted_ds, name):
    cls, kwargs = DETECTORS[name]
    result = cls(planted_ds).run(**kwargs)
    X = planted_ds.get_X_y_data("main")[0]
    with pytest.raises((ValueError, IndexError)):
        result.func(X[:, :3])
    unseen = X[:3].copy()
    unseen[:, 3] = 9  # a category the split did not hold
    with pytest.raises(ValueError):
        result.func(unseen)


def test_text_categories_and_numbers_alike():
    table = planted_table()
    table["k"] = np.array(["red", "green", "blue"])[table["k"]]
    ds = make_dataset(table)
    for cls, kwargs in (DETECTORS["pca"], DETECTORS["isolation-forest"], DETECTORS["cblof"]):
        assert list(cls(ds).run(threshold=FIVE_OF_300, **kwargs).table["outliers"].index) == PLANTED


@pytest.mark.parametrize("name", ["pca", "pca-reconst", "cblof", "cblof-gmm"])
def test_rows_with_missing_values_are_left_out_and_counted(name):
    table = planted_table()
    gappy = [3, 9, 50]  # 50 is a planted outlier: it cannot be measured any more
    table.loc[gappy[:2], "b"] = np.nan
    table.loc[gappy[2], "c"] = np.nan
    cls, kwargs = DETECTORS[name]
    with pytest.warns(UserWarning, match="^3 of 300 rows hold a missing value \\(in 'b' \\(2 rows\\), "
                      "'c' \\(1 row\\)\\) and are left out of the (PCA|CBLOF) outlier detection\\. They are in "
                      "neither table"):
        result = cls(make_dataset(table)).run(threshold=FIVE_OF_300 if name != "pca-reconst" else 0.5, **kwargs)
    outliers, rest = result.table["outliers"], result.table["non-outliers"]
    assert sorted(outliers.index.tolist() + rest.index.tolist()) == sorted(set(range(N_ROWS)) - set(gappy))
    if name != "pca-reconst":
        assert set(outliers.index) >= set(PLANTED) - {50}
    scores = result.func(table.drop(columns="y").to_numpy())
    assert np.isnan(scores[gappy]).all() and np.isfinite(np.delete(scores, gappy)).all()

"""CBLOF scores: large and small clusters, weights, and clusterings without a large cluster
or with components that receive no row."""
import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import cdist
from sklearn.cluster import KMeans
from sklearn.exceptions import ConvergenceWarning
from sklearn.mixture import GaussianMixture

from od_fixtures import make_dataset
from quorlin.data.outlier_detection.cblof import ODCBLOF
from quorlin.data.utils.preprocess import preprocess_data


def _points_table(points, counts):
    """Each point repeated its count of times (exact duplicates), with a target column."""
    values = np.repeat(np.asarray(points, dtype=float), counts, axis=0)
    table = pd.DataFrame(values, columns=["a", "b"])
    table["y"] = 0.0
    return table


@pytest.fixture(scope="module")
def three_points():
    """Three points of 40 rows each: every cluster holds a third of the rows."""
    return make_dataset(_points_table([[0, 0], [4, 0], [0, 4]], [40, 40, 40]), categorical=())


def _scaled(ds):
    X = ds.get_X_y_data("main")[0]
    return X, preprocess_data(X, ds.feature_types)[0]


def test_one_cluster_measures_every_row_from_the_mean(planted_ds):
    result = ODCBLOF(planted_ds).run(n_clusters=1)
    X, scaled = _scaled(planted_ds)
    np.testing.assert_allclose(result.func(X), np.linalg.norm(scaled - scaled.mean(axis=0), axis=1))
    assert result.inputs == {"dataset": "main", "threshold": 0.99, "method": "kmeans",
                             "n_clusters": 1, "cluster_threshold": 0.1, "use_weights": False,
                             "random_state": 0}


def test_large_clusters_measure_from_their_own_centre(planted_ds):
    # A negative cluster threshold makes every cluster large.
    result = ODCBLOF(planted_ds).run(n_clusters=5, cluster_threshold=-1.0, random_state=2)
    X, scaled = _scaled(planted_ds)
    kmeans = KMeans(n_clusters=5, random_state=2).fit(scaled)
    centres = kmeans.cluster_centers_[kmeans.predict(scaled)]
    np.testing.assert_allclose(result.func(X), np.linalg.norm(scaled - centres, axis=1))


def test_small_clusters_measure_from_the_nearest_large_centre_and_weights_count_rows():
    ds = make_dataset(_points_table([[0, 0], [4, 0], [9, 9]], [50, 50, 3]), categorical=())
    X, scaled = _scaled(ds)
    plain = ODCBLOF(ds).run(n_clusters=3).func(X)
    weighted = ODCBLOF(ds).run(n_clusters=3, use_weights=True).func(X)
    far = scaled[-1]
    expected = cdist(far[None, :], scaled[[0, 50]]).min()
    np.testing.assert_allclose(plain[-3:], expected)
    np.testing.assert_allclose(weighted[-3:], 3 * expected)
    np.testing.assert_allclose(plain[:100], 0.0, atol=1e-12)  # at their own centres


def test_a_cluster_holding_exactly_the_threshold_share_is_small(three_points):
    X, _ = _scaled(three_points)
    assert np.allclose(ODCBLOF(three_points).run(n_clusters=3, cluster_threshold=0.3).func(X), 0.0)
    with pytest.raises(ValueError, match="^No cluster holds more than cluster_threshold=0.3333"):
        ODCBLOF(three_points).run(n_clusters=3, cluster_threshold=1 / 3)
    with pytest.raises(ValueError, match="use a smaller cluster_threshold or fewer clusters"):
        ODCBLOF(three_points).run(n_clusters=3, cluster_threshold=1.0)


def _fewer_points_than_clusters():
    return pytest.warns(ConvergenceWarning, match="^Number of distinct clusters \\(3\\) found smaller than "
                        "n_clusters \\(5\\)")


def test_mixture_components_without_rows_are_small_clusters(three_points):
    # Five components on three distinct points: two of them receive no fitted row, yet new
    # rows can land in them.
    X, scaled = _scaled(three_points)
    transform = preprocess_data(X, three_points.feature_types)[1]
    # scikit-learn's k-means start says that it finds fewer distinct points than components.
    with _fewer_points_than_clusters():
        mixture = GaussianMixture(n_components=5, random_state=0).fit(scaled)
    fitted = np.unique(mixture.predict(scaled))
    grid = np.random.default_rng(0).normal(size=(500, 2)) * 3
    empty = ~np.isin(mixture.predict(transform(grid)), fitted)
    assert len(fitted) == 3 and empty.any()
    nearest = cdist(transform(grid[empty]), mixture.means_[fitted]).min(axis=1)
    for use_weights, expected in ((False, nearest), (True, 0.0)):
        with _fewer_points_than_clusters():
            result = ODCBLOF(three_points).run(method="gmm", n_clusters=5, use_weights=use_weights)
        np.testing.assert_allclose(result.func(X), 0.0, atol=1e-9)
        np.testing.assert_allclose(result.func(grid)[empty], expected)


def test_an_unknown_clustering_is_refused_before_fitting(planted_ds):
    with pytest.raises(ValueError, match="^Unknown method 'dbscan'; use 'kmeans' or 'gmm'."):
        ODCBLOF(planted_ds).run(method="dbscan")
    with pytest.raises(ValueError):
        ODCBLOF(planted_ds).run(n_clusters=0)


@pytest.mark.parametrize("method", ["kmeans", "gmm"])
def test_a_constant_column_of_a_real_table_changes_no_score(method):
    from od_fixtures import credit_table, with_flat_column
    from quorlin.data.base import DataSetBase

    table = credit_table()
    plain = DataSetBase(name="plain")
    plain.load_dataframe(table)
    plain.set_target("FLAG")
    flat = with_flat_column(table)
    with pytest.warns(UserWarning, match="missing"):
        expected = ODCBLOF(plain).run(method=method).func(plain.get_X_y_data("main")[0])
    with pytest.warns(UserWarning, match="missing"):
        scores = ODCBLOF(flat).run(method=method).func(flat.get_X_y_data("main")[0])
    present = ~np.isnan(scores)
    assert present.sum() > 350 and np.isfinite(scores[present]).all()
    np.testing.assert_allclose(scores, expected, rtol=1e-6)

"""PCA and UMAP explorations and their three-dimensional scatter views."""
import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import OrdinalEncoder, StandardScaler

from quorlin.data.exploration.eda_pca import EDAPCA
from quorlin.data.exploration.eda_umap import EDAUMAP
from exploration_fixtures import N_ROWS, base_dataset, explore_table, generator_untouched, leaves_out


@pytest.fixture(scope="module")
def ds():
    return base_dataset()


def _valid_rows(table, names):
    keep = np.ones(len(table), dtype=bool)
    for name in names:
        column = pd.to_numeric(table[name], errors="coerce") if name in ("a", "c") else table[name]
        keep &= column.notna().to_numpy()
        if name in ("a", "c"):
            keep &= np.isfinite(column.to_numpy(dtype=float, na_value=np.nan))
    return table[keep]


def test_pca_scores_match_scikit_learn(ds):
    features = ["a", "c", "col", "k"]
    with leaves_out(6, "the embedding"):
        result = EDAPCA(ds).run(features=features)
    assert result.key == "data_eda_pca" and result.data == "explore"
    assert result.inputs == {"features": features, "n_components": None, "dataset": "main",
                             "sample_size": None, "categorical_encoding": "ordinal",
                             "random_state": 0}
    rows = _valid_rows(explore_table(), features)
    matrix = np.hstack([OrdinalEncoder().fit_transform(rows[["col", "k"]]),
                        StandardScaler().fit_transform(rows[["a", "c"]])])
    reference = PCA(n_components=4, random_state=0).fit(matrix)
    scores = reference.transform(matrix)
    assert list(result.table.columns) == ["PC1", "PC2", "PC3", "PC4"]
    assert list(result.table.index) == list(range(len(rows)))
    np.testing.assert_allclose(np.abs(result.table.to_numpy()), np.abs(scores), atol=1e-8)


def test_pca_loadings_chart(ds):
    with leaves_out(3, "the embedding"):
        options = EDAPCA(ds).run(features=["a", "c", "y"]).options
    rows = _valid_rows(explore_table(), ["a", "c", "y"])
    reference = PCA(n_components=3, random_state=0).fit(StandardScaler().fit_transform(rows[["a", "c", "y"]]))
    assert options["title"]["text"] == "PCA Loadings"
    assert list(options["toolbox"]["feature"]) == ["saveAsImage"]
    assert options["visualMap"]["calculable"] is True
    bars, cells = options["series"]
    assert bars["type"] == "bar" and cells["type"] == "heatmap" and len(cells["data"]) == 9
    heights = [item["value"][1] if isinstance(item, dict) else item[1] for item in bars["data"]]
    # The axis reads "(%)": the bars are the explained-variance ratios in percent.
    np.testing.assert_allclose(heights, reference.explained_variance_ratio_ * 100, rtol=1e-9)
    assert sum(heights) == pytest.approx(100.0)  # every component of 3 standardised columns
    axes = [(axis["name"], axis.get("data"), axis["gridIndex"])
            for axis in options["xAxis"] + options["yAxis"]]
    assert ("Components", ["PC1", "PC2", "PC3"], 0) in axes
    assert ("Explained Variance (%)", None, 0) in axes
    assert ("", ["a", "c", "y"], 1) in axes
    # Variance bars in the bottom strip, loadings above them.
    assert options["grid"] == [
        {"top": "66.0%", "bottom": "10.0%", "left": "18.0%", "right": "10.0%"},
        {"top": "10.0%", "bottom": "42.0%", "left": "18.0%", "right": "10.0%"},
    ]


def test_pca_component_count_encoding_and_cleaning(ds):
    worker = EDAPCA(ds)
    # Two numerical features cannot give more than two components.
    with leaves_out(3, "the embedding"):
        two = worker.run(features=["a", "c"], n_components=5)
    assert list(two.table.columns) == ["PC1", "PC2"]
    # One-hot columns can outnumber the features: the default keeps one per feature.
    with leaves_out(5, "the embedding"):
        onehot = worker.run(features=["a", "col"], categorical_encoding="onehot")
    assert list(onehot.table.columns) == ["PC1", "PC2"]
    assert len(onehot.options["series"][1]["data"]) == 2 * 3  # blue dropped: green, red, a

    single = base_dataset(pd.DataFrame({"s": ["x"] * 30, "n": np.arange(30.0),
                                        "p": np.sin(np.arange(30.0))}), name="single")
    single.set_feature_type("s", "categorical")
    single.set_feature_type("n", "numerical")
    single.set_feature_type("p", "numerical")
    assert EDAPCA(single).run(categorical_encoding="onehot").table.shape == (30, 2)
    ordinal = EDAPCA(single).run(categorical_encoding="ordinal")
    assert ordinal.table.shape == (30, 3)  # a constant column of zeros takes part

    # Rows with a missing value in any chosen feature, mixed and date ones included, are out;
    # mixed and date features never enter the matrix.
    table = explore_table()
    table.loc[[10, 11], "m"] = np.nan
    table.loc[12, "d"] = "not a date"
    dated = base_dataset(table, name="dated")
    worker = EDAPCA(dated)
    with leaves_out(5, "the embedding"):
        result = worker.run(features=["a", "m", "d"])
    kept = _valid_rows(table, ["a"]).drop(index=[10, 11, 12])
    assert result.table.shape == (len(kept), 1)
    assert worker.original_data.shape == (len(kept), 3)
    np.testing.assert_array_equal(worker.original_data[:, 0].astype(float), kept["a"])

    # The whole table by default: the empty column is left out of the matrix and the cleaning.
    with leaves_out(9, "the embedding"):
        default = worker.run()
    assert default.table.shape[0] > 0 and worker.original_data.shape[1] == 9


def test_pca_failures(ds):
    worker = EDAPCA(ds)
    with pytest.raises(ValueError, match="categorical_encoding should be 'onehot' or 'ordinal'"), \
            leaves_out(3, "the embedding"):
        worker.run(features=["col"], categorical_encoding="binary")
    with leaves_out(2, "the embedding"):
        assert worker.run(features=["a"], categorical_encoding="binary").table.shape[1] == 1
    with pytest.raises(ValueError, match="nothing to embed"):
        worker.run(features=["d", "m"])
    with pytest.raises(ValueError, match="nothing to embed"):
        worker.run(features=["empty"])
    with pytest.raises(ValueError, match="^nope not found.$"):
        worker.run(dataset="nope")
    with pytest.raises(ValueError, match="not in list"):
        worker.run(features=["no-such"])
    assert not hasattr(EDAPCA(ds), "original_data")


def test_pca_sampling(ds):
    worker = EDAPCA(ds)
    with leaves_out(3, "the embedding"):
        assert generator_untouched(lambda: worker.run(features=["a", "c"], sample_size=N_ROWS))
    first = worker.run(features=["a", "c"], sample_size=40, random_state=5).table
    assert len(first) <= 40
    pd.testing.assert_frame_equal(worker.run(features=["a", "c"], sample_size=40,
                                             random_state=5).table, first)


def test_pca_scatter_view(ds):
    worker = EDAPCA(ds)
    with pytest.raises(AttributeError):
        worker.visualize_pca_scatter(np.zeros((4, 3)), feature_color="a")
    with leaves_out(6, "the embedding"):
        result = worker.run(features=["a", "c", "y", "col"])
    view = worker.visualize_pca_scatter(result.table.values)
    assert view.key == "data_eda_pca" and view.data == "explore"
    assert list(view.inputs) == ["pca_data", "x_component_idx", "y_component_idx",
                                 "z_component_idx", "feature_color", "sample_method",
                                 "sample_size", "random_state", "x_name", "y_name", "z_name"]
    assert view.inputs["pca_data"] is not None and view.inputs["x_name"] == "PC1"
    options = view.options
    assert options["title"]["text"] == "PC Scatter Plot"
    assert [options[axis][0]["name"] for axis in ("xAxis3D", "yAxis3D", "zAxis3D")] == [
        "PC1", "PC2", "PC3"]
    assert options["grid3D"]["boxWidth"] == 120

    coloured = worker.visualize_pca_scatter(result.table.values, 2, 0, 1, feature_color="y").options
    assert coloured["visualMap"]["max"] == pytest.approx(worker.original_data[:, 2].max())
    by_category = worker.visualize_pca_scatter(result.table.values, feature_color="col",
                                               sample_method="none", sample_size=10).options
    assert sum(len(serie["data"]) for serie in by_category["series"]) == len(result.table)
    with pytest.raises(ValueError, match="^Unsupported feature_type for coloring variable d$"):
        worker.visualize_pca_scatter(result.table.values, feature_color="d")
    with pytest.raises(ValueError, match="not among the features of the last run"):
        worker.visualize_pca_scatter(result.table.values, feature_color="k")
    with pytest.raises(IndexError):
        worker.visualize_pca_scatter(result.table.values, z_component_idx=9)


def test_umap_embedding(ds):
    worker = EDAUMAP(ds)
    with leaves_out(6, "the embedding"):
        result = worker.run(features=["a", "c", "y", "col"], n_neighbors=10)
    assert result.key == "data_eda_umap" and result.data == "explore"
    assert result.options is None
    assert list(result.inputs) == ["features", "n_neighbors", "n_components", "metric",
                                   "dataset", "sample_size", "categorical_encoding",
                                   "random_state"]
    assert list(result.table.columns) == ["D1", "D2", "D3"]  # the worker's own default
    rows = _valid_rows(explore_table(), ["a", "c", "col"])
    assert len(result.table) == len(rows) == len(worker.original_data)
    # Seeded from random_state: the same call gives the same coordinates.
    with leaves_out(6, "the embedding"):
        again = EDAUMAP(ds).run(features=["a", "c", "y", "col"], n_neighbors=10)
    pd.testing.assert_frame_equal(again.table, result.table)

    with leaves_out(3, "the embedding"):
        capped = worker.run(features=["a", "c"], n_neighbors=10, n_components=3)
    assert list(capped.table.columns) == ["D1", "D2"]
    view = worker.visualize_umap_scatter(capped.table.values, 0, 1, 1, feature_color="c")
    assert view.key == "data_eda_umap" and view.options["title"]["text"] == "Component Scatter Plot"
    assert [view.options[axis][0]["name"] for axis in ("xAxis3D", "yAxis3D", "zAxis3D")] == [
        "C1", "C2", "C2"]


def test_facade_embeds_in_two_dimensions_by_default(ds):
    from quorlin.data.exploration.base import DataExplorer

    with leaves_out(3, "the embedding"):
        result = DataExplorer(ds).eda_umap(features=["a", "c", "y"], n_neighbors=10)
    assert list(result.table.columns) == ["D1", "D2"] and result.inputs["n_components"] == 2
    with leaves_out(3, "the embedding"):
        none = EDAUMAP(ds).run(features=["a", "c"], n_neighbors=10, n_components=None)
    assert list(none.table.columns) == ["D1", "D2"]


def test_rows_left_out_of_an_embedding_are_counted(ds):
    with pytest.warns(UserWarning, match="^3 of " + str(N_ROWS) + " rows hold a missing or infinite value \\(in 'a' "
                      "\\(2 rows\\), 'c' \\(1 row\\)\\) and are left out of the embedding\\.$"):
        EDAPCA(ds).run(features=["a", "c", "k"])

"""A UMAP embedding of chosen features: the coordinate table, without a chart."""
from quorlin.data.exploration._common import embedding_rows, embedding_scatter, embedding_table
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit


class EDAUMAP:
    """UMAP exploration of a split.

    After a ``run`` the worker keeps ``original_data``: the untransformed values of the
    embedded rows (one column per chosen feature), row for row with the coordinate table.
    """

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_umap"

    @own_fit()
    def run(self, features=None, n_neighbors=15, n_components=3, metric="euclidean",
            dataset="main", sample_size=None, categorical_encoding="ordinal", random_state=0):
        """Embed chosen features in a few dimensions with UMAP.

        The matrix is prepared as for the PCA exploration: categorical features encoded,
        numerical features standardised, rows with a missing or infinite value in a chosen
        feature left out.  The embedding runs as one job, seeded with ``random_state``, so the
        same call gives the same coordinates.

        Parameters
        ----------
        features : list or tuple of str, default=None
            The features to embed; None takes every column of the data set.
        n_neighbors : int, default=15
            The size of the local neighbourhood.
        n_components : int, default=3
            The number of dimensions (at most the number of encoded columns); None takes the
            number of chosen features.
        metric : str, default="euclidean"
            A distance that umap-learn accepts.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.
        categorical_encoding : {"ordinal", "onehot"}, default="ordinal"
            The encoding of categorical features.
        random_state : int, default=0
            The seed of the row sample and of the embedding.

        Returns
        -------
        ValidationResult
            - key: "data_eda_umap"
            - data: the data set's name
            - inputs: the call's arguments
            - table: the embedding, columns D1, D2, ...
        """
        inputs = {"features": features, "n_neighbors": n_neighbors, "n_components": n_components,
                  "metric": metric, "dataset": dataset, "sample_size": sample_size,
                  "categorical_encoding": categorical_encoding, "random_state": random_state}
        ds = self.dataset
        rows, n_components = embedding_rows(ds, features, n_components, dataset, sample_size,
                                            categorical_encoding, random_state)
        from umap import UMAP  # slow to import: loaded only when an embedding is asked for

        embedding = UMAP(n_components=n_components, n_neighbors=n_neighbors, metric=metric, n_jobs=1,
                         random_state=random_state).fit_transform(rows.matrix)
        table = embedding_table(self, rows, embedding, "D")
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, table=table)

    def visualize_umap_scatter(self, pca_data, x_component_idx=0, y_component_idx=1,
                               z_component_idx=2, feature_color=None, sample_method="random",
                               sample_size=1000, random_state=0):
        """Draw three dimensions of the last run's embedding as a three-dimensional scatter.

        Parameters
        ----------
        pca_data : ndarray of shape (n_rows, n_components)
            The embedding of the last ``run`` (the values of its table).
        x_component_idx, y_component_idx, z_component_idx : int, default=0, 1, 2
            The columns (from 0) of the dimensions on the x, y and z axes.
        feature_color : str, default=None
            A feature of the last run that colours the points, with its values from the
            embedded rows.
        sample_method : str, default="random"
            "random" draws a random sample of ``sample_size`` rows; any other value keeps
            every row.
        sample_size : int, default=1000
            The largest number of points drawn; None uses every row.
        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "data_eda_umap"
            - data: the data set's name
            - inputs: the call's arguments with the axis names "x_name", "y_name", "z_name"
            - options: the chart
        """
        return embedding_scatter(self, "C", "Component Scatter Plot", pca_data, x_component_idx,
                                 y_component_idx, z_component_idx, feature_color,
                                 sample_method, sample_size, random_state)

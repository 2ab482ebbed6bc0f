"""Principal components of chosen features: the score table and a loadings chart."""
from sklearn.decomposition import PCA

import lumaplot
from quorlin.data.exploration._common import embedding_rows, embedding_scatter, embedding_table
from quorlin.utils._threads import limit_threads
from quorlin.utils.results import ValidationResult
from quorlin.utils._own_fits import own_fit


class EDAPCA:
    """PCA exploration of a split.

    After a ``run`` the worker keeps ``original_data``: the untransformed values of the
    decomposed rows (one column per chosen feature), row for row with the score table.
    """

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_pca"

    @own_fit()
    def run(self, features=None, n_components=None, dataset="main", sample_size=None,
            categorical_encoding="ordinal", random_state=0):
        """Reduce chosen features to principal components.

        Categorical features are encoded ("ordinal" codes, or "onehot" columns without the
        first category), numerical features standardised, and the two blocks decomposed
        together.  Rows with a missing or infinite value in a chosen feature are left out;
        chosen features that are neither numerical nor categorical only take part in that.

        Parameters
        ----------
        features : list or tuple of str, default=None
            The features to decompose; None takes every column of the data set.
        n_components : int, default=None
            The number of components (at most the number of encoded columns); None takes the
            number of chosen features.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.
        categorical_encoding : {"ordinal", "onehot"}, default="ordinal"
            The encoding of categorical features.
        random_state : int, default=0
            The seed of the row sample and of the decomposition.

        Returns
        -------
        ValidationResult
            - key: "data_eda_pca"
            - data: the data set's name
            - inputs: the call's arguments
            - table: the component scores, columns PC1, PC2, ...
            - options: the loadings heat map with the explained-variance bars
        """
        inputs = {"features": features, "n_components": n_components, "dataset": dataset,
                  "sample_size": sample_size, "categorical_encoding": categorical_encoding,
                  "random_state": random_state}
        ds = self.dataset
        rows, n_components = embedding_rows(ds, features, n_components, dataset, sample_size,
                                            categorical_encoding, random_state)
        pca = PCA(n_components=n_components, random_state=random_state)
        with limit_threads(rows.matrix.shape[0]):
            scores = pca.fit_transform(rows.matrix)
        table = embedding_table(self, rows, scores, "PC")
        options = self._visualize_pca_loadings(
            components=pca.components_, feature_names=rows.features_out,
            n_components=pca.n_components, explained_variance=pca.explained_variance_ratio_,
        )
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, table=table,
                                options=options)

    @staticmethod
    def _visualize_pca_loadings(components, feature_names, n_components, explained_variance):
        """Option dictionary of the loadings heat map above the explained-variance bars."""
        labels = ["PC" + str(i) for i in range(1, n_components + 1)]
        loadings = lumaplot.heatmap(components, col_names=list(feature_names), row_names=labels)
        loadings.set_title("PCA Loadings")
        loadings.set_tooltip(precision=4)
        # The axis reads in percent, so the bars are drawn in percent, not as fractions.
        percents = [100.0 * float(ratio) for ratio in explained_variance]
        variance = lumaplot.barplot(x=labels, y=percents)
        variance.set_yaxis(axis_name="Explained Variance (%)")
        variance.set_xaxis(axis_name="Components")
        variance.set_tooltip(precision=4)
        fig = lumaplot.SubPlots([variance, loadings], subplots_grid=[10, 10],
                                subplots_position=[[[1, 10], [7, 10]], [[1, 10], [0, 6]]])
        fig.set_title("PCA Loadings")
        fig.set_toolbox(tool_list=["saveAsImage"])
        if fig.visualmap is not None:
            fig.visualmap.calculable = True
        return fig.render()

    def visualize_pca_scatter(self, pca_data, x_component_idx=0, y_component_idx=1,
                              z_component_idx=2, feature_color=None, sample_method="random",
                              sample_size=1000, random_state=0):
        """Draw three components of the last run's scores as a three-dimensional scatter.

        Parameters
        ----------
        pca_data : ndarray of shape (n_rows, n_components)
            The scores of the last ``run`` (the values of its table).
        x_component_idx, y_component_idx, z_component_idx : int, default=0, 1, 2
            The columns (from 0) of the components on the x, y and z axes.
        feature_color : str, default=None
            A feature of the last run that colours the points, with its values from the
            decomposed rows.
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
            - key: "data_eda_pca"
            - data: the data set's name
            - inputs: the call's arguments with the axis names "x_name", "y_name", "z_name"
            - options: the chart
        """
        return embedding_scatter(self, "PC", "PC Scatter Plot", pca_data, x_component_idx,
                                 y_component_idx, z_component_idx, feature_color,
                                 sample_method, sample_size, random_state)

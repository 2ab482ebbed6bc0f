"""Three features of a split as an interactive three-dimensional scatter chart."""
from quorlin.data.exploration._common import color_type, sample_rows, scatter3d_options, valid_rows
from quorlin.utils.results import ValidationResult


class EDA3D:
    """Three-feature exploration of a split."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_3d"

    def run(self, feature_x, feature_y, feature_z, feature_color=None, dataset="main",
            sample_method="random", sample_size=1000, random_state=0):
        """Draw one point per row at the values of three features, optionally coloured.

        Rows are sampled first, then rows with a missing or infinite value in one of the
        named features are left out, so fewer than ``sample_size`` points can remain.

        Parameters
        ----------
        feature_x, feature_y, feature_z : str
            The features of the x, y and z axes.
        feature_color : str, default=None
            A numerical feature (continuous colour scale) or categorical feature (one series
            per category) that colours the points.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        sample_method : str, default="random"
            "random" draws a random sample of ``sample_size`` rows; any other value keeps
            every row.
        sample_size : int, default=1000
            The largest number of rows drawn; None uses every row.
        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "data_eda_3d"
            - data: the data set's name
            - inputs: the call's arguments
            - options: the chart
        """
        inputs = {"feature_x": feature_x, "feature_y": feature_y, "feature_z": feature_z,
                  "feature_color": feature_color, "dataset": dataset,
                  "sample_method": sample_method, "sample_size": sample_size,
                  "random_state": random_state}
        ds = self.dataset
        names = ds.all_feature_names
        positions = [names.index(feature_x), names.index(feature_y), names.index(feature_z)]
        data = ds.get_data(dataset=dataset)
        sampled = sample_rows(data.shape[0], sample_size, random_state, sample_method)
        rows = data[sampled]
        clean = list(positions)
        if feature_color is not None:
            clean.append(names.index(feature_color))
        rows = valid_rows(rows, clean, names, "the chart")
        kind = colors = None
        if feature_color is not None:
            kind, colors = color_type(ds, feature_color), rows[:, clean[3]]
        options = scatter3d_options(
            rows[:, positions[0]], rows[:, positions[1]], rows[:, positions[2]],
            (feature_x, feature_y, feature_z), feature_color, kind, colors,
            sample=(len(sampled), data.shape[0]),
        )
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, options=options)

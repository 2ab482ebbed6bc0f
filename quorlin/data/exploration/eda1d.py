"""The distribution of one feature: density or histogram, or bars of category shares."""
import numpy as np

import lumaplot
from quorlin.data.exploration._common import empty_figure, note_sample, sample_rows
from quorlin.data.utils.statistics import analyze_categorical
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult


class EDA1D:
    """One-feature exploration of a split."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_1d"

    def run(self, feature, dataset="main", plot_type="density", bins=10, sample_size=None,
            random_state=0):
        """Draw the distribution of one feature.

        A numerical feature is drawn as a kernel density ("density") or a histogram
        ("histogram") of its finite values; a categorical feature as one bar per category
        holding its share of the non-missing values (the shares add up to 1; missing values
        are left out).  A feature without any valid value gives empty axes.

        Parameters
        ----------
        feature : str
            The feature's name.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        plot_type : {"density", "histogram"}, default="density"
            The chart of a numerical feature.
        bins : int, default=10
            The number of histogram bins.
        sample_size : int, default=None
            The largest number of rows drawn at random; None uses every row.
        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "data_eda_1d"
            - data: the data set's name
            - inputs: the call's arguments
            - options: the chart
        """
        inputs = {"feature": feature, "dataset": dataset, "plot_type": plot_type, "bins": bins,
                  "sample_size": sample_size, "random_state": random_state}
        ds = self.dataset
        fidx = ds.all_feature_names.index(feature)
        # The one column, as the whole array holds it.
        data = ds.get_data(dataset=dataset, columns=[fidx])
        sampled = sample_rows(data.shape[0], sample_size, random_state)
        column = data[sampled, 0]
        feature_type = ds.all_feature_types[fidx]
        if feature_type == NUMERICAL:
            # Infinite values have no place on the axis: they count as missing.
            values = column.astype(np.float64)
            values[np.isinf(values)] = np.nan
            drawable = bool(np.isfinite(values).any())
        if feature_type == NUMERICAL and plot_type == "density":
            if drawable:
                fig = lumaplot.kdeplot(x=values, common_norm=False, fill_area=True)
            else:
                fig = empty_figure(feature, "Density")
            fig.set_yaxis(axis_name="Density")
            fig.set_title("Density of %s" % feature)
        elif feature_type == NUMERICAL and plot_type == "histogram":
            if drawable:
                fig = lumaplot.histplot(x=values, bins=bins, show_label=None)
            else:
                fig = empty_figure(feature, "Counts")
            fig.set_yaxis(axis_name="Counts")
            fig.set_tooltip(precision=4)
            fig.set_title("Histogram of %s" % feature)
        elif feature_type == NUMERICAL:
            raise ValueError(
                "plot_type should be 'density' or 'histogram', got " + repr(plot_type) + "."
            )
        elif feature_type == CATEGORICAL:
            # Categories ascending, shares of the non-missing values.
            shares = analyze_categorical(name=feature, data=column)
            if shares["unique"] > 0:
                fig = lumaplot.barplot(x=np.asarray(shares["categories"]).astype(str),
                                       y=np.asarray(shares["percentage"], dtype=np.float64),
                                       orient="vertical")
            else:
                fig = empty_figure(feature, "Percentage")
            fig.set_yaxis(axis_name="Percentage")
            fig.set_title("Histogram of %s" % feature)
        else:
            raise ValueError(
                feature + " is of type " + feature_type
                + ", which cannot be visualized using eda_1d."
            )
        note_sample(fig, len(sampled), len(sampled), data.shape[0])
        fig.set_tooltip(precision=4)
        fig.yAxis[0].axisLine = {"show": False}
        fig.set_xaxis(axis_name=feature, axis_label_rotate=20)
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, options=fig.render())

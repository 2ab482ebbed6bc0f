"""The relationship of two features: scatter, box plots or bars of joint shares."""
import numpy as np

import lumaplot
from lumaplot.plot.utils import auto_round_num
from quorlin.data.exploration._common import color_type, empty_figure, note_sample, sample_rows, valid_rows
from quorlin.utils.constants import CATEGORICAL, DATE, NUMERICAL
from quorlin.utils.results import ValidationResult


def _scatter(ds, x, y, smoother_order, feature_color, color_column):
    if feature_color is None:
        return lumaplot.scatterplot(x=x, y=y, smoother_order=smoother_order)
    if color_type(ds, feature_color) == NUMERICAL:
        colors = color_column.astype(np.float64)
        fig = lumaplot.scatterplot(x=x, y=y, samples_color=colors, smoother_order=smoother_order,
                                   allow_large=False)
        low, high = (np.min(colors), np.max(colors)) if colors.size else (None, None)
        fig.set_visualmap(title=feature_color, map_min=low, map_max=high, calculable=True,
                          precision=auto_round_num(colors))
        return fig
    fig = lumaplot.scatterplot(x=x, y=y, smoother_order=smoother_order, label=color_column,
                               allow_large=False)
    fig.set_legend(title=feature_color)
    return fig


def _boxes(categories, values, orient):
    """Box plots of ``values`` by category; text categories are drawn under their names."""
    try:
        return lumaplot.boxplot(x=categories.astype(np.float64), y=values, orient=orient,
                                outliers=True), None
    except (TypeError, ValueError):
        # The chart places boxes at numbers: text categories go by their sorted positions.
        names, codes = np.unique(categories.astype(str), return_inverse=True)
        fig = lumaplot.boxplot(x=codes.astype(np.float64), y=values, orient=orient,
                               outliers=True)
        return fig, [str(name) for name in names]


def _joint_shares(x, y):
    """Distinct (x, y) text pairs, ascending by x then y, with their share of all rows."""
    pairs = np.column_stack([x, y]).astype("<U32")
    if pairs.shape[0] == 0:
        return np.empty(0, dtype="<U32"), np.empty(0, dtype="<U32"), np.empty(0)
    unique, counts = np.unique(pairs, axis=0, return_counts=True)
    return unique[:, 0], unique[:, 1], counts / counts.sum()


class EDA2D:
    """Two-feature exploration of a split."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_eda_2d"

    def run(self, feature_x, feature_y, feature_color=None, dataset="main",
            sample_method="random", sample_size=None, smoother_order=None, random_state=0):
        """Draw the relationship between two features.

        The pair of types chooses the chart: a scatter chart for a numerical or date
        ``feature_x`` with a numerical ``feature_y`` (coloured by ``feature_color`` when
        given, with a polynomial smoother line of ``smoother_order`` for a numerical
        ``feature_x``: dates stand along a category axis, where no smoother is drawn), box plots for a
        categorical feature with a numerical one, and side-by-side bars of joint shares for
        two categorical features.  Rows with a missing or infinite value in one of the named
        features are left out.

        Parameters
        ----------
        feature_x : str
            The feature of the horizontal axis.
        feature_y : str
            The feature of the vertical axis.
        feature_color : str, default=None
            A numerical or categorical feature that colours the scatter points.
        dataset : str, default="main"
            The split: "main", "train", "test" or the name of an extra split.
        sample_method : str, default="random"
            "random" draws a random sample of ``sample_size`` rows; any other value keeps
            every row.
        sample_size : int, default=None
            The largest number of rows drawn; None uses every row.
        smoother_order : int, default=None
            The order of the smoother line of a scatter chart; None draws none.
        random_state : int, default=0
            The seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "data_eda_2d"
            - data: the data set's name
            - inputs: the call's arguments
            - options: the chart
        """
        inputs = {"feature_x": feature_x, "feature_y": feature_y, "feature_color": feature_color,
                  "dataset": dataset, "sample_method": sample_method, "sample_size": sample_size,
                  "smoother_order": smoother_order, "random_state": random_state}
        ds = self.dataset
        names = ds.all_feature_names
        types = ds.all_feature_types
        x_idx, y_idx = names.index(feature_x), names.index(feature_y)
        x_type, y_type = types[x_idx], types[y_idx]
        scatter = x_type in (NUMERICAL, DATE) and y_type == NUMERICAL
        both_categorical = x_type == CATEGORICAL and y_type == CATEGORICAL
        supported = scatter or (
            x_type in (NUMERICAL, CATEGORICAL) and y_type in (NUMERICAL, CATEGORICAL)
        )
        if not supported:
            # Refused by the types alone, before any row is read or warned of.
            raise ValueError(
                "The type of " + feature_x + " is " + x_type + ", and the type of " + feature_y
                + " is " + y_type + " which is not supported."
            )
        if x_type == DATE:
            # The chart sets dates along a category axis, one step per distinct date: a polynomial
            # of time is no curve there, so no smoother is drawn (nor warned of).
            smoother_order = None
        charted = [x_idx, y_idx] + ([names.index(feature_color)] if feature_color is not None else [])
        # Only the charted columns are read, as the whole array holds them.
        read = list(dict.fromkeys(charted))
        data = ds.get_data(dataset=dataset, columns=read)
        sampled = sample_rows(data.shape[0], sample_size, random_state, sample_method)
        rows = data[sampled]
        clean = [read.index(j) for j in charted]
        rows = valid_rows(rows, clean, [names[j] for j in read], "the chart")
        x, y = rows[:, clean[0]], rows[:, clean[1]]
        if rows.shape[0] == 0:
            # No row holds valid values of every named feature: empty axes.
            if scatter and feature_color is not None:
                color_type(ds, feature_color)
            fig = empty_figure(feature_x, "Percentage" if both_categorical else feature_y)
        elif scatter:
            color_column = rows[:, clean[2]] if feature_color is not None else None
            fig = _scatter(ds, x, y, smoother_order, feature_color, color_column)
            fig.set_xaxis(axis_name=feature_x)
            fig.set_yaxis(axis_name=feature_y)
        elif x_type == CATEGORICAL and y_type == NUMERICAL:
            fig, names = _boxes(x, y.astype(np.float64), "vertical")
            fig.set_xaxis(axis_name=feature_x, **({} if names is None else {"data": names}))
            fig.set_yaxis(axis_name=feature_y)
        elif x_type == NUMERICAL and y_type == CATEGORICAL:
            fig, names = _boxes(y, x.astype(np.float64), "horizontal")
            fig.set_xaxis(axis_name=feature_x)
            fig.set_yaxis(axis_name=feature_y, **({} if names is None else {"data": names}))
        else:
            x_text, y_text, shares = _joint_shares(x, y)
            fig = lumaplot.barplot(x=x_text, y=shares, label=y_text, multiple="dodge")
            fig.set_xaxis(axis_name=feature_x)
            fig.set_yaxis(axis_name="Percentage")
            fig.set_legend(title=feature_y)
        note_sample(fig, len(sampled), rows.shape[0], data.shape[0])
        fig.set_tooltip(precision=4)
        fig.yAxis[0].axisLine = {"show": False}
        fig.xAxis[0].axisLine = {"show": False}
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, options=fig.render())

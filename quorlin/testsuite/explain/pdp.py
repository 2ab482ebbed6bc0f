"""Partial dependence: the model's average output with one or two features set along a grid."""
import numpy as np

import lumaplot as mc
from lumaplot.plot.utils import auto_round
from quorlin.testsuite.base import TestBase, refuse_date_features
from quorlin.testsuite.explain._grid import batched_partial_dependence, categorical_flags, check_grid, sampled_rows
from quorlin.testsuite.explain._selection import effect_table, extent_of, normalize_features, run_selection
from quorlin.testsuite.explain.hstatistic import classes_for
from quorlin.data._splits import get_split
from quorlin.utils.results import ValidationResult


def one_or_two(features):
    """Refuse a selection of other than one or two features."""
    if len(features) not in (1, 2):
        raise ValueError("A single selection holds one feature or a pair of features, got "
                         + str(len(features)) + ".")


def axis_labels(grid, categorical):
    """The labels of a heat map axis along a grid: the categories as they are, numbers rounded
    as the evenly spaced labels are."""
    if categorical:
        return [value if isinstance(value, str) else plain(value) for value in grid.tolist()]
    return np.asarray(auto_round(np.asarray(grid, dtype=float), 4)).tolist()


def plain(value):
    """A grid value as a plain Python number where it is one (NumPy scalars in an object grid)."""
    return value.item() if isinstance(value, np.generic) else value


def effect_chart(fig, features, two_d, title):
    """Finish an effect chart: axis names, the hidden y axis line of a curve, tooltip and title."""
    fig.set_xaxis(axis_name=features[0])
    if two_d:
        fig.set_yaxis(axis_name=features[1])
    else:
        fig.yAxis[0].axisLine = {"show": False}
    fig.set_tooltip(precision=4)
    fig.set_title(title)
    return fig.render()


class PDPExplainer(TestBase):
    """Partial dependence of the model on one feature, a pair, or each of several features."""

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_pdp"

    def _run(self, X, features, features_idx, percentiles, grid_resolution, response_method, classes=None,
             sample_weight=None):
        one_or_two(features)
        categorical = categorical_flags(self.dataset, features_idx)
        values, averaged = batched_partial_dependence(
            self.model, X, features_idx, percentiles=percentiles, grid_resolution=grid_resolution,
            response_method=response_method, classes=classes, categorical=categorical,
            sample_weight=sample_weight, names=features)
        effect = averaged[0]
        if len(features) == 1:
            grid = values[0]
            if categorical[0]:
                fig = mc.barplot(x=np.array([str(v) for v in grid.tolist()]), y=effect)
            else:
                fig = mc.lineplot(x=grid, y=effect)
            value = {"Value": grid, "Effect": effect}
        elif any(categorical):
            # Categories are not evenly spaced coordinates (text has none): each cell is named.
            fig = mc.heatmap(data=effect, row_names=axis_labels(values[0], categorical[0]),
                             col_names=axis_labels(values[1], categorical[1]))
            value = {"Value": [values[0], values[1]], "Effect": effect}
        else:
            fig = mc.heatmap(data=effect, extent=extent_of(values[0], values[1]))
            value = {"Value": [values[0], values[1]], "Effect": effect}
        options = effect_chart(fig, features, len(features) == 2, "Partial Dependence Plot")
        return value, effect_table(value, features), options

    def run(self, features=None, dataset: str = "test", sample_size: int = 5000, percentiles: tuple = (0, 1),
            grid_resolution: int = 20, response_method: str = "decision_function", random_state: int = 0):
        """Calculate partial dependence (PDP) of one or two features.

        The model is evaluated on (a sample of) the split with the chosen
        feature, or pair, set to each value of a grid, and the outputs are
        averaged over the rows; with a sample-weight column, each row weighs
        its sample weight in that average, as in scikit-learn's
        ``partial_dependence(sample_weight=...)``.

        A numerical feature's grid is ``grid_resolution`` evenly spaced values
        between its ``percentiles`` (its distinct values when it has fewer). A
        categorical feature's grid is every one of its categories in the rows,
        codes or text, however many: ``percentiles`` and ``grid_resolution`` do
        not bound it, and the work grows with the number of categories (rows
        times grid points; ``sample_size`` bounds the rows).

        Parameters
        ----------
        features : str or tuple, default=None
            - None: every active feature, each its own one-feature effect;
            - a name, or a one-name tuple such as ("X1",): that feature's effect;
            - a pair such as ("X1", "X2"): the pair's two-feature effect;
            - a tuple of tuples such as (("X1",), ("X2",)): one one-feature effect
              per first member.
        dataset : str, default="test"
            The split to use: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=5000
            The largest number of rows used; None uses every row.
        percentiles : tuple or list, default=(0, 1)
            Lower and upper percentile of a numerical feature's grid.
        grid_resolution : int, default=20
            Number of grid points of a numerical feature (its distinct values when
            fewer); a categorical feature has one point per category.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            The response of a classifier that is explained; a regressor's is its prediction, and a
            regression data set takes "auto" alone.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "explain_pdp"
            - value: {"Value": grid, "Effect": averaged output} (a pair: "Value" holds
              both grids); a list of them for several features
            - table: the effect as a data frame (a pair: the effect matrix); a list
              of them for several features
            - options: a line chart (bars for a categorical feature), or a heatmap
              for a pair; a dictionary keyed by feature name for several features

        Examples
        --------
        >>> result = ts.explain_pdp(features=("X1", "X2"))
        >>> result.plot()
        """
        refuse_date_features(self.dataset, "explain_pdp", features)
        inputs = {"features": features, "dataset": dataset, "sample_size": sample_size,
                  "percentiles": percentiles, "grid_resolution": grid_resolution,
                  "response_method": response_method, "random_state": random_state}
        check_grid(percentiles, grid_resolution)
        feature_names = self.dataset.feature_names
        features = normalize_features(features, feature_names)
        X, y, weight = get_split(self.dataset, dataset)
        X, weight = sampled_rows(X, weight, sample_size, random_state, dataset)
        classes = classes_for(self.dataset, self.model, y)
        value, table, options = run_selection(
            features, feature_names,
            lambda names, positions: self._run(X, names, positions, percentiles, grid_resolution,
                                               response_method, classes, weight))
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

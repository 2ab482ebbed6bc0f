"""Accumulated local effects of one feature or a pair, through the PyALE routine."""

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase, refuse_date_features
from quorlin.testsuite.explain._rows import sample_rows
from quorlin.testsuite.explain._selection import effect_table, extent_of, normalize_features, run_selection
from quorlin.testsuite.explain.pdp import effect_chart, one_or_two
from quorlin.data._splits import get_split
from quorlin.testsuite.utils.metric_utils import get_predict_func
from quorlin.utils._missing import complete_rows
from quorlin.utils.arg_valid import check_count
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult
from quorlin.utils._warning import QuorlinWarning, warn

# The routine's names of the two feature types the data set names otherwise.
_ROUTINE_TYPES = {NUMERICAL: "continuous", CATEGORICAL: "categorical"}


class _PredictFunctionModel:
    """What the ALE routine calls as a model: ``predict`` of a frame hands its rows to a function.

    The routine turns a categorical column into the texts of its categories
    before predicting: ``categories`` ({column name: its distinct values}) reads
    those texts back as the values they stand for, so that a bool is handed on as
    the two-valued number it is ('True' as True), not as text. Rows whose values
    all read as numbers are then handed on as a floating array, others as they are.
    """

    def __init__(self, predict_func, categories=None):
        self.predict_func = predict_func
        self.error = None
        self.categories = {}
        for name, values in (categories or {}).items():
            values = pd.unique(pd.Series(values, dtype=object).dropna())
            # Two values of one text (1 and '1') cannot be told apart from it: the first is kept.
            texts = pd.Index([str(value) for value in values])
            keep = ~texts.duplicated()
            self.categories[name] = (texts[keep], np.asarray(values, dtype=object)[keep])

    def _values_of_texts(self, frame):
        """``frame`` with its categorical columns' texts read back as their values."""
        changed = {}
        for name, (texts, values) in self.categories.items():
            if name not in frame.columns or not (frame[name].dtype == object
                                                 or isinstance(frame[name].dtype, pd.CategoricalDtype)):
                continue
            # The routine may hand the texts as an ordered category of them.
            column = np.asarray(frame[name], dtype=object)
            found = texts.get_indexer(column)
            named = (found >= 0) & np.fromiter((type(value) is str for value in column), dtype=bool,
                                                count=column.size)
            if named.any():
                column = column.copy()
                column[named] = values[found[named]]
                changed[name] = column
        return frame.assign(**changed) if changed else frame

    def predict(self, frame):
        rows = self._values_of_texts(frame).to_numpy()
        if rows.dtype == object:
            try:
                rows = rows.astype(float)
            except (TypeError, ValueError):
                pass
        try:
            return np.asarray(self.predict_func(rows)).ravel()
        except Exception as error:
            # The routine answers any failure with words of its own that name no model.
            self.error = error
            raise


def _ale(model, **arguments):
    """The ALE routine's result for ``model`` (a ``_PredictFunctionModel``); a failure of the
    model itself is raised as the model gave it."""
    from PyALE import ale

    try:
        return ale(model=model, **arguments)
    except Exception:
        if model.error is not None:
            raise model.error from None
        raise


# Below a grid size by one rounding step: the routine's pair grid then has the size's points.
_BELOW = 1 - 2.0 ** -52


def _pair_ale(model, frame, features, feature_names, grid_resolution):
    """The routine's accumulated local effects of a pair on ``grid_resolution`` quantile intervals
    of each feature. The routine forms the levels of its pair grid from the size in floating point,
    and for some sizes (6, 14, 24, 28, 29, 38, ...) it forms one level more than it cuts intervals
    and fails on its own arrays; a size one rounding step below forms the grid of that many
    intervals, and is asked only then (a size the routine takes is answered as it gives it)."""
    arguments = dict(X=frame, feature=features, predictors=feature_names, include_CI=False, plot=False)
    try:
        return _ale(model, grid_size=grid_resolution, **arguments)
    except ValueError as error:
        if model.error is not None or "could not be broadcast" not in str(error):
            raise
    return _ale(model, grid_size=grid_resolution * _BELOW, **arguments)


def _identity(column):
    return column


def _rows_with_the_features(X, features, features_idx):
    """The rows of ``X`` that hold a value of every explained feature, with a warning that counts
    the others: a row without the feature's value has no interval to be moved across."""
    kept = complete_rows(X[:, list(features_idx)], list(features),
                         "the accumulated local effects of " + " and ".join("'" + str(f) + "'" for f in features))
    return X if kept.all() else X[kept]


def _single_valued(rows, features, features_idx):
    """The features that take one value in ``rows``: they have no interval to move across."""
    return [name for name, idx in zip(features, features_idx) if pd.Series(rows[:, idx]).nunique() < 2]


def _quoted(names):
    return " and ".join("'" + str(name) + "'" for name in names)


class ALEExplainer(TestBase):
    """Accumulated local effects of the model on one feature, a pair, or each of several features."""

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "explain_ale"

    def _run(self, X, features, features_idx, grid_resolution, response_method):
        # Chosen first, so an unusable response method fails before any effect is computed.
        predict_func = get_predict_func(self.model, self.dataset.task_type, response_method)
        one_or_two(features)
        feature_names = self.dataset.feature_names
        feature_types = self.dataset.feature_types
        rows = _rows_with_the_features(X, features, features_idx)
        frame = pd.DataFrame(rows, columns=feature_names)
        model = _PredictFunctionModel(predict_func, {name: frame[name] for name, idx in zip(features, features_idx)
                                                     if feature_types[idx] == CATEGORICAL})
        for name, idx in zip(features, features_idx):
            if feature_types[idx] == NUMERICAL and frame[name].dtype == object:
                # Numbers held as general objects (Decimal): the routine cuts the column into
                # quantile intervals, which takes floats.
                frame[name] = pd.to_numeric(frame[name])
        single_valued = _single_valued(rows, features, features_idx)
        if single_valued and len(features) == 1:
            # A constant feature: nothing to accumulate, and the other features still get theirs.
            warn(_quoted(features) + " takes a single value in these rows, so there is no interval "
                 "to accumulate local effects over: its effect is empty.", QuorlinWarning, stacklevel=2)
            value = {"Value": np.zeros(0), "Effect": np.zeros(0)}
            fig = mc.lineplot(x=np.zeros(0), y=np.zeros(0))
        elif len(features) == 1:
            feature_type = feature_types[features_idx[0]]
            result = _ale(model, X=frame, feature=list(features),
                         feature_type=_ROUTINE_TYPES.get(feature_type, feature_type), encode_fun=_identity,
                         predictors=feature_names, grid_size=grid_resolution, include_CI=False, plot=False)
            grid = np.array(result.index)
            effect = np.array(result["eff"])
            if feature_type == CATEGORICAL:
                fig = mc.barplot(x=grid, y=effect)
            else:
                fig = mc.lineplot(x=grid, y=np.round(effect, 4))
            value = {"Value": grid, "Effect": effect}
        else:
            categorical = [name for name, idx in zip(features, features_idx) if feature_types[idx] == CATEGORICAL]
            if categorical:
                one = len(categorical) == 1
                raise ValueError("2D ALE does not support categorical features. " + _quoted(categorical)
                                 + (" is" if one else " are") + " categorical: explain " + ("it" if one else "each")
                                 + " alone, such as features=" + repr(categorical[0]) + ", or pair two numerical "
                                 "features.")
            if single_valued:
                raise ValueError("The accumulated local effects of a pair need two values of each feature, but "
                                 + _quoted(single_valued) + (" takes" if len(single_valued) == 1 else " take")
                                 + " a single value in these rows.")
            result = _pair_ale(model, frame, list(features), feature_names, grid_resolution)
            x_grid = np.array(result.index)
            y_grid = np.array(result.columns)
            effect = result.to_numpy()
            fig = mc.heatmap(data=effect, extent=extent_of(x_grid, y_grid))
            value = {"Value": [x_grid, y_grid], "Effect": effect}
        options = effect_chart(fig, features, len(features) == 2, "Accumulated Local Effects")
        return value, effect_table(value, features), options

    def run(self, features, dataset: str = "test", sample_size: int = 5000, grid_resolution: int = 20,
            response_method: str = "auto", random_state: int = 0):
        """Calculate Accumulated Local Effects (ALE) plots for one or two features.

        The effect is accumulated from the average differences of the model's
        predictions across narrow quantile intervals of the feature, each over
        the rows that fall in it, and centred. Rows without a value of the
        explained feature (or of either feature of a pair) are left out of its
        effect, with a warning that counts them. A feature that takes a single
        value in the rows has an empty effect, with a warning. Sample weights are
        not counted: every row weighs the same in the intervals and in their
        averages (partial dependence and the H-statistic count them).

        Parameters
        ----------
        features : str or tuple
            - None: every active feature, each its own one-feature effect;
            - a name, or a one-name tuple such as ("X1",): that feature's effect;
            - a pair such as ("X1", "X2"): the pair's second-order effect;
            - a tuple of tuples such as (("X1",), ("X2",)): one one-feature effect
              per first member.
        dataset : str, default="test"
            The split to use: "main", "train", "test" or the name of an extra split.
        sample_size : int, default=5000
            The largest number of rows used; None uses every row.
        grid_resolution : int, default=20
            Number of quantile intervals of a numerical feature.
        response_method : {"auto", "predict_proba", "decision_function"}, default="auto"
            The response of a classifier that is explained; a regressor's is its prediction, and a
            regression data set takes "auto" alone.
        random_state : int, default=0
            Seed of the row sample.

        Returns
        -------
        ValidationResult
            - key: "explain_ale"
            - value: {"Value": grid, "Effect": effect} (a pair: "Value" holds both
              grids); a list of them for several features
            - table: the effect as a data frame (a pair: the effect matrix); a list
              of them for several features
            - options: a line chart for a numerical feature, bars for a categorical
              one, a heatmap for a pair; a dictionary keyed by feature name for
              several features

        Raises
        ------
        ValueError
            "2D ALE does not support categorical features." for a pair that holds
            a categorical feature, followed by its name.

        Examples
        --------
        >>> result = ts.explain_ale(features="X1")
        >>> result.plot()
        """
        refuse_date_features(self.dataset, "explain_ale", features)
        inputs = {"features": features, "dataset": dataset, "sample_size": sample_size,
                  "grid_resolution": grid_resolution, "response_method": response_method,
                  "random_state": random_state}
        check_count(grid_resolution, "grid_resolution", " (the number of quantile intervals of a numerical feature)")
        feature_names = self.dataset.feature_names
        features = normalize_features(features, feature_names)
        X, _, _ = get_split(self.dataset, dataset)
        X = X[sample_rows(X.shape[0], sample_size, random_state)]
        value, table, options = run_selection(
            features, feature_names,
            lambda names, positions: self._run(X, names, positions, grid_resolution, response_method))
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

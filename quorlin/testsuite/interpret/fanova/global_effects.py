"""Effect plots of a functional-ANOVA model: main-effect curves and interaction heat maps.

Curves and heat maps run over the values a feature takes. When the split holds missing
values of a feature and the model gives them a finite effect, that effect is shown apart: a
dashed line labelled "missing" across a curve, its own bar beside the categories, and a row
(and, for interactions, a column) whose value is missing in the table.
"""

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.exceptions import InvalidArgument
from quorlin.data._splits import get_split
from quorlin.utils._warning import ignoring
from quorlin.utils.arg_valid import validate_features
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult


def _effect_title(name, importance):
    return "%s (%0.1f %%)" % (name, 100 * importance)


_MISSING_LABEL = "missing"


_NUMBER_KINDS = ("integer", "floating", "mixed-integer-float", "decimal", "boolean", "empty")


def _holds_text(grid):
    """Whether a grid holds values other than numbers (the categories of a text column)."""
    grid = np.asarray(grid)
    return bool(grid.dtype.kind in "US" or (grid.dtype.kind == "O" and
                                            pd.api.types.infer_dtype(grid.ravel(), skipna=True) not in _NUMBER_KINDS))


def _zero_rows(n_rows, n_features, *grids):
    """Rows of zeros that carry the grid values to the model: floats, or general objects when a
    grid holds text (the categories of a text column keep their spelling)."""
    text = any(_holds_text(grid) for grid in grids)
    return np.zeros((n_rows, n_features), dtype=object if text else float)


def _axis_labels(grid):
    """A grid as axis names: texts as they are spelt, numbers rounded to 4 decimals."""
    grid = np.asarray(grid)
    if _holds_text(grid):
        return grid.astype(str).tolist()
    return np.round(grid.astype(float), 4).tolist()


def _has_effect(details, name, positions):
    """Whether the model stores the effect of the features at ``positions``: under the data set's
    name, or under its own name for them (a model fitted without feature names calls them X0,
    X1, ...), found by their positions, which the model reads them by."""
    if name in details:
        return True
    wanted = sorted(int(position) for position in positions)
    return any(sorted(int(i) for i in np.ravel(entry["fidx"])) == wanted for entry in details.values())


def _bounds(grid):
    return [float(np.min(grid)), float(np.max(grid))] if len(grid) else [np.nan, np.nan]


class GlobalEffects:
    """Mixin giving a functional-ANOVA interpreter ``run_effects``.

    The owner provides ``dataset``, ``model`` (meeting the functional-ANOVA
    contract) and ``calculate_ei``.
    """

    @staticmethod
    def _visualize_main_effects(feature_name, feature_type, inputs, outputs, importance, missing=None):
        """A curve (bars for a categorical feature); ``missing``, the effect of a missing
        value, is drawn apart when given."""
        if feature_type == CATEGORICAL:
            labels = np.asarray(inputs).astype(str)
            values = np.asarray(outputs, dtype=float)
            if missing is not None:
                labels, values = np.append(labels, _MISSING_LABEL), np.append(values, missing)
            fig = mc.barplot(x=labels, y=values)
        else:
            fig = mc.lineplot(x=inputs, y=outputs)
            if missing is not None:
                fig.add_hline(y=float(missing), line_type="dashed", show_label=True)
                fig.series[0].markLine["label"]["formatter"] = _MISSING_LABEL + ": {c}"
        fig.set_title(_effect_title(feature_name, importance))
        fig.set_xaxis(axis_name=feature_name)
        fig.set_yaxis(axis_name="Effect")
        fig.set_tooltip(precision=4)
        return fig.render()

    @staticmethod
    def _visualize_interactions(name, feature_names, outputs, extent, importance, row_names=None, col_names=None):
        """A heat map over the two grids: evenly spaced numbers from ``extent``, or, without it,
        the grid values named one by one (a grid of text categories has no numeric extent)."""
        fig = mc.heatmap(data=outputs, extent=extent, row_names=row_names, col_names=col_names)
        fig.set_title(_effect_title(name, importance))
        fig.set_xaxis(axis_name=feature_names[0])
        fig.set_yaxis(axis_name=feature_names[1])
        fig.set_tooltip(precision=4)
        return fig.render()

    def _grid(self, X, idx, grid_size):
        feature_type = self.dataset.feature_types[idx]
        column = np.asarray(X[:, idx])
        column = column[~pd.isna(column)]
        if feature_type == NUMERICAL:
            if len(column) == 0:
                return np.zeros(0)
            return np.linspace(np.min(column), np.max(column), grid_size)
        if feature_type == CATEGORICAL:
            return np.unique(column)
        raise InvalidArgument("Feature '" + self.dataset.feature_names[idx] + "' is of type '" + str(feature_type)
                              + "'; effects are drawn for numerical and categorical features only.")

    def _missing_effect(self, X, fidx, along=None):
        """The effect when the columns of ``fidx`` other than ``along`` = (column, grid) are
        missing, at each grid value (one value without ``along``); None when the split holds no
        missing value of those columns or the model gives them no finite effect."""
        missing_columns = [f for f in fidx if along is None or f != along[0]]
        if not pd.isna(np.asarray(X[:, missing_columns])).any(axis=0).all():
            return None
        pseudo_input = _zero_rows(1 if along is None else len(along[1]), self.dataset.n_features,
                                  *(() if along is None else (along[1],)))
        if along is not None:
            pseudo_input[:, along[0]] = along[1]
        pseudo_input[:, missing_columns] = np.nan
        with ignoring(RuntimeWarning):
            effect = np.asarray(self.model.predict_effect(fidx=list(fidx) if len(fidx) > 1 else fidx[0],
                                                          X=pseudo_input), dtype=float)
        return effect if len(effect) and np.isfinite(effect).all() else None

    def _importance(self, name, effect_names, effect_importance):
        positions = np.flatnonzero(np.asarray(effect_names) == name)
        return float(np.asarray(effect_importance)[positions[0]])

    def _run(self, X, features, features_idx, effect_importance, effect_names, grid_size):
        effects = self.model.quorlin_effects_
        n_features = self.dataset.n_features
        if len(features) == 1:
            idx, name = features_idx[0], features[0]
            feature_type = self.dataset.feature_types[idx]
            details = effects.get("main_effect", {})
            grid = self._grid(X, idx, grid_size)
            missing = None
            if not _has_effect(details, name, (idx,)):
                importance, effect = 0.0, np.zeros(len(grid))
                if not len(grid) and len(X):
                    # The split holds only missing values of the feature: their effect, none,
                    # is all there is to draw.
                    missing = np.zeros(1)
            else:
                importance = self._importance(name, effect_names, effect_importance)
                pseudo_input = _zero_rows(len(grid), n_features, grid)
                pseudo_input[:, idx] = grid
                effect = self.model.predict_effect(fidx=idx, X=pseudo_input)
                missing = self._missing_effect(X, (idx,))
            missing = None if missing is None else float(missing[0])
            options = self._visualize_main_effects(name, feature_type, grid, effect, importance, missing)
            value = {"Value": grid, "Effect": effect, "Details": details}
            table = pd.DataFrame({"Value": grid, "Effect": effect})
            if missing is not None:
                table = pd.concat([table, pd.DataFrame({"Value": [np.nan], "Effect": [missing]})], ignore_index=True)
            return value, table, options

        name = features[0] + " & " + features[1]
        details = effects.get("interaction", {})
        x_grid = self._grid(X, features_idx[0], grid_size)
        y_grid = self._grid(X, features_idx[1], grid_size)
        empty = [feature for feature, grid in zip(features, (x_grid, y_grid)) if len(grid) == 0]
        if empty:
            raise InvalidArgument("Feature '" + empty[0] + "' holds no value in these rows, so its interaction "
                                  "has no grid to draw; choose a split that holds values of it.")
        stored = _has_effect(details, name, features_idx)
        if not stored:
            importance, effect = 0.0, np.zeros((len(x_grid), len(y_grid)))
        else:
            importance = self._importance(name, effect_names, effect_importance)
            pseudo_input = _zero_rows(len(x_grid) * len(y_grid), n_features, x_grid, y_grid)
            pseudo_input[:, features_idx[0]] = np.repeat(x_grid, len(y_grid))
            pseudo_input[:, features_idx[1]] = np.tile(y_grid, len(x_grid))
            effect = np.asarray(self.model.predict_effect(fidx=list(features_idx), X=pseudo_input)).reshape(
                len(x_grid), len(y_grid))
        if _holds_text(x_grid) or _holds_text(y_grid):
            options = self._visualize_interactions(name, list(features), effect, None, importance,
                                                   row_names=_axis_labels(x_grid), col_names=_axis_labels(y_grid))
        else:
            extent = _bounds(x_grid) + _bounds(y_grid)
            options = self._visualize_interactions(name, list(features), effect, extent, importance)
        table = pd.DataFrame(effect, index=x_grid, columns=y_grid)
        if stored:
            table = self._with_missing_cells(table, X, features_idx, x_grid, y_grid)
        table.index.name = features[0]
        table.columns.name = features[1]
        return {"Value": [x_grid, y_grid], "Effect": effect, "Details": details}, table, options

    def _with_missing_cells(self, table, X, features_idx, x_grid, y_grid):
        """The interaction table with a row for a missing first feature, a column for a missing
        second one and their corner, where the split holds such values."""
        first, second = features_idx
        row = self._missing_effect(X, (first, second), (second, y_grid))
        column = self._missing_effect(X, (first, second), (first, x_grid))
        table = table.copy()
        if column is not None:
            table[np.nan] = column
        if row is not None:
            if column is not None:
                corner = self._missing_effect(X, (first, second))
                row = np.append(row, np.nan if corner is None else corner[0])
            table = pd.concat([table, pd.DataFrame([row], index=[np.nan], columns=table.columns)])
        return table

    def run_effects(self, features=None, dataset: str = "test", grid_size: int = 200):
        """Plot main effects and pairwise interactions of the model.

        Parameters
        ----------
        features : str or tuple, default=None
            - None: every active feature's main effect, one chart each;
            - a name, or a one-name tuple such as ("X1",): that main effect;
            - a pair such as ("X1", "X2"): their interaction;
            - a tuple of one-name tuples such as (("X1",), ("X2",)): one main
              effect per inner tuple. Interactions cannot be batched.
        dataset : str, default="test"
            The split whose rows give the grid ranges, the categories and the
            importances shown in the titles.
        grid_size : int, default=200
            Number of grid points of a numerical feature.

        Returns
        -------
        ValidationResult
            - key: "interpret_effect"
            - value: {"Value": grid, "Effect": effect output, "Details": the model's
              effects of that order} (an interaction: "Value" holds both grids); a
              dictionary of them keyed by feature name for several main effects
            - table: "Value" and "Effect" columns (an interaction: the effect matrix,
              rows the first feature's grid); a dictionary for several main effects.
              When the split holds missing values of the feature, a last row whose
              "Value" is missing gives their effect (an interaction: a last row for a
              missing first feature, a last column for a missing second one)
            - options: a line chart (bars for a categorical feature) or a heatmap,
              titled with the effect's share of importance; for several main effects
              a dictionary whose figure names are the feature names. The curve and
              the heat map run over the values that are there; the effect of a
              missing value is a dashed line labelled "missing" (a bar so named for a
              categorical feature)
        """
        inputs = {"features": features, "dataset": dataset, "grid_size": grid_size}
        feature_names = self.dataset.feature_names
        validate_features(features=features, feature_names=feature_names)
        if features is None:
            features = [(name,) for name in feature_names]
        elif isinstance(features, str):
            features = (features,)
        features = tuple(dict.fromkeys(features))
        single = bool(features) and all(isinstance(item, str) for item in features)
        if not single and not (features and all(isinstance(item, tuple) for item in features)):
            raise InvalidArgument("features must be feature names or one-name tuples, not a mix of both, "
                                  "and must not be empty.")
        X, _, _ = get_split(self.dataset, dataset)
        effect_names, effect_importance = self.calculate_ei(X)
        common = dict(X=X, effect_importance=effect_importance, effect_names=effect_names, grid_size=grid_size)
        if single:
            positions = sorted(feature_names.index(name) for name in features)
            value, table, options = self._run(features=[feature_names[idx] for idx in positions],
                                              features_idx=positions, **common)
        else:
            options, value, table = {}, {}, {}
            for item in features:
                name = item[0]
                value[name], table[name], options[name] = self._run(
                    features=[name], features_idx=[feature_names.index(name)], **common)
        return ValidationResult(key="interpret_effect", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)

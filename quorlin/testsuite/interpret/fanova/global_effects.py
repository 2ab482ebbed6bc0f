"""Effect plots of a functional-ANOVA model: main-effect curves and interaction heat maps."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.exceptions import InvalidArgument
from quorlin.testsuite.utils._splits import get_split
from quorlin.utils.arg_valid import validate_features
from quorlin.utils.constants import CATEGORICAL, NUMERICAL
from quorlin.utils.results import ValidationResult


def _effect_title(name, importance):
    return "%s (%0.1f %%)" % (name, 100 * importance)


class GlobalEffects:
    """Mixin giving a functional-ANOVA interpreter ``run_effects``.

    The owner provides ``dataset``, ``model`` (meeting the functional-ANOVA
    contract) and ``calculate_ei``.
    """

    @staticmethod
    def _visualize_main_effects(feature_name, feature_type, inputs, outputs, importance):
        if feature_type == CATEGORICAL:
            fig = mc.barplot(x=np.asarray(inputs).astype(str), y=outputs)
        else:
            fig = mc.lineplot(x=inputs, y=outputs)
        fig.set_title(_effect_title(feature_name, importance))
        fig.set_tooltip(precision=4)
        return fig.render()

    @staticmethod
    def _visualize_interactions(name, feature_names, outputs, extent, importance):
        fig = mc.heatmap(data=outputs, extent=extent)
        fig.set_title(_effect_title(name, importance))
        fig.set_xaxis(axis_name=feature_names[0])
        fig.set_yaxis(axis_name=feature_names[1])
        fig.set_tooltip(precision=4)
        return fig.render()

    def _grid(self, X, idx, grid_size):
        feature_type = self.dataset.feature_types[idx]
        column = X[:, idx]
        if feature_type == NUMERICAL:
            return np.linspace(np.min(column), np.max(column), grid_size)
        if feature_type == CATEGORICAL:
            return np.unique(column)
        raise InvalidArgument("Feature '" + self.dataset.feature_names[idx] + "' is of type '" + str(feature_type)
                              + "'; effects are drawn for numerical and categorical features only.")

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
            if name not in details:
                importance, effect = 0.0, np.zeros(len(grid))
            else:
                importance = self._importance(name, effect_names, effect_importance)
                pseudo_input = np.zeros((len(grid), n_features))
                pseudo_input[:, idx] = grid
                effect = self.model.predict_effect(fidx=idx, X=pseudo_input)
            options = self._visualize_main_effects(name, feature_type, grid, effect, importance)
            value = {"Value": grid, "Effect": effect, "Details": details}
            return value, pd.DataFrame({"Value": grid, "Effect": effect}), options

        name = features[0] + " & " + features[1]
        details = effects.get("interaction", {})
        x_grid = self._grid(X, features_idx[0], grid_size)
        y_grid = self._grid(X, features_idx[1], grid_size)
        if name not in details:
            importance, effect = 0.0, np.zeros((len(x_grid), len(y_grid)))
        else:
            importance = self._importance(name, effect_names, effect_importance)
            pseudo_input = np.zeros((len(x_grid) * len(y_grid), n_features))
            pseudo_input[:, features_idx[0]] = np.repeat(x_grid, len(y_grid))
            pseudo_input[:, features_idx[1]] = np.tile(y_grid, len(x_grid))
            effect = np.asarray(self.model.predict_effect(fidx=list(features_idx), X=pseudo_input)).reshape(
                len(x_grid), len(y_grid))
        extent = [np.min(x_grid), np.max(x_grid), np.min(y_grid), np.max(y_grid)]
        options = self._visualize_interactions(name, list(features), effect, extent, importance)
        table = pd.DataFrame(effect, index=x_grid, columns=y_grid)
        table.index.name = features[0]
        table.columns.name = features[1]
        return {"Value": [x_grid, y_grid], "Effect": effect, "Details": details}, table, options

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
              rows the first feature's grid); a dictionary for several main effects
            - options: a line chart (bars for a categorical feature) or a heatmap,
              titled with the effect's share of importance; for several main effects
              a dictionary whose figure names are the feature names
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

"""Interpretation of mixture-of-experts models: expert by expert, gate-weighted, cluster by cluster.

Every expert of the model is a functional-ANOVA model with its own interpreter;
the analyses here ask each expert's interpreter the same question and gather
the answers by expert id (the text of the expert's cluster label, in the
model's order), average the experts' effects by their gate weights, chart one
row's gate weights, and score the model on each of its clusters.
"""
import numpy as np
import pandas as pd
from sklearn.metrics import pairwise_distances

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.interpret.fanova.tree_ensemble import _DEPTH_MESSAGE, _depth_refusal
from quorlin.data._splits import scored_split
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.utils._positive_class import as_positive
from quorlin.utils.arg_valid import validate_features
from quorlin.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION
from quorlin.utils.results import ValidationResult

from ._split import split_data

# Rows per call of a gate in the gate-weighted average: grid points are stacked
# into calls of about this many rows.
_GATE_BATCH_ROWS = 200_000


def _plot_effect(x, y, feature_type, label=None):
    if feature_type == CATEGORICAL:
        return mc.barplot(x=x, y=y, label=label, orient="vertical")
    if feature_type == NUMERICAL:
        return mc.lineplot(x, y, label=label)
    raise ValueError("Effects can be drawn for numerical and categorical features, not %r." % (feature_type,))


def _hide_axes(fig):
    fig.xAxis[0].show = False
    fig.yAxis[0].axisLine = {"show": False}


class InterpretMoeFANOVA(TestBase):
    """Interpreter of a fitted mixture-of-experts model.

    Parameters
    ----------
    dataset : DataSet
        The data set the experts are interpreted on.
    model : QoMoERegressor or QoMoEClassifier
        The fitted model; each expert's interpreter is built once, here.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.__interpreter = {}
        for expert_id, expert in model.estimators_.items():
            try:
                self.__interpreter[expert_id] = expert.interpret(dataset)
            except ValueError as error:
                if not str(error).startswith(_DEPTH_MESSAGE):
                    raise
                # The user sets the experts' depth on the mixture, not on an expert of their own.
                depth = expert.get_params().get("max_depth")
                raise ValueError(_depth_refusal(type(model).__name__, "max_depth", depth, experts=True)) from None

    # ------------------------------------------------------------------ importances

    def _merged(self, key, method, inputs):
        value, table, options = {}, {}, {}
        for expert_id, interpreter in self.__interpreter.items():
            res = getattr(interpreter, method)(**inputs)
            value[expert_id] = res.value
            table[expert_id] = res.table
            options[expert_id] = res.options
        return ValidationResult(key=key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

    def run_ei(self, dataset: str = "test"):
        """Effect importance of every expert.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "interpret_ei"
            - value, table, options: per expert id, that expert's result
        """
        return self._merged("interpret_ei", "run_ei", {"dataset": dataset})

    def run_fi(self, dataset: str = "test"):
        """Feature importance of every expert.

        Parameters
        ----------
        dataset : str, default="test"
            The split: "main", "train", "test" or the name of an extra split.

        Returns
        -------
        ValidationResult
            - key: "interpret_fi"
            - value, table, options: per expert id, that expert's result
        """
        return self._merged("interpret_fi", "run_fi", {"dataset": dataset})

    def run_local_fi(self, dataset: str = "test", sample_index: int = 0, centered: bool = True):
        """Local feature importance of one sample under every expert.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample.
        sample_index : int, default=0
            Position of the sample among the split's rows.
        centered : bool, default=True
            Whether the effects are centred.

        Returns
        -------
        ValidationResult
            - key: "interpret_local_fi"
            - value, table, options: per expert id, that expert's result
        """
        inputs = {"dataset": dataset, "sample_index": sample_index, "centered": centered}
        return self._merged("interpret_local_fi", "run_local_fi", inputs)

    def run_local_ei(self, dataset: str = "test", sample_index: int = 0):
        """Local effect importance of one sample under every expert.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample.
        sample_index : int, default=0
            Position of the sample among the split's rows.

        Returns
        -------
        ValidationResult
            - key: "interpret_local_ei"
            - value, table, options: per expert id, that expert's result
        """
        return self._merged("interpret_local_ei", "run_local_ei",
                            {"dataset": dataset, "sample_index": sample_index})

    # ------------------------------------------------------------------ effects

    def _ordered_selection(self, features):
        """The selection as a tuple of names in the data set's column order, with their positions."""
        validate_features(features=features, feature_names=self.dataset.feature_names)
        if features is None:
            raise TypeError("features must name one feature or a pair of features, not None.")
        if isinstance(features, str):
            features = (features,)
        names = list(self.dataset.feature_names)
        # A one-name tuple stands for that name.
        elements = [element[0] if isinstance(element, tuple) else element for element in features]
        positions = sorted(names.index(element) for element in elements if element is not None)
        return tuple(names[i] for i in positions), positions

    @staticmethod
    def _visualize_main_effects(scores, ticks, feature_name, feature_type):
        fig = _plot_effect(np.ravel(ticks), np.ravel(scores), feature_type)
        _hide_axes(fig)
        fig.set_tooltip(precision=4)
        fig.set_xaxis(axis_name=feature_name)
        fig.set_title(feature_name)
        return fig.render()

    @staticmethod
    def _visualize_interactions(name, feature_names, outputs, extent):
        fig = mc.heatmap(outputs, extent=extent)
        fig.set_title(name)
        fig.set_xaxis(axis_name=feature_names[0])
        fig.set_yaxis(axis_name=feature_names[1])
        fig.set_tooltip(precision=4)
        return fig.render()

    @staticmethod
    def _visualize_main_effects_multi(scores, ticks, labels, feature_name, feature_type):
        grids_x_all, grids_y_all, grids_label_all = [], [], []
        for key, score in scores.items():
            if score is None:
                continue
            grids_x_all.append(ticks[key])
            grids_y_all.append(score)
            grids_label_all.append(labels[key])
        x = np.hstack([np.ravel(a) for a in grids_x_all])
        y = np.hstack([np.ravel(a) for a in grids_y_all])
        label = np.hstack([np.ravel(a) for a in grids_label_all])
        fig = _plot_effect(x, y, feature_type, label=label)
        _hide_axes(fig)
        fig.set_tooltip(precision=4)
        fig.set_xaxis(axis_name=feature_name)
        fig.set_title(feature_name)
        fig.set_legend()
        return fig.render()

    def run_effects(self, features, dataset: str = "test", grid_size: int = 100):
        """The effect of one feature or of a pair under every expert.

        Parameters
        ----------
        features : str or tuple of one or two str
            The feature (its main effect) or the pair (their interaction).
        dataset : str, default="test"
            The split whose range spans the grid.
        grid_size : int, default=100
            Grid points of a numerical feature.

        Returns
        -------
        ValidationResult
            - key: "interpret_effects"
            - value, table, options: per expert id, that expert's result; for one
              feature, options also hold "all", the experts' effects in one chart
        """
        inputs = {"features": features, "dataset": dataset, "grid_size": grid_size}
        selection, positions = self._ordered_selection(features)
        res_value, res_table, options, labels_all, scores_all, ticks_all = {}, {}, {}, {}, {}, {}
        for expert_id, interpreter in self.__interpreter.items():
            res = interpreter.run_effects(features=selection, dataset=dataset, grid_size=grid_size)
            res_value[expert_id] = res.value
            res_table[expert_id] = res.table
            options[expert_id] = res.options
            ticks_all[expert_id] = res.value["Value"]
            scores_all[expert_id] = res.value["Effect"]
            labels_all[expert_id] = np.array([expert_id] * len(res.value["Effect"]))
        if len(selection) == 1:
            feature_type = self.dataset.feature_types[positions[0]]
            options["all"] = self._visualize_main_effects_multi(
                scores=scores_all, ticks=ticks_all, labels=labels_all, feature_name=selection[0],
                feature_type=feature_type)
        return ValidationResult(key="interpret_effects", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=res_value, table=res_table, options=options)

    # ------------------------------------------------------------------ gate-weighted effects

    def _expert_weights(self, sample, columns, values):
        """Mean row-normalised gate probabilities of the sample with ``columns`` set to each
        row of ``values``: one row of expert weights per grid point."""
        gates = list(self.model.pr_estimators_.values())
        gating_index = self.model.gating_features_index_
        n_rows = sample.shape[0]
        n_points = values.shape[0]
        weights = np.zeros((n_points, len(gates)))
        per_call = max(1, _GATE_BATCH_ROWS // max(n_rows, 1))
        for start in range(0, n_points, per_call):
            chunk = values[start:start + per_call]
            stacked = np.tile(sample, (chunk.shape[0], 1))
            for j, column in enumerate(columns):
                stacked[:, column] = np.repeat(chunk[:, j], n_rows)
            gate_input = stacked[:, gating_index]
            probability = np.column_stack([gate.predict_proba(gate_input)[:, -1] for gate in gates])
            probability = probability / probability.sum(axis=1, keepdims=True)
            weights[start:start + chunk.shape[0]] = probability.reshape(chunk.shape[0], n_rows, len(gates)).mean(
                axis=1)
        return weights

    def run_effects_moe_average(self, features, dataset: str = "test", grid_size: int = 100,
                                sample_size: int = 5000, random_state: int = 0):
        """The experts' effect of one feature or of a pair, averaged by their gate weights.

        At every grid point the experts' effect values are averaged with weights
        equal to their mean row-normalised gate probabilities over a sample of
        rows with the feature (or both features) set to that grid value. An expert
        without the effect counts with 0.

        Parameters
        ----------
        features : str or tuple of one or two str
            The feature (its main effect) or the pair (their interaction).
        dataset : str, default="test"
            The split that spans the grid and gives the sample.
        grid_size : int, default=100
            Grid points of a numerical feature.
        sample_size : int or None, default=5000
            At most this many rows are drawn for the gate weights; None uses all.
        random_state : int, default=0
            Seed of the draw (of NumPy's global generator).

        Returns
        -------
        ValidationResult
            - key: "interpret_effects_moe_average"
            - value: {"Value": the grid (two grids for a pair), "Effect": the averaged effect}
            - table: the value as a data frame
            - options: the effect's chart
        """
        inputs = {"features": features, "dataset": dataset, "grid_size": grid_size, "sample_size": sample_size,
                  "random_state": random_state}
        selection, positions = self._ordered_selection(features)
        effect_name = " & ".join(selection)
        effects, grid, found = {}, None, False
        for expert_id, interpreter in self.__interpreter.items():
            if effect_name in interpreter.get_main_effects() + interpreter.get_interactions():
                res = interpreter.run_effects(features=selection, dataset=dataset, grid_size=grid_size)
                grid = res.value["Value"]
                effects[expert_id] = np.asarray(res.value["Effect"], dtype=float)
                found = True
            else:
                effects[expert_id] = None
        if not found:
            raise ValueError("This effect does not exist.")

        X = np.asarray(split_data(self.dataset, dataset)[0])
        n_rows = X.shape[0]
        if sample_size is not None and n_rows > sample_size:
            rows = np.random.RandomState(random_state).choice(n_rows, sample_size, replace=False)
        else:
            rows = np.arange(n_rows)
        sample = np.array(X[rows], dtype=float)

        if len(selection) == 1:
            ticks = np.asarray(grid)
            weights = self._expert_weights(sample, positions, np.asarray(ticks, dtype=float).reshape(-1, 1))
            values = np.column_stack([effects[k] if effects[k] is not None else np.zeros(len(ticks))
                                      for k in effects])
            averaged = np.sum(weights * values, axis=1) / np.sum(weights, axis=1)
            feature_type = self.dataset.feature_types[positions[0]]
            options = self._visualize_main_effects(scores=averaged, ticks=ticks, feature_name=selection[0],
                                                   feature_type=feature_type)
            value = {"Value": grid, "Effect": averaged}
            table = pd.DataFrame(value)
        else:
            g0, g1 = (np.asarray(g) for g in grid)
            points = np.column_stack([np.repeat(g0, len(g1)), np.tile(g1, len(g0))]).astype(float)
            weights = self._expert_weights(sample, positions, points)
            values = np.column_stack([np.ravel(effects[k]) if effects[k] is not None else np.zeros(len(points))
                                      for k in effects])
            averaged = (np.sum(weights * values, axis=1) / np.sum(weights, axis=1)).reshape(len(g0), len(g1))
            extent = [np.min(g0), np.max(g0), np.min(g1), np.max(g1)]
            options = self._visualize_interactions(name=effect_name, feature_names=selection, outputs=averaged,
                                                   extent=extent)
            value = {"Value": [g0, g1], "Effect": averaged}
            table = pd.DataFrame(averaged, index=g0, columns=g1).rename_axis(selection[0]).rename_axis(
                selection[1], axis="columns")
        return ValidationResult(key="interpret_effects_moe_average", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options=options)

    # ------------------------------------------------------------------ gates and clusters

    def run_local_moe_weights(self, dataset: str = "test", sample_index: int = 0):
        """The gate weight of every expert for one sample.

        Parameters
        ----------
        dataset : str, default="test"
            The split that holds the sample.
        sample_index : int, default=0
            Position of the sample among the split's rows (negative counts from the end).

        Returns
        -------
        ValidationResult
            - key: "interpret_local_moe_weights"
            - value: {"name": expert ids, "weight", "feature_name", "feature_value"}
            - options: one bar per expert
        """
        inputs = {"dataset": dataset, "sample_index": sample_index}
        X = np.asarray(split_data(self.dataset, dataset)[0])
        row = X[[sample_index]]
        weights, names = self.model.get_pr_weight(X=row)
        value = {"name": names, "weight": np.ravel(weights), "feature_name": self.dataset.feature_names,
                 "feature_value": np.ravel(row)}
        fig = mc.barplot(x=names, y=weights)
        fig.set_title("Weights for %s Data with Index %d" % (dataset, sample_index))
        fig.set_xaxis(axis_name="Cluster ID")
        fig.set_yaxis(axis_name="Weights")
        fig.set_tooltip(precision=4)
        return ValidationResult(key="interpret_local_moe_weights", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, options=fig.render())

    def _assign_clusters(self, X):
        """The cluster of every row and the centre of every cluster id 0 .. n_clusters - 1."""
        model = self.model
        cluster_columns = X[:, model.cluster_features_index_]
        if getattr(model, "centroids_scaled_", None) is not None:
            scaled = model.scaler_.transform(cluster_columns)
            distances = pairwise_distances(scaled, model.centroids_scaled_, metric="euclidean")
            return np.argmin(distances, axis=1), list(model.centroids_)
        # Clusters found from learning trajectories have no centres: a row belongs to the
        # expert whose gate gives it the largest membership probability.
        gating = X[:, model.gating_features_index_]
        labels = np.array([int(key) for key in model.pr_estimators_])
        probability = np.column_stack([gate.predict_proba(gating)[:, -1] for gate in model.pr_estimators_.values()])
        assigned = labels[np.argmax(probability, axis=1)]
        centers = [cluster_columns[assigned == c].mean(axis=0) if np.any(assigned == c)
                   else np.full(cluster_columns.shape[1], np.nan) for c in range(model.n_clusters)]
        return assigned, centers

    @staticmethod
    def _bars(x, y, axis_name, show_x):
        fig = mc.barplot(x=x, y=y)
        fig.set_tooltip(precision=4)
        if show_x:
            fig.set_xaxis(axis_name="Cluster ID")
        else:
            fig.set_xaxis(show=False)
        fig.set_yaxis(axis_name=axis_name)
        return fig

    def run_cluster_analysis(self, dataset: str = "test", metric: str = None):
        """The model's performance on each of its clusters.

        Rows are assigned to the nearest scaled centroid (for clusters found from
        learning trajectories, to the expert whose gate gives them the largest
        probability) and the model is scored on each cluster's rows.

        Parameters
        ----------
        dataset : str, default="test"
            The split to analyse.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2"; "ACC", "AUC", "F1", "LogLoss",
            "Precision", "Recall", "Brier"); None takes the task's default.

        Returns
        -------
        ValidationResult
            - key: "interpret_cluster_analysis"
            - value: per cluster id, {"score", "size", "center", "data_info"}; the
              data_info record compares the cluster with the rest of the split in
              the data-drift test
            - table: the score and the size of every cluster
            - options: {"cluster_performance": the scores (worst first) above the sizes}
        """
        inputs = {"dataset": dataset, "metric": metric}
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif self.dataset.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        X, y, sample_weight, kept = scored_split(self.dataset, dataset)
        X = np.asarray(X)
        # A classification target is read against the model's positive class, as its labels are.
        y = as_positive(self.model, y) if self.dataset.task_type == CLASSIFICATION else np.ravel(y)
        score_sign, scoring, predict = get_scorer_funcs(self.model, metric)
        prediction = predict(X)
        average = scoring(y, prediction, sample_weight=sample_weight)
        assigned, centers = self._assign_clusters(X)
        positions = kept
        value = {}
        for cluster_id in range(self.model.n_clusters):
            inside = assigned == cluster_id
            if inside.any():
                weights = None if sample_weight is None else np.ravel(sample_weight)[inside]
                score = scoring(y[inside], prediction[inside], sample_weight=weights)
            else:
                score = np.nan
            value[cluster_id] = {
                "score": score, "size": int(inside.sum()), "center": centers[cluster_id],
                "data_info": {"dataset1": dataset, "dataset2": dataset,
                              "sample_idx1": positions[inside].tolist(), "sample_idx2": positions[~inside].tolist(),
                              "name1": "Cluster-" + str(cluster_id), "name2": "Remaining"}}
        table = pd.DataFrame({cluster_id: {metric: entry["score"], "Size": entry["size"]}
                              for cluster_id, entry in value.items()}).T
        scores = table[metric].to_numpy(dtype=float)
        order = np.argsort(scores)
        if not score_sign > 0:
            order = order[::-1]
        labels = table.index.to_numpy()[order].astype(str)
        upper = self._bars(labels, scores[order], metric, show_x=False)
        upper.add_hline(y=average, line_type="dashed", color="red")
        lower = self._bars(labels, table["Size"].to_numpy()[order], "Size", show_x=True)
        combined = mc.SubPlots([upper, lower], subplots_grid=[10, 10],
                               subplots_position=[[[1, 10], [0, 6.5]], [[1, 10], [7, 10]]])
        combined.set_title("Cluster Performance")
        return ValidationResult(key="interpret_cluster_analysis", data=self.dataset.name, model=self.model.name,
                                inputs=inputs, value=value, table=table, options={"cluster_performance":
                                                                                   combined.render()})

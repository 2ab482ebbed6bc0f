"""Residual-cluster comparison: every model scored on the residual clusters of the first model."""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose.residual_cluster import (ResidualClusterTest, score_limits, unscored_reason,
                                                          with_note)
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_utils import _group_codes, _SegmentScorer, average_scores
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult


def cluster_scores(metric, scoring_func, y, prediction, sample_weight, labels, cluster_ids):
    """(score, size) of every cluster id, in the order given; an empty cluster scores NaN.

    The metrics that the native segment pass scores come from one pass over the rows;
    the others are scored by the scoring function on each cluster's rows.
    """
    labels = np.asarray(labels, dtype=np.int64).ravel()
    cluster_ids = np.asarray(cluster_ids, dtype=np.int64)
    n_groups = int(max(cluster_ids.max(initial=-1), labels.max(initial=-1)) + 1)
    scorer = _SegmentScorer(metric, scoring_func, y, prediction, sample_weight)
    groups, sums = _group_codes(labels[None, :], [n_groups],
                                None if scorer.native_targets is None else scorer.native_targets[1][0])
    rows = groups[0][1]
    sizes = np.array([rows[c].size for c in cluster_ids], dtype=np.int64)
    if scorer.native_targets is not None:
        scores = average_scores(scorer.native_targets[0], [sums[0]])[cluster_ids]
    else:
        scores = np.array([scorer(rows[c]) if rows[c].size > 0 else np.nan for c in cluster_ids], dtype=float)
    return scores, sizes


class CompareResidualCluster(TestBase):
    """Clusters the rows by the first model's residuals and scores every model on those clusters."""

    argument_domains = ResidualClusterTest.argument_domains

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "compare_residual_cluster"

    @staticmethod
    def _visualize_clusters(cluster_ids, scores, sizes, labels, metric, note=None):
        upper = mc.barplot(x=cluster_ids, y=scores, label=labels, orient="vertical")
        upper.set_xaxis(show=False)
        upper.set_tooltip(precision=4)
        limits = score_limits(scores, None)
        if limits is None:
            upper.set_yaxis(axis_name=metric)
        else:
            upper.set_yaxis(axis_name=metric, lim=limits)
        # Every model's clusters have the same sizes: one bar per cluster.
        first = slice(0, len(sizes[0]))
        lower = mc.barplot(x=cluster_ids[first], y=sizes[0])
        lower.set_tooltip(precision=4)
        lower.set_xaxis(axis_name="Cluster ID")
        lower.set_yaxis(axis_name="Size")
        fig = mc.SubPlots([upper, lower], subplots_grid=[10, 10],
                          subplots_position=[[[1, 10], [0, 6.5]], [[1, 10], [7, 10]]])
        fig.set_title("Cluster Performance")
        fig.set_legend()
        fig.set_grid(contain_label=False, right="20%")
        # Why the bars are missing stands under the title (the clustering warned of it too).
        return with_note(fig.render(), note)

    def _visualize_importance(self, importances):
        importances = np.asarray(importances, dtype=float)
        order = np.argsort(importances, kind="stable")
        fig = mc.barplot(x=np.asarray(self.dataset.feature_names)[order], y=importances[order],
                         orient="horizontal")
        fig.set_title("Feature Importance for RF Residual Model")
        fig.set_tooltip(precision=4)
        return fig.render()

    def run(self, dataset: str = "test", response_type: str = "abs_residual", metric: str = None,
            n_clusters: int = 10, cluster_method: str = "ltc", kmedoids_method: str = "pam",
            sample_size: int = 2000, n_estimators: int = 100, max_depth: int = 5, random_state: int = 0,
            n_repeats: int = 10, perturb_features=None, perturb_method: str = "normal", noise_level=0.1,
            alpha: float = 0.1):
        """Compare model residuals by clustering data points and evaluating performance within clusters.

        The clusters are those of the first model of the list; every model, the first one
        included, is scored with one metric on each of them.

        Parameters
        ----------
        dataset : str, default="test"
            The split whose rows are clustered and scored: "main", "train", "test" or an
            extra split.
        response_type : {"abs_residual", "sq_residual", "abs_residual_perturb", "sq_residual_perturb", "pi_width"}
            What the clusters group by: the absolute or squared residual, the same after
            perturbing the features, or the width of the conformal prediction interval;
            default "abs_residual".
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2" for regression; "ACC", "AUC", "F1",
            "LogLoss", "Precision", "Recall", "Brier" for classification); None takes
            "MSE" or "AUC".
        n_clusters : int, default=10
            Number of clusters.
        cluster_method : {"ltc", "rf"}, default="ltc"
            Learning-trajectory clusters of a boosted model fitted to the response, or
            random-forest proximity of the rows with k-medoids.
        kmedoids_method : {"pam", "alternate"}, default="pam"
            The k-medoids algorithm ("rf" only).
        sample_size : int, default=2000
            Rows sampled for the proximity matrix ("rf" only).
        n_estimators, max_depth : int, default=100, 5
            Trees of the residual model.
        random_state : int, default=0
            Seed.
        n_repeats : int, default=10
            Repetitions of the perturbation (perturbed responses only).
        perturb_features : str or tuple, default=None
            Feature or features to perturb; None perturbs all.
        perturb_method : {"normal", "quantile"}, default="normal"
            Gaussian noise scaled by the feature's deviation, or a shift in quantile space.
        noise_level : float, default=0.1
            Size of the perturbation.
        alpha : float, default=0.1
            Target miscoverage rate of the interval ("pi_width" only).

        Returns
        -------
        ValidationResult
            - key: "compare_residual_cluster"
            - model: the names of the models, in list order
            - table: per model name the metric and "size" of every cluster (rows: the
              cluster ids, the first model's largest mean response first)
            - options: "cluster_performance", grouped bars of every model's score per
              cluster above the cluster sizes, and "feature_importance", the importances of
              the first model's residual model
        """
        inputs = {"dataset": dataset, "response_type": response_type, "metric": metric, "n_clusters": n_clusters,
                  "cluster_method": cluster_method, "kmedoids_method": kmedoids_method, "sample_size": sample_size,
                  "n_estimators": n_estimators, "max_depth": max_depth, "random_state": random_state,
                  "n_repeats": n_repeats, "perturb_features": perturb_features, "perturb_method": perturb_method,
                  "noise_level": noise_level, "alpha": alpha}
        names = model_names(self.model)
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = self.REGRESSION_METRIC_DEFAULT
            elif self.dataset.task_type == CLASSIFICATION:
                metric = self.CLASSIFICATION_METRIC_DEFAULT
        first = ResidualClusterTest(dataset=self.dataset, model=self.model[0])
        first.test_name = "compare_residual_cluster"
        clustering = first.run(
            dataset=dataset, response_type=response_type, metric=metric, n_clusters=n_clusters,
            cluster_method=cluster_method, kmedoids_method=kmedoids_method, sample_size=sample_size,
            n_estimators=n_estimators, max_depth=max_depth, random_state=random_state, n_repeats=n_repeats,
            perturb_features=perturb_features, perturb_method=perturb_method, noise_level=noise_level, alpha=alpha)
        found = clustering.value
        X, y, weight, labels = (found["cluster_X"], found["cluster_y"], found["cluster_sample_weight"],
                                found["cluster_labels"])
        y = np.ravel(np.asarray(y))
        weight = None if weight is None else np.ravel(np.asarray(weight))
        cluster_ids = np.asarray(clustering.table.index, dtype=np.int64)

        frames, chart_ids, chart_scores, chart_sizes, chart_labels = {}, [], [], [], []
        for name, model in zip(names, self.model):
            _, scoring_func, predict_func = get_scorer_funcs(model, metric)
            prediction = np.ravel(np.asarray(predict_func(X)))
            scores, sizes = cluster_scores(metric, scoring_func, y, prediction, weight, labels, cluster_ids)
            frames[name] = pd.DataFrame({metric: scores, "size": sizes}, index=pd.Index(cluster_ids))
            chart_ids.append(cluster_ids.astype(str))
            chart_scores.append(scores)
            chart_sizes.append(sizes)
            chart_labels.append(np.full(cluster_ids.size, name, dtype=object))

        every = np.concatenate(chart_scores)
        note = (None if np.isfinite(every.astype(float)).any()
                else unscored_reason(metric, y, labels, cluster_ids.size, self.dataset.task_type == CLASSIFICATION))
        options = {
            "cluster_performance": self._visualize_clusters(
                np.concatenate(chart_ids), every, chart_sizes, np.concatenate(chart_labels), metric, note),
            "feature_importance": self._visualize_importance(found["feature_importance"]),
        }
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs,
                                table=join_tables(frames), options=options)

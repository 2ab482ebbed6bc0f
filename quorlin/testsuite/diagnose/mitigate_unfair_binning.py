"""Fairness and performance when one feature at a time is coarsened into bins.

Each chosen feature's values in the evaluated split are replaced by the mean of the bin
they fall into, and the unchanged model predicts again; the scores are compared with
those of the unchanged split.
"""
import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.testsuite.base import FAIRNESS_METRICS, TestBase
from quorlin.testsuite.diagnose.fairness import (
    TARGET_MEASURES, default_fairness_metric, parse_groups, rows_with_known_target,
)
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import check_split_bins, get_split
from quorlin.testsuite.utils.fairness_utils import calculate_metric, favorable_outcome
from quorlin.testsuite.utils.metric_utils import get_label_predict, get_scorer_funcs
from quorlin.testsuite.utils.slicing_utils import get_slicing_bins, refuse_infinite_columns
from quorlin.utils._progress import report_progress
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult
from quorlin.utils._feature_checks import refuse_feature_kinds

BASELINE = "No Binning"
_FEATURES_TYPE_MESSAGE = ("binning_features should be a feature name, a tuple or a list of feature names, "
                          "or None.")
# The ratios that compare labels with the truth.
_LABEL_RATIOS = TARGET_MEASURES


def _numeric_column(column):
    """Whether every present value of ``column`` is a number."""
    if np.issubdtype(column.dtype, np.number):
        return True
    return pd.api.types.infer_dtype(column, skipna=True) in ("integer", "floating", "mixed-integer-float",
                                                             "decimal", "empty")


def bin_means(column, edges):
    """The column with every value replaced by the mean of its bin.

    A value's bin is the number of inner edges (all but the first and the last) at or
    below it, so values outside the outer edges join the first or the last bin. A
    missing value stays missing and is left out of the means.
    """
    values = np.asarray(column, dtype=float)
    present = ~np.isnan(values)
    inner = np.asarray(edges, dtype=float)[1:-1]
    codes = np.searchsorted(inner, values[present], side="right")
    n_bins = inner.size + 1
    counts = np.bincount(codes, minlength=n_bins)
    sums = np.bincount(codes, weights=values[present], minlength=n_bins)
    means = sums / np.where(counts > 0, counts, 1)
    binned = values.copy()
    binned[present] = means[codes]
    return binned


class MitigateUnFairBinning(TestBase):
    """Fairness and performance after binning each chosen feature, against the unchanged split."""

    argument_domains = {"metric": FAIRNESS_METRICS}

    FAIRNESS_METRIC_REGRESSION = "SMD"
    FAIRNESS_METRIC_CLASSIFICATION = "AIR"

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_mitigate_unfair_binning"

    def _binning_features(self, binning_features, X):
        if isinstance(binning_features, str):
            return [binning_features]
        if isinstance(binning_features, tuple):
            return list(binning_features)
        if isinstance(binning_features, list):
            return binning_features
        if binning_features is None:
            # Every active feature that has bin means: text and date columns have none.
            return [name for j, name in enumerate(self.dataset.feature_names) if _numeric_column(X[:, j])]
        raise TypeError(_FEATURES_TYPE_MESSAGE + " Got " + repr(binning_features) + ".")

    @staticmethod
    def _visualize_group(group_name, features, performance, fairness, performance_metric, metric,
                         baseline_performance, baseline_fairness):
        """Paired horizontal bar charts of the performance and the group's fairness per feature."""

        def bars(scores, axis_name, baseline):
            fig = mc.barplot(list(features), list(scores), orient="horizontal")
            fig.set_xaxis(axis_name=axis_name)
            fig.xAxis[0].splitNumber = 3
            # An undefined baseline has no place on the axis.
            if not np.isnan(baseline):
                fig.add_vline(baseline, line_type="dashed", color="red")
            return fig

        sub = mc.SubPlots([bars(performance, performance_metric, baseline_performance),
                           bars(fairness, metric, baseline_fairness)],
                          subplots_grid=[10, 10], sharey="row",
                          subplots_position=[[[1, 5], [0, 9]], [[6, 10], [0, 9]]])
        sub.set_title(group_name)
        sub.set_yaxis(axis_name="Binning Features", name_location="end", name_gap=5)
        sub.set_tooltip(precision=4)
        return sub.render()

    def run(self, group_config, favorable_label=1, dataset="test", metric=None, performance_metric=None,
            binning_features=None, binning_method="uniform", bins=10):
        """Fairness and performance after binning each chosen feature, one at a time.

        Each binning feature's values in the split are replaced by the mean of their bin
        and the model predicts again; the split without binning ("No Binning") is the
        baseline, drawn as dashed red lines.

        Parameters
        ----------
        group_config : dict
            Group name to group definition: {"feature", "protected", "reference"} with
            bounds or a category of a protected feature, or {"by_weights": True,
            "protected", "reference"} naming two membership-weight columns.
        favorable_label : default=1
            Classification: the preferred class: 1 (the default) for the positive class,
            the model's ``classes_[1]``, 0 for the other one, or one of the target's labels
            itself (such as "yes"). Regression: 1 when larger predictions are preferred, 0
            when smaller ones are. Any other value is refused.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            "SMD" (regression), "AIR", "PR" or "RR" (classification); None takes "SMD" for
            regression and "AIR" for classification. A classifier's "AIR" and "SMD" are
            computed from positive-class probabilities, "PR" and "RR" from its labels. Like the
            performance, the ratio weighs the rows by the data set's sample weights, where it
            has them; the bin means do not.
        performance_metric : str, default=None
            A metric name of the registry; None takes "MSE" for regression and "AUC" for
            classification.
        binning_features : str, tuple or list, default=None
            The features to bin, one at a time; None means every active numeric feature.
        binning_method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            How the bin edges are made from the split's rows.
        bins : int or dict, default=10
            Number of bins, or for "precompute" the edges by feature name.

        Returns
        -------
        ValidationResult
            - key: "diagnose_mitigate_unfair_binning"
            - data: the data set's name; model: the model's name
            - inputs: the eight arguments as given
            - value: {feature: {"Performance": {metric name: score}, "Fairness": {group: score}}}
            - table: {"Fairness": features by groups, "Performance": features by the metric},
              both indexed by "Features"
            - options: per group, the performance and fairness bars per feature
        """
        inputs = {"group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
                  "metric": metric, "performance_metric": performance_metric,
                  "binning_features": binning_features, "binning_method": binning_method, "bins": bins}
        task_type = self.dataset.task_type
        check_split_bins(self.dataset, dataset, binning_method, bins)
        outcome = favorable_outcome(self.model, task_type, favorable_label)
        metric = default_fairness_metric(self, metric)
        if performance_metric is None:
            if task_type == REGRESSION:
                performance_metric = self.REGRESSION_METRIC_DEFAULT
            elif task_type == CLASSIFICATION:
                performance_metric = self.CLASSIFICATION_METRIC_DEFAULT
        X, y, sample_weight = get_split(self.dataset, dataset, self.model)
        y = np.ravel(np.asarray(y))
        get_scorer_funcs(self.model, performance_metric)
        groups = parse_groups(self, group_config, dataset, sample_weight=sample_weight)
        # Performance and the ratios against the truth are scored on the rows with a target.
        scored = rows_with_known_target(y, dataset)
        scored_y = y[scored]
        scored_weight = None if sample_weight is None else np.asarray(sample_weight)[scored]
        fairness_rows = scored if metric in _LABEL_RATIOS else slice(None)
        fairness_weight = None if sample_weight is None else np.asarray(sample_weight)[fairness_rows]

        # Only the residual-driven edges read the target: they are fitted where it is known.
        edge_rows = scored if binning_method == "auto-xgb1" else slice(None)
        refuse_infinite_columns(X[edge_rows], self.dataset.feature_names, self.dataset.feature_types, binning_method,
                                bins, dataset, cut="binning cuts", missing="which stay missing")

        predictions = SplitPredictions(self.model)
        baseline_model = predictions.on(BASELINE, X)
        if task_type == CLASSIFICATION:
            baseline = np.asarray(baseline_model.predict_proba(X))[:, 1]
        else:
            baseline = np.ravel(np.asarray(baseline_model.predict(X)))
        residuals = y.astype(float) - baseline.astype(float)
        edge_weight = None if sample_weight is None else np.asarray(sample_weight)[edge_rows]
        edge_table = get_slicing_bins(X=X[edge_rows], residuals=residuals[edge_rows], sample_weight=edge_weight,
                                      feature_names=self.dataset.feature_names,
                                      feature_types=self.dataset.feature_types, method=binning_method,
                                      bins=bins)[0]
        features = self._binning_features(binning_features, X)
        # Bin means are numbers: time spans and text hold none to hand the model.
        refuse_feature_kinds(self.dataset, self.key, features)

        def fairness_prediction(model, matrix):
            if task_type == CLASSIFICATION:
                # Precision and recall ratios compare labels with the truth; the others
                # compare the positive-class probabilities.
                if metric in _LABEL_RATIOS:
                    return get_label_predict(model)(matrix)
                return np.asarray(model.predict_proba(matrix))[:, 1]
            return model.predict(matrix)

        def step(model, matrix):
            _, scorer, predict = get_scorer_funcs(model, performance_metric)
            prediction = np.asarray(fairness_prediction(model, matrix))[fairness_rows]
            performance = np.asarray(predict(matrix))[scored]
            return {"Performance": {performance_metric: scorer(y=scored_y, prediction=performance,
                                                               sample_weight=scored_weight)},
                    "Fairness": {name: calculate_metric(metric=metric, y=y[fairness_rows], prediction=prediction,
                                                        protected=np.asarray(group["protected"])[fairness_rows],
                                                        reference=np.asarray(group["reference"])[fairness_rows],
                                                        favorable_label=outcome, sample_weight=fairness_weight)
                                 for name, group in groups.items()}}

        baseline_record = step(baseline_model, X)
        value = {}
        binned = list(dict.fromkeys(features))
        for position, name in enumerate(binned):
            report_progress(position, len(binned), unit="feature")
            edges = edge_table[name]
            column = self.dataset.feature_names.index(name)
            if not _numeric_column(X[:, column]):
                raise ValueError("Feature " + repr(name) + " holds values that are not numbers, so it has no "
                                 "bin means to bin by.")
            matrix = X.astype(float) if np.issubdtype(X.dtype, np.integer) else X.copy()
            matrix[:, column] = bin_means(X[:, column], edges)
            value[name] = step(predictions.on(name, matrix), matrix)
        report_progress(len(binned), len(binned))

        index = pd.Index(list(value.keys()), name="Features")
        fairness_table = pd.DataFrame([[record["Fairness"][g] for g in groups] for record in value.values()],
                                      index=index, columns=list(groups.keys()))
        performance_table = pd.DataFrame(
            {performance_metric: [record["Performance"][performance_metric] for record in value.values()]},
            index=index)
        table = {"Fairness": fairness_table, "Performance": performance_table}
        options = {}
        for name in groups:
            options[name] = self._visualize_group(
                name, list(value.keys()), performance_table[performance_metric].tolist(),
                fairness_table[name].tolist(), performance_metric, metric,
                baseline_record["Performance"][performance_metric], baseline_record["Fairness"][name])
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

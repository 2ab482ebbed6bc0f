"""Fairness of a model's predictions between the protected and the reference set of each group.

Every group of a group configuration gets one fairness score (adverse impact ratio,
standardised mean difference, precision or recall ratio) and, when it is cut from a
protected feature, the Kolmogorov-Smirnov distance between the predictions of its two
sets with a chart of their empirical distributions. The scores weigh each row by the data
set's sample weight, where it has one; the distance and its chart compare rows. A group
whose protected or reference set holds no row of the tested split, or only rows that weigh
0, is refused by name: its ratios would be NaN.
"""
import numpy as np
import pandas as pd

import lumaplot as mc
from lumaplot.calculation.sampler import thin_curve
from quorlin.testsuite.base import FAIRNESS_METRICS, TestBase
from quorlin.data._splits import get_split, kept_rows
from quorlin.testsuite.utils.distance_utils import _calculate_distance_metric, ecdf, get_data_distance
from quorlin.testsuite.utils.fairness_utils import calculate_metric, favorable_outcome, parse_group_config
from quorlin.testsuite.utils.metric_utils import get_label_predict, rows_with_target
from quorlin.utils._progress import report_progress
from quorlin.utils.arg_valid import check_finite
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult

_NO_GROUP_MESSAGE = "group_config should define at least one group."
# The measures that compare predictions with the truth, and so need a target value.
TARGET_MEASURES = ("PR", "RR")


def check_fairness_threshold(threshold, metric):
    """Refuse a level of acceptable fairness that the measure cannot take: a ratio of rates ("AIR",
    "PR", "RR") is 0 or more, a standardised mean difference ("SMD", in percent) any finite number."""
    if threshold is None:
        return
    if metric == "SMD":
        check_finite(threshold, "threshold", " (or None) for 'SMD', a difference in percent")
    else:
        check_finite(threshold, "threshold", " (or None) for the ratio " + repr(metric) + ", such as 0.8", least=0)


def rows_with_known_target(y, split):
    """Positions of the split's rows that have a target value, with a warning naming how many
    have none; every row (a full slice) when there is no target column or nothing is missing."""
    if y is None:
        return slice(None)
    positions, _, _ = rows_with_target(np.arange(len(y)), y, split=split)
    return slice(None) if len(positions) == len(y) else positions


def default_fairness_metric(test, metric):
    """The fairness measure in use: ``metric``, or the test's default for the data set's task."""
    if metric is not None:
        return metric
    if test.dataset.task_type == REGRESSION:
        return test.FAIRNESS_METRIC_REGRESSION
    if test.dataset.task_type == CLASSIFICATION:
        return test.FAIRNESS_METRIC_CLASSIFICATION
    return None


def parse_groups(test, group_config, split, required=True, kept=None, sample_weight=None):
    """The group records of ``group_config`` over the protected columns of the rows of ``split``.

    With ``required``, an empty configuration leaves nothing to score or draw and is refused
    (the slicing tests answer it with empty results). Refused as well: a group whose
    protected or reference set holds no row of the split, or only rows of sample weight 0
    (``sample_weight``: the weights of the rows read, when the ratios count them), or whose two
    sets hold the same rows: its ratios would be NaN, or 1 whatever the model does. Every
    fairness test and comparison parses its groups here, before it asks the model for anything.
    ``kept``, when given, are the positions of the split's rows that the test reads (those with
    a target, as ``scored_split`` keeps them).
    """
    names = test.dataset.protected_feature_names
    protected_data = test.dataset.get_protected_data(dataset=split)
    if kept is not None:
        protected_data = kept_rows(protected_data, kept)
    groups = parse_group_config(data=protected_data, feature_names=names, group_config=group_config)
    if required and len(groups) == 0:
        raise ValueError(_NO_GROUP_MESSAGE)
    table = pd.DataFrame(protected_data, columns=names)
    for name, group in groups.items():
        _refuse_incomparable(name, group_config[name], group, table, split)
        if sample_weight is not None:
            _refuse_weightless(name, group_config[name], group, split, sample_weight)
    return groups


def _held_values(column, limit=10):
    """What a protected column holds, for a message: its values, or their range."""
    present = column.dropna()
    if present.empty:
        return "no value"
    values = pd.unique(present)
    if len(values) <= limit:
        return ("only " if len(values) == 1 else "") + ", ".join(repr(_plain(v)) for v in values)
    try:
        return "values from " + repr(_plain(present.min())) + " to " + repr(_plain(present.max()))
    except TypeError:
        return ", ".join(repr(_plain(v)) for v in values[:limit]) + ", ..."


def _plain(value):
    return value.item() if isinstance(value, np.generic) else value


def _refuse_incomparable(name, definition, group, protected_table, split):
    protected = np.asarray(group["protected"], dtype=float)
    reference = np.asarray(group["reference"], dtype=float)
    sets = {kind: repr(definition[kind]) for kind in ("protected", "reference")}
    if group["by_weights"]:
        of, held = " (weights)", ": its weights are 0 in that split"
    else:
        feature = definition.get("feature")
        of = " of " + repr(feature)
        held = ": " + repr(feature) + " holds " + _held_values(protected_table[feature]) + " in that split"
    empty = [kind for kind, weights in (("protected", protected), ("reference", reference))
             if not np.nansum(weights) > 0]
    if empty:
        described = " and ".join(kind + " set " + sets[kind] for kind in empty)
        raise ValueError(
            "Group " + repr(name) + " cannot be compared in the split " + repr(split) + ": its " + described + of
            + (" hold" if len(empty) > 1 else " holds") + " none of its rows" + held + ". Give a protected and a "
            "reference set that both hold rows of the split, or test another split."
        )
    if np.array_equal(protected, reference):
        raise ValueError(
            "Group " + repr(name) + " compares rows of the split " + repr(split) + " with themselves: its protected "
            "set " + sets["protected"] + " and reference set " + sets["reference"] + of + " hold the same rows, so "
            "every ratio is 1 whatever the model does. Give two different sets."
        )


def _refuse_weightless(name, definition, group, split, sample_weight):
    """Refuse a group whose protected or reference set holds rows of the split that all weigh 0:
    a weighted share over no weight is NaN, as over no row."""
    weight = np.ravel(np.asarray(sample_weight, dtype=float))
    weightless = []
    for kind in ("protected", "reference"):
        membership = np.asarray(group[kind], dtype=float)
        if not np.nansum(membership * weight) > 0:
            weightless.append((kind, int(np.count_nonzero(membership > 0))))
    if not weightless:
        return
    of = " (weights)" if group["by_weights"] else " of " + repr(definition.get("feature"))
    described = " and ".join(kind + " set " + repr(definition[kind]) for kind, _ in weightless)
    counts = " and ".join(str(rows) for _, rows in weightless)
    raise ValueError(
        "Group " + repr(name) + " cannot be compared in the split " + repr(split) + ": its " + described + of
        + (" hold" if len(weightless) > 1 else " holds") + " only rows of sample weight 0 (" + counts
        + (" rows" if counts != "1" else " row") + "), so its ratios would be NaN. Give a protected and a reference "
        "set that both hold rows of positive weight in the split, or test another split."
    )


class FairnessTest(TestBase):
    """Fairness scores of every group with the distance between its two prediction samples."""

    argument_domains = {"metric": FAIRNESS_METRICS}

    FAIRNESS_METRIC_REGRESSION = "SMD"
    FAIRNESS_METRIC_CLASSIFICATION = "AIR"

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_fairness"

    @staticmethod
    def _visualize_fairness(ticks, scores, metric, threshold=None):
        """Bar chart of the groups' scores, with a dashed red line at ``threshold`` when given."""
        fig = mc.barplot(x=list(ticks), y=list(scores), orient="vertical")
        fig.set_xaxis(axis_name="Group Names")
        fig.set_yaxis(axis_name=metric)
        fig.set_tooltip(precision=4)
        if threshold is not None:
            fig.add_hline(threshold, line_type="dashed", color="red")
        return fig.render()

    @staticmethod
    def _visualize_ecdf(refx, refy, prox, proy, metric_score, p_value, group_name):
        """Step lines of the reference and the protected empirical distributions.

        A distribution has a step per distinct prediction: each line keeps the steps that shape it.
        """
        lines = []
        for x, y in ((refx, refy), (prox, proy)):
            x, y = np.asarray(x), np.asarray(y)
            kept = thin_curve(x, y, step="end")
            lines.append((x[kept], y[kept]))
        (refx, refy), (prox, proy) = lines
        fig = mc.lineplot(x=np.hstack([refx, prox]), y=np.hstack([refy, proy]),
                          label=np.array(["Reference"] * refx.size + ["Protected"] * prox.size),
                          step="end")
        fig.set_xaxis(axis_name="prediction")
        fig.set_yaxis(axis_name="cdf")
        fig.set_tooltip(precision=4)
        fig.set_legend()
        fig.set_title("KS = %0.4f; p = %0.4f (%s)" % (metric_score, p_value, group_name))
        return fig.render()

    @staticmethod
    def _visualize_distance(X, feature_names, feature_types, pgroup_weights, rgroup_weights, distance_metric,
                            psi_method, psi_bins):
        """Feature-by-feature distances between the protected and the reference rows of ``X``.

        Returns
        -------
        tuple
            (distance by feature name, charts) as ``get_data_distance`` gives them.
        """
        protected = np.asarray(pgroup_weights) == 1
        reference = np.asarray(rgroup_weights) == 1
        X = np.asarray(X)
        return get_data_distance(X=X[protected].astype(float), Y=X[reference].astype(float),
                                 x_name="Protected Samples", y_name="Reference Samples",
                                 feature_names=feature_names, feature_types=feature_types,
                                 distance_metric=distance_metric, psi_method=psi_method, psi_bins=psi_bins)

    def run(self, group_config, favorable_label=1, dataset="test", metric=None, threshold=None):
        """Fairness of the model between the protected and the reference set of each group.

        Parameters
        ----------
        group_config : dict
            Group name to group definition, one of:

            - {"feature": name, "protected": bounds, "reference": bounds} for a numerical
              protected feature, bounds being a dictionary with "lower", "lower_inclusive",
              "upper" and "upper_inclusive" (either bound may be left out);
            - {"feature": name, "protected": category, "reference": category} for a
              categorical protected feature, each category one value (a text or a
              number; a list of categories is refused, with both forms in the message);
            - {"by_weights": True, "protected": column, "reference": column}, naming two
              columns of the protected data that hold membership weights.
        favorable_label : default=1
            Classification: the preferred class: 1 (the default) for the positive class,
            the model's ``classes_[1]``, 0 for the other one, or one of the target's labels
            itself (such as "yes"). Regression: 1 when larger predictions are preferred, 0
            when smaller ones are. Any other value is refused.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : str, default=None
            "SMD" (regression), "AIR", "PR" or "RR" (classification); None takes "SMD" for
            regression and "AIR" for classification.
        threshold : float or int, default=None
            A level of acceptable fairness, drawn as a dashed red line on the bar chart.

        Returns
        -------
        ValidationResult
            - key: "diagnose_fairness"
            - data: the data set's name; model: the model's name
            - inputs: the five arguments as given
            - value: per group, "by_weights", the "protected" and "reference" membership
              weights, "fairness_metric" (the score), "distance" (the Kolmogorov-Smirnov
              statistic between the reference and the protected predictions; NaN for a
              group given by weights) and, for a group cut from a feature, "data_info" (the
              two samples' positions in the split, which ``data_drift_test`` takes)
            - table: one row named by the metric, one column per group
            - options: the distribution chart of each group cut from a feature, under its
              name, then "fairness", the bar chart of all scores
        """
        inputs = {"group_config": group_config, "favorable_label": favorable_label, "dataset": dataset,
                  "metric": metric, "threshold": threshold}
        metric = default_fairness_metric(self, metric)
        check_fairness_threshold(threshold, metric)
        outcome = favorable_outcome(self.model, self.dataset.task_type, favorable_label)
        X, y, sample_weight = get_split(self.dataset, dataset, self.model)
        value = parse_groups(self, group_config, dataset, sample_weight=sample_weight)
        y = None if y is None else np.ravel(np.asarray(y))
        # Predicted labels are read against the positive class, as the target is.
        prediction = get_label_predict(self.model)(X)

        # The compared predictions are asked for once, and only when a group needs them.
        compared = []

        def compared_predictions():
            if not compared:
                if self.dataset.task_type == CLASSIFICATION:
                    compared.append(np.asarray(self.model.predict_proba(X))[:, 1])
                else:
                    compared.append(np.ravel(np.asarray(prediction)))
            return compared[0]

        # Ratios against the truth are scored on the rows that have a target; the other
        # measures, the distances and the sample positions read every row.
        scored = rows_with_known_target(y, dataset) if metric in TARGET_MEASURES else slice(None)
        scored_y = None if y is None else y[scored]
        scored_prediction = np.asarray(prediction)[scored]
        scored_weight = None if sample_weight is None else np.ravel(np.asarray(sample_weight, dtype=float))[scored]

        options, scores = {}, {}
        for position, (name, group) in enumerate(value.items()):
            report_progress(position, len(value), unit="group")
            score = calculate_metric(metric=metric, y=scored_y, prediction=scored_prediction,
                                     protected=np.asarray(group["protected"])[scored],
                                     reference=np.asarray(group["reference"])[scored],
                                     favorable_label=outcome, sample_weight=scored_weight)
            scores[name] = score
            group["fairness_metric"] = score
            group["distance"] = np.nan
            if group["by_weights"]:
                continue
            protected_rows = np.flatnonzero(np.asarray(group["protected"]) == 1.0)
            reference_rows = np.flatnonzero(np.asarray(group["reference"]) == 1.0)
            predicted = compared_predictions()
            reference_sample = predicted[reference_rows]
            protected_sample = predicted[protected_rows]
            refx, refy = ecdf(reference_sample)
            prox, proy = ecdf(protected_sample)
            statistic, p_value = _calculate_distance_metric(reference_sample, protected_sample,
                                                            distance_metric="KS")
            options[name] = self._visualize_ecdf(refx=refx, refy=refy, prox=prox, proy=proy,
                                                 metric_score=statistic, p_value=p_value, group_name=name)
            group["distance"] = statistic
            group["data_info"] = {"dataset1": dataset, "dataset2": dataset,
                                  "sample_idx1": protected_rows.tolist(), "sample_idx2": reference_rows.tolist(),
                                  "name1": "Protected", "name2": "Reference"}

        report_progress(len(value), len(value))
        # The bar chart comes last, also when a group of the same name had a chart.
        options.pop("fairness", None)
        options["fairness"] = self._visualize_fairness(ticks=list(scores.keys()), scores=list(scores.values()),
                                                       metric=metric, threshold=threshold)
        table = pd.DataFrame({name: [score] for name, score in scores.items()}, index=[metric])
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

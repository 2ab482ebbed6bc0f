"""Slicing fairness comparison: the fairness of several models, group by group, on the same segments."""
import numpy as np

from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.compare._slicing import SlicingComparison, segment_arrays, without_flags
from quorlin.testsuite.diagnose.fairness import parse_groups
from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness
from quorlin.data._splits import get_split
from quorlin.testsuite.utils.fairness_utils import favorable_outcome
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.testsuite.base import FAIRNESS_METRICS


class CompareSlicingFairness(SlicingComparison):
    """Cuts one feature into segments once and compares every model's fairness per group on each."""

    argument_domains = dict(SlicingComparison.argument_domains, metric=FAIRNESS_METRICS)

    def __init__(self, dataset, model):
        super().__init__(dataset, model)
        self.key = "compare_slicing_fairness"
        self.name = "Slicing Fairness Comparison"

    def run(self, group_config, features: str, favorable_label: int = 1, dataset: str = "test", metric: str = None,
            method: str = "uniform", bins=10, n_estimators: int = 1000, threshold=None):
        """Evaluates fairness metrics across different protected and reference groups by slicing the data.

        The segments are cut once, on bins of the split computed from the first model; for
        every group each model's fairness metric between the protected and the reference
        rows is measured on exactly those segments.

        Parameters
        ----------
        group_config : dict
            Group name to the definition of its protected and reference rows: by a
            numerical feature's bounds, by a category of a feature, or by weights (see
            ``compare_fairness``).
        features : str
            The one feature to slice on, a name among all the data set's features.
        favorable_label : default=1
            Classification: the preferred class: 1 (the default) for the positive class,
            the model's ``classes_[1]``, 0 for the other one, or one of the target's labels
            itself (such as "yes"). Regression: 1 when larger predictions are preferred, 0
            when smaller ones are. Any other value is refused.
        dataset : str, default="test"
            The split whose rows give the bins and on which every model is tested.
        metric : {"AIR", "SMD", "PR", "RR"}, default=None
            The fairness metric; None takes "SMD" for regression and "AIR" for
            classification.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of a numerical or date feature (see ``compare_slicing_accuracy``).
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float or int, default=None
            Handed to every model's test (segments at or below it, in the metric's
            direction, are weak) and drawn as a dashed red line on every chart; None draws
            none.

        Returns
        -------
        ValidationResult
            - key: "compare_slicing_fairness"
            - model: the names of the models, in list order
            - value: per model name, per group name its segment records
            - table: per group name the models' segment tables side by side (columns: model
              name, then "Feature", "Segment", "Size" and the metric)
            - options: per group name one chart of every model's fairness metric over the
              segments above the segment sizes
        """
        inputs = {"group_config": group_config, "features": features, "favorable_label": favorable_label,
                  "dataset": dataset, "metric": metric, "method": method, "bins": bins,
                  "n_estimators": n_estimators, "threshold": threshold}
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = "SMD"
            elif self.dataset.task_type == CLASSIFICATION:
                metric = "AIR"
        names = model_names(self.model)
        ftype = self._feature_type(features)
        # Refused before the common bins are computed, as every model's test would.
        favorable_outcome(self.model[0], self.dataset.task_type, favorable_label)
        parse_groups(self, group_config, dataset, required=False, sample_weight=get_split(self.dataset, dataset)[2])
        bins_dict = self._common_bins(features, dataset, method, bins, n_estimators)
        groups = list(group_config)
        values, tables = {}, {}
        scores = {group: {} for group in groups}
        labels = {group: {} for group in groups}
        ticks = counts = None
        for name, model in zip(names, self.model):
            result = SlicingFairness(dataset=self.dataset, model=model).run(
                features=(features,), dataset=dataset, method="precompute", bins=bins_dict,
                group_config=group_config, favorable_label=favorable_label, metric=metric, threshold=threshold)
            values[name] = result.value
            tables[name] = {group: without_flags(table) for group, table in result.table.items()}
            for group in groups:
                scores[group][name], counts, ticks = segment_arrays(result.value[group], metric)
                labels[group][name] = np.array([name] * len(scores[group][name]))
        options = {group: self._chart(features, ftype, scores[group], ticks, counts, labels[group], threshold,
                                      self.name + " (%s)" % group, metric) for group in groups}
        table = {group: join_tables({name: tables[name][group] for name in tables}) for group in groups}
        return self._result(names, inputs, values, table, options)

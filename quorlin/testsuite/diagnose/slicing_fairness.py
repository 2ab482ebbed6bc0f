"""Slicing fairness: a fairness measure between protected and reference groups, segment by segment."""
import copy
from typing import Union

import numpy as np

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.utils._progress import progress_part, report_progress
from quorlin.utils.arg_valid import check_threshold
from quorlin.testsuite.diagnose.fairness import TARGET_MEASURES, parse_groups
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils.fairness_utils import calculate_metric, favorable_outcome
from quorlin.testsuite.utils.metric_utils import get_label_predict
from quorlin.testsuite.utils.slicing_base import SlicingTestBase
from quorlin.utils.constants import CLASSIFICATION, REGRESSION
from quorlin.utils.results import ValidationResult
from quorlin.testsuite.base import FAIRNESS_METRICS


def split_records(result, kept):
    """A slicing run's (value, table, options) with the records' "Sample_ID" made positions
    within the split."""
    value, table, options = result
    return frame.split_positions(value, kept), table, options


class SlicingFairness(SlicingTestBase):
    """Segments where a protected group is treated worse than its reference group."""

    argument_domains = dict(SlicingTestBase.argument_domains, metric=FAIRNESS_METRICS)

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_slicing_fairness"
        self.name = "Slicing Fairness Test"

    @staticmethod
    def _get_score_func(score_func, metric):
        """The segment score function: the fairness measure ``metric`` on the segment's rows."""

        def _score_func(sample_idx, y, prediction, protected, reference, favorable_label=1, sample_weight=None):
            return score_func(metric=metric, y=y[sample_idx], prediction=prediction[sample_idx],
                              protected=protected[sample_idx], reference=reference[sample_idx],
                              favorable_label=favorable_label,
                              sample_weight=None if sample_weight is None else sample_weight[sample_idx])

        return _score_func

    def run(self, group_config, features: Union[str, tuple] = None, favorable_label: int = 1,
            dataset: str = "test", metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10,
            n_estimators: int = 1000, threshold: Union[float, int] = None):
        """Measure fairness between the groups of every group pair on the segments of one feature or a pair.

        Parameters
        ----------
        group_config : dict
            Group name to a pair of groups: {"feature": protected column,
            "protected": value or {"lower", "upper", "lower_inclusive",
            "upper_inclusive"}, "reference": likewise}, or {"by_weights": True,
            "protected": column of weights, "reference": column of weights}. It is
            read, never changed.
        features : str or tuple, default=None
            "X1" or ("X1",): one feature; ("X1", "X2"): a pair; (("X1",), ("X2",), ...):
            each feature on its own; None: every active feature on its own.
        favorable_label : default=1
            Classification: the preferred class: 1 (the default) for the positive class,
            the model's ``classes_[1]``, 0 for the other one, or one of the target's labels
            itself (such as "yes"). Regression: 1 when larger predictions are preferred, 0
            when smaller ones are. Any other value is refused.
        dataset : str, default="test"
            The split: "main", "train", "test" or an extra split.
        metric : {"AIR", "SMD", "PR", "RR"}, default=None
            Adverse impact ratio, standardised mean difference, precision ratio or
            recall ratio; None gives "SMD" for regression and "AIR" for classification.
            Each segment's measure weighs its rows by the data set's sample weights, where
            it has them.
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical and date features.
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float, default=None
            A segment whose measure is at or below it (at or above it for "SMD" with
            ``favorable_label`` 0) is weak; None gives each group pair its own measure
            over the whole split.

        Returns
        -------
        ValidationResult
            - key: "diagnose_slicing_fairness"
            - value: per group name the segment records (for a batch per feature
              name, then group name)
            - table: per group name the segments, worst first
            - options: per group name the chart (for a batch per feature name, then
              group name)
        """
        inputs = {"group_config": group_config, "features": features, "favorable_label": favorable_label,
                  "dataset": dataset, "metric": metric, "method": method, "bins": bins,
                  "n_estimators": n_estimators, "threshold": threshold}
        features = frame.normalise_features(self.dataset, features, method, self.key)
        check_threshold(threshold)
        check_split_bins(self.dataset, dataset, method, bins)
        outcome = favorable_outcome(self.model, self.dataset.task_type, favorable_label)
        if metric is None:
            if self.dataset.task_type == REGRESSION:
                metric = "SMD"
            elif self.dataset.task_type == CLASSIFICATION:
                metric = "AIR"
        # The measures against the truth read the rows with a target; the others every row.
        slicing_data, X, y, sample_weight, kept = frame.split_tables(
            self.dataset, dataset, frame.sliced_names(self.dataset, features), model=self.model,
            scored=metric in TARGET_MEASURES)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, dataset)
        group_info = parse_groups(self, group_config, dataset, required=False, kept=kept, sample_weight=sample_weight)
        predictions = SplitPredictions(self.model).on(dataset, X)
        residuals = y.astype(float) - frame.model_output(self.dataset, predictions, X)
        bins_dict, _ = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method, bins,
                                       n_estimators, counts=False)

        # Predicted labels are read against the positive class, as the target is.
        prediction = np.ravel(get_label_predict(predictions)(X))
        # The thresholds are written into a copy: the caller's configuration stays as it was given.
        config = copy.deepcopy(dict(group_config))
        score_func = self._get_score_func(calculate_metric, metric)
        score_sign = -1 if metric == "SMD" and outcome == 0 else 1
        everything = np.arange(X.shape[0])
        for group, entry in config.items():
            if threshold is not None:
                entry["Threshold"] = threshold
            else:
                entry["Threshold"] = self._evaluate_segment(
                    score_func=score_func, sample_idx=everything, y=y, prediction=prediction,
                    protected=group_info[group]["protected"], reference=group_info[group]["reference"],
                    favorable_label=outcome, sample_weight=sample_weight)[1]

        def slice_group(group, names):
            info = group_info[group]
            result = self._run(X=slicing_data, dataset=dataset, features=names, bins_dict=bins_dict, metric=metric,
                               threshold=config[group]["Threshold"], score_sign=score_sign, score_func=score_func,
                               favorable_label=outcome, y=y, prediction=prediction,
                               protected=info["protected"], reference=info["reference"],
                               sample_weight=sample_weight, name=self.name + " (%s)" % group)
            return split_records(result, kept)

        value, table, options = {}, {}, {}
        groups = list(config)
        if frame.slicing_form(self.dataset, features) == "single":
            for position, group in enumerate(groups):
                with progress_part(position, len(groups), unit="group"):
                    value[group], table[group], options[group] = slice_group(group, list(features))
        else:
            per_group = {group: [] for group in config}
            for position, element in enumerate(features):
                name = element[0]
                value[name], options[name] = {}, {}
                with progress_part(position, len(features), unit="feature"):
                    for turn, group in enumerate(groups):
                        report_progress(turn, len(groups), unit="group")
                        value[name][group], _, options[name][group] = slice_group(group, [name])
                for group in config:
                    per_group[group].append(value[name][group])
            report_progress(len(features), len(features))
            table = {group: frame.batch_table(records, metric, score_sign) for group, records in per_group.items()}
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

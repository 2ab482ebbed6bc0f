"""The run frame that the five slicing comparisons share: one set of bins from the first model,
every model's single-model slicing test on exactly those bins, one chart and one joined table."""
import numpy as np

from quorlin.testsuite.compare._models import join_tables, model_names
from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.data._shared_reads import shared_reads
from quorlin.testsuite.utils.slicing_base import SlicingTestBase, refuse_unsliceable
from quorlin.utils._feature_checks import refuse_several_values_columns
from quorlin.utils.constants import CATEGORICAL, DATE, NUMERICAL
from quorlin.utils.results import ValidationResult
from quorlin.testsuite.base import ONE_FEATURE


def without_flags(table):
    """The segment table without its "Weak" and "Threshold" columns, rows renumbered from 0."""
    for column in ("Weak", "Threshold"):
        if column in table.columns:
            table = table.drop(columns=column).reset_index(drop=True)
    return table


def segment_arrays(records, score_key, count_key="Size"):
    """Scores, counts and segment labels of a model's records, in record order."""
    scores = np.array([record[score_key] for record in records], dtype=float)
    counts = np.array([record[count_key] for record in records])
    ticks = np.array([record["Segment"] for record in records])
    return scores, counts, ticks


class SlicingComparison(SlicingTestBase):
    """A slicing comparison: the common bins, the per-model runs and the chart of all models."""

    # A comparison cuts one feature into segments.
    argument_domains = dict(SlicingTestBase.argument_domains, features=ONE_FEATURE)

    def _feature_type(self, features):
        """Position check of the one sliced feature; returns its feature type."""
        names = list(self.dataset.all_feature_names)
        if not isinstance(features, str) or features not in names:
            raise ValueError("features should be one feature name of the data set, got " + repr(features) + ".")
        ftype = self.dataset.all_feature_types[names.index(features)]
        if ftype not in (CATEGORICAL, NUMERICAL, DATE):
            # Before the bins are read and any model is asked.
            refuse_unsliceable(features, ftype, self.key)
        refuse_several_values_columns(self.dataset, self.key, [features])
        return ftype

    def _common_bins(self, feature, split, method, bins, n_estimators):
        """The bins dictionary of the split, computed once from the first model's residuals."""
        check_split_bins(self.dataset, split, method, bins)
        first = self.model[0]
        # Only the sliced column is read beside the model's inputs, as the single-model runs read it.
        slicing_data, X, y, sample_weight, _ = frame.split_tables(self.dataset, split, [feature], model=first)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, split)
        # Asked as the first model's own run asks it: inside the comparison, once.
        residuals = np.ravel(y).astype(float) - frame.model_output(
            self.dataset, SplitPredictions(first).on(split, X), X)
        # The edges only: the first model's own run bins the split with the same call.
        bins_dict, _ = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method, bins,
                                       n_estimators, counts=False)
        return bins_dict

    def _chart(self, feature, ftype, scores, ticks, counts, labels, threshold, name, metric):
        arguments = dict(scores=scores, counts=counts, labels=labels, threshold=threshold, feature_name=feature,
                         name=name, metric=metric)
        if ftype == CATEGORICAL:
            return self._visualize_1D_categorical_multi(ticks=np.asarray(ticks).astype(str), **arguments)
        if ftype in (NUMERICAL, DATE):
            return self._visualize_1D_numerical_multi(ticks=ticks, **arguments)
        refuse_unsliceable(feature, ftype, self.key)

    def _compare(self, inputs, features, bin_split, method, bins, n_estimators, test_class, run_arguments,
                 score_key, chart_metric, count_key="Size", threshold=None, metric_check=None):
        """Run ``test_class`` for every model on the common bins and join the results.

        ``run_arguments`` are the single-model run's own arguments beside ``features``,
        ``method`` and ``bins``; ``metric_check``, when given, is called with the first
        model before any data is read.
        """
        names = model_names(self.model)
        if metric_check is not None:
            metric_check(self.model[0])
        ftype = self._feature_type(features)
        # The bins and every model's run read the sliced column and ask each model once.
        with shared_reads():
            bins_dict = self._common_bins(features, bin_split, method, bins, n_estimators)
            labels, scores, values, tables = {}, {}, {}, {}
            ticks = counts = None
            for name, model in zip(names, self.model):
                result = test_class(dataset=self.dataset, model=model).run(
                    features=(features,), method="precompute", bins=bins_dict, **run_arguments)
                values[name] = result.value
                tables[name] = without_flags(result.table)
                scores[name], counts, ticks = segment_arrays(result.value, score_key, count_key)
                labels[name] = np.array([name] * len(scores[name]))
        options = self._chart(features, ftype, scores, ticks, counts, labels, threshold, self.name, chart_metric)
        return self._result(names, inputs, values, join_tables(tables), options)

    def _result(self, names, inputs, value, table, options):
        return ValidationResult(key=self.key, data=self.dataset.name, model=names, inputs=inputs, value=value,
                                table=table, options=options)

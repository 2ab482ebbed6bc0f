"""Slicing overfit: the gap between a model's test and train scores, segment by segment."""
from typing import Union

import numpy as np
import pandas as pd

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.utils.arg_valid import check_threshold
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils._prediction_cache import SplitPredictions
from quorlin.testsuite.utils import slicing_utils as su
from quorlin.data._splits import check_split_bins
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_base import SlicingTestBase, _interval_labels
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils.results import ValidationResult

_NAME = "Slicing Overfit Test"


def _label_both(records_by_split, edges, ranges_by_split):
    """Rewrite each numerical segment's label in the records of both splits to one that holds
    the rows of both (each split's own holds its own), so that a segment joins under one label."""
    first, second = ranges_by_split
    keys = (("Feature", "Segment"), ("Feature1", "Segment1"), ("Feature2", "Segment2"))
    for feature in set(first) & set(second):
        # The edges each split was cut by: given edges are taken de-duplicated (the equal-width
        # edges of a column constant in the train split are one edge there).
        cut = np.unique(np.array(edges[feature])).astype(float)
        both = [(np.fmin(a[0], b[0]), np.fmax(a[1], b[1])) for a, b in zip(first[feature], second[feature])]
        label = _interval_labels(cut, False, ranges=both)
        for records, ranges in zip(records_by_split, ranges_by_split):
            renamed = dict(zip(_interval_labels(cut, False, ranges=ranges[feature]), label))
            for record in records:
                for feature_key, segment_key in keys:
                    if record.get(feature_key) == feature and record.get(segment_key) in renamed:
                        record[segment_key] = renamed[record[segment_key]]


def _first_appearance(labels):
    return list(dict.fromkeys(labels))


def _merged(first, second):
    """The labels of both sequences, each once: those of ``first`` in its order, and each label that
    only ``second`` holds right after the label that precedes it there."""
    order = list(dict.fromkeys(first))
    seen = set(order)
    previous = None
    for label in dict.fromkeys(second):
        if label not in seen:
            order.insert(0 if previous is None else order.index(previous) + 1, label)
            seen.add(label)
        previous = label
    return order


def _is_missing_label(label):
    return isinstance(label, str) and label == su.MISSING


def _segment_order(first, second, categorical):
    """The segments of one feature in two splits, each once, in the slicing tests' order: bins
    from low to high (both splits are cut by the same edges), categories sorted, and the
    segment of missing values last."""
    order = _merged(first, second)
    present = [label for label in order if not _is_missing_label(label)]
    if categorical:
        try:
            present = sorted(present)
        except TypeError:  # categories of several kinds keep the splits' own order
            pass
    return present + [label for label in order if _is_missing_label(label)]


def _joined_in_order(first, second, keys, is_categorical):
    """The outer join of two splits' records on ``keys``, in the segments' own order, and that
    order: per pair of key columns (feature, segment), the segments of each feature.

    A plain outer merge sorts its keys as text, which puts "[-0.43, 0.48)" before
    "[-1.34, -0.43)" and "Missing" before the categories.
    """
    joined = pd.merge(first, second, on=keys, how="outer")
    ranks, orders = [], []
    for feature_key, segment_key in zip(keys[0::2], keys[1::2]):
        features = _merged(first[feature_key], second[feature_key])
        order = {feature: _segment_order(first.loc[first[feature_key] == feature, segment_key],
                                         second.loc[second[feature_key] == feature, segment_key],
                                         is_categorical(feature))
                 for feature in features}
        rank = {(feature, label): (i, j) for i, feature in enumerate(features)
                for j, label in enumerate(order[feature])}
        pairs = [rank[key] for key in zip(joined[feature_key], joined[segment_key])]
        ranks += [np.array([p[0] for p in pairs], dtype=np.int64), np.array([p[1] for p in pairs], dtype=np.int64)]
        orders.append(order)
    joined = joined.iloc[np.lexsort(ranks[::-1])].reset_index(drop=True)
    return joined, orders


def _fill_absent_side(joined, train_dataset, test_dataset):
    """Give a segment that one split lacks (a category that only the other holds) its sizes of 0
    rows and, on the test side, no sample: the outer join leaves them missing. ``joined`` is
    changed in place."""
    for split in (train_dataset, test_dataset):
        size = split + "-Size"
        if joined[size].isna().any():
            joined[size] = joined[size].fillna(0).astype(np.int64)
    absent = joined["Sample_Dataset"].isna().to_numpy()
    if absent.any():
        joined["Sample_Dataset"] = joined["Sample_Dataset"].where(~absent, test_dataset)
        joined["Sample_ID"] = [np.zeros(0, dtype=np.int64) if gone else rows
                               for gone, rows in zip(absent, joined["Sample_ID"])]


class SlicingOverfit(SlicingTestBase):
    """Segments where the model does worse on the test split than on the train split."""

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.key = "diagnose_slicing_overfit"
        self.name = _NAME

    def run(self, features: Union[str, tuple] = None, train_dataset: str = "train", test_dataset: str = "test",
            metric: str = None, method: str = "uniform", bins: Union[int, dict] = 10, n_estimators: int = 1000,
            threshold: Union[float, int] = None):
        """Score the model on the same segments of two splits and flag the segments with the worst gap.

        Parameters
        ----------
        features : str or tuple, default=None
            "X1" or ("X1",): one feature; ("X1", "X2"): a pair; (("X1",), ("X2",), ...):
            each feature on its own; None: every active feature on its own.
        train_dataset : str, default="train"
            The split the bins are made on, the train side of the gap.
        test_dataset : str, default="test"
            The split compared with it; the two names must differ.
        metric : str, default=None
            A metric name ("MSE", "MAE", "R2"; "ACC", "AUC", "F1", "LogLoss",
            "Precision", "Recall", "Brier"); None gives "MSE" or "AUC".
        method : {"uniform", "quantile", "auto-xgb1", "precompute"}, default="uniform"
            Binning of numerical and date features (see ``diagnose_slicing_accuracy``).
        bins : int or dict, default=10
            Number of bins, or with "precompute" the edges by feature name.
        n_estimators : int, default=1000
            Trees of the "auto-xgb1" model.
        threshold : float, default=None
            Gap (test minus train metric) at which a segment is weak; None takes the
            gap between the whole splits.

        Returns
        -------
        ValidationResult
            - key: "diagnose_slicing_overfit"
            - value: one joined record per segment: the keys, "<train>-Size",
              "<train>-<metric>", "<test>-Size", "<test>-<metric>", "Sample_ID" and
              "Sample_Dataset" of the test split, "GAP", "Threshold", "Weak"
            - table: the records without the sample columns, worst gap first
            - options: the gap chart of the feature or pair, or one per feature name
        """
        inputs = {"features": features, "train_dataset": train_dataset, "test_dataset": test_dataset,
                  "metric": metric, "method": method, "bins": bins, "n_estimators": n_estimators,
                  "threshold": threshold}
        features = frame.normalise_features(self.dataset, features, method, self.key)
        check_threshold(threshold)
        check_split_bins(self.dataset, train_dataset, method, bins)
        metric = frame.default_metric(self.dataset, metric)
        if train_dataset == test_dataset:
            raise ValueError("train_dataset and test_dataset must name two different splits, got "
                             + repr(train_dataset) + " for both.")
        # Only the sliced columns are read and binned, as the two accuracy runs read them.
        slicing_data, X, y, sample_weight, _ = frame.split_tables(
            self.dataset, train_dataset, frame.sliced_names(self.dataset, features), model=self.model)
        frame.refuse_infinite_values(self.dataset, slicing_data, X, method, bins, train_dataset)
        residuals = y.astype(float) - frame.model_output(
            self.dataset, SplitPredictions(self.model).on(train_dataset, X), X)
        bins_dict, counts_dict = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method,
                                                 bins, n_estimators)
        # Numerical and date edges are shared; categorical features take none, so that each
        # split is cut by the categories it holds.
        types = dict(zip(self.dataset.all_feature_names, self.dataset.all_feature_types))
        edges = {name: value for name, value in bins_dict.items() if types.get(name) != CATEGORICAL}
        runs, ranges = {}, {}
        for split in (train_dataset, test_dataset):
            run = SlicingAccuracy(dataset=self.dataset, model=self.model)
            runs[split] = run.run(features=features, dataset=split, method="precompute", bins=edges, metric=metric)
            ranges[split] = run.label_ranges_
        _label_both([runs[train_dataset].value, runs[test_dataset].value], edges,
                    [ranges[train_dataset], ranges[test_dataset]])
        if threshold is None:
            threshold = runs[test_dataset].value[0]["Threshold"] - runs[train_dataset].value[0]["Threshold"]
        score_sign = get_scorer_funcs(self.model, metric)[0]
        value, table, options = self._process_results(features, train_dataset, test_dataset, runs[train_dataset],
                                                      runs[test_dataset], counts_dict, metric, threshold, score_sign)
        return ValidationResult(key=self.key, data=self.dataset.name, model=self.model.name, inputs=inputs,
                                value=value, table=table, options=options)

    def _process_results(self, features, train_dataset, test_dataset, train_res, test_res, counts_dict, metric,
                         threshold, score_sign):
        """Join the two splits' records segment by segment; returns (value, table, options)."""
        train_frame, test_frame = pd.DataFrame(train_res.value), pd.DataFrame(test_res.value)
        keys = ["Feature", "Segment"] if "Feature" in train_frame.columns else \
            ["Feature1", "Segment1", "Feature2", "Segment2"]
        train_side = train_frame[keys + ["Size", metric]].rename(
            columns={"Size": train_dataset + "-Size", metric: train_dataset + "-" + metric})
        test_side = test_frame[keys + ["Size", metric, "Sample_ID", "Sample_Dataset"]].rename(
            columns={"Size": test_dataset + "-Size", metric: test_dataset + "-" + metric})
        types = dict(zip(self.dataset.all_feature_names, self.dataset.all_feature_types))
        joined, orders = _joined_in_order(train_side, test_side, keys,
                                          lambda name: types.get(name) == CATEGORICAL)
        _fill_absent_side(joined, train_dataset, test_dataset)
        joined["GAP"] = joined[test_dataset + "-" + metric] - joined[train_dataset + "-" + metric]
        joined["Threshold"] = threshold
        value = joined.to_dict("records")
        table = self._identify_segment(value, score_sign, threshold, "GAP")

        if frame.slicing_form(self.dataset, features) == "single":
            if len(features) == 1:
                options = self._re_visualize_1D(features[0], train_dataset, value, threshold, metric)
            else:
                # Each feature's segments in both splits, and those of the train split, whose
                # counts the density bars show.
                layout = [(order[name], _first_appearance(train_side.loc[train_side[feature_key] == name,
                                                                         segment_key]))
                          for order, name, feature_key, segment_key in zip(orders, features, keys[0::2], keys[1::2])]
                options = self._re_visualize_2D(list(features), value, counts_dict, threshold, metric, score_sign,
                                                segment_orders=layout)
        else:
            options = {element[0]: self._re_visualize_1D(element[0], train_dataset, value, threshold, metric)
                       for element in features}
        return value, table, options

    def _re_visualize_1D(self, feature_name, train_dataset, res_value, threshold, metric):
        """The gap chart of one feature, with the train split's counts."""
        records = pd.DataFrame(res_value)
        records = records[records["Feature"] == feature_name]
        scores = records["GAP"].to_numpy(dtype=float)
        counts = records[train_dataset + "-Size"].to_numpy(dtype=float)
        # A segment the train split lacks has no bar of its own: it counts no row, not a row of 0.
        counts[counts == 0] = np.nan
        ticks = records["Segment"].astype(str).to_numpy()
        ftype = self.dataset.all_feature_types[self.dataset.all_feature_names.index(feature_name)]
        draw = self._visualize_1D_categorical if ftype == CATEGORICAL else self._visualize_1D_numerical
        return draw(scores=scores, ticks=ticks, counts=counts, threshold=threshold, feature_name=feature_name,
                    name=_NAME, metric=metric + " GAP")

    def _re_visualize_2D(self, features_names, res_value, counts_dict, threshold, metric, score_sign,
                         segment_orders=None):
        """The gap heat map of a pair, with the train split's counts of each feature.

        ``segment_orders`` gives, per feature, its segments in both splits (the rows, then the
        columns) and those of the train split (which its counts follow); without it the rows
        and columns follow the records.
        """
        records = pd.DataFrame(res_value)
        if segment_orders is None:
            rows = _first_appearance(records["Segment1"].tolist())
            columns = _first_appearance(records["Segment2"].tolist())
        else:
            (rows, _), (columns, _) = segment_orders
        matrix = records.pivot_table(index="Segment1", columns="Segment2", values="GAP", aggfunc="mean",
                                     dropna=False).reindex(index=rows, columns=columns)
        scores = matrix.to_numpy(dtype=float)
        if threshold is None:
            map_range = None
        elif score_sign > 0:
            map_range = [np.nanmin(scores) - 0.1, threshold]
        else:
            map_range = [threshold, np.nanmax(scores) + 0.1]
        if segment_orders is None:
            # Categories given with "precompute" have their counts by category.
            counts = [np.asarray(list(c.values()) if isinstance(c, dict) else c, dtype=float)
                      for c in (counts_dict[f] for f in features_names)]
            # A segment of missing values that only the compared split holds counts 0 on the train side.
            counts = [np.append(c, np.zeros(max(0, len(t) - len(c)))) for c, t in zip(counts, (rows, columns))]
        else:
            # Each count goes to its segment; a segment that the train split lacks counts 0.
            counts = []
            for name, (order, trained) in zip(features_names, segment_orders):
                given = counts_dict[name]
                if isinstance(given, dict):  # categories given with "precompute": counts by category
                    by_label = {su.category_label(key): count for key, count in given.items()}
                else:
                    by_label = dict(zip(trained, np.ravel(given)))
                counts.append(np.array([by_label.get(label, 0) for label in order], dtype=float))
        return self._visualize_2D(scores=scores, ticks=[np.asarray(rows).astype(str), np.asarray(columns).astype(str)],
                                  counts=counts, map_range=map_range, feature_names=features_names, name=_NAME,
                                  metric=metric + " GAP")

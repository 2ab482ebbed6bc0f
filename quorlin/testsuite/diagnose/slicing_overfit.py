"""Slicing overfit: the gap between a model's test and train scores, segment by segment."""
from typing import Union

import numpy as np
import pandas as pd

from quorlin.testsuite.diagnose import _slicing_frame as frame
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.utils._splits import check_split_bins
from quorlin.testsuite.utils.metric_utils import get_scorer_funcs
from quorlin.testsuite.utils.slicing_base import SlicingTestBase
from quorlin.utils.constants import CATEGORICAL
from quorlin.utils.results import ValidationResult

_NAME = "Slicing Overfit Test"


def _first_appearance(labels):
    return list(dict.fromkeys(labels))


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
        features = frame.normalise_features(self.dataset, features, method)
        check_split_bins(self.dataset, train_dataset, method, bins)
        metric = frame.default_metric(self.dataset, metric)
        if train_dataset == test_dataset:
            raise ValueError("train_dataset and test_dataset must name two different splits, got "
                             + repr(train_dataset) + " for both.")
        slicing_data, X, y, sample_weight, _ = frame.split_tables(self.dataset, train_dataset, model=self.model)
        residuals = y.astype(float) - frame.model_output(self.dataset, self.model, X)
        bins_dict, counts_dict = frame.bin_split(self.dataset, slicing_data, X, residuals, sample_weight, method,
                                                 bins, n_estimators)
        # Numerical and date edges are shared; categorical features take none, so that each
        # split is cut by the categories it holds.
        types = dict(zip(self.dataset.all_feature_names, self.dataset.all_feature_types))
        edges = {name: value for name, value in bins_dict.items() if types.get(name) != CATEGORICAL}
        runs = {}
        for split in (train_dataset, test_dataset):
            runs[split] = SlicingAccuracy(dataset=self.dataset, model=self.model).run(
                features=features, dataset=split, method="precompute", bins=edges, metric=metric)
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
        joined = pd.merge(train_side, test_side, on=keys, how="outer", sort=False)
        joined["GAP"] = joined[test_dataset + "-" + metric] - joined[train_dataset + "-" + metric]
        joined["Threshold"] = threshold
        value = joined.to_dict("records")
        table = self._identify_segment(value, score_sign, threshold, "GAP")

        if frame.slicing_form(self.dataset, features) == "single":
            if len(features) == 1:
                options = self._re_visualize_1D(features[0], train_dataset, value, threshold, metric)
            else:
                options = self._re_visualize_2D(list(features), value, counts_dict, threshold, metric, score_sign)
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
        ticks = records["Segment"].astype(str).to_numpy()
        ftype = self.dataset.all_feature_types[self.dataset.all_feature_names.index(feature_name)]
        draw = self._visualize_1D_categorical if ftype == CATEGORICAL else self._visualize_1D_numerical
        return draw(scores=scores, ticks=ticks, counts=counts, threshold=threshold, feature_name=feature_name,
                    name=_NAME, metric=metric + " GAP")

    def _re_visualize_2D(self, features_names, res_value, counts_dict, threshold, metric, score_sign):
        """The gap heat map of a pair, with the train split's counts of each feature."""
        records = pd.DataFrame(res_value)
        rows = _first_appearance(records["Segment1"].tolist())
        columns = _first_appearance(records["Segment2"].tolist())
        matrix = records.pivot_table(index="Segment1", columns="Segment2", values="GAP", aggfunc="mean",
                                     dropna=False).reindex(index=rows, columns=columns)
        scores = matrix.to_numpy(dtype=float)
        if threshold is None:
            map_range = None
        elif score_sign > 0:
            map_range = [np.nanmin(scores) - 0.1, threshold]
        else:
            map_range = [threshold, np.nanmax(scores) + 0.1]
        # Categories given with "precompute" have their counts by category.
        counts = [np.asarray(list(c.values()) if isinstance(c, dict) else c, dtype=float)
                  for c in (counts_dict[f] for f in features_names)]
        # A segment of missing values that only the compared split holds counts 0 on the train side.
        counts = [np.append(c, np.zeros(max(0, len(t) - len(c)))) for c, t in zip(counts, (rows, columns))]
        return self._visualize_2D(scores=scores, ticks=[np.asarray(rows).astype(str), np.asarray(columns).astype(str)],
                                  counts=counts, map_range=map_range, feature_names=features_names, name=_NAME,
                                  metric=metric + " GAP")

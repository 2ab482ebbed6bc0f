"""Slicing test base: one- and two-feature segments, their scores, weak flags,
result table and charts."""
from __future__ import annotations

from typing import TYPE_CHECKING

import lumaplot as mc
import numpy as np
import pandas as pd

from lumaplot.plot.utils import auto_round
from quorlin.testsuite.base import COLUMNS, TestBase, count_domain
from quorlin.testsuite.utils import slicing_utils as _su
from quorlin.utils.constants import CATEGORICAL, DATE, NUMERICAL

if TYPE_CHECKING:  # annotations only; the facade loads the slicing tests, not the other way round
    from quorlin.data.local_dataset import LocalDataSet
    from quorlin.models.base import ModelBase

# The threshold line's label: a red that reads at 4.5:1 on a white chart (plain red reads at 4.0:1);
# on a dark page the charts' theme hook draws it in the page's text colour.
THRESHOLD_LABEL_COLOR = "#d32f2f"


def _palette():
    from lumaplot.plot.config import DEFAULT_SQUENCIAL_PALETTE

    return DEFAULT_SQUENCIAL_PALETTE


def _interval_labels(edges, is_date, zone=None, ranges=None):
    """"[a, b)" labels of consecutive edges, the last closed with "]"; a date feature's edges
    written in ``zone`` (its column's own) at the unit that writes them all whole, a numerical
    feature's each with the fewest digits that keep its segments' rows (``ranges``, the least
    and largest value of each segment's rows) inside their labels."""
    k = len(edges) - 1
    if len(edges) == 0:  # a column without present values
        return []
    if is_date:
        texts = _su.date_edge_texts(edges, zone)
        if k < 1:  # a single edge: one segment on that value
            return ["[" + texts[0] + ", " + texts[0] + "]"]
    elif k < 1:
        # A single edge: one segment of every row, from the least to the largest (a constant
        # column's value; every row of a column given one edge).
        ends = [float(edges[0])] + ([] if not ranges or np.isnan(ranges[0][0]) else list(ranges[0]))
        return ["[" + _su.number_edge_texts([min(ends)], [])[0] + ", " + _su.number_edge_texts([max(ends)], [])[0]
                + "]"]
    else:
        texts = _su.number_edge_texts(edges, [(np.nan, np.nan)] * k if ranges is None else ranges)
    return ["[" + texts[i] + ", " + texts[i + 1] + (")" if i < k - 1 else "]") for i in range(k)]


def _interval_bounds(edges):
    k = len(edges) - 1
    if len(edges) == 0:
        return []
    if k < 1:
        return [(edges[0], edges[0])]
    return [(edges[i], edges[i + 1]) for i in range(k)]


def _segment_axis(edges, column, is_date, ftype, n_segments, ranges=None):
    """Labels and Segment_Info entries of a numerical or date feature's segments (``column`` the
    feature's values, whose zone a date's labels are written in; ``ranges`` the least and largest
    value of each numerical segment's rows): its intervals, then, when the binning gave one
    segment more, the segment of missing values."""
    if is_date:
        labels = _interval_labels(edges, True, _su.date_zone(column))
    else:
        labels = _interval_labels(edges, False, ranges=ranges)
    infos = [{"type": ftype, "lower": lo, "upper": up} for lo, up in _interval_bounds(edges)]
    if n_segments > len(labels):
        labels.append(_su.MISSING)
        infos.append({"type": ftype, "missing": True})
    return labels, infos


def _native_scores(score_func, score_func_kwargs, n_rows):
    """(metric, targets of every copy) of a scorer whose metric the native pass scores, else None."""
    native = getattr(score_func, "native_targets", None)
    if native is None or score_func_kwargs:
        return None
    if len(native[1][0][0]) != n_rows:
        return None
    return native


def _grouped(group, native):
    """Segments of one grouping and, with native targets, every segment's score from the same passes.

    ``group(targets)`` runs one native pass and returns (segments, per-segment sums).
    """
    if native is None:
        return group(None)[0], None
    kind, copies = native
    segments, sums = group(copies[0])
    return segments, _su.average_scores(kind, [sums] + [group(targets)[1] for targets in copies[1:]])


def refuse_unsliceable(feature, ftype, test):
    """Refuse slicing ``feature`` of a type no segment can be cut along (numbers mixed with text):
    the error names the feature, the test and the ways out."""
    column = "frame[" + repr(feature) + "]"
    test = test or "this slicing test"
    raise ValueError(
        "Feature " + repr(feature) + " of type " + repr(ftype) + " cannot be sliced by " + test + ": slicing cuts "
        "segments of categories, numbers or dates, and " + repr(feature) + " holds numbers and text together. "
        "Cast the column to text and load the table again, then type it categorical: " + column + " = " + column
        + ".astype('string'); ds.load_dataframe(frame); ds.set_feature_type(" + repr(feature) + ", 'categorical'). "
        "Or cast it to numbers, its text then missing, and load the table again: " + column + " = pd.to_numeric("
        + column + ", errors='coerce'). Or slice another feature.")


def check_slicing_method(method, name="method"):
    """Refuse a binning method the segments cannot be cut by, in the words of the bin-edge service,
    at the door (before the model is asked)."""
    if not isinstance(method, str) or method not in ("uniform", "quantile", "auto-xgb1", "precompute"):
        raise ValueError("'method' should be one of 'uniform', 'quantile', 'auto-xgb1' or 'precompute'. Got "
                         + name + "=" + repr(method) + ".")


class SlicingTestBase(TestBase):
    """Common base of the slicing tests and slicing comparisons."""

    argument_domains = {
        "method": check_slicing_method,
        "n_estimators": count_domain(' (the trees whose splits cut the segments of method="auto-xgb1")')}

    # Segments are cut along any column but the target: a feature the model does not read
    # (an inactive one) included, except where "auto-xgb1" bins the model's features only.
    features_from = COLUMNS

    def __init__(self, dataset: "LocalDataSet", model: "ModelBase"):
        TestBase.__init__(self, dataset=dataset, model=model)
        # The least and largest value of each numerical segment's rows, by feature, as the last
        # run's labels hold them: a test that joins two runs writes labels that hold both.
        self.label_ranges_ = {}

    def _ranges(self, feature, column, groups, edges, is_date):
        """The least and largest value of the rows of each of a numerical feature's segments
        (None for a date), kept in ``label_ranges_``."""
        if is_date:
            return None
        ranges = _su.segment_ranges(column, groups, max(len(edges) - 1, 1))
        self.label_ranges_[feature] = ranges
        return ranges

    # ------------------------------------------------------------------ charts of one model

    @staticmethod
    def _count_strip(ticks, counts, feature_name):
        densplot = mc.barplot(x=ticks, y=counts, orient="vertical")
        densplot.set_xaxis(axis_name=feature_name, axis_label_rotate=20)
        return densplot

    @staticmethod
    def _finish_main(mainplot, metric, threshold=None):
        mainplot.set_yaxis(axis_name=metric)
        mainplot.xAxis[0].show = False
        mainplot.yAxis[0].axisLine = {"show": False}
        mainplot.set_tooltip(precision=4)
        if threshold is not None:
            mainplot.add_hline(threshold, line_type="dashed", color="red")
            # The line says what it is, at its right end above it.
            mainplot.series[0].markLine["label"] = {
                "show": True, "position": "insideEndTop", "color": THRESHOLD_LABEL_COLOR,
                "formatter": "Threshold: " + str(auto_round(float(threshold), 4))}

    @staticmethod
    def _visualize_1D_categorical(scores, ticks, counts, feature_name, name, threshold: float | int = None,
                                  metric: str = None):
        mainplot = mc.barplot(x=ticks, y=scores, orient="vertical")
        SlicingTestBase._finish_main(mainplot, metric, threshold)
        return SlicingTestBase._one_feature_canvas(mainplot, ticks, counts, feature_name, name)

    @staticmethod
    def _step_curve(scores, grid_size):
        grids_x = np.linspace(0, 1, grid_size)
        n = len(scores)
        idx = np.digitize(grids_x, np.linspace(0, 1, n + 1)[1:-1], right=False)
        return grids_x, idx

    @staticmethod
    def _visualize_1D_numerical(scores, ticks, counts, feature_name, name, grid_size: int = 1000,
                                threshold: float | int = None, metric: str = None):
        grids_x, idx = SlicingTestBase._step_curve(scores, grid_size)
        grids_y = scores[idx]
        mainplot = mc.lineplot(grids_x, grids_y)
        mainplot.set_xaxis(lim=[0, 1])
        SlicingTestBase._finish_main(mainplot, metric, threshold)
        return SlicingTestBase._one_feature_canvas(mainplot, ticks, counts, feature_name, name)

    @staticmethod
    def _one_feature_canvas(mainplot, ticks, counts, feature_name, name):
        densplot = SlicingTestBase._count_strip(ticks, counts, feature_name)
        densplot.set_yaxis(axis_name="Counts", split_number=2)
        densplot.set_tooltip(precision=0)
        combine = mc.SubPlots([mainplot, densplot], subplots_grid=[10, 10],
                              subplots_position=[[[0, 10], [0, 6]], [[0, 10], [6.5, 9]]])
        combine.set_title(name)
        return combine.render()

    @staticmethod
    def _visualize_2D(scores, ticks, counts, feature_names, name, map_range: list | tuple = None,
                      metric: str = None):
        mainplot = mc.Figure()
        fig = mc.heatmap(data=scores)
        fig.set_visualmap(color=list(_palette()) + ["#eeeeee"], calculable=True)
        mainplot.add(fig)
        mainplot.xAxis[0].show = False
        mainplot.yAxis[0].show = False
        mainplot.set_visualmap(calculable=True, map_range=map_range)
        mainplot.set_tooltip(precision=4)

        densplot_bottom = mc.barplot(x=ticks[0], y=counts[0], orient="vertical", bar_width="100%")
        densplot_bottom.set_xaxis(axis_name=feature_names[0], axis_label_rotate=20)
        densplot_bottom.yAxis[0].show = False
        densplot_bottom.set_tooltip(precision=0)

        densplot_left = mc.barplot(x=ticks[1], y=counts[1], orient="horizontal", bar_width="100%")
        densplot_left.set_yaxis(axis_name=feature_names[1], name_location="start", name_gap=5)
        densplot_left.xAxis[0].show = False
        densplot_left.set_tooltip(precision=0)

        combine = mc.SubPlots([mainplot, densplot_left, densplot_bottom], subplots_grid=[10, 10],
                              subplots_position=[[[3.5, 10], [0, 6.5]], [[1, 3], [0, 6.5]], [[3.5, 10], [7, 9]]])
        combine.set_title("%s with Metric %s" % (name, metric))
        return combine.render()

    # ------------------------------------------------------------------ charts of several models

    @staticmethod
    def _multi_canvas(mainplot, ticks, counts, feature_name, name):
        densplot = SlicingTestBase._count_strip(ticks, counts, feature_name)
        densplot.set_yaxis(axis_name="Counts")
        densplot.set_tooltip(precision=0)
        combine = mc.SubPlots([mainplot, densplot], subplots_grid=[10, 10],
                              subplots_position=[[[0, 10], [0, 6]], [[0, 10], [6.5, 9]]])
        combine.set_title(name)
        combine.set_legend()
        combine.set_grid(contain_label=False, right="20%")
        return combine.render()

    @staticmethod
    def _visualize_1D_categorical_multi(scores, ticks, counts, labels, feature_name, name,
                                        threshold: float | int = None, metric: str = None):
        grids_x_all, grids_y_all, grids_label_all = [], [], []
        for model_name, values in scores.items():
            grids_x_all.append(ticks)
            grids_y_all.append(values)
            grids_label_all.append(labels[model_name])
        mainplot = mc.barplot(x=np.array(grids_x_all).ravel(), y=np.array(grids_y_all).ravel(),
                              label=np.array(grids_label_all).ravel(), orient="vertical")
        SlicingTestBase._finish_main(mainplot, metric, threshold)
        return SlicingTestBase._multi_canvas(mainplot, ticks, counts, feature_name, name)

    @staticmethod
    def _visualize_1D_numerical_multi(scores, ticks, counts, labels, feature_name, name, grid_size: int = 1000,
                                      threshold: float | int = None, metric: str = None):
        grids_x_all, grids_y_all, grids_label_all = [], [], []
        for model_name, values in scores.items():
            grids_x, idx = SlicingTestBase._step_curve(values, grid_size)
            grids_x_all.append(grids_x)
            grids_y_all.append(values[idx])
            grids_label_all.append(np.asarray(labels[model_name])[idx])
        mainplot = mc.lineplot(np.array(grids_x_all).ravel(), np.array(grids_y_all).ravel(),
                               label=np.array(grids_label_all).ravel())
        mainplot.set_xaxis(lim=[0, 1])
        SlicingTestBase._finish_main(mainplot, metric, threshold)
        return SlicingTestBase._multi_canvas(mainplot, ticks, counts, feature_name, name)

    # ------------------------------------------------------------------ segment evaluation

    @staticmethod
    def _evaluate_segment(score_func, sample_idx, **score_func_kwargs):
        """Size and score of one segment (NaN without calling the scorer when empty)."""
        count = sample_idx.shape[0]
        if count > 0:
            score = score_func(sample_idx, **score_func_kwargs)
        else:
            score = np.nan
        return count, score

    def _segment_scores(self, score_func, segments, score_func_kwargs, precomputed):
        """(count, score) of every segment; the native sums stand in for the scorer when given."""
        if precomputed is None:
            return [self._evaluate_segment(score_func, idx, **score_func_kwargs) for idx in segments]
        return [self._evaluate_segment(lambda _idx, value=value: value, idx) for idx, value in
                zip(segments, precomputed)]

    def _eval_1D_categorical(self, X, dataset, features, features_idx, bins_dict, metric, threshold, score_func,
                             name=None, **score_func_kwargs):
        feature = features[0]
        categories = bins_dict[feature]
        native = _native_scores(score_func, score_func_kwargs, X.shape[0])

        def group(targets):
            segments, sums = _su._category_segments([X[:, features_idx[0]]], [categories], targets=targets)
            return segments[0][1], sums[0] if sums else None

        segments, precomputed = _grouped(group, native)
        evaluated = self._segment_scores(score_func, segments, score_func_kwargs, precomputed)
        res_value = []
        for val, sample_idx, (count, score) in zip(categories, segments, evaluated):
            # The category of missing values is defined, as it is labelled and drawn, by MISSING.
            label = _su.category_label(val)
            res_value.append({
                "Feature": feature, "Segment": label, "Size": count, metric: score,
                "Sample_ID": sample_idx, "Sample_Dataset": dataset, "Segment_Info": {feature: label},
                "Threshold": threshold,
            })
        counts = np.array([r["Size"] for r in res_value])
        scores = np.array([r[metric] for r in res_value], dtype=float)
        ticks = np.array([r["Segment"] for r in res_value]).astype(str)
        options = self._visualize_1D_categorical(scores=scores, ticks=ticks, counts=counts, threshold=threshold,
                                                 feature_name=feature, name=self.name if name is None else name,
                                                 metric=metric)
        return res_value, options

    def _eval_1D_numerical(self, X, dataset, features, features_idx, bins_dict, metric, threshold, score_func,
                           name=None, grouped=None, **score_func_kwargs):
        feature = features[0]
        edges = bins_dict[feature]
        ftype = self.dataset.all_feature_types[features_idx[0]]
        is_date = ftype == DATE
        if grouped is None:
            native = _native_scores(score_func, score_func_kwargs, X.shape[0])

            def group(targets):
                segments, sums = _su._bin_segments([X[:, features_idx[0]]], [edges], is_date, targets=targets,
                                                   return_codes=False)
                return segments[0][1], sums[0] if sums else None

            grouped = _grouped(group, native)
        segments, precomputed = grouped
        evaluated = self._segment_scores(score_func, segments, score_func_kwargs, precomputed)
        column = X[:, features_idx[0]]
        labels, infos = _segment_axis(edges, column, is_date, ftype, len(segments),
                                      self._ranges(feature, column, segments, edges, is_date))
        res_value = []
        for label, info, sample_idx, (count, score) in zip(labels, infos, segments, evaluated):
            res_value.append({
                "Feature": feature, "Segment": label, "Size": count, metric: score, "Sample_ID": sample_idx,
                "Sample_Dataset": dataset, "Segment_Info": {feature: info}, "Threshold": threshold,
            })
        ticks = np.array([r["Segment"] for r in res_value])
        counts = np.array([r["Size"] for r in res_value])
        scores = np.array([r[metric] for r in res_value], dtype=float)
        options = self._visualize_1D_numerical(scores=scores, ticks=ticks, counts=counts, threshold=threshold,
                                               feature_name=feature, name=self.name if name is None else name,
                                               metric=metric)
        return res_value, options

    def _pair_axis(self, X, feature, j, bins_dict):
        """Codes, number of segments, labels and Segment_Info entries of one feature of a pair."""
        ftype = self.dataset.all_feature_types[j]
        column = X[:, j]
        if ftype == CATEGORICAL:
            categories = bins_dict[feature]
            # Rows whose category is not listed get no segment and so join no cell.
            codes = _su._category_codes(column, categories)
            infos = [{"type": ftype, "value": i} for i in range(len(categories))]
            labels = np.array([_su.category_label(c) for c in categories], dtype=object).astype(str)
            return codes, len(categories), labels, infos
        if ftype in (NUMERICAL, DATE):
            edges = bins_dict[feature]
            segments, _ = _su._bin_segments([column], [edges], ftype == DATE)
            labels, infos = _segment_axis(edges, column, ftype == DATE, ftype, len(segments[0][1]),
                                          self._ranges(feature, column, segments[0][1], edges, ftype == DATE))
            return segments[0][0], len(infos), labels, infos
        refuse_unsliceable(feature, ftype, getattr(self, "key", None))

    def _eval_2D(self, X, dataset, features, features_idx, bins_dict, metric, threshold, score_sign, score_func,
                 name: str = None, **score_func_kwargs):
        f1, f2 = features[0], features[1]
        idx1, len1, ticks1, infos1 = self._pair_axis(X, f1, features_idx[0], bins_dict)
        idx2, len2, ticks2, infos2 = self._pair_axis(X, f2, features_idx[1], bins_dict)
        native = _native_scores(score_func, score_func_kwargs, X.shape[0])

        def group(targets):
            cells, counts1, counts2, sums = _su._cell_segments(idx1, len1, idx2, len2, targets=targets)
            return (cells, counts1, counts2), sums

        (cells, counts1, counts2), precomputed = _grouped(group, native)
        evaluated = self._segment_scores(score_func, cells, score_func_kwargs, precomputed)
        scores = np.full((len1, len2), np.nan)
        res_value = []
        for c, (sample_idx, (count, score)) in enumerate(zip(cells, evaluated)):
            i, j = divmod(c, len2)
            scores[i, j] = score
            record = {"Feature1": f1, "Segment1": ticks1[i], "Feature2": f2, "Segment2": ticks2[j], "Size": count,
                      metric: score, "Sample_ID": sample_idx, "Sample_Dataset": dataset, "Segment_Info": {}}
            record["Segment_Info"][f1] = infos1[i]
            record["Segment_Info"][f2] = infos2[j]
            record["Threshold"] = threshold
            res_value.append(record)
        if threshold is None:
            map_range = None
        elif score_sign > 0:
            map_range = [np.nanmin(scores) - 0.1, threshold]
        else:
            map_range = [threshold, np.nanmax(scores) + 0.1]
        options = self._visualize_2D(scores=scores, ticks=[ticks1, ticks2],
                                     counts=[counts1.astype(float), counts2.astype(float)], map_range=map_range,
                                     feature_names=features, name=self.name if name is None else name, metric=metric)
        return res_value, options

    # ------------------------------------------------------------------ weak flags and driver

    @staticmethod
    def _identify_segment(res_value, score_sign, threshold, score_key, with_table=True):
        """Flag weak segments in place and return the table, weakest first (None without ``with_table``)."""
        for record in res_value:
            if threshold is None:
                record["Weak"] = True
            else:
                record["Weak"] = bool(record[score_key] * score_sign <= threshold * score_sign)
        if not with_table:
            return None
        # The table never holds these three; leaving them out of the frame is the same as
        # dropping them from it, without building and copying the frame around them.
        hidden = ("Sample_ID", "Sample_Dataset", "Segment_Info")
        table = pd.DataFrame([{key: value for key, value in record.items() if key not in hidden}
                              for record in res_value])
        if score_key in table.columns:
            table = table.sort_values(score_key, ascending=score_sign > 0, na_position="last")
        return table

    def _batch_segments(self, X, names, bins_dict, score_func, **score_func_kwargs):
        """Segments and native scores of the numerical and date features among ``names``, each
        kind binned in one native pass: {name: (segments, scores)}, empty unless the scorer's
        metric is one the native pass scores."""
        native = _native_scores(score_func, score_func_kwargs, X.shape[0])
        if native is None:
            return {}
        kind, copies = native
        types = self.dataset.all_feature_types
        positions = {name: self.dataset.all_feature_names.index(name) for name in names}
        out = {}
        for ftype in (NUMERICAL, DATE):
            chosen = [name for name in names if types[positions[name]] == ftype]
            if not chosen:
                continue
            at = [positions[name] for name in chosen]
            # The sliced columns side by side are read in place; other tables column by column.
            columns = X.feature_rows(at) if hasattr(X, "feature_rows") else [X[:, j] for j in at]
            edges = [bins_dict[name] for name in chosen]
            passes = [_su._bin_segments(columns, edges, ftype == DATE, targets=targets, return_codes=False)
                      for targets in copies]
            for f, name in enumerate(chosen):
                scores = _su.average_scores(kind, [sums[f] for _, sums in passes])
                out[name] = (passes[0][0][f][1], scores)
        return out

    def _run(self, X, dataset, features, bins_dict, metric, threshold, score_sign, score_func, grouped=None,
             with_table=True, **score_func_kwargs):
        """Slice X along one feature or a pair; returns (res_value, res_table, options).

        ``grouped``: the segments and scores of a one-feature slice made beforehand (by
        `_batch_segments`); without ``with_table`` the table is None (the weak flags are set).
        """
        features = list(dict.fromkeys(features))
        if len(features) not in (1, 2):
            raise ValueError("features should hold one or two feature names.")
        features_idx = [self.dataset.all_feature_names.index(f) for f in features]
        kwargs = dict(X=X, dataset=dataset, features=features, features_idx=features_idx, bins_dict=bins_dict,
                      metric=metric, threshold=threshold, score_func=score_func)
        if len(features) == 1:
            ftype = self.dataset.all_feature_types[features_idx[0]]
            if ftype == CATEGORICAL:
                res_value, options = self._eval_1D_categorical(**kwargs, **score_func_kwargs)
            elif ftype in (NUMERICAL, DATE):
                res_value, options = self._eval_1D_numerical(**kwargs, grouped=grouped, **score_func_kwargs)
            else:
                refuse_unsliceable(features[0], ftype, getattr(self, "key", None))
        else:
            res_value, options = self._eval_2D(**kwargs, score_sign=score_sign, **score_func_kwargs)
        res_table = self._identify_segment(res_value, score_sign, threshold, metric, with_table)
        return res_value, res_table, options

"""The working object behind the model-weakness panel: one slicing diagnosis of a target
model (optionally compared with further models feature by feature) and restyled views of
one segment, including the segment-versus-rest distribution shift with its linked
two-feature chart."""
import copy
import threading

import numpy as np
import pandas as pd

import lumaplot as mc
from quorlin.dashboard._chart_fit import show_chart
from quorlin.testsuite.base import TestBase
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.data._shared_reads import shared_reads
from quorlin.testsuite.utils.distance_utils import get_data_distance
from quorlin.utils._progress import progress_part, report_progress
from quorlin.utils.constants import NUMERICAL
from quorlin.utils.results import ValidationResult

# The colour of the chosen segment's bar, and that of the overlay of the linked chart.
HIGHLIGHT_COLOR = "#ff7f0e"
LINKED_OVERLAY_COLOR = "#ff7f0eb3"

# An interval label "[a, b)" shown as the midpoint of its bounds, two decimals.
_MIDPOINT_BODY = ("return ((parseFloat(value.split(',')[0].slice(1))"
                  "+parseFloat(value.split(',')[1].slice(0,-1)))/2).toFixed(2);")

WEAKNESS_TYPES = ("performance", "overfit", "reliability", "robustness")
_COMPARISONS = {
    "performance": "compare_slicing_accuracy",
    "overfit": "compare_slicing_overfit",
    "reliability": "compare_slicing_reliability",
    "robustness": "compare_slicing_robustness",
}
# The split is passed to the reliability test as both of its splits.
_BOTH_SPLITS = "test_train_dataset"

def midpoint_formatter():
    """A fresh axis-label formatter that shows an interval label as its midpoint."""
    return {"arguments": "value,index", "body": _MIDPOINT_BODY}


def _feature_type(dataset, feature):
    return dataset.feature_types[dataset.feature_names.index(feature)]


def _sizes_in_segment(cells, feature, feature2, label):
    """Per segment of ``feature2``, how many samples of the ``feature`` segment ``label`` lie in it.

    Every segment of ``feature2`` that a cell row reports is present (0 when no cell of it lies
    in the chosen segment), keyed by its label text in ascending order; rows holding the pair
    in the opposite order are read swapped.  A cell's size is its "Size", or the sum of its
    per-split sizes ("train-Size" and "test-Size" of an overfit run).
    """
    table = pd.DataFrame(list(cells))
    if table.empty or not {"Feature1", "Feature2", "Segment1", "Segment2"} <= set(table.columns):
        return {}
    forward = (table["Feature1"] == feature) & (table["Feature2"] == feature2)
    backward = ~forward & (table["Feature2"] == feature) & (table["Feature1"] == feature2)
    kept = forward | backward
    second = table["Segment2"].where(forward, table["Segment1"]).astype(str)[kept]
    first = table["Segment1"].where(forward, table["Segment2"]).astype(str)[kept]
    split_sizes = [name for name in table.columns if str(name).endswith("-Size")]
    if "Size" in table.columns:
        sizes = table["Size"]
        if split_sizes:
            sizes = sizes.fillna(table[split_sizes].sum(axis=1))
    elif split_sizes:
        sizes = table[split_sizes].sum(axis=1)
    else:
        sizes = pd.Series(0, index=table.index)
    sizes = sizes[kept]
    every = dict.fromkeys(second.unique().tolist(), 0)
    inside = first == str(label)
    # A later cell of the same segment replaces an earlier one.
    every.update(sizes[inside].groupby(second[inside], sort=False).last().to_dict())
    return dict(sorted(every.items()))


def _bar_label(series, position):
    labels = series.get("x_value")
    if labels is not None and position < len(labels):
        return str(labels[position])
    return str(series["data"][position]["value"][1])


def _mark_pair_segment(options, cells, feature, feature2, label, overlay_color):
    """Highlight the chosen segment in the bottom chart and overlay its share on the left chart.

    The overlay bar of each second-feature segment is matched to that segment's bar by label,
    so it stands on the right bar whatever order the chart lists its segments in.
    """
    sizes = _sizes_in_segment(cells, feature, feature2, label)
    series = options["series"]
    position = [str(text) for text in series[2]["x_value"]].index(str(label))
    series[2]["data"][position]["itemStyle"]["color"] = HIGHLIGHT_COLOR
    series[1]["barGap"] = "-100%"
    overlay = copy.deepcopy(series[1])
    for j, item in enumerate(overlay["data"]):
        item["value"][0] = float(sizes.get(_bar_label(overlay, j), 0))
        item["itemStyle"]["color"] = overlay_color
    series.append(overlay)


def _style_pair_axes(options, first_type, second_type):
    """Axes and colour scale of a linked two-feature chart."""
    options["xAxis"][1]["splitNumber"] = 2
    options["xAxis"][1]["min"] = 0
    if second_type == NUMERICAL:
        options["yAxis"][1]["axisLabel"]["formatter_func"] = midpoint_formatter()
    if first_type == NUMERICAL:
        options["xAxis"][2]["axisLabel"]["formatter_func"] = midpoint_formatter()
    options["xAxis"][2]["axisLabel"]["rotate"] = 0
    options["xAxis"][2]["axisLabel"]["width"] = None
    options["visualMap"]["left"] = "88%"
    options["visualMap"]["itemWidth"] = 15
    options["visualMap"]["textStyle"] = {"fontSize": 0}


def _frame(options, figsize):
    """Labels inside the two upper grids off, the size in pixels and no scroll bars."""
    for grid in options["grid"][:2]:
        grid["containLabel"] = False
    options["figsize"] = {"width": figsize[0], "height": figsize[1]}
    options["style"]["overflow"] = "hidden"


class WeaknessSlicing(TestBase):
    """Slicing diagnosis of one target model by weakness type, with views of its segments.

    Parameters
    ----------
    dataset : DataSet
        The data set to diagnose.
    model : ModelBase
        The target model.
    """

    def __init__(self, dataset, model):
        super().__init__(dataset=dataset, model=model)
        self.estimator = model
        self.ts = TestSuite(dataset=dataset, model=model)
        self.method = None
        self.bins = None
        self.metric = None
        self.dataset_ = None
        self.performance_metric = None
        self.result = None
        self.ts_func = {
            "performance": self.ts.diagnose_slicing_accuracy,
            "overfit": self.ts.diagnose_slicing_overfit,
            "reliability": self.ts.diagnose_slicing_reliability,
            "robustness": self.ts.diagnose_slicing_robustness,
        }
        self.dataset_keys = {
            "performance": "dataset",
            "overfit": "test_dataset",
            "reliability": _BOTH_SPLITS,
            "robustness": "dataset",
        }
        # A linked click runs its slicing on the chart server's thread: one run at a time.
        self._slicing_lock = threading.RLock()

    def _split_keywords(self, metric, split):
        key = self.dataset_keys[metric]
        if key == _BOTH_SPLITS:
            return {"test_dataset": split, "train_dataset": split}
        return {key: split}

    def slicing_diagnose(self, compared_models=None, dataset="test", features=None, method="uniform", bins=5,
                         metric="performance", performance_metric=None):
        """Slice the target model by weakness type; optionally compare further models feature by feature.

        Parameters
        ----------
        compared_models : list of ModelBase, optional
            Further models compared with the target model on every feature of the data set.
        dataset : str, default="test"
            The split to slice.
        features : str, tuple, optional
            What the slicing tests take as ``features``; None slices every feature singly.
        method : {"uniform", "quantile", "auto-xgb1", "auto"}, default="uniform"
            Slicing method; "auto" stands for "auto-xgb1".
        bins : int, default=5
            Maximum number of bins.
        metric : {"performance", "overfit", "reliability", "robustness"}, default="performance"
            Weakness type.
        performance_metric : str, optional
            Metric name; None lets the test choose its default (reliability keeps its own).

        Returns
        -------
        None
            The settings and results are kept in ``result`` (and ``compare_results``).
        """
        if features is None:
            features = tuple((name,) for name in self.dataset.feature_names)
        method = "auto-xgb1" if method == "auto" else method
        # The target's run and the comparisons ask each model once for the split's predictions.
        with self._slicing_lock, shared_reads():
            self.method = method
            self.dataset_ = dataset
            self.bins = bins
            self.metric = metric
            self.performance_metric = performance_metric
            arguments = {"features": features, "method": method}
            arguments.update(self._split_keywords(metric, dataset))
            arguments["bins"] = bins
            arguments["metric"] = performance_metric
            if metric == "reliability":
                del arguments["metric"]
            compared_models = [] if compared_models is None else list(compared_models)
            # The running card names the part and the feature that the work is at.
            parts = 2 if compared_models else 1
            with progress_part(0, parts, label="target model" if compared_models else None):
                self.result = self.ts_func[metric](**arguments)
            if not compared_models:
                return
            self.compare_results = {}
            suite = TestSuite(dataset=self.dataset, models=[self.estimator] + compared_models)
            compare = getattr(suite, _COMPARISONS[metric])
            names = list(self.dataset.feature_names)
            with progress_part(1, parts, label="comparison of " + str(len(compared_models) + 1) + " models"):
                for position, name in enumerate(names):
                    # What a comparison reports of its own (perturbed copies) stays within its feature's share.
                    with progress_part(position, len(names), unit="feature"):
                        arguments["features"] = name
                        self.compare_results[name] = compare(**arguments)
                report_progress(len(names), len(names))

    def _require_result(self):
        if self.result is None:
            raise ValueError("No slicing result yet: run slicing_diagnose first.")

    def _segment_label(self, segment_id):
        return self.result.table.loc[segment_id, "Segment"]

    def plot_marginal(self, feature, feature2=None, segment_id=None, link_id=None, figsize=(800, 600)):
        """The chart of one feature of the last run with one segment marked, as a new result.

        Parameters
        ----------
        feature : str
            The feature whose chart is shown.
        feature2 : str, optional
            A second feature: a fresh two-feature slicing of the pair is shown instead.
        segment_id : optional
            Index label of ``result.table``: the segment to mark; None marks nothing.
        link_id : str, optional
            Page area of a two-feature chart, written as its "chart_id".
        figsize : tuple, default=(800, 600)
            Width and height in pixels.

        Returns
        -------
        ValidationResult
            A deep copy of a slicing result whose ``options`` is the one edited chart.
        """
        self._require_result()
        first_type = _feature_type(self.dataset, feature)
        if feature2 is None:
            shown = copy.deepcopy(self.result)
            options = shown.options[feature]
            if segment_id is not None:
                label = str(self._segment_label(segment_id))
                position = [str(text) for text in options["series"][1]["x_value"]].index(label)
                options["series"][1]["data"][position]["itemStyle"]["color"] = HIGHLIGHT_COLOR
                options["series"][0]["symbol"] = "none"
                axis_label = options["xAxis"][1]["axisLabel"]
                if first_type == NUMERICAL:
                    axis_label["formatter_func"] = midpoint_formatter()
                axis_label["rotate"] = 0
                axis_label["width"] = None
                for grid in options["grid"][:2]:
                    grid["left"] = "15%"
        else:
            arguments = {"features": (feature, feature2), "method": self.method, "bins": self.bins,
                         "metric": self.performance_metric}
            arguments.update(self._split_keywords(self.metric, self.dataset_))
            second_type = _feature_type(self.dataset, feature2)
            if self.metric == "reliability":
                del arguments["metric"]
            with self._slicing_lock:
                shown = copy.deepcopy(self.ts_func[self.metric](**arguments))
            options = shown.options
            if segment_id is not None:
                _mark_pair_segment(options, shown.value, feature, feature2, self._segment_label(segment_id),
                                   HIGHLIGHT_COLOR)
            _style_pair_axes(options, first_type, second_type)
            if link_id is not None:
                options["chart_id"] = link_id
        _frame(options, figsize)
        shown.options = options
        return shown

    def plot_compare_marginal(self, feature, segment_id=None, figsize=(800, 600)):
        """The comparison chart of one feature with one segment marked, as a new result.

        Parameters
        ----------
        feature : str
            The compared feature.
        segment_id : optional
            Index label of the target model's ``result.table``; None marks nothing.
        figsize : tuple, default=(800, 600)
            Width and height in pixels.

        Returns
        -------
        ValidationResult or None
            A deep copy of ``compare_results[feature]`` with the edited chart; None when no
            comparison has run.
        """
        if not getattr(self, "compare_results", None):
            return None
        feature_type = _feature_type(self.dataset, feature)
        shown = copy.deepcopy(self.compare_results[feature])
        options = shown.options
        if segment_id is not None:
            label = str(self._segment_label(segment_id))
            sizes = options["series"][-1]
            position = [str(text) for text in sizes["x_value"]].index(label)
            sizes["data"][position]["itemStyle"]["color"] = HIGHLIGHT_COLOR
            options["series"][0]["symbol"] = "none"
            axis_label = options["xAxis"][-1]["axisLabel"]
            if feature_type == NUMERICAL:
                axis_label["formatter_func"] = midpoint_formatter()
            axis_label["rotate"] = 0
            axis_label["width"] = None
            options["grid"][0]["left"] = "15%"
            options["grid"][-1]["left"] = "15%"
            options["grid"][-1]["bottom"] = "10%"
            options["grid"][0]["containLabel"] = False
            options["grid"][-1]["containLabel"] = False
        options["figsize"] = {"width": figsize[0], "height": figsize[1]}
        options["legend"]["type"] = "scroll"
        options["series"][0]["symbol"] = "none"
        options["style"]["overflow"] = "hidden"
        shown.options = options
        return shown

    def _segment_rows(self, feature, label):
        """The sample positions of a segment of the last run and the split they count in."""
        for entry in self.result.value:
            if entry["Feature"] == feature and str(entry["Segment"]) == str(label):
                return np.asarray(entry["Sample_ID"], dtype=np.int64), entry.get("Sample_Dataset", self.dataset_)
        raise ValueError("The last slicing run has no segment " + repr(str(label)) + " of feature "
                         + repr(str(feature)) + ".")

    def distribution_shift(self, segment_id, distance_metric="PSI", figsize=(8, 6), event=False, link_id=None,
                           additional_info=None):
        """How the samples of one segment differ from all other samples, feature by feature.

        The ten largest distances are shown as a bar chart at once. With ``event`` a click
        on a bar asks for the two-feature chart of the segment's feature and the clicked
        feature (``plot_2d``), served into the page area ``link_id``.

        Parameters
        ----------
        segment_id :
            Index label of the row of ``result.table`` that names the segment.
        distance_metric : {"PSI", "WD1", "KS"}, default="PSI"
            Distance between the two samples of each feature.
        figsize : tuple, default=(8, 6)
            Size in figure units (100 pixels each).
        event : bool, default=False
            Whether a click on a bar calls ``plot_2d``.
        link_id : str, optional
            Page area that receives the linked chart.
        additional_info : dict, optional
            What ``plot_2d`` receives on every click: "segmented_analysis", "feature", "metric",
            "bins", "accuracy_metric", "method", "figsize", "segment_id" and "dataset".

        Returns
        -------
        ValidationResult
            ``value`` {"features": names, "value": distances}, largest first; ``options`` the chart.
        """
        self._require_result()
        feature = self.result.table.loc[segment_id, "Feature"]
        label = self._segment_label(segment_id)
        positions, split = self._segment_rows(feature, label)
        # The positions count the rows of the split the slicing ran on (an overfit run: its test side).
        names = list(self.dataset.feature_names)
        X = self.dataset._with_dates(self.dataset.get_X_y_data(split)[0], names)
        inside = X[positions]
        others = X[np.setdiff1d(np.arange(X.shape[0]), positions)]
        types = list(self.dataset.feature_types)
        column = names.index(feature)
        inside = np.delete(inside, column, axis=1)
        others = np.delete(others, column, axis=1)
        del names[column], types[column]
        np.seterr(divide="ignore", invalid="ignore")
        distances, _ = get_data_distance(X=inside, Y=others, distance_metric=distance_metric, feature_names=names,
                                         feature_types=types)
        record = {"features": list(distances), "value": list(distances.values())}
        fig = mc.barplot(x=record["features"][:10], y=record["value"][:10])
        fig.set_title(str(distance_metric) + " (In Segment (" + str(feature) + ":" + str(label) + ") vs. Others)")
        fig.set_yaxis(axis_name=distance_metric)
        fig.set_xaxis(axis_label_rotate=90)
        fig.series[0].data[0]["itemStyle"]["color"] = HIGHLIGHT_COLOR
        fig.set_grid(left="15%", contain_label=False)
        fig.set_figsize(figsize)
        fig.set_tooltip(precision=4)
        fig.style = {"overflow": "hidden"}
        if event:
            fig.set_event(type_="click", func=plot_2d, link_id=link_id, additional_info=additional_info)
        fig.show()
        return ValidationResult(key="", value=record, options=fig.render())


def plot_2d(js_input, py_input):
    """The linked two-feature chart of a click on a distribution-shift bar, as an HTML page.

    Parameters
    ----------
    js_input : dict
        What the page sends: the clicked feature under "selected" (or, as the page's click
        hook reports a bar, under "name").
    py_input : dict
        What ``distribution_shift`` stored with the event (its ``additional_info`` with
        "func" and "link_id").

    Returns
    -------
    str
        The chart page, not displayed.
    """
    analysis = py_input["segmented_analysis"]
    feature = py_input["feature"]
    metric = py_input["metric"]
    bins = py_input["bins"]
    accuracy_metric = py_input["accuracy_metric"]
    method = py_input["method"]
    figsize = py_input["figsize"]
    link_id = py_input["link_id"]
    segment_id = py_input["segment_id"]
    split = py_input["dataset"]
    # The page's click hook reports the clicked bar under "name".
    clicked = js_input["selected"] if "selected" in js_input else js_input["name"]
    pair = (feature, clicked)
    if metric == "performance":
        arguments = {"features": pair, "method": method, "metric": accuracy_metric, "bins": bins, "dataset": split}
    elif metric == "overfit":
        arguments = {"features": pair, "metric": accuracy_metric, "method": method, "bins": bins,
                     "test_dataset": split}
    elif metric == "reliability":
        arguments = {"features": pair, "method": method, "bins": bins, "test_dataset": split}
    elif metric == "robustness":
        arguments = {"method": method, "dataset": split, "features": pair, "metric": accuracy_metric, "bins": bins}
    else:
        raise ValueError("Unknown weakness type " + repr(metric) + "; it is one of "
                         + ", ".join(WEAKNESS_TYPES) + ".")
    with analysis._slicing_lock:
        record = analysis.ts_func[metric](**arguments)
        label = analysis.result.table.loc[segment_id, "Segment"]
    options = copy.deepcopy(record.options)
    _mark_pair_segment(options, record.value, feature, clicked, label, LINKED_OVERLAY_COLOR)
    _style_pair_axes(options, _feature_type(analysis.dataset, feature), _feature_type(analysis.dataset, clicked))
    _frame(options, figsize)
    options["link_id"] = link_id
    return show_chart(options, return_html=True, silent=True)

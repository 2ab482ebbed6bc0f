"""The weakness-slicing analysis object over a real test suite: the runs it makes per weakness
type, its restyled views of one segment, the segment-versus-rest distances and the linked
two-feature chart (drawn by a real browser after a click on a distance bar)."""
import collections
import copy
import functools
import http.server
import json
import threading

import numpy as np
import pandas as pd
import pytest

from dashboard_store import wait_for
from lumaplot.render.local_server.utils import get_resource
from lumaplot.render.utils import lumaplot_plot
from quorlin.dashboard.utils import weakness_slicing as ws_module
from quorlin.dashboard.utils.weakness_slicing import WeaknessSlicing, _sizes_in_segment, plot_2d
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.testsuite.diagnose import _slicing_frame as slicing_frame
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.testsuite.utils.distance_utils import get_data_distance

MIDPOINT = {"arguments": "value,index",
            "body": "return ((parseFloat(value.split(',')[0].slice(1))"
                    "+parseFloat(value.split(',')[1].slice(0,-1)))/2).toFixed(2);"}


def small_data(n=240, seed=0):
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(size=n), "x3": rng.normal(size=n),
                          "c": rng.choice([0, 1, 2], n)})
    table["y"] = ((table.x1 + 0.5 * table.c + rng.normal(scale=0.6, size=n)) > 0.5).astype(int)
    return table


@pytest.fixture(scope="module")
def case(module_mlflow_home):
    ds = DataSet(name="weak-small")
    ds.load_dataframe(small_data())
    ds.set_target("y")
    ds.set_random_split()
    X, y, _ = ds.get_X_y_data("train")
    target = QoDecisionTreeClassifier(name="deep", max_depth=3, random_state=0).fit(X, y)
    other = QoDecisionTreeClassifier(name="stump", max_depth=1, random_state=0).fit(X, y)
    return ds, target, other


@pytest.fixture(scope="module")
def diagnosed(case):
    ds, target, other = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    analysis.slicing_diagnose(bins=4)
    return analysis


def first_row(analysis, feature):
    table = analysis.result.table
    return table.index[table["Feature"] == feature][0]


@pytest.mark.parametrize("metric, performance_metric, splits", [
    ("performance", "ACC", {"dataset": "test"}),
    ("overfit", None, {"train_dataset": "train", "test_dataset": "test"}),
    ("reliability", "ACC", {"train_dataset": "test", "test_dataset": "test"}),
    ("robustness", None, {"dataset": "test"}),
])
def test_runs_follow_the_weakness_type(case, metric, performance_metric, splits):
    ds, target, _ = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    assert analysis.estimator is target and analysis.result is None and not hasattr(analysis, "compare_results")
    analysis.slicing_diagnose(bins=3, metric=metric, performance_metric=performance_metric)
    assert (analysis.method, analysis.bins, analysis.metric, analysis.dataset_,
            analysis.performance_metric) == ("uniform", 3, metric, "test", performance_metric)
    inputs = analysis.result.inputs
    assert inputs["features"] == (("x1",), ("x2",), ("x3",), ("c",)) and inputs["bins"] == 3
    assert {key: inputs[key] for key in splits} == splits
    # The reliability test keeps its own metric, the interval width.
    assert inputs["metric"] == ("width" if metric == "reliability" else performance_metric)
    assert list(analysis.result.options) == ["x1", "x2", "x3", "c"]
    # The two-feature view slices with the stored settings and the same split arguments.
    pair = analysis.plot_marginal("x1", "c").inputs
    assert pair["features"] == ("x1", "c") and {key: pair[key] for key in splits} == splits
    assert pair["metric"] == inputs["metric"]


def test_auto_method_unknown_type_and_views_before_a_run(case):
    ds, target, _ = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    with pytest.raises(ValueError, match="run slicing_diagnose first"):
        analysis.plot_marginal("x1")
    assert analysis.plot_compare_marginal("x1") is None
    analysis.slicing_diagnose(features=(("x2",),), method="auto", bins=3)
    assert analysis.method == "auto-xgb1" and analysis.result.inputs["method"] == "auto-xgb1"
    assert list(analysis.result.options) == ["x2"]
    before = analysis.result
    with pytest.raises(KeyError):
        analysis.slicing_diagnose(metric="speed")
    # The settings are stored before the run; the result stays the previous one.
    assert analysis.metric == "speed" and analysis.result is before


def test_comparison_runs_every_feature_with_the_target_first(case):
    ds, target, other = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    analysis.slicing_diagnose(compared_models=[], bins=3)
    assert not hasattr(analysis, "compare_results")
    analysis.slicing_diagnose(compared_models=[other], features=(("x1",),), bins=3, metric="overfit")
    compared = analysis.compare_results
    assert list(compared) == ["x1", "x2", "x3", "c"]
    assert compared["x2"].key == "compare_slicing_overfit" and compared["x2"].model == ["deep", "stump"]
    assert compared["x2"].inputs["features"] == "x2" and compared["x2"].inputs["test_dataset"] == "test"
    assert compared["x2"].inputs["bins"] == 3
    analysis.slicing_diagnose(bins=3)
    assert analysis.compare_results is compared


def test_one_feature_view_marks_the_segment_on_a_copy(diagnosed):
    stored = copy.deepcopy(diagnosed.result.options)
    segment = first_row(diagnosed, "x1")
    label = diagnosed.result.table.loc[segment, "Segment"]
    shown = diagnosed.plot_marginal("x1", segment_id=segment, figsize=(640, 480)).options
    position = shown["series"][1]["x_value"].index(label)
    colours = [item["itemStyle"]["color"] for item in shown["series"][1]["data"]]
    assert colours[position] == "#ff7f0e" and colours.count("#ff7f0e") == 1
    assert shown["series"][0]["symbol"] == "none"
    axis_label = shown["xAxis"][1]["axisLabel"]
    assert axis_label["formatter_func"] == MIDPOINT and axis_label["rotate"] == 0 and axis_label["width"] is None
    assert [grid["left"] for grid in shown["grid"][:2]] == ["15%", "15%"]
    assert [grid["containLabel"] for grid in shown["grid"][:2]] == [False, False]
    assert shown["figsize"] == {"width": 640, "height": 480} and shown["style"]["overflow"] == "hidden"
    assert diagnosed.result.options == stored

    plain = diagnosed.plot_marginal("x1").options
    assert "formatter_func" not in plain["xAxis"][1]["axisLabel"]
    assert plain["xAxis"][1]["axisLabel"] == stored["x1"]["xAxis"][1]["axisLabel"]
    assert plain["series"][:2] == stored["x1"]["series"][:2]
    assert plain["grid"][0]["left"] == stored["x1"]["grid"][0]["left"]
    assert [grid["containLabel"] for grid in plain["grid"][:2]] == [False, False]
    assert plain["figsize"] == {"width": 800, "height": 600}

    # A categorical feature never gets the formatter; row 0 is a given segment.
    row0 = diagnosed.result.table.iloc[0]
    shown = diagnosed.plot_marginal(row0["Feature"], segment_id=diagnosed.result.table.index[0]).options
    assert ("formatter_func" in shown["xAxis"][1]["axisLabel"]) == (row0["Feature"] != "c")
    cat = diagnosed.plot_marginal("c", segment_id=first_row(diagnosed, "c")).options
    assert "formatter_func" not in cat["xAxis"][1]["axisLabel"]
    with pytest.raises(ValueError):
        diagnosed.plot_marginal("x2", segment_id=segment)  # a row of another feature
    assert diagnosed.result.options == stored


def test_two_feature_view_overlays_the_segment_on_the_second_feature(diagnosed):
    segment = first_row(diagnosed, "x1")
    label = diagnosed.result.table.loc[segment, "Segment"]
    shown = diagnosed.plot_marginal("x1", "x2", segment_id=segment, link_id="area-7")
    options = shown.options
    assert len(options["series"]) == 4 and options["chart_id"] == "area-7"
    bottom = options["series"][2]
    assert bottom["data"][bottom["x_value"].index(label)]["itemStyle"]["color"] == "#ff7f0e"
    assert options["series"][1]["barGap"] == "-100%"
    overlay = options["series"][3]
    # Reference: the segment's samples counted in each one-feature segment of x2.
    inside = next(set(e["Sample_ID"]) for e in diagnosed.result.value
                  if e["Feature"] == "x1" and e["Segment"] == label)
    per_segment = {e["Segment"]: len(inside & set(e["Sample_ID"])) for e in diagnosed.result.value
                   if e["Feature"] == "x2"}
    drawn = {item["value"][1]: item["value"][0] for item in overlay["data"]}
    assert drawn == {name: float(count) for name, count in per_segment.items()}
    assert all(item["itemStyle"]["color"] == "#ff7f0e" for item in overlay["data"])
    assert (options["xAxis"][1]["splitNumber"], options["xAxis"][1]["min"]) == (2, 0)
    assert options["yAxis"][1]["axisLabel"]["formatter_func"] == MIDPOINT
    assert options["xAxis"][2]["axisLabel"]["formatter_func"] == MIDPOINT
    assert options["xAxis"][2]["axisLabel"]["rotate"] == 0 and options["xAxis"][2]["axisLabel"]["width"] is None
    assert (options["visualMap"]["left"], options["visualMap"]["itemWidth"],
            options["visualMap"]["textStyle"]) == ("88%", 15, {"fontSize": 0})
    assert options["figsize"] == {"width": 800, "height": 600}

    plain = diagnosed.plot_marginal("x1", "c").options
    assert len(plain["series"]) == 3 and plain["chart_id"] != "area-7"
    assert "formatter_func" not in plain["yAxis"][1]["axisLabel"]  # a categorical second feature
    assert all(item["itemStyle"]["color"] != "#ff7f0e" for item in plain["series"][2]["data"])
    # The suite's cached record of the pair was not edited.
    assert len(diagnosed.ts_func["performance"](features=("x1", "x2"), method="uniform", bins=4, metric=None,
                                                dataset="test").options["series"]) == 3


def test_cell_counts_read_swapped_rows_and_split_sizes():
    cells = [
        {"Feature1": "a", "Segment1": "s1", "Feature2": "b", "Segment2": "t2", "Size": 4},
        {"Feature1": "b", "Segment1": "t1", "Feature2": "a", "Segment2": "s1", "Size": 3},
        {"Feature1": "b", "Segment1": "t3", "Feature2": "a", "Segment2": "s2", "Size": 9},
        {"Feature1": "a", "Segment1": "s1", "Feature2": "z", "Segment2": "q", "Size": 50},
    ]
    assert _sizes_in_segment(cells, "a", "b", "s1") == {"t1": 3, "t2": 4, "t3": 0}
    overfit = [{"Feature1": "a", "Segment1": "s1", "Feature2": "b", "Segment2": "t1", "train-Size": 5,
                "test-Size": 2},
               {"Feature1": "a", "Segment1": "s2", "Feature2": "b", "Segment2": "t0", "train-Size": 1,
                "test-Size": 1}]
    assert _sizes_in_segment(overfit, "a", "b", "s1") == {"t0": 0, "t1": 7}
    assert _sizes_in_segment([], "a", "b", "s1") == {}


def test_compare_view(case):
    ds, target, other = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    analysis.slicing_diagnose(compared_models=[other], bins=3)
    stored = copy.deepcopy(analysis.compare_results["x1"].options)
    segment = first_row(analysis, "x1")
    label = analysis.result.table.loc[segment, "Segment"]
    shown = analysis.plot_compare_marginal("x1", segment_id=segment, figsize=(500, 400)).options
    sizes = shown["series"][-1]
    assert sizes["data"][sizes["x_value"].index(label)]["itemStyle"]["color"] == "#ff7f0e"
    assert shown["xAxis"][-1]["axisLabel"]["formatter_func"] == MIDPOINT
    assert (shown["grid"][0]["left"], shown["grid"][-1]["left"], shown["grid"][-1]["bottom"]) == ("15%", "15%",
                                                                                                     "10%")
    assert shown["grid"][0]["containLabel"] is False and shown["grid"][-1]["containLabel"] is False
    assert shown["legend"]["type"] == "scroll" and shown["series"][0]["symbol"] == "none"
    assert shown["figsize"] == {"width": 500, "height": 400} and shown["style"]["overflow"] == "hidden"
    plain = analysis.plot_compare_marginal("c").options
    assert plain["grid"][0].get("containLabel") == stored["grid"][0].get("containLabel")
    assert plain["legend"]["type"] == "scroll" and plain["series"][0]["symbol"] == "none"
    assert "formatter_func" not in plain["xAxis"][-1]["axisLabel"]
    assert analysis.compare_results["x1"].options == stored


def _fresh_case(columns=("x1", "x2", "x3", "c"), counted=None):
    """A data set of ``columns`` and two models fitted anew (no answer of another test stands for
    them); with ``counted`` (a Counter), each model's predictions are counted by (name, kind)."""
    ds = DataSet(name="weak-fresh")
    ds.load_dataframe(small_data()[list(columns) + ["y"]])
    ds.set_target("y")
    ds.set_random_split()
    X, y, _ = ds.get_X_y_data("train")
    models = (QoDecisionTreeClassifier(name="deep", max_depth=3, random_state=0).fit(X, y),
              QoDecisionTreeClassifier(name="stump", max_depth=1, random_state=0).fit(X, y))
    for model in models if counted is not None else ():
        for kind in ("predict", "predict_proba"):
            # The counter is a default, not a closure's value: a remembered answer reads what a
            # prediction function's closure holds, and a count that moves at every call would
            # make every answer a new one.
            def asked(X, *args, _ask=getattr(model, kind), _key=(model.name, kind), _counted=counted, **kwargs):
                _counted[_key] += 1
                return _ask(X, *args, **kwargs)
            setattr(model, kind, asked)
    return ds, models


# The stump's few distinct probabilities leave no row outside its prediction sets; the reliability
# test says so, and runs on.
_NO_REMAINING = pytest.mark.filterwarnings("ignore:No row of 'test' is 'Remaining'")
_COMPARED = {
    "performance": ("compare_slicing_accuracy", {"dataset": "test", "metric": None}),
    "overfit": ("compare_slicing_overfit", {"test_dataset": "test", "metric": None}),
    "reliability": ("compare_slicing_reliability", {"test_dataset": "test", "train_dataset": "test"}),
    "robustness": ("compare_slicing_robustness", {"dataset": "test", "metric": None}),
}


@_NO_REMAINING
@pytest.mark.parametrize("method", ["uniform", "auto-xgb1"])
@pytest.mark.parametrize("metric", list(_COMPARED))
def test_a_comparison_of_every_feature_is_each_feature_s_own(module_mlflow_home, metric, method, monkeypatch):
    # Reference: each feature compared on its own, by a suite of its own.
    ds, (target, other) = _fresh_case()
    key, arguments = _COMPARED[metric]
    alone = {name: getattr(TestSuite(dataset=ds, models=[target, other]), key)(
        features=name, method=method, bins=3, **arguments) for name in ds.feature_names}
    ds, (target, other) = _fresh_case()
    analysis = WeaknessSlicing(dataset=ds, model=target)
    # What the models share is computed once: the depth-one trees of the bins, for the target's
    # own run and every feature's comparison.
    fits, fit = [], slicing_frame.get_slicing_bins
    monkeypatch.setattr(slicing_frame, "get_slicing_bins", lambda **kw: fits.append(kw["method"]) or fit(**kw))
    analysis.slicing_diagnose(compared_models=[other], bins=3, metric=metric, method=method)
    assert fits.count("auto-xgb1") == (method == "auto-xgb1")
    for name, result in alone.items():
        shared = analysis.compare_results[name]
        pd.testing.assert_frame_equal(shared.table, result.table)
        # As text: a missing score (NaN) is equal to itself there.
        assert json.dumps(shared.options, sort_keys=True) == json.dumps(result.options, sort_keys=True)


@_NO_REMAINING
@pytest.mark.parametrize("metric", ["performance"] + list(_COMPARED))
def test_a_comparison_asks_each_model_alike_whatever_the_number_of_features(module_mlflow_home, metric):
    # What a model is asked on whole splits (its predictions, perturbed copies, intervals) does not
    # depend on the feature sliced: it is asked as often for two features as for four.
    asked = []
    for columns in (("x1", "c"), ("x1", "x2", "x3", "c")):
        counted = collections.Counter()
        ds, (target, other) = _fresh_case(columns, counted)
        WeaknessSlicing(dataset=ds, model=target).slicing_diagnose(compared_models=[other], bins=3, metric=metric)
        asked.append(counted)
    assert asked[0] == asked[1] and asked[0][("stump", "predict_proba")] > 0


def test_distribution_shift_compares_the_segment_with_the_rest(diagnosed, case):
    ds = case[0]
    segment = first_row(diagnosed, "x1")
    label = diagnosed.result.table.loc[segment, "Segment"]
    shift = diagnosed.distribution_shift(segment)
    assert shift.key == "" and shift.value["features"][0] in ("x2", "x3", "c")
    assert sorted(shift.value["features"]) == ["c", "x2", "x3"]
    positions = next(e["Sample_ID"] for e in diagnosed.result.value if e["Feature"] == "x1" and e["Segment"] == label)
    rest = np.setdiff1d(np.arange(ds.test_x.shape[0]), positions)
    reference, _ = get_data_distance(np.delete(ds.test_x[positions], 0, axis=1), np.delete(ds.test_x[rest], 0, axis=1),
                                     feature_names=["x2", "x3", "c"], feature_types=["numerical", "numerical",
                                                                                     "categorical"])
    assert shift.value == {"features": list(reference), "value": list(reference.values())}
    options = shift.options
    assert options["title"]["text"] == "PSI (In Segment (x1:" + label + ") vs. Others)"
    assert options["yAxis"][0]["name"] == "PSI"
    assert options["series"][0]["data"][0]["itemStyle"]["color"] == "#ff7f0e"
    assert options["figsize"]["width"] == 800 and options["figsize"]["height"] == 600
    assert options["style"] == {"overflow": "hidden"} and not options.get("event")
    ks = diagnosed.distribution_shift(segment, distance_metric="KS")
    assert ks.options["title"]["text"].startswith("KS (In Segment") and ks.options["yAxis"][0]["name"] == "KS"
    with pytest.raises(ValueError, match="^Distance metric `L2` is not supported.$"):
        diagnosed.distribution_shift(segment, distance_metric="L2")
    with pytest.raises(KeyError):
        diagnosed.distribution_shift("no such row")


@pytest.mark.parametrize("metric, split, rows_of", [("overfit", "test", "test"), ("performance", "train", "train")])
def test_distribution_shift_takes_the_rows_the_positions_count(case, metric, split, rows_of):
    # An overfit run's positions count its test side; a run on another split counts that split.
    ds, target, _ = case
    analysis = WeaknessSlicing(dataset=ds, model=target)
    analysis.slicing_diagnose(dataset=split, bins=3, metric=metric, features=(("x2",),))
    segment = analysis.result.table.index[0]
    label = analysis.result.table.loc[segment, "Segment"]
    positions = next(e["Sample_ID"] for e in analysis.result.value if e["Segment"] == label)
    X = np.asarray(ds.get_X_y_data(rows_of)[0])
    rest = np.setdiff1d(np.arange(X.shape[0]), positions)
    reference, _ = get_data_distance(np.delete(X[positions], 1, axis=1), np.delete(X[rest], 1, axis=1),
                                     feature_names=["x1", "x3", "c"],
                                     feature_types=["numerical", "numerical", "categorical"])
    assert analysis.distribution_shift(segment).value == {"features": list(reference),
                                                          "value": list(reference.values())}


def test_linked_chart_from_a_click(diagnosed, monkeypatch):
    segment = first_row(diagnosed, "x1")
    label = diagnosed.result.table.loc[segment, "Segment"]
    info = {"segmented_analysis": diagnosed, "feature": "x1", "metric": "performance", "bins": 4,
            "accuracy_metric": None, "method": "uniform", "figsize": (800, 600), "segment_id": segment,
            "dataset": "test", "link_id": "not this one"}
    shift = diagnosed.distribution_shift(segment, event=True, link_id="linked-area", additional_info=info)
    event = shift.options["event"]
    stored = get_resource(event["event_id"])
    assert event["type_"] == "click" and stored["func"] is plot_2d and stored["link_id"] == "linked-area"
    drawn = []
    real_plot = ws_module.show_chart

    def recording(options, **kwargs):
        drawn.append((options, kwargs))
        return real_plot(options, **kwargs)

    monkeypatch.setattr(ws_module, "show_chart", recording)
    page = plot_2d({"name": "x2"}, stored)
    (options, kwargs), = drawn
    assert isinstance(page, str) and "<html" in page.lower() and kwargs == {"return_html": True, "silent": True}
    assert options["link_id"] == "linked-area" and options["figsize"] == {"width": 800, "height": 600}
    assert len(options["series"]) == 4
    assert all(item["itemStyle"]["color"] == "#ff7f0eb3" for item in options["series"][3]["data"])
    bottom = options["series"][2]
    assert bottom["data"][bottom["x_value"].index(label)]["itemStyle"]["color"] == "#ff7f0e"
    assert options["yAxis"][1]["axisLabel"]["formatter_func"] == MIDPOINT
    assert options["visualMap"]["left"] == "88%" and options["grid"][0]["containLabel"] is False
    # The same counts as the two-feature view of the segment.
    view = diagnosed.plot_marginal("x1", "x2", segment_id=segment).options["series"][3]["data"]
    assert [item["value"][0] for item in options["series"][3]["data"]] == [item["value"][0] for item in view]
    plot_2d({"selected": "c"}, stored)
    assert "formatter_func" not in drawn[-1][0]["yAxis"][1]["axisLabel"]
    with pytest.raises(KeyError):
        plot_2d({}, stored)
    with pytest.raises(ValueError, match="Unknown weakness type"):
        plot_2d({"selected": "x2"}, dict(stored, metric="speed"))

# Per series of the page's current chart: its type, its data items and the items drawn.
DRAWN = """
return myChart.getModel().getSeries().map(function (series) {
    var data = series.getData();
    var items = 0;
    data.each(function (i) { if (data.getItemGraphicEl(i)) { items++; } });
    return [series.subType, data.count(), items];
});
"""


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """A folder served over loopback HTTP, as a local notebook server serves its outputs."""
    folder = tmp_path_factory.mktemp("weakness_pages")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield folder, "http://127.0.0.1:%d" % server.server_port
    server.shutdown()


def test_shift_chart_draws_and_a_click_draws_the_linked_chart(diagnosed, browser, served):
    folder, url = served
    segment = first_row(diagnosed, "x1")
    info = {"segmented_analysis": diagnosed, "feature": "x1", "metric": "performance", "bins": 4,
            "accuracy_metric": None, "method": "uniform", "figsize": (600, 400), "segment_id": segment,
            "dataset": "test"}
    shift = diagnosed.distribution_shift(segment, event=True, link_id="linked-area", additional_info=info)
    (folder / "shift.html").write_text(lumaplot_plot(shift.options, return_html=True, silent=True), encoding="utf-8")
    browser.get(url + "/shift.html")
    assert wait_for(lambda: browser.execute_script("return typeof myChart !== 'undefined'"))
    # One bar per other feature, every one drawn.
    assert wait_for(lambda: browser.execute_script(DRAWN)) == [["bar", 3, 3]]

    clicked = shift.value["features"][0]
    browser.execute_script("var box = document.createElement('div'); box.id = 'linked-area';"
                           "document.body.appendChild(box); window.shiftChart = myChart;")
    x, y = browser.execute_script("return myChart.convertToPixel({seriesIndex: 0}, [arguments[0], arguments[1]])",
                                  clicked, shift.value["value"][0] / 2)
    canvas = browser.find_element("tag name", "canvas")
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(browser).move_to_element_with_offset(
        canvas, int(x - canvas.size["width"] / 2), int(y - canvas.size["height"] / 2)).click().perform()
    assert wait_for(lambda: browser.execute_script(
        "return document.getElementById('linked-area').getElementsByTagName('canvas').length > 0"
        " && myChart !== window.shiftChart"))
    drawn = wait_for(lambda: browser.execute_script(DRAWN))
    kinds = [kind for kind, _, _ in drawn]
    assert kinds == ["heatmap", "bar", "bar", "bar"]
    # The overlay has one bar per segment of the clicked feature, over the left chart's bars.
    assert drawn[3][1] == drawn[1][1] and drawn[3][2] >= 1
    assert drawn[2][1] == drawn[2][2] == sum(diagnosed.result.table["Feature"] == "x1")
    errors = [entry for entry in browser.get_log("browser")
              if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]
    assert errors == []


def test_a_shared_fit_stands_only_for_the_same_residuals(module_mlflow_home, monkeypatch):
    # Inside one block, comparisons led by another model bin on that model's residuals: fitted anew.
    from quorlin.data._shared_reads import shared_reads

    ds, (target, other) = _fresh_case()
    fresh = {order: TestSuite(dataset=ds, models=list(order)).compare_slicing_accuracy(
        features="x1", method="auto-xgb1", bins=3) for order in ((target, other), (other, target))}
    fits, fit = [], slicing_frame.get_slicing_bins
    monkeypatch.setattr(slicing_frame, "get_slicing_bins", lambda **kw: fits.append(kw["method"]) or fit(**kw))
    with shared_reads():
        for order, result in list(fresh.items()) * 2:
            shared = TestSuite(dataset=ds, models=list(order)).compare_slicing_accuracy(
                features="x1", method="auto-xgb1", bins=3)
            pd.testing.assert_frame_equal(shared.table, result.table)
    assert fits.count("auto-xgb1") == 2

"""Every chart of the reliability, robustness, resilience, slicing and weakness-region tests,
drawn by a real browser."""
import numpy as np
import pytest
from sklearn.metrics import auc, precision_recall_curve, roc_curve

from lumaplot.calculation.sampler import CURVE_POINTS
from quorlin.testsuite.diagnose.accuracy import AccuracyTable
from quorlin.testsuite.diagnose.fairness import FairnessTest

from quorlin.testsuite.diagnose.reliability import ReliabilityTest
from quorlin.testsuite.diagnose.resilience import ResilienceTest
from quorlin.testsuite.diagnose.robustness import RobustnessTest
from quorlin.testsuite.diagnose.slicing_accuracy import SlicingAccuracy
from quorlin.testsuite.diagnose.slicing_fairness import SlicingFairness
from quorlin.testsuite.diagnose.slicing_overfit import SlicingOverfit
from quorlin.testsuite.diagnose.slicing_reliability import SlicingReliability
from quorlin.testsuite.diagnose.weakness_region import WeaknessRegion


# Per series of the page's chart: its data items and the points of the polylines its view drew.
LINE_POINTS = """
return myChart.getModel().getSeries().map(function (series) {
  var points = 0;
  myChart.getViewOfSeriesModel(series).group.traverse(function (el) {
    if (!el.isGroup && !el.invisible && el.shape && el.shape.points) { points += el.shape.points.length / 2; }
  });
  return [series.getData().count(), points];
});
"""


def _many_rows():
    rng = np.random.default_rng(0)
    score = rng.normal(size=30_000)
    return rng, score, (score + rng.logistic(size=score.size) > 0).astype(int)


def _roc():
    _, score, label = _many_rows()
    fpr, tpr, _ = roc_curve(label, score)
    return AccuracyTable.plot_roc_curve(label, score, None), [(fpr, tpr)], "ROC Curve AUC = %.4f" % auc(fpr, tpr)


def _pr():
    _, score, label = _many_rows()
    precision, recall, _ = precision_recall_curve(label, score)
    return (AccuracyTable.plot_precision_recall_curve(label, score, None), [(recall[::-1], precision[::-1])],
            "PR Curve PR AUC = %.4f" % auc(recall, precision))


def _ecdf():
    rng, score, _ = _many_rows()
    curves = [(np.sort(part), np.arange(1, part.size + 1) / part.size) for part in (score[:15_000], score[15_000:])]
    return (FairnessTest._visualize_ecdf(*curves[0], *curves[1], metric_score=0.5, p_value=0.25, group_name="g"),
            curves, "KS = 0.5000; p = 0.2500 (g)")


def _interval():
    rng, score, _ = _many_rows()
    y = score + rng.normal(size=score.size)
    order = np.argsort(y)
    bounds = (score, score - 1 - rng.random(score.size), score + 1 + rng.random(score.size))
    return (ReliabilityTest._visualize_prediction_interval(y, *bounds), [(y[order], b[order]) for b in bounds],
            "Reliability Test")


@pytest.mark.parametrize("chart, step", [(_roc, False), (_pr, False), (_ecdf, True), (_interval, False)])
def test_curves_of_many_rows_draw_their_thinned_points(chart, step, draw_chart, browser):
    # A point per row would be tens of thousands per curve; each curve draws at most the budget,
    # from its first point to its last, and the title keeps the full curve's numbers.
    options, curves, title = chart()
    assert options["title"]["text"] == title
    drawn = draw_chart(options)
    assert [kind for kind, _, _, _ in drawn] == ["line"] * len(curves)
    for series, (x, y) in zip(options["series"], curves):
        assert len(x) > 5 * CURVE_POINTS and len(series["data"]) == CURVE_POINTS
        np.testing.assert_allclose(series["data"][0], [x[0], y[0]])
        np.testing.assert_allclose(series["data"][-1], [x[-1], y[-1]])
    # Step lines turn once between points.
    per_point = [(n, 2 * n - 1 if step else n) for n in [CURVE_POINTS] * len(curves)]
    assert [tuple(counts) for counts in browser.execute_script(LINE_POINTS)] == per_point


# Per line series of the page's chart: the points of the polyline its view drew, read back
# in data coordinates, in the order the line joins them.
POLYLINE = """
return myChart.getModel().getSeries().filter(function (series) {
  return series.subType === 'line';
}).map(function (series) {
  var line = null;
  myChart.getViewOfSeriesModel(series).group.traverse(function (el) {
    if (!line && !el.isGroup && !el.invisible && el.shape && el.shape.points) { line = el.shape.points; }
  });
  var out = [];
  for (var i = 0; line && i < line.length; i += 2) {
    out.push(myChart.convertFromPixel({seriesIndex: series.seriesIndex}, [line[i], line[i + 1]]));
  }
  return out;
});
"""


def _tied_rows():
    # Scores on a coarse grid tie, and so do recalls, false-positive rates and targets.
    rng = np.random.default_rng(4)
    code = rng.integers(0, 30, size=600)
    label = (code / 30 + rng.logistic(scale=0.3, size=code.size) > 0.6).astype(int)
    # Scores held by negatives only (the lowest ones among them) or positives only.
    label[np.isin(code, [0, 1, 2, 12])] = 0
    label[np.isin(code, [18, 27, 28, 29])] = 1
    return rng, code / 30, label


def _tied_pr():
    _, score, label = _tied_rows()
    precision, recall, _ = precision_recall_curve(label, score)
    assert np.any(np.diff(recall) == 0) and np.any(np.diff(precision[recall == 1.0]) != 0)
    return AccuracyTable.plot_precision_recall_curve(label, score, None), [(recall[::-1], precision[::-1])]


def _tied_roc():
    _, score, label = _tied_rows()
    fpr, tpr, _ = roc_curve(label, score)
    assert np.any(np.diff(fpr) == 0)
    return AccuracyTable.plot_roc_curve(label, score, None), [(fpr, tpr)]


def _tied_interval():
    rng, score, _ = _tied_rows()
    y = np.round(3 * score + rng.normal(size=score.size))
    bounds = (score, score - 1 - rng.random(score.size), score + 1 + rng.random(score.size))
    order = np.argsort(y, kind="stable")
    return ReliabilityTest._visualize_prediction_interval(y, *bounds), [(y[order], b[order]) for b in bounds]


@pytest.mark.parametrize("chart", [_tied_pr, _tied_roc, _tied_interval])
def test_curves_with_tied_x_are_drawn_along_their_own_points(chart, draw_chart, browser):
    # Points that share x (the corners of a precision-recall curve, rows of one observed value)
    # are joined in the curve's own order: any other order draws another line between them.
    options, curves = chart()
    draw_chart(options)
    drawn = browser.execute_script(POLYLINE)
    assert len(drawn) == len(curves)
    for points, (x, y) in zip(drawn, curves):
        assert len(x) < CURVE_POINTS  # drawn whole
        np.testing.assert_allclose(np.asarray(points), np.column_stack([x, y]), atol=1e-4 * max(1, np.ptp(x)))


def _lines(drawn):
    return [kind for kind, _, _, elements in drawn if kind == "line" and elements >= 1]


def test_reliability_robustness_and_resilience_charts(reg_case, slices_case, draw_chart):
    ds, model = reg_case
    interval = ReliabilityTest(ds, model).run()
    n = len(interval.value["interval"]["y"])
    drawn = draw_chart(interval.options)
    assert len(_lines(drawn)) == 3 and all(items == n for _, items, _, _ in drawn)

    cds, cmodel = slices_case
    sets = ReliabilityTest(cds, cmodel).run()
    drawn = draw_chart(sets.options)
    assert drawn[0][0] == "line" and drawn[0][3] >= 1  # the calibration curve
    points = [series for series in drawn[1:] if series[0] == "scatter"]
    assert points and all(items == shown > 0 for _, items, shown, _ in points)

    robust = RobustnessTest(ds, model).run(n_repeats=4, noise_levels=(0.2, 0.5))
    drawn = draw_chart(robust.options)
    assert drawn[0][0] == "boxplot" and drawn[0][1] == drawn[0][2] == 3  # 0.0, 0.2 and 0.5

    [(kind, items, _, elements)] = draw_chart(ResilienceTest(ds, model).run().options)
    assert kind == "line" and items == 10 and elements >= 1


# The labels that the category axis of each grid draws, left to right (or bottom to top).
AXIS_LABELS = """
var out = [];
['xAxis', 'yAxis'].forEach(function (kind) {
  myChart.getModel().eachComponent(kind, function (axis) {
    if (axis.get('type') === 'category') {
      out.push(axis.axis.getViewLabels().map(function (label) { return label.formattedLabel; }));
    }
  });
});
return out;
"""


def test_slicing_charts(reg_case, slices_case, draw_chart, browser):
    cds, cmodel = slices_case
    [(kind, items, _, elements), (bars, k, shown, _)] = draw_chart(
        SlicingAccuracy(cds, cmodel).run(features="x1", bins=5).options)
    assert (kind, items, bars, k, shown) == ("line", 1000, "bar", 5, 5) and elements >= 1
    [(kind, k, shown, _), (bars, k2, shown2, _)] = draw_chart(SlicingAccuracy(cds, cmodel).run(features="c").options)
    assert (kind, k, shown, bars, k2, shown2) == ("bar", 3, 3, "bar", 3, 3)
    pair = SlicingAccuracy(cds, cmodel).run(features=("x1", "c"), bins=4)
    [(kind, cells, shown, _), (_, first, _, _), (_, second, _, _)] = draw_chart(pair.options)
    scored = sum(not np.isnan(r["AUC"]) for r in pair.value)
    assert (kind, cells, shown) == ("heatmap", 12, scored) and sorted([first, second]) == [3, 4]

    ds, model = reg_case
    overfit = SlicingOverfit(ds, model).run(features="x1", bins=5)
    [(kind, items, _, _), (bars, k, shown, _)] = draw_chart(overfit.options)
    assert (kind, items, bars, k, shown) == ("line", 1000, "bar", 5, 5)
    # The gaps are drawn bin after bin, from the lowest edge up.
    drawn_labels = [labels for labels in browser.execute_script(AXIS_LABELS) if labels]
    edges = [float(label[1:].split(",")[0]) for label in drawn_labels[-1]]
    assert len(edges) == 5 and np.all(np.diff(edges) > 0)
    drawn = draw_chart(SlicingOverfit(ds, model).run(features=("x1", "x2"), bins=3).options)
    assert drawn[0][:2] == ["heatmap", 9] and drawn[0][2] >= 1
    width = SlicingReliability(ds, model).run(features=("x1",), bins=4).options
    assert draw_chart(width)[1][:3] == ["bar", 4, 4]

    fairness = SlicingFairness(cds, cmodel).run({"g": {"feature": "g", "protected": "a", "reference": "b"}},
                                                features="c")
    [(kind, k, shown, _), _] = draw_chart(fairness.options["g"])
    assert (kind, k, shown) == ("bar", 3, 3)


def test_weakness_region_charts(slices_case, draw_chart):
    ds, model = slices_case
    res = WeaknessRegion(ds, model).run(geometry_method="carf", geometry_n_estimators=8, mi_n_estimators=8,
                                        mi_n_splits=2, bins=3, min_count=5, top_n_features=2)
    assert [key for key in res.options if not isinstance(key, tuple)] == [
        "region_performance_train", "region_performance_test", "region_sample_count", "js_divergence_ranking",
        "mi_importance_ranking", "geometry_score_distribution", "mi_score_distribution"]
    for key in ("region_performance_train", "region_performance_test", "region_sample_count"):
        [(kind, cells, shown, _)] = draw_chart(res.options[key])
        heat = res.value[{"region_sample_count": "count_heat"}.get(key, key.replace("region_performance_", "")
                                                                  + "_heat")]
        assert (kind, cells) == ("heatmap", 9) and shown == int(np.sum(~np.isnan(np.asarray(heat, float))))
    for key in ("js_divergence_ranking", "mi_importance_ranking"):
        assert draw_chart(res.options[key]) == [["bar", 2, 2, 4]]
    for key in ("geometry_score_distribution", "mi_score_distribution", ("feature_distribution",
                                                                       res.value["js_ranking"][0][0])):
        drawn = draw_chart(res.options[key])
        assert [series[:3] for series in drawn] == [["bar", 30, 30], ["bar", 30, 30]]
    for key in (("confusion_matrix", "all_test"), ("confusion_matrix", "weak_test")):
        assert draw_chart(res.options[key])[0][:3] == ["heatmap", 4, 4]



def test_slicing_charts_draw_the_missing_segment(gappy_slices, draw_chart):
    # "g" misses 7 values, in the test split only: 5 bins and the "Missing" segment after them.
    ds, model = gappy_slices
    single = SlicingAccuracy(ds, model).run(features="g", bins=5)
    [(kind, items, _, elements), (bars, k, shown, _)] = draw_chart(single.options)
    assert (kind, items, bars, k, shown) == ("line", 1000, "bar", 6, 6) and elements >= 1
    assert len(single.value) == 6
    pair = SlicingAccuracy(ds, model).run(features=("x1", "g"), bins=4)
    [(kind, cells, shown, _), (_, first, _, _), (_, second, _, _)] = draw_chart(pair.options)
    scored = sum(not np.isnan(r["MSE"]) for r in pair.value)
    assert (kind, cells, shown) == ("heatmap", 20, scored) and sorted([first, second]) == [4, 5]
    # Without train rows, the "Missing" segment has no training bar.
    overfit = SlicingOverfit(ds, model).run(features="g", bins=5)
    [(kind, _, _, _), (bars, k, shown, _)] = draw_chart(overfit.options)
    with_train = sum(r["train-Size"] > 0 for r in overfit.value)
    assert (kind, bars, k, shown) == ("line", "bar", 6, with_train) and with_train == 5

"""The worst-versus-base distance chart: what it compares and draws, its click answer, and the
density chart drawn by a real browser into the placeholder it is linked to."""
import copy
import warnings

import numpy as np
import pytest

from dashboard_store import (click, click_bar, drawn_title, linked_chart_drawn, linked_page, served_page, split_dataset,
                             wait_for)
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard.utils.distribution_shift import DistributionShift
from quorlin.testsuite.local_testsuite import LocalTestSuite


@pytest.fixture(scope="module")
def suite():
    from quorlin.models import QoElasticNet

    ds = split_dataset("shifted")
    model = QoElasticNet()
    model.fit(np.asarray(ds.train_x), np.asarray(ds.train_y))
    return LocalTestSuite(dataset=ds, model=model)


def pair(worst=30):
    rows = list(range(120))
    return {"dataset1": "test", "dataset2": "test", "sample_idx1": rows[:worst], "sample_idx2": rows[worst:],
            "name1": "Unreliable", "name2": "Remaining"}


def test_distances_of_every_column_and_a_bar_per_column(suite):
    shift = DistributionShift(suite)
    data_info = pair()
    given = copy.deepcopy(data_info)
    extra = {"figsize": ("99%", 3.5), "link_id": "someone-else"}
    result = shift.distribution_shift(data_info, figsize=("99%", 3.5), link_id="distribution_shift1",
                                      additional_info=extra)
    assert data_info == given
    drift = suite.get_dataset().data_drift_test(distance_metric="PSI", **dict(given, name1="Worst", name2="Base"))
    scores = drift.value["Distance_Scores"]
    assert result.key == "" and result.value == {"features": list(scores), "value": list(scores.values())}
    assert sorted(result.value["features"]) == ["c", "x1", "x2", "y"]
    options = result.options
    series = options["series"][0]
    # Fewer than ten columns: one bar each, largest first, only the first highlighted.
    assert series["x_value"] == list(scores)
    assert [item["value"][1] for item in series["data"]] == pytest.approx(list(scores.values()))
    colors = [item["itemStyle"]["color"] for item in series["data"]]
    assert colors[0] == "#ff7f0e" and "#ff7f0e" not in colors[1:]
    assert options["title"]["text"] == "PSI (Worst vs. Base)" and options["yAxis"][0]["name"] == "PSI"
    assert options["xAxis"][0]["axisLabel"]["rotate"] == 90
    assert options["figsize"] == {"width": "99%", "height": 350.0}
    # The kept entry holds the drift options; its link id is the argument, not the caller's.
    assert extra["options"] is shift.options_all and set(shift.options_all) >= {"summary", "density"}
    event = options["event"]
    assert (event["type_"], event["link_id"]) == ("click", "distribution_shift1")
    entry = get_resource(event["event_id"])
    assert entry["link_id"] == "distribution_shift1" and entry["options"] is shift.options_all
    assert entry["figsize"] == ("99%", 3.5)
    # The compared sets are named Worst and Base.
    for column in ("x1", "c"):
        assert [series["name"] for series in shift.options_all["density"][column]["series"]] == ["Worst", "Base"]


def test_a_click_answers_with_the_column_density(suite):
    shift = DistributionShift(suite)
    result = shift.distribution_shift(pair(), link_id="distribution_shift2",
                                      additional_info={"figsize": (5.4, 3.0), "link_id": "distribution_shift2"})
    event_id = result.options["event"]["event_id"]
    answer = click(event_id, "x2")
    density = shift.options_all["density"]["x2"]
    assert answer["link_id"] == "distribution_shift2" and answer["html"].startswith("<!DOCTYPE html>")
    assert "lumaplot_nearest_element(document.currentScript, 'distribution_shift2')" in answer["html"]
    assert density["figsize"] == {"width": 5.4, "height": 3.0} and density["auto_size"] is False
    assert density["link_id"] == "distribution_shift2" and density["legend"]["data"] == ["Worst", "Base"]
    assert click(event_id, "x2")["html"].count("Worst") == answer["html"].count("Worst")
    assert get_resource(event_id)["selected"] == "x2"


def test_other_metrics_name_the_chart_and_errors_change_nothing(suite):
    shift = DistributionShift(suite)
    result = shift.distribution_shift(pair(), distance_metric="KS", link_id="l",
                                      additional_info={"figsize": (4, 3), "link_id": "l"})
    assert result.options["title"]["text"] == "KS (Worst vs. Base)" and result.options["yAxis"][0]["name"] == "KS"
    kept = shift.options_all
    extra = {"figsize": (4, 3), "link_id": "l"}
    with pytest.raises(ValueError):
        shift.distribution_shift(pair(), distance_metric="L2", link_id="l", additional_info=extra)
    assert shift.options_all is kept and "options" not in extra
    # Division warnings stay off afterwards, in the whole process.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert np.isnan(np.array([0.0]) / np.array([0.0]))[0]


def test_the_linked_density_draws_into_its_placeholder(suite, browser, tmp_path):
    """The tabs' road: an empty figure makes the element, the density chart draws into it."""
    import lumaplot as mc

    shift = DistributionShift(suite)
    result = shift.distribution_shift(pair(), figsize=(5, 3.5), link_id="distribution_shift3",
                                      additional_info={"figsize": (5, 3.5), "link_id": "distribution_shift3"})
    first = result.value["features"][0]
    density = shift.options_all["density"][first]
    density["link_id"] = "distribution_shift3"
    density["figsize"] = {"width": 500, "height": 350}
    placeholder = mc.Figure(chart_id="distribution_shift3", figsize=(5, 3.5)).show(return_html=True, silent=True)
    page = tmp_path / "linked.html"
    # As in a notebook, the two outputs stand in one document, the placeholder first.
    page.write_text(placeholder + mc.lumaplot_plot(density, return_html=True, silent=True), encoding="utf-8")
    browser.get(page.as_uri())
    drawn = wait_for(lambda: browser.execute_script(
        "var el = document.getElementById('distribution_shift3');"
        "var chart = el && window.echarts && echarts.getInstanceByDom(el);"
        "return chart ? chart.getModel().getSeries().length : 0;"))
    assert drawn >= 2

    bars = tmp_path / "bars.html"
    bars.write_text(mc.lumaplot_plot(result.options, return_html=True, silent=True), encoding="utf-8")
    browser.get(bars.as_uri())
    counted = wait_for(lambda: browser.execute_script(
        "if (typeof myChart === 'undefined') { return null; }"
        "var data = myChart.getModel().getSeries()[0].getData(); var n = 0;"
        "data.each(function (i) { if (data.getItemGraphicEl(i)) { n++; } }); return n;"))
    assert counted == len(result.value["features"])


def test_a_click_in_the_page_redraws_the_placeholder(suite, browser, tmp_path):
    """Placeholder, first density and bars in one document, as the tab's outputs stand: a click on
    a bar reaches the local server, and its answer is drawn into the placeholder."""
    shift = DistributionShift(suite)
    link_id = "distribution_shift4"
    result = shift.distribution_shift(pair(), figsize=(5, 3.5), link_id=link_id,
                                      additional_info={"figsize": (500, 350), "link_id": link_id})
    first, other = result.value["features"][0], result.value["features"][1]
    density = shift.options_all["density"][first]
    density["link_id"] = link_id
    density["figsize"] = {"width": 500, "height": 350}
    url, server = served_page(tmp_path, "tab.html", linked_page(link_id, (5, 3.5), density, result.options))
    try:
        browser.get(url)
        # Each output brings its own chart library: the first density was drawn by an earlier copy.
        assert linked_chart_drawn(browser, link_id)
        click_bar(browser, [other, result.value["value"][1] / 2])
        wanted = shift.options_all["density"][other]
        assert wanted["title"]["text"] != density["title"]["text"]
        assert wait_for(lambda: (drawn_title(browser, link_id) or [None])[0] == wanted["title"]["text"])
    finally:
        server.shutdown()
    assert get_resource(result.options["event"]["event_id"])["selected"] == other

"""The explainability chart builder on real test suites: which operation each model class gets,
how the charts are adapted, the click entries of the linked importance charts and their answers,
and the charts drawn by a real browser."""
import copy

import numpy as np
import pytest

from dashboard_store import (click, click_bar, drawn_title, linked_chart_drawn, linked_page, served_page, split_dataset,
                             wait_for)
from lumaplot.render.local_server.utils import get_resource
from quorlin.dashboard.utils.explainability import Explainability
from quorlin.exceptions import ModelNotSupported
from quorlin.testsuite.local_testsuite import LocalTestSuite
from quorlin.utils.results import ValidationResult

FEATURES = ["x1", "x2", "c"]


@pytest.fixture(scope="module")
def suites():
    """One data set and a suite per model: boosted trees, a decision tree and a linear model."""
    from quorlin.models import QoDecisionTreeRegressor, QoElasticNet, QoXGBRegressor

    ds = split_dataset("explained")
    models = {"xgb": QoXGBRegressor(n_estimators=8, max_depth=2, n_jobs=1),
              "tree": QoDecisionTreeRegressor(max_depth=3), "lin": QoElasticNet()}
    for name, model in models.items():
        model.fit(np.asarray(ds.train_x), np.asarray(ds.train_y))
        model.name = name
    return {name: LocalTestSuite(dataset=ds, model=model) for name, model in models.items()}


class ExpertSuite:
    """The records a suite gives for a mixture of two experts: per-expert entries keyed "0" and
    "1", each expert being one of two real suites (the mixture family is not in this build)."""

    def __init__(self, first, second, dataset=None):
        self.experts = {"0": first, "1": second}
        self.calls = []
        self._cache = {}

    def _keyed(self, operation, **arguments):
        key = (operation, tuple(sorted(arguments.items())))
        self.calls.append(key)
        if key not in self._cache:
            records = {k: getattr(suite, operation)(**arguments) for k, suite in self.experts.items()}
            self._cache[key] = ValidationResult(
                key=operation, model="moe", inputs=dict(arguments),
                value={k: r.value for k, r in records.items()}, table={k: r.table for k, r in records.items()},
                options={k: r.options for k, r in records.items()})
        return self._cache[key]

    def interpret_fi(self, **arguments):
        return self._keyed("interpret_fi", **arguments)

    def interpret_effects(self, **arguments):
        return self._keyed("interpret_effects", **arguments)

    def interpret_local_fi(self, **arguments):
        return self._keyed("interpret_local_fi", **arguments)

    def interpret_local_ei(self, **arguments):
        return self._keyed("interpret_local_ei", **arguments)


class NetworkSuite:
    """A ReLU network's records: the linear model's local linear importance, and profiles that
    exist for "x1" only."""

    def __init__(self, linear):
        self.linear = linear
        self.profiles = {}

    def interpret_fi(self, dataset="test"):
        return self.linear.interpret_fi(dataset=dataset)

    def interpret_local_linear_fi(self, dataset="test", sample_index=0):
        return self.linear.interpret_local_linear_fi(dataset=dataset, sample_index=sample_index)

    def interpret_llm_profile(self, feature=None, dataset="test"):
        if feature not in self.profiles:
            options = self.linear.interpret_effects(features=feature, dataset=dataset).options if feature == "x1" \
                else None
            self.profiles[feature] = ValidationResult(key="interpret_llm_profile", inputs={"feature": feature},
                                                      options=options)
        return self.profiles[feature]


def test_post_hoc_importance_is_linked_to_partial_dependence(suites):
    ts = suites["xgb"]
    builder = Explainability(ts, model_name="QoXGBRegressor")
    result = builder.explain_global_fi(link_id="effect-1", figsize=("99%", 300))
    record = ts.explain_pfi(dataset="test")
    options = result.options
    # The suite's own dictionary is changed and shared; the rest of the record is a copy.
    assert options is record.options and result is not record and result.value is not record.value
    assert options["series"][0]["data"][-1]["itemStyle"]["color"] == "#ff7f0e"
    assert all(item["itemStyle"]["color"] != "#ff7f0e" for item in options["series"][0]["data"][:-1])
    assert options["grid"]["left"] == "5%" and options["figsize"] == {"width": "99%", "height": 300}
    event = options["event"]
    assert list(event) == ["type_", "event_id", "link_id", "task", "highlight"]
    assert (event["type_"], event["link_id"], event["task"], event["highlight"]) == (
        "click", "effect-1", "singleselect", "#ff7f0e")
    entry = get_resource(event["event_id"])
    assert list(entry)[:4] == ["ts", "figsize", "link_id", "func"]
    assert entry["ts"] is ts and entry["figsize"] == ("99%", 300) and entry["link_id"] == "effect-1"
    # A second build gets a new event; the first one's entry stays.
    again = builder.explain_global_fi(link_id="effect-1", figsize=("99%", 300))
    assert again.options["event"]["event_id"] != event["event_id"] and get_resource(event["event_id"]) is entry

    answer = click(again.options["event"]["event_id"], "x2")
    pdp = ts.explain_pdp(features="x2", dataset="test").options
    assert answer["link_id"] == "effect-1" and answer["html"].startswith("<!DOCTYPE html>")
    assert "lumaplot_nearest_element(document.currentScript, 'effect-1')" in answer["html"]
    assert pdp["figsize"] == {"width": "99%", "height": 300} and pdp["link_id"] == "effect-1"
    assert pdp["auto_size"] is False
    assert get_resource(again.options["event"]["event_id"])["selected"] == "x2"


@pytest.mark.parametrize("chart_id", [None, "explain_effect1"])
def test_post_hoc_effect_targets_its_placeholder(suites, chart_id):
    builder = Explainability(suites["lin"])
    result = builder.explain_gloabl_effect(default_feature="x1", chart_id=chart_id, figsize=(320, 240))
    options = result.options
    assert options is suites["lin"].explain_pdp(features="x1", dataset="test").options
    assert (options["link_id"], options["chart_id"], options["auto_size"]) == (chart_id, chart_id, False)
    assert options["figsize"] == {"width": 320, "height": 240}
    assert options["title"]["text"] == "Partial Dependence Plot"


def test_lime_and_shap_get_their_own_titles(suites):
    ts = suites["xgb"]
    builder = Explainability(ts)
    lime = builder.explain_local_lime(sample_idx=3, figsize=(300, 200))
    assert lime.options["title"] == {"text": "LIME", "textStyle": {"fontSize": 15}, "left": "center"}
    assert lime.options["grid"]["left"] == "5%" and lime.options["figsize"] == {"width": 300, "height": 200}
    assert lime.inputs["sample_index"] == 3
    first_title = lime.options["title"]
    assert builder.explain_local_lime(sample_idx=3).options["title"] is not first_title
    shap = builder.explain_local_shap(sample_idx=3)
    assert shap.options["title"]["text"] == "SHAP" and shap.inputs["baseline_sample_size"] == 100
    assert shap.options["figsize"] == {"width": 400, "height": 400}


def test_inherent_importance_of_boosted_trees_is_the_suite_record(suites):
    ts = suites["xgb"]
    builder = Explainability(ts, model_name="QoXGBRegressor")
    result = builder.interpret_global_fi(link_id="interpret_effect1", figsize=(350, 350))
    assert result is ts.interpret_fi(dataset="test")
    options = result.options
    assert options["auto_size"] is False and options["grid"]["left"] == "5%"
    assert options["series"][0]["data"][-1]["itemStyle"]["color"] == "#ff7f0e"
    entry = get_resource(options["event"]["event_id"])
    assert entry["figsize"] == (350, 350) and entry["link_id"] == "interpret_effect1"

    answer = click(options["event"]["event_id"], "c")
    effect = ts.interpret_effects(features="c", dataset="test").options
    assert answer["link_id"] == "interpret_effect1" and "lumaplot_nearest_element(document.currentScript, 'interpret_effect1')" in answer["html"]
    assert effect["figsize"] == {"width": 350, "height": 350} and effect["auto_size"] is False

    shown = builder.interpret_global_effect(chart_id="interpret_effect1", defalut_feature="x1", figsize=(300, 300))
    record = ts.interpret_effects(features="x1", dataset="test")
    assert shown is not record and shown.options is record.options
    assert shown.options["link_id"] == "interpret_effect1" and shown.options["chart_id"] != "interpret_effect1"
    assert shown.options["figsize"] == {"width": 300, "height": 300} and shown.options["auto_size"] is False


def test_a_decision_tree_gets_its_tree_and_no_link(suites):
    ts = suites["tree"]
    builder = Explainability(ts, model_name="QoDecisionTreeRegressor")
    record = ts.interpret_global_tree()
    before = copy.deepcopy(record.options)
    assert builder.interpret_global_fi(link_id="unused") is record
    assert record.options == before
    local = builder.interpret_local_fi(sample_idx=2, figsize=(500, 400))
    suite_record = ts.interpret_local_tree(sample_index=2, dataset="test")
    assert local.options is suite_record.options and local is not suite_record
    # The decision path keeps the suite's title: here it has none, and gets none.
    assert local.options["title"] is None
    assert local.options["figsize"] == {"width": 500, "height": 400} and local.options["grid"]["left"] == "5%"
    assert builder.interpret_local_ei(sample_idx=2) is None


@pytest.mark.parametrize("model_name", ["QoElasticNet", "QoLogisticRegression", "QoReLUDNNRegressor",
                                        "QoReLUDNNClassifier"])
def test_linear_models_and_networks_use_the_local_linear_importance(suites, model_name):
    ts = suites["lin"]
    builder = Explainability(ts, model_name=model_name)
    first = builder.interpret_local_fi(sample_idx=1)
    second = builder.interpret_local_fi(sample_idx=1)
    assert first.options is ts.interpret_local_linear_fi(sample_index=1, dataset="test").options
    title = second.options["title"]["text"]
    assert title.startswith("Predicted: ") and title.endswith(" (FI)") and title.count("(FI)") == 1
    assert builder.interpret_local_ei(sample_idx=1) is None


@pytest.mark.parametrize("model_name", ["", "QoXGBRegressor", "SomethingElse"])
def test_other_classes_take_the_general_branch(suites, model_name):
    ts = suites["xgb"]
    builder = Explainability(ts, model_name=model_name)
    local = builder.interpret_local_fi(sample_idx=4)
    assert local.options is ts.interpret_local_fi(dataset="test", sample_index=4).options
    effect = builder.interpret_local_ei(sample_idx=4)
    effect_again = builder.interpret_local_ei(sample_idx=4)
    assert effect.options is ts.interpret_local_ei(dataset="test", sample_index=4).options
    assert effect_again.options["title"]["text"].count(" (EI)") == 1
    assert effect.options["title"]["text"].endswith(" (EI)") and effect.options["grid"]["left"] == "5%"


def test_a_failing_interpretation_passes_to_the_caller(suites):
    builder = Explainability(suites["tree"], model_name="")
    with pytest.raises(ModelNotSupported, match="^Model does not support this function$"):
        builder.interpret_global_effect(chart_id="x", defalut_feature="x1")


def test_a_mixture_of_experts_takes_the_chosen_expert(suites):
    ts = ExpertSuite(suites["xgb"], suites["lin"])
    builder = Explainability(ts, model_name="QoMoERegressor")
    record = builder.interpret_global_fi(link_id="interpret_effect2", model_idx=1, figsize=(300, 300))
    keyed = ts.interpret_fi(dataset="test")
    assert (record.key, record.model, record.inputs, record.data, record.func) == (
        keyed.key, "moe", keyed.inputs, None, None)
    assert record.options is keyed.options["1"] and record.value is keyed.value["1"]
    assert record.table is keyed.table["1"]
    assert record.options["series"][0]["data"][-1]["itemStyle"]["color"] == "#ff7f0e"
    # The click draws the same expert's effect.
    answer = click(record.options["event"]["event_id"], "x2")
    assert answer["link_id"] == "interpret_effect2"
    assert ts.interpret_effects(features="x2", dataset="test").options["1"]["figsize"] == {"width": 300,
                                                                                            "height": 300}
    effect = builder.interpret_global_effect(chart_id="c1", defalut_feature="x1", model_idx=0)
    assert effect.options is ts.interpret_effects(features="x1", dataset="test").options["0"]
    assert effect.data is None and effect.options["link_id"] == "c1"

    local = builder.interpret_local_fi(sample_idx=5, model_idx=1)
    whole = ts.interpret_local_fi(sample_index=5, dataset="test")
    assert local.options is whole.options["1"] and set(local.value) == {"0", "1"}
    assert local.options["title"]["text"].endswith(" (FI)")
    local_ei = builder.interpret_local_ei(sample_idx=5, model_idx=0)
    assert local_ei.options is ts.interpret_local_ei(sample_index=5, dataset="test").options["0"]
    assert local_ei.options["title"]["text"].endswith(" (EI)")
    with pytest.raises(KeyError):
        builder.interpret_global_fi(link_id="x", model_idx=2)


def test_a_network_without_a_profile_answers_with_a_text(suites):
    ts = NetworkSuite(suites["lin"])
    builder = Explainability(ts, model_name="QoReLUDNNRegressor")
    record = builder.interpret_global_fi(link_id="interpret_effect3", figsize=(300, 300))
    event_id = record.options["event"]["event_id"]
    assert click(event_id, "x2")["html"] == "No llm for this feature"
    answer = click(event_id, "x1")
    assert answer["html"].startswith("<!DOCTYPE html>") and answer["link_id"] == "interpret_effect3"
    missing = builder.interpret_global_effect(chart_id="c", defalut_feature="c")
    assert missing.options is None and missing is not ts.profiles["c"]
    shown = builder.interpret_global_effect(chart_id="c", defalut_feature="x1", figsize=("99%", 200))
    assert shown.options["link_id"] == "c" and shown.options["figsize"] == {"width": "99%", "height": 200}


def test_the_charts_draw_in_a_browser(suites, draw_chart):
    builder = Explainability(suites["xgb"], model_name="QoXGBRegressor")
    [(kind, items, drawn, _)] = draw_chart(builder.interpret_global_fi(link_id="l", figsize=(500, 400)).options)
    assert kind == "bar" and items == drawn == len(FEATURES)
    [(kind, items, drawn, _)] = draw_chart(builder.explain_global_fi(link_id="l", figsize=(500, 400)).options)
    assert kind == "bar" and items == drawn == len(FEATURES)
    # Drawn on their own pages, the effect charts need no placeholder.
    effect = copy.deepcopy(builder.explain_gloabl_effect("x1", chart_id=None, figsize=(500, 400)).options)
    [(kind, items, _, elements)] = draw_chart(effect)
    assert kind == "line" and items > 1 and elements >= 1
    local = draw_chart(builder.interpret_local_fi(sample_idx=0, figsize=(500, 400)).options)
    assert local[0][0] == "bar" and sum(series[2] for series in local) >= 1
    lime = draw_chart(builder.explain_local_lime(sample_idx=0, figsize=(500, 400)).options)
    assert lime[0][0] == "bar" and sum(series[2] for series in lime[:2]) >= 1


@pytest.mark.parametrize("method", ["inherent", "post-hoc"])
def test_a_click_on_an_importance_bar_redraws_the_effect(suites, browser, tmp_path, method):
    """The global tab's outputs in one document: the importance chart, the placeholder and the
    effect chart of the most important feature; a click on another bar redraws the effect."""
    ts = suites["xgb"]
    builder = Explainability(ts, model_name="QoXGBRegressor")
    link_id = ("interpret_effect" if method == "inherent" else "explain_effect") + "9"
    if method == "inherent":
        importance = builder.interpret_global_fi(link_id=link_id, figsize=(450, 350)).options
    else:
        importance = builder.explain_global_fi(link_id=link_id, figsize=(450, 350)).options
    categories = importance["series"][0]["x_value"]
    shown, other = categories[-1], categories[0]
    if method == "inherent":
        effect = builder.interpret_global_effect(chart_id=link_id, defalut_feature=shown, figsize=(450, 350)).options
    else:
        effect = builder.explain_gloabl_effect(default_feature=shown, chart_id=link_id, figsize=(450, 350)).options
    effect = copy.deepcopy(effect)
    effect["chart_id"] = None
    url, server = served_page(tmp_path, "global.html", linked_page(link_id, (4.5, 3.5), effect, importance))
    try:
        browser.get(url)
        assert linked_chart_drawn(browser, link_id)
        # The page's last chart, the importance chart (the effect drawn on a click takes its name).
        browser.execute_script("window.importance_chart = myChart;")
        # Horizontal bars: the importance along x, the features along y.
        importance_value, category = importance["series"][0]["data"][0]["value"]
        assert category == other
        click_bar(browser, [importance_value / 2, other])
        if method == "inherent":
            wanted = ts.interpret_effects(features=other, dataset="test").options
        else:
            wanted = ts.explain_pdp(features=other, dataset="test").options
        # The effect of the clicked feature: its own title (inherent) or its own axis (post-hoc).
        assert wanted["xAxis"][0]["name"] + wanted["title"]["text"] != effect["xAxis"][0]["name"] + effect["title"][
            "text"]
        assert wait_for(lambda: drawn_title(browser, link_id) == [wanted["title"]["text"], wanted["xAxis"][0]["name"]])
        # The highlight moves to the bar clicked, whose effect is shown; the bar that had it takes the
        # clicked bar's colour. The bars keep their values.
        given = [item["itemStyle"]["color"] for item in importance["series"][0]["data"]]
        moved = [given[-1]] + given[1:-1] + [given[0]]
        assert given[-1] == "#ff7f0e" and given[0] != given[-1]

        def drawn_bars():
            return browser.execute_script(
                "var data = window.importance_chart.getOption().series[0].data;"
                "return [data.map(function (item) { return item.itemStyle.color; }),"
                "        data.map(function (item) { return item.value; })];")
        assert wait_for(lambda: drawn_bars()[0] == moved), drawn_bars()
        assert drawn_bars()[1] == [item["value"] for item in importance["series"][0]["data"]]
        # A second click on the bar that has the highlight keeps it there.
        browser.execute_script("myChart = window.importance_chart;")
        click_bar(browser, [importance_value / 2, other])
        assert drawn_bars()[0] == moved
    finally:
        server.shutdown()
    assert get_resource(importance["event"]["event_id"])["selected"] == other

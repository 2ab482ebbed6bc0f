"""The in-notebook report of registered results, reached from the test suite."""
import ipyvuetify as v
import numpy as np
import pandas as pd
import pytest

import lumaplot as mc
from quorlin import TestSuite
from quorlin.dashboard.custom_widgets import QuorlinSimpleTable
from quorlin.dashboard.report_template import ReportTemplate
from quorlin.utils.results import ValidationResult


def heatmap_chart():
    return mc.heatmap(np.arange(9.0).reshape(3, 3)).render()


@pytest.fixture(scope="module")
def suite(module_mlflow_home):
    """A suite named like an experiment, with three registered results (one of them twice)."""
    ts = TestSuite(name="report-exp")
    indexed = pd.DataFrame({"index": ["x", "y"], "AUC": [0.123456789, 2.0], "label": ["a", "b"]})
    ts.register("Accuracy-Result-v2", ValidationResult(
        "diagnose_accuracy_table", data="raw_md_report-exp", model=["m1", "m2"],
        inputs={"dataset": "test", "features": ("a", "b"), "metric": None}, table=indexed,
        options=heatmap_chart()))
    two_level = pd.DataFrame(np.array([[1.0, 2.0]]), columns=pd.MultiIndex.from_tuples([("A", "x"), ("A", "y")]))
    ts.register("a-b-c-d", ValidationResult(
        "diagnose_slicing_accuracy", data="test", model="m1", inputs={"bins": 10}, table=two_level,
        options={"first": heatmap_chart(), "group": {"second": heatmap_chart()}}))
    ts.register("Plain", ValidationResult("data_summary", data=None, model="m1", inputs={}))
    ts.register("Plain", ValidationResult("data_summary", data="main", model="m1", inputs={}))
    return ts


def body_of(report):
    return report.children[0].children[0].children[0].children[2].children


def sections(report):
    """The report body split at its dividers, one list of rows per result."""
    result, current = [], []
    for widget in body_of(report):
        if isinstance(widget, v.Divider):
            result.append(current)
            current = []
        else:
            current.append(widget)
    return result


def meta(section):
    return [row.children[1].children[0] for row in section[1:4]]


def test_the_test_suite_shows_every_registered_name_once(suite):
    report = suite.display_test_results("report-exp")
    header = report.children[0].children[0].children[0]
    assert header.children[0].children[0].children == ["testsuite-generated Report: report-exp"]
    assert report.style_ == "padding: 0px 20px;margin: 2px;max-height:815px"
    assert report.children[0].children[0].style_.endswith("max-height:804px")
    # In the registry's order of names, each once.
    names = list(dict.fromkeys(suite.list_registered_tests()["Name"]))
    headings = {"Accuracy-Result-v2": "Accuracy-Result", "a-b-c-d": "a-b-c", "Plain": "Plain"}
    parts = sections(report)
    assert [section[0].children[0].children[0] for section in parts] == [headings[name] for name in names]
    by_name = dict(zip(names, parts))
    first, second, third = by_name["Accuracy-Result-v2"], by_name["a-b-c-d"], by_name["Plain"]
    assert meta(first) == ["raw_md", "['m1', 'm2']", "{'dataset': 'test', 'features': ['a', 'b'], 'metric': None}"]
    assert meta(third)[0] in ("main", "")
    # The table: the index moves into the columns; a frame with its own "index" drops "level_0".
    table = first[4].children[0]
    assert isinstance(table, QuorlinSimpleTable) and table.dense is True and table.style_ == "width:100%;"
    assert table.headers == ["index", "AUC", "label"]
    assert table.desserts == [["x", 0.123457, "a"], ["y", 2.0, "b"]]
    two_level = second[4].children[0]
    assert two_level.headers[0] == "index" and two_level.desserts == [["0", 1.0, 2.0]]
    # One chart column per chart, nested names included; a result without charts has an empty row.
    assert len(first[5].children) == 1 and len(second[5].children) == 2 and third[4].children == []
    assert first[5].children[0].sm == "6" and first[5].children[0].cols == "12"


def test_entries_choose_table_plot_and_run(suite):
    template = ReportTemplate(suite)
    run_ids = suite.list_registered_tests(name="Plain")["Id"].tolist()
    report = template.show_panel([{"name": "Accuracy-Result-v2", "display_table": False, "display_plot": False},
                                  {"name": "Plain", "display_table": True, "display_plot": True,
                                   "run_id": run_ids[-1]}])
    assert template.whole_panel is report
    only, plain = sections(report)
    assert len(only) == 5 and only[4].children == []
    assert meta(plain)[0] == (suite.load_registered_test("Plain", run_id=run_ids[-1])["data"] or "")
    assert body_of(template.show_panel([])) == []
    with pytest.raises(ValueError, match="^No registered testsuite missing$"):
        template.show_panel(["missing"])
    with pytest.raises(ValueError, match="^No registered testsuite Plain$"):
        template.show_panel([{"name": "Plain", "display_table": True, "display_plot": True, "run_id": "none"}])
    with pytest.raises(KeyError):
        template.show_panel([{"name": "Plain", "display_table": True}])


def test_a_prepared_chart_still_draws(suite, draw_chart):
    template = ReportTemplate(suite)
    option = heatmap_chart()
    column = template._chart_column(option)
    assert option["figsize"] == {"height": 400, "width": "99%"} and option["style"] == {"overflow": "hidden"}
    assert option["visualMap"]["itemHeight"] == 280
    assert column.class_ == "d-flex py-0" and column.children[0].style_ == "width:100%"
    ((kind, items, drawn, elements),) = draw_chart(option)
    assert kind == "heatmap" and items == 9 and drawn == 9


def test_an_empty_suite_gives_the_empty_report(module_mlflow_home):
    report = TestSuite(name="report-empty").display_test_results("report-empty")
    assert body_of(report) == []

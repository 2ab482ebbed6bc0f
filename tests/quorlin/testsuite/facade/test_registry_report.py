"""Registry of test results and the report page: mends and round trips on a real store."""
import numpy as np
import pandas as pd
import pytest

from quorlin.utils.results import ValidationResult


@pytest.fixture(scope="module")
def suite(module_mlflow_home):
    from quorlin import TestSuite

    return TestSuite(name="registry_suite")


def _result(table=None, value=None, options=None):
    return ValidationResult(key="diagnose_accuracy_table", data="ds", model="m", inputs={"metric": None},
                            value=value if value is not None else {"a": 1}, table=table, options=options)


@pytest.mark.parametrize("name", ["a/b", "a\\b", "..", "../up"])
def test_path_like_names_are_refused_before_any_run(suite, name):
    before = len(suite.list_registered_tests())
    with pytest.raises(ValueError, match="path separator"):
        suite.register(name, _result())
    with pytest.raises(ValueError, match="path separator"):
        suite.register("fine", _result(), register_name=name)
    with pytest.raises(ValueError, match="path separator"):
        suite.load_registered_test(name)
    assert len(suite.list_registered_tests()) == before


def test_failed_registration_leaves_no_listed_run(suite):
    class Unwritable:
        pass

    with pytest.raises(TypeError):
        suite.register("broken", _result(value={"x": Unwritable()}))
    assert suite.list_registered_tests("broken").empty
    with pytest.raises(ValueError, match="^Cannot find registered test broken\\."):
        suite.load_registered_test("broken")


def _runs_named(suite, name):
    from mlflow.entities import ViewType

    runs = suite.mlflow_client.search_runs([suite.experiment_id], run_view_type=ViewType.ALL)
    return [run.info for run in runs if run.info.run_name == name]


def test_registration_runs_end_with_their_registration(suite, monkeypatch):
    import quorlin.testsuite.local_testsuite as module

    class Unwritable:
        pass

    suite.register("ended", _result())
    assert [(info.status, info.lifecycle_stage) for info in _runs_named(suite, "ended")] == [("FINISHED", "active")]
    # A value no record can be written of is refused before any run is made.
    result = _result()
    result.value["x"] = Unwritable()
    with pytest.raises(TypeError, match=r"value\['x'\] is of type "):
        suite.register("ended-broken", result)
    assert _runs_named(suite, "ended-broken") == []

    def unwritable(record):
        raise TypeError("the record cannot be written")

    # A registration that fails as it writes ends its run failed, and deleted.
    monkeypatch.setattr(module, "record_bytes", unwritable)
    with pytest.raises(TypeError, match="the record cannot be written"):
        suite.register("ended-broken", _result())
    assert [(info.status, info.lifecycle_stage) for info in _runs_named(suite, "ended-broken")] == [
        ("FAILED", "deleted")]



def test_a_stopped_registration_reports_its_own_error_when_its_clean_up_fails(suite, monkeypatch):
    import quorlin.testsuite.local_testsuite as module
    from mlflow.exceptions import MlflowException

    def interrupted(*args):
        raise KeyboardInterrupt

    def locked(*args, **kwargs):
        raise MlflowException("(sqlite3.OperationalError) database is locked")

    monkeypatch.setattr(module, "log_artifact_whole", interrupted)
    monkeypatch.setattr(suite.mlflow_client, "delete_run", locked)
    with pytest.raises(KeyboardInterrupt):
        suite.register("stopped", _result())
    monkeypatch.undo()
    # Left behind, the run keeps its incomplete mark: listings and loads skip it.
    assert suite.list_registered_tests("stopped").empty
    assert [info.status for info in _runs_named(suite, "stopped")] == ["FAILED"]

def test_quotes_in_names_stay_literals(suite):
    suite.register("it's", _result())
    suite.register('say "hi"', _result())
    assert suite.list_registered_tests("it's")["Name"].tolist() == ["it's"]
    assert suite.load_registered_test('say "hi"')["key"] == "diagnose_accuracy_table"
    with pytest.raises(ValueError, match="^Cannot find registered test x' OR attributes"):
        suite.load_registered_test("x' OR attributes.run_name LIKE '%")
    suite.delete_registed_test("it's")
    assert suite.list_registered_tests("it's").empty
    both = "it's \"both\""
    suite.register(both, _result())
    suite.register(both + " ", _result())
    assert suite.list_registered_tests(both)["Name"].tolist() == [both]
    assert suite.load_registered_test(both)["key"] == "diagnose_accuracy_table"
    suite.delete_registed_test(both)
    assert suite.list_registered_tests(both).empty and not suite.list_registered_tests(both + " ").empty


def test_round_trip_of_tables_and_values(suite):
    columns = pd.MultiIndex.from_tuples([("train", "MSE"), ("test", "MSE")])
    table = pd.DataFrame([[1.0, np.nan], [2.0, 3.0]], columns=columns)
    value = {"arr": np.arange(3), 1: np.float64(0.5), "f": np.mean}
    suite.register("rt", _result(table=table, value=value, options={("roc_auc", "train"): {"chart_id": "c"}}))
    loaded = suite.load_registered_test("rt")
    assert list(loaded["table"].columns) == [("train", "MSE"), ("test", "MSE")]
    assert list(loaded["table"].index) == ["0", "1"] and np.isnan(loaded["table"].iloc[0, 1])
    assert loaded["value"] == {"arr": [0, 1, 2], "1": 0.5, "f": "<function mean>"}
    assert loaded["options"] == {"roc_auc_-_-_train": {"chart_id": "c"}}
    tables = {"A": pd.DataFrame({"x": [1]}), "B": pd.DataFrame({"y": [2.5]})}
    suite.register("two", _result(table=tables))
    assert list(suite.load_registered_test("two")["table"]) == ["A", "B"]


def test_a_repeated_column_label_keeps_its_last_column_and_says_so(suite):
    # A robustness table at noise level 0 holds the label 0.0 twice (the unperturbed column first).
    table = pd.DataFrame([[1.0, 2.0, 3.0]], columns=pd.Index([0.0, 0.0, 0.5], name="Noise Level"))
    with pytest.warns(UserWarning, match="^The table holds the column label 0.0 more than once; the "
                                         "registered record keeps the last column of each.$"):
        suite.register("repeated", _result(table=table))
    loaded = suite.load_registered_test("repeated")["table"]
    assert loaded.to_numpy().tolist() == [[2.0, 3.0]]


def test_newest_registration_wins_and_delete_removes_one(suite):
    suite.register("dup", _result(value={"n": 1}))
    suite.register("dup", _result(value={"n": 2}))
    runs = suite.list_registered_tests("dup")
    assert len(runs) == 2
    assert suite.load_registered_test("dup")["value"] == {"n": 2}
    older = runs["Id"].tolist()[1]
    assert suite.load_registered_test("dup", run_id=older)["value"] == {"n": 1}
    suite.delete_registed_test("dup")
    assert suite.list_registered_tests("dup")["Id"].tolist() == [older]


def test_report_shows_hostile_text_as_text(mlflow_home, tmp_path, browser, local_echarts_page):
    from quorlin import TestSuite

    ts = TestSuite(name="<b>hostile</b>")
    evil = "</script><script>window.pwned=1</script><!--"
    table = pd.DataFrame({evil: [0.1234567, np.nan], "ok\u2028line": [1.0, 2.0]})
    chart = {"chart_id": "c1", "xAxis": [{"type": "category", "data": [evil], "nameGap": "auto"}],
             "yAxis": [{"type": "value"}], "series": [{"type": "bar", "data": [1.0]}]}
    ts.register("first", _result(table=table, options={"bars": chart}))
    ts.register("<img src=x onerror=window.pwned=2>", _result(options=None))
    ts.register("first", _result(table=table, options={"bars": chart}))
    path = tmp_path / "report.html"
    ts.export_report(str(path))
    text = path.read_text(encoding="utf-8")
    assert "</script><script>window" not in text and "<!--" not in text and "\u2028" not in text
    local_echarts_page(str(path))
    browser.get("file://" + str(path))
    assert browser.execute_script("return window.pwned === undefined")
    assert browser.find_element("tag name", "h2").text == "Report: <b>hostile</b>"
    headings = [h.text for h in browser.find_elements("tag name", "h3")]
    assert headings == ["<img src=x onerror=window.pwned=2>", "first"]
    header = browser.find_elements("css selector", "#tables-1 th")
    assert header[1].text == evil
    cells = [td.text for td in browser.find_elements("css selector", "#tables-1 td")]
    assert cells[:3] == ["0", "0.123457", "1"] and cells[4] == ""
    assert browser.find_elements("css selector", "#plots-1 #plot-1-0 canvas")
    assert not browser.find_elements("css selector", "#plots-0 > div")
    plots = browser.execute_script("return JSON.parse(results[1].plots)")
    assert plots[0]["xAxis"][0]["nameGap"] == 40


def test_report_without_network_shows_its_tables_and_charts(mlflow_home, tmp_path, browser):
    from quorlin import TestSuite

    ts = TestSuite(name="offline")
    chart = {"chart_id": "c1", "xAxis": [{"type": "category", "data": ["a"], "nameGap": "auto"}],
             "yAxis": [{"type": "value"}], "series": [{"type": "bar", "data": [1.0]}]}
    ts.register("first", _result(table=pd.DataFrame({"x": [1.0]}), options={"bars": chart}))
    ts.register("second", _result(table=pd.DataFrame({"y": [2.0]}), options={"bars": chart}))
    path = tmp_path / "report.html"
    ts.export_report(str(path))
    # The test browser has no network, so the library the page names never arrives
    # and the page's own copy draws.
    browser.get("file://" + str(path))
    assert [h.text for h in browser.find_elements("tag name", "h3")] == ["first", "second"]
    assert [td.text for td in browser.find_elements("css selector", "#tables-1 td")] == ["0", "2"]
    assert browser.find_elements("css selector", "#plots-1 #plot-1-0 canvas")
    assert "could not be loaded" not in browser.find_element("css selector", "#plots-1").text


def test_report_of_empty_suite(mlflow_home, tmp_path):
    from quorlin import TestSuite

    ts = TestSuite(name="empty")
    path = tmp_path / "a" / "b" / "report.html"
    ts.export_report(str(path))
    text = path.read_text(encoding="utf-8")
    assert "Report: empty" in text and "var results = [];" in text


def test_report_loads_the_echarts_the_chart_pages_pin(mlflow_home, tmp_path):
    """One ECharts version: the report's network copy is the one the chart library installs."""
    import hashlib
    import base64
    import json
    import re
    from pathlib import Path

    import lumaplot
    from quorlin import TestSuite

    path = tmp_path / "report.html"
    TestSuite(name="versions").export_report(str(path))
    text = path.read_text(encoding="utf-8")
    (source, integrity), = re.findall(r'<script src="([^"]*echarts[^"]*)" integrity="([^"]+)"', text)
    frontend = Path(lumaplot.__file__).parent / "render" / "frontend"
    pinned = json.loads((frontend / "package.json").read_text())["dependencies"]["echarts"]
    assert "/" + pinned + "/" in source or "@" + pinned + "/" in source
    local = (frontend / "dist" / "js" / "echarts.min.js").read_bytes()
    assert integrity == "sha384-" + base64.b64encode(hashlib.sha384(local).digest()).decode()

"""The road of one request: data set, model, test suite, accuracy table, plot, registry and report."""
from quorlin.utils.results import ValidationResult


def test_one_request_from_data_to_report(mlflow_home, tmp_path, browser, local_echarts_page):
    from quorlin import DataSet, TestSuite
    from quorlin.models import QoXGBClassifier

    ds = DataSet()
    ds.load("TaiwanCredit")
    ds.set_random_split()
    ds.set_target("FLAG")
    assert ds.task_type == "Classification"
    ds.scale_numerical(features=("LIMIT_BAL",))
    ds.preprocess()
    assert 0 <= ds.to_df()["LIMIT_BAL"].min() < ds.to_df()["LIMIT_BAL"].max() <= 1

    model = QoXGBClassifier(n_estimators=20, max_depth=3, random_state=0)
    model.fit(ds.train_x, ds.train_y)

    ts = TestSuite(ds, model)
    res = ts.diagnose_accuracy_table()
    assert isinstance(res, ValidationResult) and res.key == "diagnose_accuracy_table"
    assert list(res.table.columns) == ["AUC", "ACC", "F1", "LogLoss", "Precision", "Recall", "Brier"]
    assert list(res.table.index) == ["train", "test", "GAP"]
    assert 0.5 < res.table.loc["test", "AUC"] <= 1
    assert list(res.options) == [("roc_auc", "train"), ("precision_recall", "train"), ("confusion_matrix", "train"),
                                 ("roc_auc", "test"), ("precision_recall", "test"), ("confusion_matrix", "test")]
    assert ts.diagnose_accuracy_table() is res
    page = res.plot()
    assert page is not None

    ts.register("accuracy", res)
    listed = ts.list_registered_tests()
    assert listed["Name"].tolist() == ["accuracy"]
    loaded = ts.load_registered_test("accuracy")
    assert loaded["key"] == "diagnose_accuracy_table" and loaded["data"] == ds.name
    assert list(loaded["table"].columns) == list(res.table.columns)

    report = tmp_path / "out" / "report.html"
    ts.export_report(str(report))
    local_echarts_page(str(report))
    browser.get("file://" + str(report))
    assert browser.find_element("tag name", "h2").text == "Report: testsuite"
    assert browser.find_element("tag name", "h3").text == "accuracy"
    rows = browser.find_elements("css selector", "#tables-0 table tr")
    assert len(rows) == 4 and "AUC" in rows[0].text
    charts = browser.find_elements("css selector", "#plots-0 > div")
    assert len(charts) == 6
    assert all(chart.find_elements("tag name", "canvas") for chart in charts)

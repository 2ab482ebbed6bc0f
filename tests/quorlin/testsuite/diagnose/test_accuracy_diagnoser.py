"""Accuracy table, its charts and the Diagnoser's memo."""

import numpy as np
import pytest

from quorlin.testsuite.diagnose.accuracy import AccuracyTable
from quorlin.testsuite.diagnose.base import Diagnoser


def test_regression_defaults(reg_case):
    ds, model = reg_case
    res = AccuracyTable(ds, model).run()
    assert res.key == "diagnose_accuracy_table" and res.data == ds.name and res.model == model.name
    assert list(res.table.columns) == ["MSE", "MAE", "R2"] and list(res.table.index) == ["train", "test", "GAP"]
    assert res.options == {} and res.inputs == {"train_dataset": "train", "test_dataset": "test", "metric": None}
    mse = res.value["MSE"]
    assert mse["GAP"] == mse["test"] - mse["train"]
    assert mse["test"] == pytest.approx(np.mean((ds.test_y - model.predict(ds.test_x)) ** 2))


@pytest.mark.parametrize(
    "kwargs, columns, rows, charts",
    [
        ({"metric": "AUC"}, ["AUC"], ["train", "test", "GAP"], 6),
        ({"metric": ("ACC", "AUC")}, ["ACC", "AUC"], ["train", "test", "GAP"], 6),
        ({"metric": ()}, [], [], 6),
        ({"train_dataset": "test"}, None, ["test", "GAP"], 3),
        ({"train_dataset": "main", "metric": "ACC"}, ["ACC"], ["main", "test", "GAP"], 6),
    ],
)
def test_classification_variants(clf_case, kwargs, columns, rows, charts):
    ds, model = clf_case
    res = AccuracyTable(ds, model).run(**kwargs)
    if columns is not None:
        assert list(res.table.columns) == columns
    assert list(res.table.index) == rows
    assert len(res.options) == charts
    assert res.inputs["metric"] == kwargs.get("metric")
    if kwargs.get("train_dataset") == "test":
        assert res.value["AUC"] == {"test": res.value["AUC"]["test"], "GAP": 0.0}
    if kwargs.get("train_dataset") == "main":
        assert res.options[("roc_auc", "main")]["title"]["text"].startswith("ROC Curve (main) AUC = ")


def test_chart_titles_and_confusion_counts(clf_case):
    ds, model = clf_case
    res = AccuracyTable(ds, model).run()
    assert list(res.options)[:3] == [("roc_auc", "train"), ("precision_recall", "train"), ("confusion_matrix", "train")]
    assert res.options[("precision_recall", "test")]["title"]["text"].startswith("PR Curve (test) PR AUC = ")
    assert res.options[("confusion_matrix", "test")]["title"]["text"] == "Confusion Matrix (test)"
    cells = res.options[("confusion_matrix", "test")]["series"][0]["data"]
    assert sum(cell[2] for cell in cells) == len(ds.test_y)


@pytest.mark.parametrize(
    "scores, suffix",
    [(np.array([0.1, 0.2, 0.8, 0.9]), "AUC = 1.0000"), (np.full(4, 0.5), "AUC = 0.5000")],
)
def test_roc_area_in_title(scores, suffix):
    options = AccuracyTable.plot_roc_curve(np.array([0, 0, 1, 1]), scores, None)
    assert options["title"]["text"] == "ROC Curve " + suffix


def test_unknown_metric_and_split(clf_case):
    ds, model = clf_case
    with pytest.raises(ValueError, match="Invalid metric name encountered."):
        AccuracyTable(ds, model).run(metric="nope")
    with pytest.raises(ValueError, match=r"^The data set holds no split 'valid': its splits are 'main', 'train', "
                                         r"'test'\.$"):
        AccuracyTable(ds, model).run(train_dataset="valid")


def test_diagnoser_memo_keys(clf_case):
    ds, model = clf_case
    diagnoser = Diagnoser(ds, model)
    first = diagnoser.diagnose_accuracy_table()
    assert diagnoser.diagnose_accuracy_table() is first
    named = diagnoser.diagnose_accuracy_table(train_dataset="train")
    assert named is not first and named.table.equals(first.table)
    assert Diagnoser(ds, model).diagnose_accuracy_table() is not first
    listed = diagnoser.diagnose_accuracy_table(metric=["AUC"])  # a list is a key by its items
    assert diagnoser.diagnose_accuracy_table(metric=["AUC"]) is listed and list(listed.table.columns) == ["AUC"]
    with pytest.raises(TypeError):
        diagnoser.diagnose_accuracy_table(learning_rate=0.05)
    with pytest.raises(TypeError):
        diagnoser.diagnose_fairness()


def test_rows_without_target_are_left_out_with_a_warning(clf_case):
    import warnings

    from sklearn.metrics import roc_auc_score

    from quorlin import DataSet

    ds, model = clf_case
    frame = ds.raw_data.copy().astype({"y": float})
    missing = ds.test_idx[:7]
    frame.loc[missing, "y"] = np.nan
    holed = DataSet(name="holed")
    holed.load_dataframe(frame)
    holed.set_task_type("Classification")
    holed.set_train_idx(ds.train_idx)
    holed.set_test_idx(ds.test_idx)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        res = AccuracyTable(holed, model).run()
    assert "7 of 90 rows of the split 'test' have no target value (NaN)" in " ".join(str(w.message) for w in caught)
    x, y, _ = holed.get_X_y_data(dataset="test")
    kept = ~np.isnan(y)
    assert res.value["AUC"]["test"] == pytest.approx(roc_auc_score(y[kept], model.predict_proba(x[kept])[:, 1]))
    assert np.isfinite(res.table.to_numpy(dtype=float)).all()
    assert len(res.options) == 6

"""The FBEDk search and the RCIT selector on a data set whose target depends on a, b and k."""
import numpy as np
import pandas as pd
import pytest

from fs_fixtures import TYPES, make_dataset, selection_table
from quorlin.data.feature_selection.rcit import FeatureSelectRCIT as R


@pytest.fixture(scope="module")
def arrays():
    table = selection_table()
    return table[["a", "b", "c", "k"]].to_numpy(dtype=np.float64), table["y"].to_numpy()


@pytest.fixture(scope="module")
def search(arrays):
    x, y = arrays
    return R.fbedk(x, y, threshold=0.01)


def _test(x, y, feature, given):
    return R.rcit(x=x[:, [feature]], y=y, z=x[:, sorted(given)])


def test_the_search_finds_the_parents_and_logs_each_change(arrays, search):
    x, y = arrays
    selected, logs = search
    # a first, then k given a; b is dropped in the first pass (p above 0.01 without k) and
    # added in the second pass, given a and k; the noise c never enters.
    assert selected == [0, 3, 1]
    assert [log["selected"] for log in logs] == [[0], [0, 3], [0, 3, 1]]
    assert all(list(log) == ["selected", "p-value", "statistic"] for log in logs)
    first, second, third = logs
    # The first step tests every feature unconditionally.
    for j in range(4):
        assert (first["p-value"][j], first["statistic"][j]) == _test(x, y, j, [])
    assert first["p-value"][1] > 0.01 and first["p-value"][3] <= 0.01
    # The next step tests only the candidates that passed, given the selection.
    assert np.isnan(second["p-value"][[0, 1, 2]]).all()
    assert (second["p-value"][3], second["statistic"][3]) == _test(x, y, 3, [0])
    # The second pass starts again from everything not selected.
    assert np.isnan(third["p-value"][[0, 3]]).all()
    assert (third["p-value"][1], third["statistic"][1]) == _test(x, y, 1, [0, 3])
    assert third["p-value"][1] <= 0.01 < third["p-value"][2]
    # Each record owns its list.
    assert first["selected"] is not second["selected"] and selected is not third["selected"]


def test_the_backward_pass_removes_what_the_others_explain(arrays):
    x, y = arrays
    selected = [2, 0]  # the noise c, then a
    kept, logs = R.backward(x, y, selected, threshold=0.01)
    assert kept is selected and kept == [0]
    (log,) = logs
    assert log["selected"] == [0]
    assert np.isnan(np.delete(log["p-value"], 2)).all()
    assert (log["p-value"][2], log["statistic"][2]) == _test(x, y, 2, [0])
    assert R.backward(x, y, [0, 3, 1], threshold=0.01) == ([0, 3, 1], [])


@pytest.mark.parametrize("kwargs, selected, n_logs", [
    ({"threshold": -1.0}, [], 0),  # nothing is ever dependent
    ({"threshold": 0.01, "n_forwards": 0}, [], 0),
    ({"threshold": 0.01, "n_forwards": 1}, [0, 3], 2),
])
def test_passes_and_thresholds(arrays, kwargs, selected, n_logs):
    x, y = arrays
    found, logs = R.fbedk(x, y, **kwargs)
    assert found == selected and len(logs) == n_logs


def test_a_threshold_of_one_selects_every_feature_by_decreasing_statistic(arrays):
    x, y = arrays
    selected, logs = R.fbedk(x, y, threshold=1.0)
    assert sorted(selected) == [0, 1, 2, 3] and len(logs) == 4
    first = logs[0]
    assert selected[0] == int(np.nanargmax(first["statistic"]))


def test_single_dependent_feature_and_ties(arrays):
    x, y = arrays
    only_a = x[:, [0]]
    assert R.fbedk(only_a, y, threshold=0.01)[0] == [0]
    assert len(R.fbedk(only_a, y, threshold=0.01)[1]) == 1
    # Two identical leading columns: the higher index is taken.
    twins = np.column_stack([x[:, 0], x[:, 2], x[:, 0]])
    assert R.fbedk(twins, y, threshold=0.01)[1][0]["selected"] == [2]
    # Nothing left to test: no record, the same list back.
    everything = [0, 1, 2, 3]
    assert R.forward(x, y, everything) == (everything, [])
    assert R.forward(x, y, everything)[0] is everything


# ---------------------------------------------------------------------- the selector


@pytest.fixture(scope="module")
def weighted_ds():
    table = selection_table()
    table["w"] = np.random.default_rng(9).uniform(0.1, 5, size=len(table))
    ds = make_dataset(table, TYPES)
    ds.set_sample_weight("w")
    return ds


def test_run_reports_the_search(numeric_ds, arrays):
    result = R(numeric_ds).run(threshold=0.01)
    X, y, _ = numeric_ds.get_X_y_data("train")
    selected, logs = R.fbedk(X.astype(float), y.astype(float), threshold=0.01)
    assert result.key == "data_fs_rcit" and result.data == "selection"
    assert result.inputs == {"dataset": "train", "threshold": 0.01, "n_fourier": 25,
                             "n_fourier2": 5, "n_forwards": 2, "random_state": 0}
    assert list(result.value) == ["step_logs", "selected"]
    assert result.value["selected"] == [numeric_ds.feature_names[i] for i in selected]
    assert len(result.value["step_logs"]) == len(logs)
    for got, expected in zip(result.value["step_logs"], logs):
        np.testing.assert_array_equal(got["p-value"], expected["p-value"])

    table = result.table
    assert table.index.name == "Names" and table.columns.name == "Steps"
    assert list(table.index) == numeric_ds.feature_names
    assert list(table.columns) == list(range(len(logs)))
    for step, log in enumerate(logs):
        p = log["p-value"]
        for j, name in enumerate(numeric_ds.feature_names):
            if j in log["selected"]:
                expected = "Selected"
            elif p[j] <= 0.01:
                expected = "Candidate"
            else:
                expected = "Pruned"  # above the threshold or not tested
            assert table.loc[name, step] == expected
    heat = result.options["series"][0]["data"]
    assert len(heat) == len(logs) * len(numeric_ds.feature_names)
    labels = {"Candidate": 0, "Selected": -1, "Pruned": 1}
    assert {(i, j): v for i, j, v in heat} == {
        (step, j): labels[table.iloc[j, step]]
        for step in range(len(logs)) for j in range(len(numeric_ds.feature_names))}
    assert result.options["title"]["text"] == "Feature Selection (RCIT)"


def test_run_defaults_weights_and_repeats(numeric_ds, weighted_ds):
    result = R(numeric_ds).run()
    assert result.inputs == {"dataset": "train", "threshold": 1e-06, "n_fourier": 25,
                             "n_fourier2": 5, "n_forwards": 2, "random_state": 0}
    again = R(weighted_ds).run()  # the same rows with sample weights
    assert again.value["selected"] == result.value["selected"]
    pd.testing.assert_frame_equal(again.table, result.table)
    assert R(numeric_ds).run(dataset="main").table.shape[0] == 4


def test_a_search_without_steps_gives_an_empty_chart(numeric_ds):
    result = R(numeric_ds).run(threshold=-1.0)
    assert result.value == {"step_logs": [], "selected": []}
    assert result.table.shape == (4, 0) and list(result.table.index) == numeric_ds.feature_names
    cells = result.options["series"][0]["data"]
    assert all(np.isnan(value) for _, _, value in cells)
    table = selection_table()[["a", "c", "y"]]
    one_step = R(make_dataset(table, {"a": "numerical", "c": "numerical"})).run()
    assert one_step.value["selected"] == ["a"] and len(one_step.value["step_logs"]) == 1
    assert list(one_step.table.columns) == [0]
    assert list(one_step.table[0]) == ["Selected", "Pruned"]


@pytest.mark.parametrize("column, hole", [("a", np.nan), ("y", np.nan), ("k", None)])
def test_rows_with_a_missing_value_are_left_out_with_a_count(column, hole):
    full = selection_table()
    gappy = full.copy()
    gappy[column] = gappy[column].astype(object if hole is None else float)
    gappy.loc[[5, 6], column] = hole
    kept = make_dataset(full.drop(index=[5, 6]).reset_index(drop=True), TYPES, split=False)
    expected = R(kept).run(dataset="main", threshold=0.01)
    with pytest.warns(UserWarning, match="^2 of 300 rows hold a missing value \\(in '%s' \\(2 rows\\)\\) and are left "
                                         "out of the RCIT feature selection\\.$" % column):
        result = R(make_dataset(gappy, TYPES, split=False)).run(dataset="main", threshold=0.01)
    assert result.value["selected"] == expected.value["selected"] == ["a", "k", "b"]
    pd.testing.assert_frame_equal(result.table, expected.table)


def test_text_features_are_refused_by_name():
    table = selection_table()
    table["k"] = np.array(["low", "mid", "high"], dtype=object)[table["k"]]
    with pytest.raises(ValueError, match="^The RCIT feature selection needs numbers, but X holds text in column 'k' "
                                         "\\(for example '\\w+', '\\w+', '\\w+'\\); encode such columns as numbers "
                                         "first \\(for example with DataSet.encode_categorical\\)"):
        R(make_dataset(table, {"k": "categorical"})).run()

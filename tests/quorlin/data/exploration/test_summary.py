"""Data summary: the overview record and the per-type tables."""
import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase
from quorlin.data.exploration.summary import DataSummary
from exploration_fixtures import N_ROWS, base_dataset, explore_table

NUMERIC_COLUMNS = ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]


@pytest.fixture(scope="module")
def result():
    return DataSummary(base_dataset()).run()


def test_result_record_and_overview(result):
    assert result.key == "data_summary" and result.data == "explore"
    assert result.inputs == {"dataset": "main"}
    assert result.options is None and result.model is None
    assert list(result.value) == ["features", "summary"]
    assert list(result.table) == ["summary", "numerical", "categorical", "mixed", "date"]
    overview = result.value["summary"]
    assert list(overview) == ["samples", "features", "numerical", "categorical", "mixed", "date",
                              "duplicated", "missing cells", "missing cells (%)",
                              "infinite cells", "infinite cells (%)"]
    assert overview["samples"] == N_ROWS and overview["features"] == 9
    assert [overview[t] for t in ("numerical", "categorical", "mixed", "date")] == [4, 3, 1, 1]
    assert overview["missing cells"] == 2 + 3 + N_ROWS
    assert overview["missing cells (%)"] == pytest.approx(100 * (5 + N_ROWS) / (9 * N_ROWS))
    assert overview["infinite cells"] == 1
    table = result.table["summary"]
    assert list(table.index) == [0] and list(table.columns) == list(overview)


def test_feature_tables(result):
    numerical = result.table["numerical"]
    assert numerical.index.name == "name" and list(numerical.columns) == NUMERIC_COLUMNS
    assert list(numerical.index) == ["a", "c", "empty", "y"]  # the target is summarised too
    column = explore_table()["a"].dropna()
    assert numerical.loc["a", "missing"] == 2
    assert numerical.loc["a", "mean"] == pytest.approx(column.mean())
    assert numerical.loc["a", "std"] == pytest.approx(column.std(ddof=0))
    assert numerical.loc["c", "inf"] == 1
    # A column without any value: counted as missing, its statistics undefined.
    assert numerical.loc["empty", "missing"] == N_ROWS and np.isnan(numerical.loc["empty", "mean"])

    categorical = result.table["categorical"]
    assert list(categorical.columns) == ["missing", "unique", "top1", "top1-counts", "top2",
                                         "top2-counts", "top3", "top3-counts"]
    assert categorical.loc["col", "missing"] == 3 and categorical.loc["col", "unique"] == 3
    assert pd.isna(categorical.loc["two", "top3"])  # two categories: no third rank
    record = result.value["features"]["two"]
    assert "top3" not in record and list(record)[:4] == ["type", "name", "missing", "unique"]

    mixed = result.table["mixed"]
    assert list(mixed.columns) == NUMERIC_COLUMNS + ["categories"]
    assert list(mixed.loc["m", "categories"]) == ["unknown"]
    date = result.table["date"]
    assert list(date.columns) == ["missing", "unique", "min", "max", "range_days"]
    assert date.loc["d", "range_days"] == N_ROWS - 1


def test_empty_type_tables_and_edge_cases():
    table = pd.DataFrame({"n": [1.0, 1.0, 3.0], "c": ["x", "x", "y"], "d": ["no", "date", "here"]})
    ds = base_dataset(table, name="tiny")
    ds.set_feature_type("c", "categorical")
    ds.meta_info.set_feature_type("d", "date")  # values no date parses, as base_dataset does
    result = DataSummary(ds).run()
    assert result.value["summary"]["duplicated"] == 2
    empty = result.table["mixed"]
    assert empty.empty and list(empty.columns) == NUMERIC_COLUMNS + ["categories"]
    assert empty.index.name == "name"
    categorical = result.table["categorical"]
    assert "top3" not in categorical.columns and categorical.loc["c", "top2"] == "y"
    date = result.value["features"]["d"]
    assert date == {"type": "date", "name": "d", "missing": 3, "unique": 0, "min": None,
                    "max": None, "range_days": None}

    only_numbers = base_dataset(pd.DataFrame({"n": np.arange(10.0)}), name="nums")
    tables = DataSummary(only_numbers).run().table
    for key, columns in (("categorical", ["missing", "unique", "top1", "top1-counts", "top2",
                                          "top2-counts", "top3", "top3-counts"]),
                         ("date", ["missing", "unique", "min", "max", "range_days"])):
        assert tables[key].empty and list(tables[key].columns) == columns
        assert tables[key].index.name == "name"


def _split_case(kind):
    """(data set, rows of the whole table that each split holds) of a table split two ways."""
    if kind == "train and test loaded":
        # 700 train rows and 300 test rows, the 100 missing cells all among the test rows.
        rng = np.random.default_rng(1)
        train = pd.DataFrame({"a": rng.normal(size=700), "y": rng.normal(size=700)})
        test = pd.DataFrame({"a": rng.normal(size=300), "y": rng.normal(size=300)})
        test.loc[:99, "a"] = np.nan
        ds = DataSetBase(name="explore")
        ds.load_dataframe_train_test(train, test)
        ds.set_target("y")
        return ds, {"main": np.arange(1000), "train": np.arange(700), "test": np.arange(700, 1000)}
    ds = base_dataset()
    ds.set_random_split(test_ratio=0.25, random_state=3)
    # A sample switched off still counts, as it does in "main".
    ds.set_inactive_samples(dataset="train", sample_idx=[0, 1])
    return ds, {"main": np.arange(N_ROWS), "train": np.sort(ds.raw_train_idx), "test": np.sort(ds.raw_test_idx)}


@pytest.mark.parametrize("kind", ["train and test loaded", "random split"])
@pytest.mark.parametrize("split", ["main", "train", "test"])
def test_a_split_is_summarised_on_its_own_rows(kind, split):
    ds, rows = _split_case(kind)
    run = DataSummary(ds).run(dataset=split)
    assert run.inputs == {"dataset": split} and run.data == "explore"
    # The same as the summary of a data set that holds only the split's rows.
    table = ds.to_df().iloc[np.sort(rows[split])].reset_index(drop=True)
    alone = DataSetBase(name="explore")
    alone.load_dataframe(table)
    for name, feature_type in zip(ds.all_feature_names, ds.all_feature_types):
        alone.meta_info.set_feature_type(name, feature_type)
    alone.set_target("y")
    expected = DataSummary(alone).run()
    assert run.value["summary"]["samples"] == len(rows[split])
    assert run.value["summary"] == expected.value["summary"]
    for key in run.table:
        pd.testing.assert_frame_equal(run.table[key], expected.table[key])
    if kind == "train and test loaded":
        assert run.value["summary"]["missing cells"] == {"main": 100, "train": 0, "test": 100}[split]


def test_unknown_splits_fail():
    ds = base_dataset()
    with pytest.raises(ValueError, match="^The data set holds no split 'train': its splits are 'main' "):
        DataSummary(ds).run(dataset="train")
    ds.set_random_split()
    with pytest.raises(ValueError, match="^nope not found.$"):
        DataSummary(ds).run(dataset="nope")

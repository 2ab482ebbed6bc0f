"""Descriptive statistics of one split: an overview record and one table per feature type."""
import numpy as np
import pandas as pd

from quorlin.data.utils.statistics import (
    analyze_categorical, analyze_date, analyze_mixed, analyze_numerical, analyze_overview,
)
from quorlin.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL
from quorlin.utils.results import ValidationResult

_ANALYSES = ((CATEGORICAL, analyze_categorical), (NUMERICAL, analyze_numerical),
             (MIXED, analyze_mixed), (DATE, analyze_date))

_NUMERIC_COLUMNS = ["missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]

# Per type: the record keys left out of a filled table, and the columns of an empty one.
_TABLES = {
    CATEGORICAL: (["type", "categories", "counts", "percentage"],
                  ["missing", "unique", "top1", "top1-counts", "top2", "top2-counts", "top3",
                   "top3-counts"]),
    NUMERICAL: (["type"], _NUMERIC_COLUMNS),
    MIXED: (["type", "counts", "percentage"], _NUMERIC_COLUMNS + ["categories"]),
    DATE: (["type"], ["missing", "unique", "min", "max", "range_days"]),
}


def _type_table(records, feature_type, count):
    dropped, empty_columns = _TABLES[feature_type]
    if count > 0:
        rows = [record for record in records.values() if record["type"] == feature_type]
        frame = pd.DataFrame(rows).drop(columns=dropped).set_index("name")
    else:
        frame = pd.DataFrame(columns=["name"] + empty_columns).set_index("name")
    frame.index.name = "name"
    return frame


def _split_table(ds, dataset):
    """The table of a split with every column: the whole table for "main", the split's own rows
    (its inactive ones too, as "main" keeps them) for "train" and "test". A frame of the
    columns of ``get_data``, each in a type of its own (numbers, dates), as the figures read
    them: no array of general objects of the whole table is made."""
    rows = None
    if dataset in ("train", "test"):
        if not ds.is_splitted():
            from quorlin.data._splits import split_rows

            split_rows(ds, dataset)  # refuses the name, listing the splits there are
        rows = np.asarray(ds.raw_train_idx if dataset == "train" else ds.raw_test_idx, dtype=np.int64)
    columns = ds._typed_columns(dataset=dataset)
    if rows is not None:
        columns = [column[rows] for column in columns]
    for column in columns:
        # Read only: a column may be a view of the stored table, which the frame does not copy.
        column.flags.writeable = False
    # Each column a block of its own, as it is: no copy of the whole table into blocks of a type.
    return pd.DataFrame(dict(enumerate(columns)), columns=range(len(columns)), copy=False)


class DataSummary:
    """Summary statistics of a split, one record per feature by its type."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.key = "data_summary"

    def run(self, dataset="main"):
        """Summarise one split of the data set: whole-table figures and per-feature statistics.

        Every column is summarised (target, sample weight and inactive features included)
        and every row of the split is read, inactive samples included; nothing is sampled.

        Parameters
        ----------
        dataset : str, default="main"
            The split: "main" (every row of the table), "train" or "test" (the rows of that
            split only) or the name of an extra split. "train" and "test" of a data set that
            is not split are refused.

        Returns
        -------
        ValidationResult
            - key: "data_summary"
            - data: the data set's name
            - inputs: {"dataset": the split name}
            - value: {"features": one record per feature, "summary": the overview record}
            - table: {"summary", "numerical", "categorical", "mixed", "date"}: the overview as
              one row, and one table per feature type indexed by feature name
        """
        inputs = {"dataset": dataset}
        ds = self.dataset
        data = _split_table(ds, dataset)
        names = ds.all_feature_names
        types = ds.all_feature_types
        value = {"features": {}}
        value["summary"] = analyze_overview(data, feature_types=types)
        analyses = dict(_ANALYSES)
        for i, (name, feature_type) in enumerate(zip(names, types)):
            if feature_type in analyses:
                value["features"][name] = analyses[feature_type](name=name, data=data[i].to_numpy())
        table = {"summary": pd.DataFrame([value["summary"]], index=[0])}
        counts = value["summary"]
        # Built categorical first, then laid out in the order of the table keys.
        typed = {kind: _type_table(value["features"], kind, counts[kind]) for kind, _ in _ANALYSES}
        for feature_type in (NUMERICAL, CATEGORICAL, MIXED, DATE):
            table[feature_type] = typed[feature_type]
        return ValidationResult(key=self.key, data=ds.name, inputs=inputs, table=table,
                                value=value)

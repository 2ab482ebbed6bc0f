"""Messages, names and stand-ins that the data set's modules share."""


_BUILT_IN_SPLITS = ("main", "train", "test")


_MSG_NOT_LOADED = (
    "No data is loaded: load a data set first (load, load_csv, load_dataframe, "
    "load_dataframe_train_test, load_spark or load_registered_data)."
)


# How many offending values a message shows, and how many column names.
_MAX_SHOWN = 5


_MAX_SHOWN_COLUMNS = 20


_ARTIFACT_SUFFIXES = {
    "raw": "-raw-data.csv",
    "protected": "-protected-data.csv",
    "raw_extra": "-raw-extra-data.csv",
    "protected_extra": "-protected-extra-data.csv",
    "data": "-data.csv",
    "extra": "-extra-data.csv",
    "meta": ".json",
    "pipeline": ".pkl",
    # Every table once more, with its dtypes and exact values (the CSV files are text only).
    "tables": "-tables.zip",
}


# The run tag that records the size and digest of a registration's typed archive.
_TABLES_RECORD_TAG = "quorlin.tables"


# Where a data set keeps the row labels of the tables it was given (by split: "main" and each
# extra split), which it renumbers from 0: a table handed beside it later (its protected
# columns) is read by position, and one that holds these labels in another order is refused.
ROW_LABELS = "_given_row_labels"

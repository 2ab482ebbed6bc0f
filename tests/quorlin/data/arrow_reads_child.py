"""Reads tables through each of the toolkit's roads that meet Arrow, then writes, as JSON, the
threads that each road left behind that Python does not know of (Arrow's pools keep theirs to
the exit, where they can abort the process). Arguments: the registered data set's name, a CSV
file, a folder to write in."""
import json
import os
import sys
import threading

import numpy as np
import pandas as pd
import pyarrow  # noqa: F401 - its allocator's thread starts at import, before the count

from quorlin import DataSet
from quorlin.data._csv_copy import write_csv
from quorlin.data._dataset.stored import registered_head
from quorlin.data._table_archive import read_archive, write_archive


def tasks():
    return set(os.listdir("/proc/self/task"))


def left_behind(before):
    known = {str(thread.native_id) for thread in threading.enumerate()}
    return sorted(tasks() - before - known)


def user_frame(rows=3000):
    """A frame of pyarrow-backed columns, as a user's reader with dtype_backend="pyarrow" gives."""
    return pd.DataFrame({"x": np.linspace(0, 1, rows), "n": np.arange(rows), "t": ["u", "v", "w", None] * (rows // 4),
                         "d": pd.date_range("2020-01-01", periods=rows, freq="h"),
                         "y": np.arange(rows) % 2}).convert_dtypes(dtype_backend="pyarrow")


def main(name, csv_path, folder):
    before = tasks()
    found = {}

    ds = DataSet()
    ds.load_registered_data(name)
    sys.stdout.write(ds.raw_data.to_csv(index=False)[:0])
    found["registered"] = left_behind(before)

    staged, _ = registered_head(DataSet(), name, "train", 20)
    assert staged.data.shape[0] == 20
    found["head"] = left_behind(before)

    ds = DataSet()
    ds.load_csv(csv_path)
    found["csv"] = left_behind(before)

    ds = DataSet()
    ds.load_dataframe(user_frame())
    record = write_archive(os.path.join(folder, "tables.zip"), {"raw": ds.raw_data}, sync=False)
    write_csv(ds.raw_data, os.path.join(folder, "raw.csv"), sync=False)
    read_archive(os.path.join(folder, "tables.zip"), record)
    found["arrow"] = left_behind(before)
    print(json.dumps(found))


if __name__ == "__main__":
    main(*sys.argv[1:])

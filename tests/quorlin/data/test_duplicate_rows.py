"""The duplicate-row count of a table's summary: the native pass over row digests against
pandas' own ``DataFrame.duplicated(keep=False)``, column kind by column kind."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from quorlin.data.utils.checks import check_duplicate, duplicate_flags
from quorlin.data.utils.statistics import analyze_overview

BIG = 2 ** 60  # BIG and BIG + 1 are one float64: as numbers they would key alike
DAY = pd.Timestamp("2024-03-01")

# (name, column values); each table below is two such columns beside an int key column, with
# rows repeated and rows that differ in one cell only.
COLUMNS = [
    ("float64 zeros and NaN", [0.0, -0.0, np.nan, np.nan, 1.5, 1.5, 2.0]),
    ("float32", np.array([0.0, -0.0, np.nan, np.nan, 1.5, 1.5, 2.0], dtype=np.float32)),
    ("int64 large", np.array([BIG, BIG + 1, BIG, BIG, -1, -1, 3], dtype=np.int64)),
    ("uint64", np.array([2 ** 64 - 1, 2 ** 64 - 2, 0, 0, 7, 7, 7], dtype=np.uint64)),
    ("int8", np.array([-1, 1, -1, -1, 0, 0, 5], dtype=np.int8)),
    ("bool", [True, False, True, True, False, False, True]),
    ("dates with NaT", [DAY, DAY + pd.Timedelta(1, "ns"), pd.NaT, pd.NaT, DAY, DAY, DAY]),
    ("zoned dates", pd.DatetimeIndex([DAY, DAY, pd.NaT, pd.NaT, DAY, DAY, DAY + pd.Timedelta(1, "s")],
                                     tz="Europe/Paris")),
    ("time spans", pd.to_timedelta([1, 2, None, None, 3, 3, 3], unit="s")),
    ("category", pd.Categorical(["a", "b", None, None, "a", "a", "c"], categories=["c", "b", "a"])),
    ("mixed objects", np.array([1, 1.0, True, "1", None, np.nan, pd.NaT], dtype=object)),
    ("texts and missing", np.array(["x", "x", None, np.nan, "y", "y", ""], dtype=object)),
    ("string dtype", pd.array(["x", "x", None, None, "y", "y", "z"], dtype="string")),
    ("Int64 with NA", pd.array([BIG, BIG + 1, None, None, 2, 2, 2], dtype="Int64")),
    ("Float64 NaN beside NA", pd.arrays.FloatingArray(np.array([np.nan, np.nan, 1.0, 1.0, -0.0, 0.0, 3.0]),
                                                       np.array([False, True, True, True, False, False, False]))),
    ("boolean with NA", pd.array([True, True, None, None, False, False, True], dtype="boolean")),
    ("periods", pd.period_range("2024-01", periods=7, freq="M")[[0, 0, 1, 1, 2, 2, 3]]),
    ("complex", np.array([1j, 1j, 2, 2, 0, -0.0, 3], dtype=np.complex128)),
]


@pytest.mark.parametrize("name, values", COLUMNS, ids=[name for name, _ in COLUMNS])
@pytest.mark.parametrize("key", [[0, 0, 0, 0, 0, 0, 0], [0, 0, 1, 1, 0, 0, 1]], ids=["one key", "two keys"])
def test_flags_are_pandas_own(name, values, key):
    frame = pd.DataFrame({"key": key, "values": values, "again": values}, index=list("abcdefg"))
    expected = frame.duplicated(keep=False).to_numpy()
    assert duplicate_flags(frame).tolist() == expected.tolist()
    pd.testing.assert_frame_equal(check_duplicate(frame), frame[expected])
    assert analyze_overview(frame)["duplicated"] == int(expected.sum())


@pytest.mark.parametrize("frame", [
    pd.DataFrame({"a": [None, np.nan, 1.0]}, dtype=object),  # one column: pandas' own route
    pd.DataFrame({"a": [], "b": []}),
    pd.DataFrame({"a": [1.0], "b": ["x"]}),
    pd.DataFrame([[1, 2], [1, 2], [1, 3]], columns=["a", "a"]),  # repeated labels
    pd.DataFrame(np.array([[1, np.nan], [2, 0], [1, np.nan]])),
], ids=["one column", "no rows", "one row", "repeated labels", "array"])
def test_small_and_odd_tables(frame):
    assert duplicate_flags(frame).tolist() == frame.duplicated(keep=False).tolist()


def test_rows_whose_digests_meet_are_compared_cell_by_cell():
    # Masked 64-bit integers are digested as numbers: BIG and BIG + 1 meet there, and differ.
    rng = np.random.default_rng(0)
    n = 50_000
    values = BIG + rng.integers(0, 3, size=n)
    frame = pd.DataFrame({"big": pd.array(values, dtype="Int64"), "small": rng.integers(0, 2, size=n)})
    expected = frame.duplicated(keep=False).to_numpy()
    assert duplicate_flags(frame).tolist() == expected.tolist()
    lone = pd.DataFrame({"big": pd.array([BIG, BIG + 1, BIG + 2], dtype="Int64"), "small": [1, 1, 1]})
    assert not duplicate_flags(lone).any()


_THREADS_SCRIPT = textwrap.dedent("""
    import numpy as np, pandas as pd
    from quorlin.data.utils.checks import duplicate_flags
    rng = np.random.default_rng(1)
    n = 300_000
    frame = pd.DataFrame({"x": rng.integers(0, 40, n).astype(float), "y": rng.integers(0, 40, n),
                          "t": pd.Categorical(rng.choice(["a", "b", "c"], n)),
                          "o": rng.choice(np.array(["u", None, 1], dtype=object), n)})
    flags = duplicate_flags(frame)
    assert flags.tolist() == frame.duplicated(keep=False).tolist()
    print(int(flags.sum()), int(np.flatnonzero(flags).sum() % 1000003))
""")


def test_same_flags_on_one_thread_and_eight():
    answers = set()
    for threads in ("1", "8"):
        env = dict(os.environ, QUORLIN_NUM_THREADS=threads)
        done = subprocess.run([sys.executable, "-c", _THREADS_SCRIPT], env=env, capture_output=True, text=True,
                              check=True)
        answers.add(done.stdout.strip())
    assert len(answers) == 1

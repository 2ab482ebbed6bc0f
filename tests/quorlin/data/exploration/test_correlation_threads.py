"""The correlation table computed with its SciPy pairs on several threads: the same table, bit for
bit, at one thread and at several, and the same warnings in the order of the cells."""
import json
import os
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from quorlin.data.utils.correlation import calculate_corr
from quorlin.data.utils.preprocess import clean_nan_inf

CHILD = """
import json, warnings
import numpy as np
from quorlin.data.utils.correlation import calculate_corr
rng = np.random.default_rng(5)
n = 120_000
X = rng.normal(size=(n, 7))
X[:, 1] += X[:, 0]
X[:, 2] = 1e6 + 1e-9 * rng.normal(size=n)  # nearly constant: SciPy warns of its pairs
X[:, 3] = 2.0                               # constant: NaN without a word
X[:, 5] = rng.integers(0, 4, n)
X[:, 6] = rng.integers(0, 2, n)
names = ["x%d" % i for i in range(7)]
types = ["numerical"] * 5 + ["categorical"] * 2
out = {}
for method in ("pearson", "spearman", "kendall"):
    rows = X[:40_000] if method == "kendall" else X
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = calculate_corr(rows, names, names, types, method=method)
    out[method] = {"cells": [[float(v).hex() for v in row] for row in table.to_numpy()],
                   "warnings": [type(w.message).__name__ + ": " + str(w.message) for w in caught]}
print(json.dumps(out))
"""


def _at_threads(threads):
    env = dict(os.environ, QUORLIN_NUM_THREADS=threads, QUORLIN_TEAM_IGNORE_LOAD="1")
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.splitlines()[-1])


def test_correlations_are_the_same_at_one_and_at_several_threads():
    one, several = _at_threads("1"), _at_threads("4")
    assert one == several
    # The nearly constant column's pairs with the three columns that vary warn, once each.
    assert [w for w in one["pearson"]["warnings"] if "nearly constant" in w] == \
        ["NearConstantInputWarning: An input array is nearly constant; the computed correlation coefficient "
         "may be inaccurate."] * 3


def test_threaded_pairs_are_scipys_own():
    from scipy import stats

    rng = np.random.default_rng(1)
    X = rng.normal(size=(300_000, 4))
    X[:, 1] += 0.5 * X[:, 0]
    names = ["a", "b", "c", "d"]
    table = calculate_corr(X, names, names, ["numerical"] * 4, method="pearson")
    for i in range(4):
        for j in range(i + 1, 4):
            assert table.iloc[i, j] == stats.pearsonr(X[:, i], X[:, j])[0]


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("order", ["C", "F"])
def test_float_rows_are_cleaned_as_the_frame_cleans_them(dtype, order):
    rng = np.random.default_rng(2)
    for shape in ((500, 5), (0, 3), (7, 1)):
        X = np.asarray(rng.normal(size=shape).astype(dtype), order=order)
        for value in (np.nan, np.inf, -np.inf):
            X[rng.random(X.shape) < 0.05] = value
        for columns in (None, [0], [], [2, 0] if shape[1] > 2 else [0]):
            with pd.option_context("future.no_silent_downcasting", True):
                frame = pd.DataFrame(X).replace([np.inf, -np.inf], np.nan)
            frame = frame.dropna() if columns is None else frame.dropna(subset=frame.columns[list(columns)])
            cleaned = clean_nan_inf(X, clean_features=columns)
            assert cleaned.dtype == frame.values.dtype
            np.testing.assert_array_equal(cleaned, frame.values)
            assert cleaned.flags.f_contiguous == frame.values.flags.f_contiguous

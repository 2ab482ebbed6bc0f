"""Tables and data sets of the exploration tests.

Imported by the test modules (not a conftest: sibling test folders have their own "conftest"
modules, and the last one imported would shadow the others by name).  The workers read a
data set only through the data-set core, so most tests build a ``DataSetBase`` (no tracking
store); the facade and browser tests use the public data set.
"""
import re

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

N_ROWS = 120


def explore_table(n=N_ROWS, seed=0):
    """Every feature type, with missing and infinite values where real tables have them.

    a, c, y numerical (a has 2 missing values, c one infinite value); k integer categories;
    col text categories with 3 missing values; two 2-valued texts; d dates; m mixed;
    empty a numerical column without any value.
    """
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "a": rng.normal(size=n),
        "c": rng.normal(size=n) * 3 + 1,
        "k": rng.integers(0, 3, size=n),
        "col": rng.choice(["red", "green", "blue"], size=n).astype(object),
        "two": rng.choice(["yes", "no"], size=n),
        "d": pd.date_range("2021-01-01", periods=n).astype(str),
        "m": rng.integers(0, 50, size=n).astype(object),
        "empty": np.full(n, np.nan),
        "y": rng.normal(size=n),
    })
    table.loc[[1, 5], "a"] = np.nan
    table.loc[4, "c"] = np.inf
    table.loc[[2, 6, 9], "col"] = np.nan
    table.loc[[3, 8], "m"] = "unknown"
    return table


def base_dataset(table=None, name="explore"):
    """A data-set core on ``table`` with the types fixed and "y" as its target."""
    ds = DataSetBase(name=name)
    ds.load_dataframe(explore_table() if table is None else table)
    types = {"a": "numerical", "c": "numerical", "k": "categorical", "col": "categorical",
             "two": "categorical", "d": "date", "m": "mixed", "empty": "numerical",
             "y": "numerical"}
    for feature, feature_type in types.items():
        if feature in ds.all_feature_names:
            # Through the record: the tables of these tests put values that do not convert
            # into typed columns (as a record registered before the data set checked types
            # can hold them), to show how each operation leaves them out.
            ds.meta_info.set_feature_type(feature, feature_type)
    if "y" in ds.all_feature_names:
        ds.set_target("y")
    return ds


def generator_untouched(call):
    """Run ``call`` and tell whether NumPy's process-wide generator kept its state."""
    np.random.seed(12345)
    before = np.random.get_state()[1].copy()
    call()
    return bool(np.array_equal(before, np.random.get_state()[1]))


def leaves_out(n_rows, purpose="the chart"):
    """Expect the warning that counts the ``n_rows`` rows with a missing or infinite value left
    out of ``purpose``."""
    return pytest.warns(UserWarning, match="^" + str(n_rows) + " of [0-9]+ rows hold a missing or "
                        "infinite value \\(in .*\\) and are left out of " + re.escape(purpose) + "\\.$")

"""Tables with planted outliers for the outlier-detection tests.

Imported by the test modules (not a conftest, whose name sibling folders share). The
detectors read a data set only through the data-set core, so the helpers build a
``DataSetBase`` (no tracking store).
"""
import numpy as np
import pandas as pd

from quorlin.data.base import DataSetBase

N_ROWS = 300
PLANTED = [7, 50, 120, 200, 280]
# The quantile level above which exactly the five largest of 300 distinct scores lie.
FIVE_OF_300 = 294 / 299


def planted_table(n=N_ROWS, seed=0):
    """a and b correlated, c independent, k three categories; five rows far from the rest."""
    rng = np.random.default_rng(seed)
    a = rng.normal(size=n)
    b = 0.7 * a + 0.7 * rng.normal(size=n)
    c = rng.normal(size=n)
    k = rng.integers(0, 3, size=n)
    signs = np.array([[1, 1, -1], [-1, -1, 1], [1, -1, 1], [-1, 1, -1], [1, 1, 1]])
    values = np.column_stack([a, b, c])
    values[PLANTED] = 6.0 * signs + rng.normal(size=(5, 3)) * 0.2
    return pd.DataFrame({"a": values[:, 0], "b": values[:, 1], "c": values[:, 2], "k": k,
                         "y": rng.normal(size=n)})


def make_dataset(table, categorical=("k",), name="outliers", split=False):
    ds = DataSetBase(name=name)
    ds.load_dataframe(table)
    for feature in table.columns:
        ds.set_feature_type(feature, "categorical" if feature in categorical else "numerical")
    ds.set_target("y")
    if split:
        ds.set_random_split()
    return ds


def credit_table(n=400):
    """The first n rows of the built-in TaiwanCredit table as it loads (missing values kept)."""
    from quorlin.data.utils.loading import load_builtin_data

    return load_builtin_data("TaiwanCredit").iloc[:n].reset_index(drop=True)


def with_flat_column(table, target="FLAG", value=4.0, split=False):
    """A data set of ``table`` with a constant numerical column "flat" put first, split 80/20."""
    table = table.copy()
    table.insert(0, "flat", value)
    ds = DataSetBase(name="flat")
    ds.load_dataframe(table)
    ds.set_feature_type("flat", "numerical")
    ds.set_target(target)
    if split:
        ds.set_random_split()
    return ds

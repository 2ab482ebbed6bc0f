"""The tables a data set hands out (``to_df``, ``data``, ``raw_data``, the extra and protected
tables): frames of the caller's own, which cannot change the data set behind its back.

Each is a deep copy of the stored table, made on every call: every pandas operation that works
on a frame of one's own (a value written with ``loc``, ``iloc`` or ``at``, an in-place
``fillna`` or ``clip``, a write through ``.values``) works on it and changes that frame only.
A copy on the first write would cost nothing until then, but pandas offers that only as its
global Copy-on-Write option, which would change every other frame of the caller's process; a
copy made at once is the one that behaves as ``df.copy()`` does everywhere. The copy holds the
table's size in memory and takes a fraction of a second per million rows of a few dozen
columns (``benchmarks/bench_handed_out.py``); the toolkit's own readers and pipelines read the
stored tables through the data set's private accessor and pay nothing.

The row and column labels are the frame's own too: pandas' copies share the label objects (an
index is meant to be immutable, but ``df.columns.values[0] = "x"``, a common renaming idiom,
writes into the shared array, and so does a write into a range index's cached values). New
label objects cost a copy of the labels alone.
"""
import numpy as np
import pandas as pd

# Kinds of the NumPy columns shared as read-only views: booleans, integers, floats, complex.
_SHARED_KINDS = "biufc"


def _own_labels(labels):
    """New label objects equal to ``labels``, sharing no array (nor cache of one) with them."""
    if isinstance(labels, pd.RangeIndex):
        # Its copies share the cache that holds its values as an array.
        return pd.RangeIndex(labels.start, labels.stop, labels.step, name=labels.name)
    own = labels.copy(deep=True)
    # A deep copy may keep the arrays its source cached (a multi-level index's values).
    own._cache = {}
    return own


def _with_own_labels(frame):
    frame.columns = _own_labels(frame.columns)
    frame.index = _own_labels(frame.index)
    return frame


def handed_out(table):
    """A frame of the stored ``table`` for a caller (see the module); None stays None."""
    if table is None:
        return None
    frame = table.copy(deep=False)
    try:
        # Block by block: ``copy(deep=True)`` would also merge the blocks of a table that columns
        # were added to one by one, holding three times the table at its peak instead of once.
        for block in frame._mgr.blocks:
            block.values = block.values.copy()
    except AttributeError:
        # A frame kept other than in pandas' blocks.
        frame = table.copy(deep=True)
    return _with_own_labels(frame)


def handed_out_tables(tables):
    """A new dictionary of ``handed_out`` frames of the named stored tables."""
    return {name: handed_out(table) for name, table in tables.items()}


def read_only_values(table):
    """The values of ``table`` as one array (``to_numpy``), read-only where they are the stored
    values themselves (a table of one block of numbers), else a new array: for readers of the
    whole array, who would otherwise pay a copy of the table for every read."""
    view = table.copy(deep=False)
    try:
        for block in view._mgr.blocks:
            values = block.values
            if isinstance(values, np.ndarray) and values.dtype.kind in _SHARED_KINDS:
                shared = values.view()
                shared.flags.writeable = False
                block.values = shared
            else:
                block.values = values.copy()
    except AttributeError:
        # A frame kept other than in pandas' blocks: a copy is as safe.
        return table.to_numpy(copy=True)
    return view.to_numpy()

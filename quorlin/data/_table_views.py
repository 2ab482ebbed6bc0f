"""The tables a data set hands out (``to_df``, ``data``, ``raw_data``, the extra and protected
tables): new frames that cannot change the data set behind its back.

Each is a new frame over the stored table, built without copying the numeric columns: those
are read-only views of the stored values, so that a value written in place is refused by NumPy
("assignment destination is read-only"). The other columns (text, dates, categories, nullable
numbers) are copied into the frame: pandas' own routines (``to_csv``, ``merge``) take no
read-only text. Replacing, adding, dropping or reordering columns, or sorting in place, changes
the frame handed out and never the stored one.
"""
import numpy as np

# Kinds of the NumPy columns shared as read-only views: booleans, integers, floats, complex.
_SHARED_KINDS = "biufc"


def _private_values(values):
    """The values of one block of a handed-out frame: a read-only view of a NumPy block of
    numbers, else a copy."""
    if isinstance(values, np.ndarray) and values.dtype.kind in _SHARED_KINDS:
        view = values.view()
        view.flags.writeable = False
        return view
    return values.copy()


def handed_out(table):
    """A frame of the stored ``table`` for a caller (see the module); None stays None."""
    if table is None:
        return None
    view = table.copy(deep=False)
    try:
        blocks = view._mgr.blocks
        for block in blocks:
            block.values = _private_values(block.values)
    except AttributeError:
        # A frame kept other than in pandas' blocks: a copy is as safe.
        return table.copy()
    return view


def handed_out_tables(tables):
    """A new dictionary of ``handed_out`` frames of the named stored tables."""
    return {name: handed_out(table) for name, table in tables.items()}

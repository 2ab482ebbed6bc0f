"""The column names of the feature arrays that a data set hands out.

``train_x``, ``test_x`` and ``x`` are plain arrays, as models take them; their column names are
kept here, by array, so that a model refusing a column of such an array can name it rather than
give its position. An entry goes with its array.
"""
import weakref

# id of the array -> (weak reference to it, its column names)
_NAMES = {}
# Entries of freed arrays are dropped here, when the table has doubled since the last sweep,
# rather than by a callback of the weak reference: a callback runs whenever an array is freed,
# and a Ctrl-C that lands in it is dropped by Python.
_sweep_at = [64]


def _sweep():
    for key in [key for key, entry in _NAMES.items() if entry[0]() is None]:
        del _NAMES[key]
    _sweep_at[0] = max(64, 2 * len(_NAMES))


def name_columns(array, names, split=None):
    """Record ``names`` as the column names of ``array`` (kept as long as the array lives), and
    the name of the data set's ``split`` it holds rows of, when given; returns the array."""
    if len(_NAMES) >= _sweep_at[0]:
        _sweep()
    _NAMES[id(array)] = (weakref.ref(array), tuple(names), split)
    return array


def _entry(array):
    entry = _NAMES.get(id(array))
    if entry is None or entry[0]() is not array:
        return None
    return entry


def column_names_of(array):
    """The column names recorded for this very array, as a list; None when none are."""
    entry = _entry(array)
    return None if entry is None else list(entry[1])


def split_of(array):
    """The name of the data set's split whose rows this very array holds; None when unknown."""
    entry = _entry(array)
    return None if entry is None else entry[2]

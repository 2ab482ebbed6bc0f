"""The column names of the feature arrays that a data set hands out.

``train_x``, ``test_x`` and ``x`` are plain arrays, as models take them; their column names are
kept here, by array, so that a model refusing a column of such an array can name it rather than
give its position. An entry goes with its array.
"""
import weakref

# id of the array -> (weak reference to it, its column names)
_NAMES = {}


def _forget(key):
    return lambda _reference: _NAMES.pop(key, None)


def name_columns(array, names):
    """Record ``names`` as the column names of ``array`` (kept as long as the array lives);
    returns the array."""
    key = id(array)
    _NAMES[key] = (weakref.ref(array, _forget(key)), tuple(names))
    return array


def column_names_of(array):
    """The column names recorded for this very array, as a list; None when none are."""
    entry = _NAMES.get(id(array))
    if entry is None or entry[0]() is not array:
        return None
    return list(entry[1])

"""The JSON text of a registered record, written in one native walk of it.

A record made by `stored_record` (``StoredRecord``) holds the texts of its plain parts already,
written by the walk that found them plain (``bind_q_record_small.cpp``); those are put in place
and the other parts written as below.

The text is that of ``json.dumps(record, cls=NumpyEncoder)``, byte for byte: the standard
library's separators (", " and ": "), its escapes (every character outside printable ASCII,
beyond the basic plane as a pair of surrogates), its words for `NaN` and the infinities, floats
as ``repr`` writes them, keys coerced as it coerces them, a circular reference refused with its
``ValueError`` and an unknown key with its ``TypeError``. NumPy numbers and arrays (any order,
strides or byte order; a masked cell null) are written as ``NumpyEncoder`` writes them, without
a Python object per number; anything else the walk does not know is handed to
``NumpyEncoder.default`` and what that gives is written.

Long figures — arrays, ``RowList`` figures and table columns (``TableColumn``) of 256 numbers or
more, and the long lists of Python numbers that `stored_record` marks (``NumberList``) — keep the
text they have been stored with since they were written from their buffers: the same, except a
float below 1e-4 written as "0.00001" (a decimal exponent of -5) or "1.5e-7" (no exponent
padding). They read back as the same numbers. The walk writes them in that form itself
(``quorlin.utils._record_long`` keeps the former writer of that form, the reference it is
checked against).
"""
import itertools

import numpy as np

from quorlin import _native
from quorlin.utils.helper import LEVEL_SEPARATOR, NumpyEncoder
from quorlin.utils.results import RowList
from quorlin.utils._record_values import LabelledColumn, NumberList, TableColumn

# The types of plain values: what a list holds when it need not be walked item by item.
PLAIN_TYPES = frozenset({int, float, str, bool, type(None), np.float64, np.float32, np.float16, np.int64, np.int32,
                         np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.str_})
# A record's figures, kept as they are by its stored form.
FIGURE_TYPES = frozenset({np.ndarray, np.ma.MaskedArray, RowList, NumberList, TableColumn, LabelledColumn})
_SEQUENCES = frozenset({list, tuple})


def _masked_parts(array):
    """A masked array's values as a plain array and its mask (C order), None when no cell is
    masked: the walk writes a masked cell null, as ``tolist`` makes it None."""
    mask = np.ma.getmaskarray(array)
    return np.ma.getdata(array), (np.ascontiguousarray(mask) if mask.any() else None)


_native.record_types(
    np.ndarray, np.ma.MaskedArray, RowList, NumberList, TableColumn, LabelledColumn, np.float64, _masked_parts,
    small_floats=(np.float16, np.float32),
    integers=tuple({np.dtype(code).type for code in "bBhHiIlLqQ"}),
    booleans=(np.bool_,),
    plain=tuple(PLAIN_TYPES - {int, float, str, bool, type(None)}), figures=tuple(FIGURE_TYPES))

# Anything the walk does not know, as the toolkit's encoder writes it.
_DEFAULT = NumpyEncoder().default


def plain_items(value):
    """Whether a list (or tuple) holds plain values only, or lists of plain values only (the rows
    of a chart's data): found from the set of its items' types, without a Python step per item."""
    types = set(map(type, value))
    if types <= PLAIN_TYPES:
        return True
    if not types <= PLAIN_TYPES | _SEQUENCES:
        return False
    rows = [item for item in value if type(item) in _SEQUENCES] if types & PLAIN_TYPES else value
    return set(map(type, itertools.chain.from_iterable(rows))) <= PLAIN_TYPES


def stored_form(value, convert):
    """``value`` with its keys of several parts joined (``LEVEL_SEPARATOR``), its long lists of
    Python numbers marked (``NumberList``), its plain values and figures kept, and every other
    value as ``convert`` gives it: one native walk, which copies only the dictionaries and lists
    that change."""
    return _native.stored_form(value, convert, LEVEL_SEPARATOR)


def _held(value):
    """A value the stored form's walk hands over in a record not made by `stored_record`: a
    subclass of a dictionary or a list walked in Python, anything else as it is."""
    if isinstance(value, dict):
        return {(LEVEL_SEPARATOR.join(str(part) for part in key) if type(key) is tuple else key):
                (item if type(item) in PLAIN_TYPES else stored_form(item, _held)) for key, item in value.items()}
    if isinstance(value, (list, tuple)) and not plain_items(value):
        return [stored_form(item, _held) for item in value]
    return value


class StoredRecord(dict):
    """A registered record as `stored_record` makes it: a dictionary of its parts, with the texts
    of those that are plain (``made``, as ``_native.plain_texts`` gives them), written by the walk
    that found them so (a plain part is its own stored form). `record_bytes` puts each text in its
    place while the part is still the value it was made of; a part replaced is written anew. A
    record is written as it was made: a part changed in place after storing is written as it was
    stored."""

    __slots__ = ("made",)


def _part_text(value):
    """The text of a record's part that is not plain: the record's writer's."""
    try:
        return _native.record_text(value, _DEFAULT, None)
    except TypeError:
        return _native.record_text(stored_form(value, _held), _DEFAULT, None)


def record_bytes(record):
    """The JSON text (ASCII bytes) of ``record``, as ``json.dump(record, file, cls=NumpyEncoder)``
    wrote it, its long figures as they have been stored (see the module's note). ``record`` is as
    `stored_record` makes it: its keys of several parts joined (a key of several parts left is
    joined here, by a walk of the record's own)."""
    if type(record) is StoredRecord and getattr(record, "made", None) is not None:
        text = _native.spliced_text(record, record.made, _native.record_text, _DEFAULT, None, _part_text)
        if text is not None:
            return text
    try:
        return _native.record_text(record, _DEFAULT, None)
    except TypeError:
        # A key of several parts (a record not made by `stored_record`): joined, and its long lists
        # of numbers marked, by a walk of the record first.
        return _native.record_text(stored_form(record, _held), _DEFAULT, None)

"""The JSON text of a registered record, written at the speed of its bytes.

The standard library's encoder writes a record's dictionaries, texts and short lists as ever
(``NumpyEncoder``'s forms, `NaN` and `Infinity` included); the long arrays of numbers that
per-row figures are (NumPy arrays and the ``RowList`` of a result) are written by orjson from
their buffers, hundreds of megabytes a second, where Python's encoder made a Python object of
every number first and wrote about six. A number written there reads back as the same number
(the shortest text that does, as Python's own ``repr``; orjson may write an exponent another
way, "1e-5" for "1e-05"); a missing or infinite one as `NaN`, `Infinity` or `-Infinity`, as the
standard library writes it; the separators are the standard library's (", "). ``json.load``
reads the text as it reads the records written before.
"""
import json
import uuid

import numpy as np

from quorlin.utils.helper import NumpyEncoder
from quorlin.utils.results import RowList

# Arrays of fewer numbers go through the standard encoder: their text is as it always was.
_LONG = 256
_NON_FINITE = (b"NaN", b"Infinity", b"-Infinity")


def _numbers(value):
    """``value`` (an array or a ``RowList``) as the array that orjson writes as the standard encoder
    writes its list, or None when it is no such array."""
    array = value.array if isinstance(value, RowList) else value
    if not isinstance(array, np.ndarray) or array.ndim == 0 or array.size < _LONG:
        return None
    kind = array.dtype.kind
    if kind == "f" and array.dtype.itemsize <= 8:
        # Every float as the float64 that ``tolist`` makes of it (a float32 0.1 is 0.10000000149011612).
        return np.ascontiguousarray(array, dtype=np.float64)
    if kind in "biu" and array.dtype.itemsize <= 8:
        return np.ascontiguousarray(array)
    return None


def _array_text(array):
    import orjson

    text = orjson.dumps(array, option=orjson.OPT_SERIALIZE_NUMPY)
    if array.dtype.kind == "f":
        finite = np.isfinite(array)
        if not finite.all():
            # orjson writes null where the standard encoder writes NaN or an infinity; the only
            # nulls of an array of numbers are those.
            odd = array[~finite]
            kinds = np.where(np.isnan(odd), 0, np.where(odd > 0, 1, 2))
            parts = text.split(b"null")
            pieces = [parts[0]]
            for kind, part in zip(kinds.tolist(), parts[1:]):
                pieces.append(_NON_FINITE[kind])
                pieces.append(part)
            text = b"".join(pieces)
    # A text of numbers alone: every comma is a separator.
    return text.replace(b",", b", ")


def record_bytes(record):
    """The JSON text (ASCII bytes) of ``record``, as ``json.dump(record, file, cls=NumpyEncoder)``
    wrote it, its long arrays of numbers and ``RowList`` figures written from their buffers."""
    mark = "\x00" + uuid.uuid4().hex + "-"
    arrays = []

    def hold(value):
        if isinstance(value, dict):
            return {key: hold(item) for key, item in value.items()}
        if isinstance(value, (list, tuple)):
            if not any(isinstance(item, (dict, list, tuple, np.ndarray, RowList)) for item in value):
                return value
            return [hold(item) for item in value]
        numbers = _numbers(value)
        if numbers is not None:
            arrays.append(numbers)
            return mark + str(len(arrays) - 1)
        return value

    held = hold(record)
    # ``dumps`` takes the standard library's C encoder (``dump`` takes its Python one).
    text = json.dumps(held, cls=NumpyEncoder).encode("ascii")
    if not arrays:
        return text
    # The mark's NUL is written "\u0000": no text the record holds is written with the mark.
    quoted = b'"' + json.dumps(mark).encode("ascii")[1:-1]
    parts = text.split(quoted)
    pieces = [parts[0]]
    for part in parts[1:]:
        position, _, rest = part.partition(b'"')
        pieces.append(_array_text(arrays[int(position)]))
        pieces.append(rest)
    return b"".join(pieces)

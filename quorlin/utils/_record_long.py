"""The text of a registered record's long figures of floats as orjson writes them from their buffers.

Arrays, ``RowList`` figures and table columns of 256 floats or more, and the long lists of Python
numbers holding floats that the stored form marks (``NumberList``), have been stored in this
form: the standard encoder's text except a float below 1e-4 ("0.00001", "1.5e-7"); the words for
what orjson writes null (NaN, the infinities) are the standard library's, a masked cell null, the
separators ", ". The record's walk now writes that form itself; this former writer is the
reference it is checked against.
"""
import itertools

import numpy as np
import orjson

from quorlin.utils._record_values import TableColumn

_NON_FINITE = (b"NaN", b"Infinity", b"-Infinity", b"null")
# Elements of a table column written at a time: bounds the index arrays that place the bytes.
_CHUNK = 1 << 16
_SEQUENCES = frozenset({list, tuple})
# Floats of whole values below this are written "3.0" by ``repr``: as integers and ".0".
_WHOLE_BELOW = 1e15


def _native(array):
    """A plain array of numbers in native byte order, C-contiguous, floats as the float64 that
    ``tolist`` makes of them (a float32 0.1 is 0.10000000149011612)."""
    if array.dtype.kind == "f":
        return np.ascontiguousarray(array, dtype=np.float64)
    return np.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))


def _named_nulls(parts, kinds):
    """The text split at its nulls (``parts``) joined again by the words of ``kinds`` (indices of
    ``_NON_FINITE``, one a null, in order), without a Python step per null."""
    if not kinds.any():
        return b"NaN".join(parts)
    words = map(_NON_FINITE.__getitem__, kinds.tolist())
    return b"".join(itertools.chain.from_iterable(zip(parts, words))) + parts[-1]


def _plain_text(array, mask=None):
    """orjson's text of an array of numbers with the standard encoder's words for what orjson
    writes null: NaN and the infinities as the standard library writes them, a masked cell null;
    the separators orjson's (","), which no number holds."""
    if mask is not None:
        array = np.where(mask, np.nan, array)
    text = orjson.dumps(array, option=orjson.OPT_SERIALIZE_NUMPY)
    if array.dtype.kind == "f":
        odd = ~np.isfinite(array)
        if odd.any():
            # orjson writes null where the standard encoder writes NaN or an infinity; the only
            # nulls of an array of numbers are those, in the order of its cells.
            values = array[odd]
            kinds = np.where(np.isnan(values), 0, np.where(values > 0, 1, 2))
            if mask is not None:
                kinds[mask[odd]] = 3
            text = _named_nulls(text.split(b"null"), kinds)
    return text


def _whole_floats(array):
    """Whether a flat array of floats holds whole numbers only, each one that ``repr`` writes as
    its digits and ".0" (no NaN, infinity, -0.0 or exponent), as per-row labels and indicators
    held as floats are."""
    if array.ndim != 1 or array.dtype.kind != "f":
        return False
    if not (np.abs(array) < _WHOLE_BELOW).all() or not np.array_equal(array, np.floor(array)):
        return False
    return not (np.signbit(array) & (array == 0)).any()


def _whole_digits_text(array):
    """The standard encoder's text of a flat array of the whole floats 0.0 to 9.0 (labels and flags
    per row): every item as wide as the next, made as rows of bytes."""
    items = np.empty((len(array), 5), dtype=np.uint8)
    items[:, 0] = array.astype(np.uint8) + ord("0")
    items[:, 1], items[:, 2], items[:, 3], items[:, 4] = ord("."), ord("0"), ord(","), ord(" ")
    return b"[" + items.tobytes()[:-2] + b"]"


def _array_text(array, mask=None):
    if mask is None and _whole_floats(array):
        if array.min() >= 0 and array.max() <= 9:
            return _whole_digits_text(array)
        # Written as integers, which orjson writes several times faster than floats; the text is
        # that of the standard encoder ("1.0, 0.0").
        return _plain_text(array.astype(np.int64))[:-1].replace(b",", b".0, ") + b".0]"
    # A text of numbers alone: every comma is a separator.
    return _plain_text(array, mask).replace(b",", b", ")


def _list_text(items):
    """The text of a marked list of Python numbers (or of rows of them), written by orjson; each
    null of its text (a NaN or an infinity, in the order of the numbers, row by row) as the
    standard encoder writes it."""
    text = orjson.dumps(items)
    if b"null" in text:
        leaves = items if type(items[0]) not in _SEQUENCES else list(itertools.chain.from_iterable(items))
        values = np.array(leaves, dtype=np.float64)
        odd = values[~np.isfinite(values)]
        text = _named_nulls(text.split(b"null"), np.where(np.isnan(odd), 0, np.where(odd > 0, 1, 2)))
    # A text of numbers alone: every comma is a separator.
    return text.replace(b",", b", ")


def _spans(buffer):
    """The starts and lengths of the comma-separated items of ``buffer`` (bytes of a flat list of
    numbers without its brackets), as int32 arrays (a stretch is far shorter than 2**31 bytes)."""
    commas = np.flatnonzero(buffer == ord(",")).astype(np.int32)
    starts = np.empty(len(commas) + 1, dtype=np.int32)
    starts[0] = 0
    starts[1:] = commas + 1
    ends = np.empty_like(starts)
    ends[:-1] = commas
    ends[-1] = len(buffer)
    return starts, ends - starts


class _Keys:
    """The text that a stretch of row labels gives the items of a table column: '"label": ' of
    each label in turn (made from orjson's text of the labels by one replacement), with each
    one's start and length in it; the same for every column of a table."""

    __slots__ = ("buffer", "starts", "lengths")

    def __init__(self, labels):
        body = _plain_text(labels)[1:-1]
        self.buffer = np.frombuffer(b'"' + body.replace(b",", b'": "') + b'": ', dtype=np.uint8)
        starts, lengths = _spans(np.frombuffer(body, dtype=np.uint8))
        # Each label's '"' and '": ' around it: 4 bytes more each, before it.
        self.lengths = lengths + 4
        self.starts = starts + 3 * np.arange(len(starts), dtype=np.int32)


def _column_chunk(keys, values, positions):
    """The items ``"label": value`` of a table column's stretch (``keys``, the ``_Keys`` of its
    labels, and its values as an array), joined by ", " (the standard encoder's text of the
    dictionary, between its braces), gathered from the bytes of the labels' and the values' texts:
    no Python object per row."""
    numbers = np.frombuffer(_plain_text(values)[1:-1] + b",", dtype=np.uint8)
    value_starts, value_lengths = _spans(numbers[:-1])
    n = len(value_starts)
    # Each item is three stretches of the source (its key text, its value with the comma after
    # it, a space): the index of each byte of the text in the source.
    source = np.concatenate([keys.buffer, numbers, np.frombuffer(b" ", dtype=np.uint8)])
    first = np.empty(3 * n, dtype=np.int32)
    first[0::3] = keys.starts
    first[1::3] = value_starts + len(keys.buffer)
    first[2::3] = len(source) - 1
    sizes = np.empty(3 * n, dtype=np.int32)
    sizes[0::3] = keys.lengths
    sizes[1::3] = value_lengths + 1
    sizes[2::3] = 1
    starts = np.zeros(3 * n, dtype=np.int32)
    np.cumsum(sizes[:-1], out=starts[1:])
    total = int(starts[-1]) + 1
    index = np.repeat(first - starts, sizes)
    index += positions[:total]
    # The last item has no comma and space after it.
    return source.take(index[:total - 2]).tobytes()


class LongTexts:
    """The texts of one record's long figures of floats (the record's walk asks for each one);
    the texts of row labels are made once for the columns of a table that share them."""

    def __init__(self):
        self._labels = None
        self._keys = None
        self._positions = None

    def __call__(self, value, mask):
        if type(value) is TableColumn:
            return self._column_text(value)
        if isinstance(value, np.ndarray):
            return _array_text(_native(value), mask)
        return _list_text(value)

    def _key_texts(self, labels):
        if self._labels is not labels:
            native = _native(labels)
            self._keys = [_Keys(native[start:start + _CHUNK]) for start in range(0, len(native), _CHUNK)]
            self._labels = labels
        return self._keys

    def _column_text(self, column):
        """The standard encoder's text of ``column.as_dict()`` (numbers as orjson writes them)."""
        values = _native(column.values)
        chunks = []
        for keys, start in zip(self._key_texts(column.labels), range(0, len(values), _CHUNK)):
            stretch = values[start:start + _CHUNK]
            # Every byte of the stretch's text: its keys' and at most 32 for each value, its comma
            # and space.
            longest = len(keys.buffer) + 34 * len(stretch)
            if self._positions is None or len(self._positions) < longest:
                self._positions = np.arange(longest, dtype=np.int32)
            chunks.append(_column_chunk(keys, stretch, self._positions))
        return b"{" + b", ".join(chunks) + b"}"

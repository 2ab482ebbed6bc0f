"""The JSON text of a registered record, written at the speed of its bytes.

The standard library's encoder writes a record's dictionaries, texts and short lists as ever
(``NumpyEncoder``'s forms, `NaN` and `Infinity` included); the long arrays of numbers that
per-row figures are (NumPy arrays and the ``RowList`` of a result) are written by orjson from
their buffers, hundreds of megabytes a second, where Python's encoder made a Python object of
every number first and wrote about six. A number written there reads back as the same number
(the shortest text that does, as Python's own ``repr``; orjson may write an exponent another
way, "1e-5" for "1e-05"); a missing or infinite one as `NaN`, `Infinity` or `-Infinity`, as the
standard library writes it; a masked cell as `null`, as the standard encoder writes a masked
array's list; the separators are the standard library's (", "). Big-endian arrays are written as
their values. A table's long column of numbers (``TableColumn``) is written so too, as the
dictionary of row labels and values that the standard encoder writes of it. ``json.load`` reads
the text as it reads the records written before. Shorter arrays, columns and lists (of 16 to 255
numbers) keep the standard encoder's very text, byte for byte: orjson writes them where its text
is that, and each number it writes otherwise (below 1e-4, NaN, the infinities) is written by
``repr`` in its place.
"""
import itertools
import json
import operator
import uuid

import numpy as np

from quorlin.utils.helper import LEVEL_SEPARATOR, NumpyEncoder
from quorlin.utils.results import RowList
from quorlin.utils._record_values import NumberList, TableColumn  # noqa: F401  (the names its callers import from here)

# Arrays of fewer numbers are written as the standard encoder writes them: their text is as it
# always was. Of fewer than ``_SHORT``, by the standard encoder itself (a few numbers cost less than
# the set-up of their text).
_LONG = 256
_SHORT = 16
_NON_FINITE = (b"NaN", b"Infinity", b"-Infinity", b"null")
# Elements of a table column written at a time: bounds the index arrays that place the bytes.
_CHUNK = 1 << 16


def table_column(labels, values):
    """The ``TableColumn`` of a column of a table (its index ``labels`` and its values), or None
    when it is no column of plain numbers under distinct integer labels (``to_dict`` writes that
    one as ever)."""
    if not isinstance(values, np.ndarray) or values.ndim != 1 or values.dtype.kind not in "biuf":
        return None
    if values.dtype.kind == "f" and values.dtype.itemsize > 8:
        return None
    if labels.dtype.kind not in "iu" or not labels.is_unique:
        return None
    return TableColumn(np.asarray(labels), values)


def _native(array):
    """A plain (not masked) array of numbers in native byte order, C-contiguous, floats as the
    float64 that ``tolist`` makes of them (a float32 0.1 is 0.10000000149011612)."""
    if array.dtype.kind == "f":
        return np.ascontiguousarray(array, dtype=np.float64)
    return np.ascontiguousarray(array, dtype=array.dtype.newbyteorder("="))


def _numbers(value, least=_LONG):
    """``value`` (an array or a ``RowList``) as the (array, mask) that orjson writes as the standard
    encoder writes its list (mask None when no cell is masked), or None when it is no such array
    of ``least`` numbers or more."""
    array = value.array if isinstance(value, RowList) else value
    if not isinstance(array, np.ndarray) or array.ndim == 0 or array.size < least:
        return None
    kind = array.dtype.kind
    if kind not in "biuf" or array.dtype.itemsize > 8:
        return None
    mask = None
    if isinstance(array, np.ma.MaskedArray):
        mask = np.ma.getmaskarray(array)
        mask = mask if mask.any() else None
        array = array.data
    return _native(array), mask


# The types of plain values: what a list holds when it need not be walked item by item.
PLAIN_TYPES = frozenset({int, float, str, bool, type(None), np.float64, np.float32, np.float16, np.int64, np.int32,
                         np.int16, np.int8, np.uint64, np.uint32, np.uint16, np.uint8, np.bool_, np.str_})
_SEQUENCES = frozenset({list, tuple})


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


_NUMBER_TYPES = frozenset({int, float, bool})


def number_list(value):
    """``value`` as a ``NumberList`` when it is a list (or tuple) of at least 256 Python numbers
    (ints, floats, bools), or of rows (lists or tuples) of them; or of at least ``_SHORT`` numbers,
    marked to be written as the standard encoder writes them (``exact``); else None."""
    if len(value) < _SHORT and not (value and type(value[0]) in _SEQUENCES):
        return None
    rows = type(value[0]) in _SEQUENCES
    if not rows and len(value) < _LONG:
        return NumberList(value, exact=True) if set(map(type, value)) <= _NUMBER_TYPES else None
    if rows and not (set(map(type, value)) <= _SEQUENCES and sum(map(len, value)) >= _LONG):
        return None
    text = _numbers_text(value, len(value) + 1 if rows else 1)
    if text is None:
        return None
    if text is _REFUSED or b"null" in text:
        # Told by the items' types: an integer beyond 64 bits (which orjson refuses), or a NaN or
        # an infinity (null, as a None is).
        leaves = itertools.chain.from_iterable(value) if rows else value
        if not set(map(type, leaves)) <= _NUMBER_TYPES:
            return None
        return NumberList(value) if text is _REFUSED else NumberList(value, text=text, nulls=True)
    return NumberList(value, text=text, nulls=False)


# What ``_numbers_text`` answers for a list that orjson refuses to write.
_REFUSED = object()


def _numbers_text(value, brackets):
    """orjson's text of a list of Python numbers, or of rows (lists or tuples) of them, told from
    the text itself, which is the writing anyway (a look at every item's type first cost as much):
    a text, a dictionary or a deeper list would show in it (``brackets``, the "[" of the list and
    of its rows). None when it is no such text; ``_REFUSED`` when orjson refuses the list (a NumPy
    number, a date, a subclass, an integer beyond 64 bits)."""
    import orjson

    try:
        text = orjson.dumps(value, option=orjson.OPT_PASSTHROUGH_SUBCLASS | orjson.OPT_PASSTHROUGH_DATETIME
                            | orjson.OPT_PASSTHROUGH_DATACLASS)
    except orjson.JSONEncodeError:
        return _REFUSED
    if b'"' in text or b"{" in text or text.count(b"[") != brackets:
        return None
    return text


def _number_list_text(numbers):
    """The standard encoder's text of a ``NumberList``'s list, written by orjson (its numbers as
    orjson writes them); by the standard encoder where orjson would write another value (a NaN or
    an infinity, which it writes null; an integer beyond 64 bits, which it refuses)."""
    import orjson

    items = numbers.items
    try:
        text = numbers.text if numbers.text is not None else orjson.dumps(items)
    except orjson.JSONEncodeError:
        # An integer beyond 64 bits.
        return json.dumps(items).encode("ascii")
    if numbers.exact:
        # A short flat list: the standard encoder's text, as it always was.
        odd = _odd_floats(np.array(items, dtype=np.float64))
        if odd.any():
            parts = text[1:-1].split(b",")
            for position in np.flatnonzero(odd).tolist():
                parts[position] = _float_text(items[position])
            text = b"[" + b",".join(parts) + b"]"
        return text.replace(b",", b", ")
    if numbers.nulls if numbers.nulls is not None else b"null" in text:
        # The list holds no None: each null is a NaN or an infinity, in the order of the numbers
        # (row by row), written as the standard encoder writes it.
        leaves = items if type(items[0]) not in _SEQUENCES else list(itertools.chain.from_iterable(items))
        values = np.array(leaves, dtype=np.float64)
        odd = values[~np.isfinite(values)]
        parts = text.split(b"null")
        if len(parts) != len(odd) + 1:
            return json.dumps(items).encode("ascii")
        text = _named_nulls(parts, np.where(np.isnan(odd), 0, np.where(odd > 0, 1, 2)))
    # A text of numbers alone: every comma is a separator.
    return text.replace(b",", b", ")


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
    import orjson

    if mask is not None and array.dtype.kind != "f":
        # A masked cell of integers or booleans: the list that the standard encoder writes (None
        # there), written by orjson.
        listed = np.ma.masked_array(array, mask=mask).tolist()
        return orjson.dumps(listed)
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


# From this magnitude on, orjson writes a float as ``repr`` does; below it ``repr`` writes an
# exponent of two digits at least ("1e-05", "1.5e-07"), orjson its digits ("0.00001") or a
# shorter exponent ("1.5e-7").
_SAME_FROM = 1e-4


def _odd_floats(values):
    """Where an array of floats holds one that orjson writes otherwise than the standard encoder:
    below ``_SAME_FROM`` (zero aside), NaN, the infinities."""
    magnitude = np.abs(values)
    return ~((magnitude >= _SAME_FROM) & (magnitude != np.inf)) & (values != 0)


def _float_text(value):
    """The standard encoder's text of a float: ``repr``, or its words for NaN and the infinities."""
    if value != value:
        return b"NaN"
    if value in (np.inf, -np.inf):
        return b"Infinity" if value > 0 else b"-Infinity"
    return float.__repr__(value).encode("ascii")


def _exact_text(array):
    """The standard encoder's text of a plain array's list (of fewer than ``_LONG`` numbers, whose
    text stays as it always was), its separators orjson's (","): orjson's text, with each float
    that it writes otherwise (below ``_SAME_FROM``, NaN, the infinities) as the standard encoder
    writes it. None for an array of several dimensions holding such a float."""
    import orjson

    text = orjson.dumps(array, option=orjson.OPT_SERIALIZE_NUMPY)
    if array.dtype.kind != "f":
        return text
    odd = _odd_floats(array)
    if not odd.any():
        return text
    if array.ndim != 1:
        return None
    items = text[1:-1].split(b",")
    for position, value in zip(np.flatnonzero(odd).tolist(), array[odd].tolist()):
        items[position] = _float_text(value)
    return b"[" + b",".join(items) + b"]"


# Floats of whole values below this are written "3.0" by ``repr``: as integers and ".0".
_WHOLE_BELOW = 1e15


def _whole_floats(array):
    """Whether a flat array of floats holds whole numbers only, each one that ``repr`` writes as
    its digits and ".0" (no NaN, infinity, -0.0 or exponent), as per-row labels and indicators
    held as floats are."""
    if array.ndim != 1 or array.dtype.kind != "f":
        return False
    if not (np.abs(array) < _WHOLE_BELOW).all() or not np.array_equal(array, np.floor(array)):
        return False
    return not (np.signbit(array) & (array == 0)).any()


def _digits_text(array, whole):
    """The standard encoder's text of a flat array of the digits 0 to 9 (integers, or with
    ``whole`` whole floats, "0.0"): every item as wide as the next, made as rows of bytes."""
    codes = array.astype(np.uint8)
    width = 5 if whole else 3
    items = np.empty((len(codes), width), dtype=np.uint8)
    items[:, 0] = codes + ord("0")
    if whole:
        items[:, 1], items[:, 2] = ord("."), ord("0")
    items[:, -2], items[:, -1] = ord(","), ord(" ")
    return b"[" + items.tobytes()[:-2] + b"]"


def _single_digits(array):
    """Whether a flat array of integers or whole floats holds the digits 0 to 9 alone (labels,
    flags and cluster numbers per row)."""
    return array.ndim == 1 and len(array) and array.min() >= 0 and array.max() <= 9


def _array_text(array, mask=None):
    kind = array.dtype.kind
    if mask is None and kind in "iu" and _single_digits(array):
        return _digits_text(array, whole=False)
    if mask is None and _whole_floats(array):
        if _single_digits(array):
            return _digits_text(array, whole=True)
        # Written as integers, which orjson writes several times faster than floats; the text is
        # that of the standard encoder ("1.0, 0.0").
        return _plain_text(array.astype(np.int64))[:-1].replace(b",", b".0, ") + b".0]"
    # A text of numbers alone: every comma is a separator.
    return _plain_text(array, mask).replace(b",", b", ")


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


class _ColumnWriter:
    """Writes ``TableColumn`` texts; the texts of row labels are made once for the columns of a
    table that share them."""

    def __init__(self):
        self._labels = None
        self._keys = None
        self._positions = np.arange(0, dtype=np.int32)
        self._short_labels = None
        self._short_keys = None

    def _key_texts(self, labels):
        if self._labels is not labels:
            native = _native(labels)
            self._keys = [_Keys(native[start:start + _CHUNK]) for start in range(0, len(native), _CHUNK)]
            self._labels = labels
        return self._keys

    def short_text(self, column):
        """The standard encoder's text of ``column.as_dict()`` of a short column (of fewer than
        ``_LONG`` rows), its numbers as the standard encoder writes them."""
        if self._short_labels is not column.labels:
            # '"label": ' of each label, split from one text (a label's digits hold no comma).
            body = _plain_text(_native(column.labels))[1:-1]
            self._short_keys = (b'"' + body.replace(b",", b'": ,"') + b'": ').split(b",")
            self._short_labels = column.labels
        items = _exact_text(_native(column.values))[1:-1].split(b",")
        return b"{" + b", ".join(map(operator.add, self._short_keys, items)) + b"}"

    def text(self, column):
        """The standard encoder's text of ``column.as_dict()`` (numbers as orjson writes them)."""
        values = _native(column.values)
        if len(values) == 0:
            return b"{}"
        chunks = []
        for keys, start in zip(self._key_texts(column.labels), range(0, len(values), _CHUNK)):
            stretch = values[start:start + _CHUNK]
            # Every byte of the stretch's text: its keys' and at most 32 for each value, its comma
            # and space.
            longest = len(keys.buffer) + 34 * len(stretch)
            if len(self._positions) < longest:
                self._positions = np.arange(longest, dtype=np.int32)
            chunks.append(_column_chunk(keys, stretch, self._positions))
        return b"{" + b", ".join(chunks) + b"}"


def record_bytes(record):
    """The JSON text (ASCII bytes) of ``record``, as ``json.dump(record, file, cls=NumpyEncoder)``
    wrote it, its long arrays of numbers, ``RowList`` figures and table columns written from their
    buffers. ``record`` is as `stored_record` makes it: its long lists of Python numbers marked
    (``NumberList``), its keys of several parts joined (a key of several parts left is joined here,
    by a walk of the record's own)."""
    mark = "\x00" + uuid.uuid4().hex + "-"
    texts = []
    columns = _ColumnWriter()
    numpy_default = NumpyEncoder().default

    def held_text(text):
        texts.append(text)
        return mark + str(len(texts) - 1)

    def default(value):
        # The standard encoder asks for what is no JSON value of its own: the record's arrays and
        # marked values are written here, everything else as ``NumpyEncoder`` writes it. The
        # encoder walks the record in C: no Python step for its dictionaries, texts and numbers.
        kind = type(value)
        if kind is NumberList:
            return held_text(_number_list_text(value))
        # A short array's or column's text is that of the standard encoder, as it always was;
        # from ``_SHORT`` numbers on it is orjson's where that is the same (Python's float repr
        # costs half a microsecond a number).
        if kind is TableColumn:
            if len(value) >= _LONG:
                return held_text(columns.text(value))
            if len(value) < _SHORT:
                return value.as_dict()
            return held_text(columns.short_text(value))
        numbers = _numbers(value, least=_SHORT)
        if numbers is not None:
            array, mask = numbers
            if array.size >= _LONG:
                return held_text(_array_text(array, mask))
            text = _exact_text(array) if mask is None else None
            if text is not None:
                return held_text(text.replace(b",", b", "))
        return numpy_default(value)

    def hold(value):
        if isinstance(value, dict):
            return {(LEVEL_SEPARATOR.join(str(part) for part in key) if type(key) is tuple else key):
                    (item if type(item) in PLAIN_TYPES else hold(item)) for key, item in value.items()}
        if isinstance(value, (list, tuple)):
            numbers = number_list(value)
            if numbers is not None:
                return numbers
            if plain_items(value):
                return value
            return [hold(item) for item in value]
        return value

    # The standard library's C encoder: ``dump`` would take the Python encoder, and
    # ``NumpyEncoder`` would walk the record again to join its keys.
    try:
        text = json.JSONEncoder(default=default).encode(record)
    except TypeError:
        # A key of several parts (a record not made by `stored_record`): joined, and its long lists
        # of numbers marked, by a walk of the record first.
        del texts[:]
        text = json.JSONEncoder(default=default).encode(hold(record))
    text = text.encode("ascii")
    if not texts:
        return text
    # The mark's NUL is written "\u0000": no text the record holds is written with the mark.
    quoted = b'"' + json.dumps(mark).encode("ascii")[1:-1]
    parts = text.split(quoted)
    pieces = [parts[0]]
    for part in parts[1:]:
        position, _, rest = part.partition(b'"')
        pieces.append(texts[int(position)])
        pieces.append(rest)
    return b"".join(pieces)

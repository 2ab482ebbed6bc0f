"""Feature-type detection and cell checks (missing, infinite, duplicated)."""
import re

import numpy as np
import pandas as pd
from pandas.tseries.api import guess_datetime_format

from quorlin.utils._warning import ignoring
from quorlin.utils.constants import CATEGORICAL, DATE, MIXED, NUMERICAL

# Entries that pandas' date parsing passes over when it looks for the entry to guess a format from.
_NOT_A_FORMAT_SAMPLE = ["", "NaT", "nat", "NAT", "nan", "NaN", "NAN", "now", "today"]

# Entries read first with each candidate format, spread over the column: one of them that the
# format does not read rules the format out without parsing the whole column (which, without a
# format, takes seconds per 100,000 rows for a long column of texts that are no dates).
_DATE_SAMPLE = 100


# A date of day and month (in either order) and a two-digit year, such as 24/02/20: pandas
# guesses no format for it, since the year could be either of the others.
_TWO_DIGIT_YEAR = re.compile(r"(\d{1,2}([/.-])\d{1,2}\2)(\d{2})(?!\d)")


def _guessed_formats(entry):
    """The formats pandas guesses for ``entry``: month first (where it reads both ways), then
    day first."""
    # pandas warns when an entry reads only against the order asked for.
    with ignoring():
        return [guess_datetime_format(entry), guess_datetime_format(entry, dayfirst=True)]


def _candidate_formats(first):
    """The formats that a column of dates whose first present text entry is ``first`` may be
    written in: the one pandas guesses (month first where the entry reads both ways), then the
    entry read day first; ["mixed"] (every entry read on its own) when none can be guessed or
    the entry is no text.

    A day and a month before a two-digit year (24/02/20, 24.02.20 10:30) are guessed as the
    same entry with a four-digit year, their year then read as two digits (%y): read entry by
    entry instead, each would take the order that suits it, day first or month first.
    """
    if type(first) is not str:
        return ["mixed"]
    formats = _guessed_formats(first)
    short = _TWO_DIGIT_YEAR.match(first)
    if formats == [None, None] and short is not None:
        widened = _guessed_formats(short.group(1) + "20" + short.group(3) + first[short.end():])
        formats = [None if fmt is None else fmt.replace("%Y", "%y", 1) for fmt in widened]
    # Year, day, month is no one's order: a year-first date keeps pandas' reading.
    formats = [fmt for k, fmt in enumerate(formats)
               if fmt is not None and fmt not in formats[:k] and not (k and fmt.startswith("%Y"))]
    if formats and formats[0].startswith("%Y-%m"):
        # ISO 8601 stamps are one format whatever parts they write: a date alone beside a
        # date and time (writers drop the time at midnight), seconds, fractions, "T", offsets.
        formats.append("ISO8601")
    return formats or ["mixed"]


# Columns at least this long are parsed once per distinct entry when they repeat their entries:
# pandas caches its parse only when the first entries repeat, and its parse in a format other
# than its year-first (ISO 8601) ones takes microseconds per entry, some twenty times as long as
# those, which cost no more than finding the distinct entries.
_DISTINCT_PARSE = 1000


# A UTC offset after a time of day ("13:45:00+01:00", "13:45Z"): text that names its instant.
_OFFSET = re.compile(r"\d:\d\d(?::\d\d(?:[.,]\d+)?)?\s*(Z|[+-]\d\d(?::?\d\d)?)$")


def _several_offsets(entries, fmt):
    """Whether the text entries name their times at more than one UTC offset (a daylight-saving
    change), or some at an offset and some at none: pandas can hold such times only as
    general objects, which no comparison of dates takes."""
    if fmt not in (None, "ISO8601", "mixed") and "%z" not in fmt:
        return False
    try:
        distinct = pd.unique(entries)
    except TypeError:  # an entry that cannot be hashed
        return False
    texts = pd.Series([entry for entry in distinct if type(entry) is str], dtype=object)
    if not len(texts):
        return False
    offsets = texts.str.extract(_OFFSET, expand=False)
    return offsets.notna().any() and (offsets.isna().any() or offsets.nunique() > 1)


def _parsed(values, fmt):
    """``pandas.to_datetime(values, errors="coerce", format=fmt)``, each distinct entry of a
    long column that repeats its entries parsed once, unless the format is year first.

    Text times at several UTC offsets are read as instants, in UTC (``utc=True``)."""
    entries = values.to_numpy(dtype=object) if isinstance(values, pd.Series) else None
    if entries is None and isinstance(values, np.ndarray) and values.ndim == 1:
        entries = values.astype(object, copy=False)
    if entries is not None and _several_offsets(entries, fmt):
        return pd.to_datetime(values, errors="coerce", format=fmt, utc=True)
    if (entries is None or len(entries) < _DISTINCT_PARSE or fmt == "ISO8601"
            or (fmt is not None and fmt.startswith("%Y"))):
        return pd.to_datetime(values, errors="coerce", format=fmt)
    try:
        codes, distinct = pd.factorize(entries)
    except TypeError:  # an entry that cannot be hashed
        return pd.to_datetime(values, errors="coerce", format=fmt)
    if 2 * len(distinct) > len(entries):
        return pd.to_datetime(values, errors="coerce", format=fmt)
    stamps = pd.to_datetime(pd.Series(distinct, dtype=object), errors="coerce", format=fmt)
    if not pd.api.types.is_datetime64_any_dtype(stamps):
        # Time stamps of several offsets, left as objects: the plain reading says what to do.
        return pd.to_datetime(values, errors="coerce", format=fmt)
    stamps = stamps.array.take(codes, allow_fill=True)
    if isinstance(values, pd.Series):
        return pd.Series(stamps, index=values.index, name=values.name)
    return pd.DatetimeIndex(stamps)


def _read_dates(values, whole=True):
    """(dates, format): ``values`` read as dates in the first candidate format that reads every
    entry of them that is present (``_candidate_formats``), with the results of
    ``pandas.to_datetime(values, errors="coerce", format=...)``.

    When no candidate reads them all: with ``whole``, the reading in the first candidate
    format, pandas' own; otherwise (None, None), without parsing the whole column.
    """
    entries = pd.Series(np.asarray(values, dtype=object).ravel(), dtype=object)
    # The entries that some format can read; pandas guesses its format from the first of them.
    readable = (entries.notna() & ~entries.isin(_NOT_A_FORMAT_SAMPLE)).to_numpy()
    positions = np.flatnonzero(readable)
    formats = _candidate_formats(entries.iloc[positions[0]] if len(positions) else None)
    sample = None
    if len(positions) > _DATE_SAMPLE:
        sample = entries.iloc[positions[np.unique(np.linspace(0, len(positions) - 1, _DATE_SAMPLE).astype(np.int64))]]
    first = None
    for k, fmt in enumerate(formats):
        if sample is not None and _parsed(sample, fmt).isna().any():
            continue
        dates = _parsed(values, fmt)
        if k == 0:
            first = dates
        if not np.asarray(pd.isna(dates)).ravel()[readable].any():
            return dates, fmt
    if not whole:
        return None, None
    if first is None:
        first = _parsed(values, formats[0])
    return first, formats[0]


def to_dates(values, fmt=None):
    """``pandas.to_datetime(values, errors="coerce")``, with the format chosen up front.

    The format is the one that reads every present entry as a date among those that the first
    present text entry can be written in (as pandas guesses it, month first, and day first), so
    that day-first dates read as dates whatever entry comes first; when none reads them all,
    the format pandas guesses from the first present text entry, and when none can be guessed,
    every entry is read on its own (``format="mixed"``), which is the reading pandas falls back
    to. The results are those of pandas' call with that format, without its warning that a
    format could not be inferred (which every text column that holds no dates would raise).
    ``fmt``, when given, is the format to read with.
    """
    if fmt is not None:
        return _parsed(values, fmt)
    return _read_dates(values)[0]


def instants(values):
    """``values`` (dates, time stamps or missing values) as a ``DatetimeIndex`` without a time
    zone; stamps of any UTC offset or zone, several of them mixed included, as their instants
    in UTC (a stamp without a zone among them counts as UTC)."""
    flat = np.asarray(values, dtype=object).ravel()
    aware = any(getattr(stamp, "tzinfo", None) is not None for stamp in pd.unique(flat))
    stamps = pd.DatetimeIndex(pd.to_datetime(flat, utc=aware))
    return stamps.tz_convert(None) if stamps.tz is not None else stamps


def date_format(values):
    """The format ``to_dates`` reads ``values`` in: one of pandas' formats, or "mixed" (every
    entry read on its own) when the values hold no text entry to guess a format from."""
    return _read_dates(values)[1]


def _month_first(fmt):
    """Whether ``fmt`` writes the month before the day, with the year after them (01/02/2020
    read as 2 January): the order that pandas takes for a date that reads both ways."""
    if not isinstance(fmt, str) or fmt.startswith(("%Y", "%y")) or "%m" not in fmt or "%d" not in fmt:
        return False
    return fmt.index("%m") < fmt.index("%d")


def _swapped(fmt):
    """``fmt`` with its day and month exchanged."""
    return re.sub("%([dm])", lambda found: "%m" if found.group(1) == "d" else "%d", fmt)


def other_reading(values, fmt, dates):
    """(day-first format, day-first dates) when every present entry of ``values``, read month
    first in ``fmt`` as ``dates``, reads day first as well and some of them then read as other
    dates; else None.

    Only such a column is read one way on a guess: any entry whose day is above 12 rules out
    the month-first format, and one whose month would be, the day-first one.
    """
    if not _month_first(fmt):
        return None
    other = _swapped(fmt)
    read = ~np.asarray(pd.isna(dates)).ravel()
    swapped = _parsed(values, other)
    if np.asarray(pd.isna(swapped)).ravel()[read].any():
        return None
    first = pd.Series(np.asarray(dates, dtype=object).ravel())
    second = pd.Series(np.asarray(swapped, dtype=object).ravel())
    if not (first != second).to_numpy()[read].any():
        return None
    return other, swapped


def two_digit_years(fmt):
    """Whether ``fmt`` reads years of two digits (strptime's pivot: 69 to 99 are 1969 to 1999,
    00 to 68 are 2000 to 2068)."""
    return isinstance(fmt, str) and "%y" in fmt


def _typed_values(column):
    """The column as the type rules read it.

    pandas' text storage types hold text as a column of general objects does: a ``string``
    column, and a ``category`` whose categories are not numbers, are read as such a column.
    A ``category`` of numbers (or of dates) is read as its values, like a column of that
    type. Any other column is returned unchanged.
    """
    dtype = column.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        categories = dtype.categories.dtype
        if pd.api.types.is_numeric_dtype(categories) or pd.api.types.is_datetime64_any_dtype(categories):
            return pd.Series(np.asarray(column), index=column.index, name=column.name)
        return column.astype(object)
    if isinstance(dtype, pd.StringDtype) or (
            pd.api.types.is_extension_array_dtype(dtype) and pd.api.types.is_string_dtype(dtype)):
        return column.astype(object)
    return column


def is_date_column(series):
    """Whether a column holds dates: a datetime storage type, or texts whose present values all
    read as dates in one format, day-first formats included, whatever entry comes first
    (missing cells are no values; a column without any present value holds none)."""
    series = _typed_values(series)
    if pd.api.types.is_datetime64_any_dtype(series):
        return True
    if pd.api.types.is_numeric_dtype(series):
        return False
    return _parses_as_dates(series, pd.to_numeric(series, errors="coerce"), series.notna())


def _parses_as_dates(series, converted, present):
    """The text rule of ``is_date_column``, given the column already converted to numbers and
    the flags of its present cells: no present value is a number and every one reads as a date
    in one format (``to_dates``)."""
    if converted.notna().any() or not present.any():
        return False
    dates, _ = _read_dates(series[present], whole=False)
    return dates is not None and bool(dates.notna().all())


# What pandas' inference calls a column of text values only.
_TEXT_KINDS = ("string", "bytes")


def _all_text(column):
    """Whether every present value of the column is text."""
    return pd.api.types.infer_dtype(column, skipna=True) in _TEXT_KINDS


def is_numeric(value):
    """True when ``float(value)`` accepts the value, False when it fails with a value error."""
    try:
        float(value)
    except ValueError:
        return False
    return True


def _column_type(column):
    """(type, the column as read, its numeric conversion) of one column.

    The type is read from the present values alone, so that a column keeps its type whatever
    its gaps: None means "numbers only", left to the count of distinct values.
    """
    column = _typed_values(column)
    if pd.api.types.is_datetime64_any_dtype(column):
        return DATE, column, None
    # One conversion serves the date test, the type rules and the scan of mixed values.
    converted = pd.to_numeric(column, errors="coerce")
    present = column.notna()
    n_present = int(present.sum())
    if not pd.api.types.is_numeric_dtype(column) and _parses_as_dates(column, converted, present):
        return DATE, column, converted
    n_converted = int(converted.notna().sum())
    if n_present == 0 and len(column):
        # Nothing to read the type from.
        return (CATEGORICAL if column.dtype == "object" else NUMERICAL), column, converted
    if n_converted == n_present:
        if n_present and column.dtype == "object" and _all_text(column):
            # Numbers written as text are codes (zip codes, account numbers): their leading
            # zeros and their text are the values, as in a text category or string column.
            return CATEGORICAL, column, converted
        return None, column, converted
    if n_converted == 0:
        # No present value is a number (text, or pandas periods and intervals).
        return CATEGORICAL, column, converted
    if column.dtype == "object":
        return MIXED, column, converted
    return NUMERICAL, column, converted


def non_numeric_flags(column, converted=None):
    """One flag per entry of ``column``: true where the entry is present and ``is_numeric`` rejects it.

    Entries that the coercing numeric conversion turns into numbers are numbers for
    ``is_numeric`` as well, so only the distinct entries that it leaves are handed to
    ``is_numeric``; an entry that ``is_numeric`` cannot judge raises its error.

    Parameters
    ----------
    column : pandas.Series
    converted : pandas.Series, optional
        ``pandas.to_numeric(column, errors="coerce")``, when the caller has it already.
    """
    if converted is None:
        converted = pd.to_numeric(column, errors="coerce")
    candidates = column.notna().to_numpy() & converted.isna().to_numpy()
    flags = np.zeros(len(column), dtype=bool)
    if candidates.any():
        values = column[candidates]
        rejected = [value for value in pd.unique(values) if not is_numeric(value)]
        if rejected:
            flags[candidates] = values.isin(rejected).to_numpy()
    return flags


def _non_numeric_values(column, converted):
    """The distinct present values that ``is_numeric`` rejects, in order of first appearance."""
    return list(pd.unique(column[non_numeric_flags(column, converted)]))


def check_type(df, max_categories=5):
    """Detect the feature type of every column of ``df``.

    Returns ``(ordered_column_types, mixed_values_columns)``: one type per column in
    column order, and for each mixed column that holds non-numeric values the list of
    those values, each once, in order of first appearance.
    """
    ordered_column_types = []
    mixed_values_columns = {}
    for i, column_name in enumerate(df.columns):
        column_type, column, converted = _column_type(df.iloc[:, i])
        if column_type is None:
            # Every present value is a number: few distinct values make a categorical column.
            column_type = CATEGORICAL if column.nunique() <= max_categories else NUMERICAL
        ordered_column_types.append(column_type)
        if column_type == MIXED:
            non_numeric = _non_numeric_values(column, converted)
            if non_numeric:
                mixed_values_columns[column_name] = non_numeric
    return ordered_column_types, mixed_values_columns


def check_nan(data):
    """One flag per cell, true where the cell is missing."""
    return pd.DataFrame(data).isna().values


def check_inf(data):
    """One flag per cell, true where the cell is plus or minus infinity."""
    return pd.DataFrame(data).isin([np.inf, -np.inf]).values


def check_duplicate(data):
    """The rows that occur more than once, every copy included."""
    frame = pd.DataFrame(data)
    return frame[frame.duplicated(keep=False)]

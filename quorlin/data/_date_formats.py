"""Date formats: the formats a column of dates may be written in, and its reading in one of them.

A column of text reads as dates in the first of its candidate formats (those that its first
present text entry can be written in, as pandas guesses them, month first, then day first) that
reads every present entry; the results are those of ``pandas.to_datetime`` in that format.
"""
import re

import numpy as np
import pandas as pd
from pandas.tseries.api import guess_datetime_format

from quorlin.data._date_instants import (_UNIT_NS, instant_numbers, instants,  # noqa: F401 (their names here)
                                         first_near_entry, texts_beyond_nanoseconds)
from quorlin.utils._warning import ignoring

# Entries that pandas' date parsing passes over when it looks for the entry to guess a format from.
_NOT_A_FORMAT_SAMPLE = ["", "NaT", "nat", "NAT", "nan", "NaN", "NAN", "now", "today"]

# Entries read first with each candidate format, spread over the column: one of them that the
# format does not read rules the format out without parsing the whole column (which, without a
# format, takes seconds per 100,000 rows for a long column of texts that are no dates).
_DATE_SAMPLE = 100


# A date of day and month (in either order) and a two-digit year, such as 24/02/20 or 24-Feb-20:
# pandas guesses no format for it, since the year could be either of the others (and reading
# it entry by entry would take dateutil's pivot of the year, not strptime's).
_TWO_DIGIT_YEAR = re.compile(r"(?P<head>\d{1,2}([/.-])\d{1,2}\2|\d{1,2}([ /.-])[A-Za-z]{3,9}\3"
                             r"|[A-Za-z]{3,9}([ /.-])\d{1,2}(?:\4|, ))(?P<year>\d{2})(?!\d)")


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

    A day and a month before a two-digit year (24/02/20, 24.02.20 10:30, 24-Feb-20) are guessed
    as the same entry with a four-digit year, their year then read as two digits (%y): read
    entry by entry instead, each would take the order that suits it, day first or month first.
    A format of month names is followed by its twin of the other spelling
    (``_month_name_formats``).
    """
    if type(first) is not str:
        return ["mixed"]
    # pandas guesses no format for "Sept": one guessed for "Sep" reads both (``_sept_as_sep``).
    first = _SEPT.sub("Sep", first)
    formats = _guessed_formats(first)
    short = _TWO_DIGIT_YEAR.match(first)
    if formats == [None, None] and short is not None:
        widened = _guessed_formats(short.group("head") + "20" + short.group("year") + first[short.end():])
        formats = [None if fmt is None else fmt.replace("%Y", "%y", 1) for fmt in widened]
    # Year, day, month is no one's order: a year-first date keeps pandas' reading.
    formats = [fmt for k, fmt in enumerate(formats)
               if fmt is not None and fmt not in formats[:k] and not (k and fmt.startswith("%Y"))]
    if _YEAR_FIRST_NAME.match(first) or _YEAR_FIRST_NUMBERS.match(first):
        # Two digits, a month (its name or its number) and a day ("30 Feb 05" or "88/06/01", year
        # first): pandas guesses no format, and where the digits read as a day (or a month) too,
        # the readings with the year last come first.
        widened = _guessed_formats("20" + first)[0]
        if widened is not None and widened.startswith("%Y") and "%y" + widened[2:] not in formats:
            formats.append("%y" + widened[2:])
    if formats and formats[0].startswith("%Y-%m"):
        # ISO 8601 stamps are one format whatever parts they write: a date alone beside a
        # date and time (writers drop the time at midnight), seconds, fractions, "T", offsets.
        formats.append("ISO8601")
    if any(_MONTH_NAME.search(fmt) for fmt in formats):
        formats = _month_name_formats(formats)
    return formats or ["mixed"]


# A two-digit year, a month's name and a day, as in "30 Feb 05" or "30-Feb-05".
_YEAR_FIRST_NAME = re.compile(r"\d{2}([ /.-])[A-Za-z]{3,9}\1\d{1,2}(?!\d)")

# A two-digit year, a month's number and a day, as in "88/06/01" or "88-6-1".
_YEAR_FIRST_NUMBERS = re.compile(r"\d{2}([/.-])\d{1,2}\1\d{1,2}(?!\d)")

# A day and a month (its name or its number), or a month's number and a day, before a two-digit
# year ("%d %b %y", "%d-%m-%y", "%m/%d/%y"): the same texts may be a year-first date.
_DAY_MONTH_YEAR = re.compile(r"^%d([ /.-])(%[bBm])\1%y")
_MONTH_DAY_YEAR = re.compile(r"^%m([/.-])%d\1%y")


def _year_first_twin(fmt):
    """The year-first format ("%y %b %d", "%y-%m-%d") of the texts that ``fmt``, with the year
    last ("%d %b %y", "%d-%m-%y", "%m-%d-%y"), reads; None for another format."""
    if not isinstance(fmt, str):
        return None
    found = _DAY_MONTH_YEAR.match(fmt)
    if found is not None:
        sep, month = found.group(1), found.group(2)
    else:
        found = _MONTH_DAY_YEAR.match(fmt)
        if found is None:
            return None
        sep, month = found.group(1), "%m"
    return "%y" + sep + month + sep + "%d" + fmt[found.end():]


# A month written as its name, full (%B) or abbreviated (%b).
_MONTH_NAME = re.compile("%[bB]")


def _month_name_formats(formats):
    """``formats`` of month names, each followed by its twin of the other spelling: "May" is
    both a full name and an abbreviation, so pandas guesses the full name (%B) for a column of
    abbreviated names whose first entry is in May."""
    widened = []
    for fmt in formats:
        twin = _MONTH_NAME.sub(lambda found: "%b" if found.group(0) == "%B" else "%B", fmt)
        widened += [option for option in (fmt, twin) if option not in widened]
    return widened


# "Sept", as many write September's abbreviation; pandas' %b reads "Sep" only.
_SEPT = re.compile(r"(?i)\bsept\b")


def _sept_as_sep(values, fmt):
    """``values`` with "Sept" written "Sep" when ``fmt`` reads abbreviated month names, so that
    the format reads both spellings; other values unchanged."""
    if not (isinstance(fmt, str) and "%b" in fmt):
        return values
    if isinstance(values, np.ndarray) and values.ndim == 1:
        return _sept_as_sep(pd.Series(values, dtype=object), fmt).to_numpy(dtype=object)
    if not isinstance(values, pd.Series) or not pd.api.types.is_string_dtype(values.dtype):
        return values
    try:
        replaced = values.str.replace(_SEPT, "Sep", regex=True)
    except AttributeError:  # no entry is text
        return values
    # Entries that are no text come back missing from .str: they keep their values.
    return replaced.where(replaced.notna(), values)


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


def _in_utc_apart(values, entries, fmt):
    """The entries read as instants in UTC: those with a UTC offset at their offset, the others
    (text without one, dates and stamps without a zone) as UTC times.

    pandas, asked for UTC, gives a text without an offset the offset of the text parsed before
    it, so that one text would name other instants by row order: the two kinds are parsed apart.
    """
    texts = pd.Series(entries, dtype=object)
    codes, distinct = pd.factorize(texts)
    marked = pd.Series(distinct, dtype=object).str.extract(_OFFSET, expand=False).notna().to_numpy()
    offset = np.append(marked, False)[codes]
    plain = fmt.replace("%z", "").rstrip() if isinstance(fmt, str) and "%z" in fmt else fmt
    stamps = np.full(len(entries), np.datetime64("NaT", "ns"), dtype="datetime64[ns]")
    if offset.any():
        stamps[offset] = pd.DatetimeIndex(pd.to_datetime(texts[offset], errors="coerce", format=fmt, utc=True)
                                          ).tz_convert(None).to_numpy()
    if not offset.all():
        rest = pd.DatetimeIndex(pd.to_datetime(texts[~offset], errors="coerce", format=plain, utc=True))
        stamps[~offset] = rest.tz_convert(None).to_numpy()
    read = pd.DatetimeIndex(stamps).tz_localize("UTC")
    if isinstance(values, pd.Series):
        return pd.Series(read, index=values.index, name=values.name)
    return read


def _to_datetime(values, fmt):
    """``pandas.to_datetime(values, errors="coerce", format=fmt)``, "Sept" read as "Sep" by a
    format of abbreviated month names (``_sept_as_sep``)."""
    read = pd.to_datetime(_sept_as_sep(values, fmt), errors="coerce", format=fmt)
    # pandas makes a date beyond nanoseconds (a 9999-12-31 sentinel) missing: it is read back.
    return texts_beyond_nanoseconds(values, read, fmt)


def _parsed(values, fmt):
    """``pandas.to_datetime(values, errors="coerce", format=fmt)``, each distinct entry of a
    long column that repeats its entries parsed once, unless the format is year first.

    Text times at several UTC offsets are read as instants, in UTC, a time without an offset
    among them as a UTC time (``_in_utc_apart``). A format of abbreviated month names reads
    "Sept" as "Sep"."""
    entries = values.to_numpy(dtype=object) if isinstance(values, pd.Series) else None
    if entries is None and isinstance(values, np.ndarray) and values.ndim == 1:
        entries = values.astype(object, copy=False)
    if entries is not None and _several_offsets(entries, fmt):
        values = _sept_as_sep(values, fmt)
        return _in_utc_apart(values, _sept_as_sep(entries, fmt), fmt)
    if (entries is None or len(entries) < _DISTINCT_PARSE or fmt == "ISO8601"
            or (fmt is not None and fmt.startswith("%Y"))):
        return _to_datetime(values, fmt)
    try:
        codes, distinct = pd.factorize(entries)
    except TypeError:  # an entry that cannot be hashed
        return _to_datetime(values, fmt)
    if 2 * len(distinct) > len(entries):
        return _to_datetime(values, fmt)
    stamps = _to_datetime(pd.Series(distinct, dtype=object), fmt)
    if not pd.api.types.is_datetime64_any_dtype(stamps):
        # Time stamps of several offsets, left as objects: the plain reading says what to do.
        return _to_datetime(values, fmt)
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
    formats = _candidate_formats(entries.iloc[first_near_entry(entries, positions)] if len(positions) else None)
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


def order_name(fmt):
    """The reading that ``fmt`` gives a date that reads several ways: "year first", "month
    first" or "day first"."""
    if fmt.startswith(("%y", "%Y")):
        return "year first"
    return "month first" if _month_first(fmt) else "day first"


def other_readings(values, fmt, dates):
    """[(format, dates)] of the other readings of ``values``, read in ``fmt`` as ``dates``, that
    read every present entry too and some of them as other dates: day first for a month-first
    ``fmt`` (01/02/2020), and year first for one with a two-digit year last ("05 Feb 30",
    "18-07-06"); empty when there is none.

    Only such a column is read one way on a guess: any entry whose day is above 12 rules out
    the month-first format, one whose month would be, the day-first one, and one whose year is
    no day, the year-first one.
    """
    others = ([_swapped(fmt)] if _month_first(fmt) else []) + [_year_first_twin(fmt)]
    found = [(other, also_read(values, other, dates)) for other in others if other is not None]
    return [(other, read) for other, read in found if read is not None]


def also_read(values, other, dates):
    """``values`` read in the format ``other`` when it reads every entry that ``dates`` (their
    reading in another format) holds, and some of them as other dates; else None."""
    read = ~np.asarray(pd.isna(dates)).ravel()
    dates_read = _parsed(values, other)
    if np.asarray(pd.isna(dates_read)).ravel()[read].any():
        return None
    first = pd.Series(np.asarray(dates, dtype=object).ravel())
    if not (first != pd.Series(np.asarray(dates_read, dtype=object).ravel())).to_numpy()[read].any():
        return None
    return dates_read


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

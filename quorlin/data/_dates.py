"""Date columns: one reading of a column over every table of a data set.

A date column is read from the values of all its tables at once (the train and test frames or
the main table, and each extra split, whichever comes later), in few rules:

- a table whose own values show the order of day and month (a day above 12) is read in it;
- a table whose values read both ways takes the order that the other tables show; with none,
  month first (pandas' reading), with a warning;
- beside stamps at a UTC offset (text, or a zoned storage type, in any table) a stamp without
  one is read as a UTC time, with a warning; the column's instants are then held in UTC.

Text that one format reads in every table stays text and is read in that format wherever it is
used; a table that needs a reading of its own is held as the instants it reads as.
"""
import re
from dataclasses import dataclass, field

import numpy as np
import pandas as pd
from pandas.tseries.api import guess_datetime_format

from quorlin.utils._warning import ignoring

# Values named in a warning, at most.
_MAX_SHOWN = 5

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

# A day, a month's name and a two-digit year ("%d %b %y"): the same texts may be a year-first date.
_DAY_NAME_YEAR = re.compile(r"^%d([ /.-])(%[bB])\1%y")


def _year_first_twin(fmt):
    """The year-first format ("%y %b %d") of the texts that the day-first ``fmt`` ("%d %b %y")
    reads, or None for another format."""
    found = _DAY_NAME_YEAR.match(fmt) if isinstance(fmt, str) else None
    if found is None:
        return None
    sep = found.group(1)
    return "%y" + sep + found.group(2) + sep + "%d" + fmt[found.end():]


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
    return pd.to_datetime(_sept_as_sep(values, fmt), errors="coerce", format=fmt)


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


# Nanoseconds in each unit a date can be counted in.
_UNIT_NS = {"ns": 1, "D": 86_400_000_000_000}


def instant_numbers(values, unit="ns"):
    """``values`` (as for ``instants``) as float numbers of ``unit`` ("ns" or "D", days) since
    1970-01-01 in UTC, a missing date NaN: the number that a test reading numbers takes for a date."""
    stamps = np.asarray(instants(values), dtype="datetime64[ns]")
    numbers = stamps.view(np.int64) / float(_UNIT_NS[unit])
    numbers[np.isnat(stamps)] = np.nan
    return numbers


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
    dates; else None. Likewise (year-first format, dates) for texts of a day, a month's name and
    a two-digit year, read day first, that read year first as well ("05 Feb 30").

    Only such a column is read one way on a guess: any entry whose day is above 12 rules out
    the month-first format, and one whose month would be, the day-first one.
    """
    other = _swapped(fmt) if _month_first(fmt) else _year_first_twin(fmt)
    if other is None:
        return None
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


# ---------------------------------------------------------------------------------------------
# The reading of a column over several tables
# ---------------------------------------------------------------------------------------------

DAY_FIRST, MONTH_FIRST = "day first", "month first"


@dataclass
class TableReading:
    """How one table's values of a date column are read, and what was assumed for it."""
    label: str
    values: pd.Series = None     # the table's values as the type rules read them
    dates: pd.Series = None
    fmt: str = None              # the text format; None for dates stored as dates
    text: bool = False
    order: str = None            # the order of day and month that the table's own values show
    both: tuple = None           # (day-first format, dates) when every entry reads both ways
    guessed: bool = False        # read month first without any table showing the order
    year_first: tuple = None     # (year-first format, dates) when read day first, every entry reading both
    offsets: bool = False        # holds stamps at a UTC offset or in a time zone
    naive: int = 0               # present stamps without an offset or zone
    naive_example: object = None


@dataclass
class ColumnReading:
    """The readings of a date column's tables, and what the column shows as a whole."""
    tables: list
    orders: set = field(default_factory=set)
    in_utc: bool = False
    context: list = field(default_factory=list)   # the data set's other tables, not read anew

    @property
    def naive(self):
        """The present stamps without an offset that are read as UTC times."""
        return sum(table.naive for table in self.tables + self.context) if self.in_utc else 0


def _order(fmt):
    """The order of day and month that ``fmt`` writes, when it writes both before the year."""
    if _month_first(fmt):
        return MONTH_FIRST
    if isinstance(fmt, str) and "%d" in fmt and "%m" in fmt and _month_first(_swapped(fmt)):
        return DAY_FIRST
    return None


def _naive_texts(texts):
    """(count, first) of the present texts that name no UTC offset."""
    codes, distinct = pd.factorize(texts)
    plain = pd.Series(distinct, dtype=object).str.extract(_OFFSET, expand=False).isna().to_numpy()
    flags = plain[codes[codes >= 0]]
    return int(flags.sum()), (distinct[plain][0] if plain.any() else None)


def _naive_stamps(stamps):
    """(count, first) of the present stamps (objects) without a zone."""
    codes, distinct = pd.factorize(stamps)
    plain = np.array([getattr(stamp, "tzinfo", None) is None for stamp in distinct], dtype=bool)
    flags = plain[codes[codes >= 0]]
    return int(flags.sum()), (distinct[plain][0] if plain.any() else None)


def read_table(label, values):
    """One table's column read on its own values; None when its present values are not all
    dates (text that no one format reads, numbers, anything else)."""
    column = _typed_values(pd.Series(values).reset_index(drop=True))
    present = column.notna().to_numpy()
    table = TableReading(label, column)
    if pd.api.types.is_datetime64_any_dtype(column):
        table.dates = column
        if column.dt.tz is not None:
            table.offsets = bool(present.any())
        elif present.any():
            table.naive, table.naive_example = int(present.sum()), column[present].iloc[0]
        return table
    if not present.any():
        table.dates = pd.Series(pd.NaT, index=column.index, dtype="datetime64[ns]")
        return table
    if column.dtype != object:
        return None
    kind = pd.api.types.infer_dtype(column, skipna=True)
    if kind in ("datetime", "datetime64", "date"):
        naive, example = _naive_stamps(column[present])
        table.offsets = naive < int(present.sum())
        table.naive, table.naive_example = naive, example
        table.dates = pd.Series(pd.to_datetime(column, utc=table.offsets))
        return table
    if kind != "string" or pd.to_numeric(column, errors="coerce").notna().any():
        return None
    dates, fmt = _read_dates(column, whole=False)
    if dates is None:
        return None
    table.dates, table.fmt, table.text = pd.Series(dates), fmt, True
    table.order = _order(fmt)
    if table.order == MONTH_FIRST:
        other = _swapped(fmt)
        swapped = _parsed(column, other)
        if not np.asarray(pd.isna(swapped)).ravel()[present].any():
            table.order, table.both = None, (other, pd.Series(swapped))
    elif _year_first_twin(fmt) is not None:
        other = other_reading(column, fmt, table.dates)
        if other is not None:
            table.year_first = (other[0], pd.Series(other[1]))
    if getattr(table.dates.dtype, "tz", None) is not None:
        table.offsets = True
        table.naive, table.naive_example = _naive_texts(column[present])
    else:
        table.naive, table.naive_example = int(present.sum()), column[present].iloc[0]
    return table


def _in_utc(dates):
    """Dates as instants in UTC: those without a zone taken as UTC times."""
    dates = pd.Series(dates)
    if not pd.api.types.is_datetime64_any_dtype(dates):
        dates = pd.Series(pd.to_datetime(dates, utc=True))
    if dates.dt.tz is None:
        return dates.dt.tz_localize("UTC")
    return dates.dt.tz_convert("UTC")


def read_column(tables, shown=(), offsets_elsewhere=False):
    """The column read over ``tables`` ([(label, values)]) at once; None when some table's
    present values are not all dates.

    ``shown`` holds the orders of day and month, and ``offsets_elsewhere`` whether stamps at a
    UTC offset are held, in tables of the data set given as their dates rather than as values.
    """
    read = [read_table(label, values) for label, values in tables]
    if any(table is None for table in read):
        return None
    return _combined(read, shown, offsets_elsewhere)


def _combined(read, shown, offsets_elsewhere):
    """The tables' own readings (``read_table``) made one reading of their column."""
    orders = {table.order for table in read if table.order} | set(shown)
    for table in read:
        if table.both is None:
            continue
        differs = (table.dates.astype(object) != table.both[1].astype(object)).to_numpy()
        differs &= table.dates.notna().to_numpy()
        if orders == {DAY_FIRST}:
            table.fmt, table.dates = table.both
        elif orders != {MONTH_FIRST}:
            table.guessed = bool(differs.any())
    in_utc = offsets_elsewhere or any(table.offsets for table in read)
    if in_utc:
        for table in read:
            table.dates = _in_utc(table.dates)
    return ColumnReading(read, orders, in_utc)


def _same_dates(first, second):
    first, second = pd.Series(first).reset_index(drop=True), pd.Series(second).reset_index(drop=True)
    if str(first.dtype) != str(second.dtype):
        return False
    return bool(((first == second) | (first.isna() & second.isna())).all())


def _stacked_dates(reading):
    return pd.concat([table.dates.reset_index(drop=True) for table in reading.tables], ignore_index=True)


def frames_dates(data, n_first, labels=("the train frame", "the test frame")):
    """The train and test frames stacked (``data``, the first ``n_first`` rows from the first
    frame) with each date column read over both frames: (data, notes), where a column that the
    stacked values cannot carry (the frames in two formats or storage types, stamps without an
    offset beside stamps at one) is held as its instants and listed in the notes as
    (position, ColumnReading). Columns that hold no dates in some frame are left as they are."""
    frame = isinstance(data, pd.DataFrame)
    if not frame and (not isinstance(data, np.ndarray) or data.ndim != 2 or data.dtype.kind not in "OUSM"):
        return data, []
    notes = []
    for position in range(data.shape[1]):
        column = data.iloc[:, position] if frame else pd.Series(data[:, position])
        column = _typed_values(column.reset_index(drop=True))
        if pd.api.types.is_numeric_dtype(column) or pd.api.types.is_datetime64_any_dtype(column):
            # Numbers, or dates of one storage type in both frames: read as they stand.
            continue
        stacked, fmt = _one_format(column)
        if stacked is not None and fmt != "mixed":
            # Text that one format reads in both frames: the stacked column is read as it stands
            # (the rules give that reading).
            continue
        parts = [column.iloc[:n_first], column.iloc[n_first:]]
        if not all(part.notna().any() for part in parts):
            continue
        reading = read_column(list(zip(labels, parts)))
        if reading is None:
            continue
        dates = _stacked_dates(reading)
        if stacked is not None and _same_dates(stacked, dates) and not any(table.guessed for table in reading.tables):
            # Read entry by entry (a format pandas cannot name), as each frame's own dates read
            # on their own: the stacked column stays as it is. Entry by entry, a date that reads
            # both ways is read month first whatever its frame's other dates show.
            continue
        if frame:
            data.isetitem(position, dates.array)
        else:
            data = data.astype(object, copy=False)
            data[:, position] = np.asarray(dates.array, dtype=object)
        notes.append((position, reading))
    return data, notes


def _one_format(column):
    """(dates, format) of a column of text whose present values one format reads as dates ("mixed"
    for entries read one by one); (None, None) for any other column."""
    if column.dtype != object or pd.api.types.infer_dtype(column, skipna=True) != "string":
        return None, None
    return _read_dates(column, whole=False)


def extra_dates(label, values, main_values, main_fmt, shown=(), others=()):
    """The reading of an extra split's column beside the data set's other tables: (dates to hold,
    ColumnReading), dates None when the split's values, read in the main table's format, give
    its reading (they stay as they are); None when its present values are not all dates.

    ``main_values`` is the main table's column, read in ``main_fmt`` (None when it holds dates);
    ``shown`` the orders of day and month that tables held as instants showed; ``others`` the
    other extra splits' columns, by label."""
    own = read_table(label, values)
    if own is None:
        return None
    tables = [("the main table", main_values, main_fmt)] + [(other, rows, None) for other, rows in others]
    if own.both is not None or own.offsets:
        # The other tables' orders, or their stamps without an offset, count: read them whole.
        around = [read_table(other, rows) for other, rows, _ in tables]
        around = [table for table in around if table is not None]
        orders = {table.order for table in around if table.order} | set(shown)
        offsets = any(table.offsets for table in around)
    else:
        around, orders = [], set(shown)
        offsets = any(_holds_offsets(rows, fmt) for _, rows, fmt in tables)
    reading = _combined([own], orders, offsets)
    # Stamps without an offset in the other tables are read as UTC times beside this split's.
    reading.context = [table for table in around if table.naive] if reading.in_utc else []
    table = reading.tables[0]
    if not table.text:
        if reading.in_utc and table.naive:
            return table.dates, reading
        return None, reading
    if main_fmt is not None and table.fmt == main_fmt and not (reading.in_utc and table.naive):
        return None, reading
    if main_fmt is not None and not reading.in_utc and _same_dates(_parsed(pd.Series(values), main_fmt), table.dates):
        return None, reading
    return table.dates, reading


def _holds_offsets(values, fmt):
    """Whether a table's column holds stamps at a UTC offset or in a zone; ``fmt`` is the format
    its text is read in, when known (one without %z reads none, one with it nothing else)."""
    column = _typed_values(pd.Series(values))
    if pd.api.types.is_datetime64_any_dtype(column):
        return column.dt.tz is not None
    if isinstance(fmt, str) and fmt not in ("ISO8601", "mixed"):
        return "%z" in fmt
    present = column[column.notna().to_numpy()]
    if not len(present):
        return False
    if pd.api.types.infer_dtype(present, skipna=True) != "string":
        table = read_table("", present)
        return table is not None and table.offsets
    count, _ = _naive_texts(present.astype(object))
    return count < len(present)


# ---------------------------------------------------------------------------------------------
# What a reading says to the user
# ---------------------------------------------------------------------------------------------

def day_text(stamp):
    """A date as ISO text, its time of day shown only when it has one."""
    stamp = pd.Timestamp(stamp)
    return str(stamp.date()) if stamp == stamp.normalize() else str(stamp)


def formats_message(name, readings):
    """The warning for a date column whose tables read in formats of their own: ``readings``
    holds (the table, its format, the day-first format when its dates, read month first, read
    day first as well, else None)."""
    taken = " and ".join(repr(fmt) + (" (each date read on its own)" if fmt == "mixed" else "") + " in " + table
                         for table, fmt, _ in readings)
    text = ("Column " + repr(name) + " holds dates written in two formats, " + taken + ", which no one format "
            "reads together: each table's dates are read in its own format, and held as those dates.")
    for table, _, day_first in readings:
        if day_first:
            text += (" The dates in " + table + " read both month first and day first: they are read month first, "
                     "as pandas reads them. For day first, load the column of " + table + " as dates made with "
                     "its format: frame[" + repr(name) + "] = pd.to_datetime(frame[" + repr(name) + "], format="
                     + repr(day_first) + ").")
    return text


def naive_message(name, reading):
    """The warning for stamps without a UTC offset read as UTC times beside stamps at one."""
    count = reading.naive
    where = next(table for table in reading.tables + reading.context if table.naive)
    place = " in " + where.label if where.label else ""
    return ("Column " + repr(name) + " holds stamps at UTC offsets and " + str(count) + " without one, such as "
            + repr(str(where.naive_example)) + place + ": " + ("it is" if count == 1 else "they are")
            + " read as UTC times. To read them at another offset, load the column as dates in their time "
            "zone: frame[" + repr(name) + "] = pd.to_datetime(frame[" + repr(name) + "]).dt.tz_localize(ZONE).")


def guess_message(name, texts, fmt, dates, other_fmt, other_dates, where=""):
    """The warning for a table whose every date reads both month first and day first, read month
    first (or both day first and year first, read day first); None when the two readings give
    the same dates."""
    texts = pd.Series(texts).reset_index(drop=True)
    dates, other_dates = pd.Series(dates).reset_index(drop=True), pd.Series(other_dates).reset_index(drop=True)
    differs = (dates.astype(object) != other_dates.astype(object)).to_numpy() & texts.notna().to_numpy()
    if not differs.any():
        return None
    row = int(np.flatnonzero(differs)[0])
    taken, other = ("month first", "day first") if _month_first(fmt) else ("day first", "year first")
    return ("Column " + repr(name) + where + ": every date reads both " + taken + " and " + other + ", "
            + str(int(differs.sum())) + " of them as two different dates (" + repr(texts.iloc[row])
            + " is " + day_text(dates.iloc[row]) + " " + taken + ", " + day_text(other_dates.iloc[row])
            + " " + other + "). They are read " + taken + " (" + fmt + "), as pandas reads them. For "
            + other + ", load the column as dates made with its format: frame[" + repr(name)
            + "] = pd.to_datetime(frame[" + repr(name) + "], format=" + repr(other_fmt) + ").")


def future_message(name, texts, fmt, dates):
    """The warning for two-digit years that strptime's pivot puts after today; None without."""
    if not two_digit_years(fmt):
        return None
    stamps = pd.Series(dates).reset_index(drop=True)
    if not pd.api.types.is_datetime64_any_dtype(stamps):
        stamps = pd.Series(pd.to_datetime(stamps, utc=True))
    if stamps.dt.tz is not None:
        stamps = stamps.dt.tz_convert(None)
    future = (stamps > pd.Timestamp.now()).to_numpy()
    if not future.any():
        return None
    row = int(np.flatnonzero(future)[0])
    return ("Column " + repr(name) + " has two-digit years, read with strptime's pivot (69 to 99 "
            "as 1969 to 1999, 00 to 68 as 2000 to 2068), and " + str(int(future.sum()))
            + (" of its dates falls" if future.sum() == 1 else " of its dates fall")
            + " after today, such as " + repr(pd.Series(texts).reset_index(drop=True).iloc[row]) + " read as "
            + day_text(stamps.iloc[row]) + ". If they are past dates, write their years with four "
            "digits, or load the column as dates moved back a century: dates = pd.to_datetime(frame["
            + repr(name) + "], format=" + repr(fmt) + "); frame[" + repr(name)
            + "] = dates.mask(dates > pd.Timestamp.now(), dates - pd.DateOffset(years=100)).")


def table_messages(name, column, fmt):
    """The warnings for the main table's text column of dates read in ``fmt``: dates read on a
    guess of their order, stamps without an offset read as UTC times, two-digit years after today."""
    dates = to_dates(column, fmt)
    messages = []
    other = other_reading(column, fmt, dates)
    if other is not None:
        messages.append(guess_message(name, column, fmt, dates, other[0], other[1]))
    if getattr(pd.Series(dates).dtype, "tz", None) is not None:
        count, example = _naive_texts(_typed_values(pd.Series(column))[column.notna().to_numpy()])
        if count:
            table = TableReading("", naive=count, naive_example=example)
            messages.append(naive_message(name, ColumnReading([table], in_utc=True)))
    messages.append(future_message(name, column, fmt, dates))
    return [message for message in messages if message]


def _day_first(table):
    """The day-first format of a table read month first on a guess, else None."""
    return table.both[0] if table.guessed else None


def frames_messages(name, reading):
    """The warnings for a column of the train and test frames held as its instants."""
    texts = [table for table in reading.tables if table.text]
    messages = []
    if len(texts) > 1 and len({table.fmt for table in texts}) > 1:
        messages.append(formats_message(name, [(table.label, table.fmt, _day_first(table)) for table in texts]))
    else:
        for table in texts:
            if table.guessed:
                messages.append(guess_message(name, table.values, table.fmt, table.dates, table.both[0],
                                              table.both[1], " in " + table.label))
    messages += _year_first_messages(name, texts, " in ")
    if reading.naive:
        messages.append(naive_message(name, reading))
    return [message for message in messages if message]


def _year_first_messages(name, tables, joint):
    """The warnings for text tables read day first whose dates all read year first as well."""
    return [guess_message(name, table.values, table.fmt, table.dates, table.year_first[0], table.year_first[1],
                          joint + table.label)
            for table in tables if table.text and table.year_first is not None]


def extra_label(split):
    return "the extra split " + repr(split)


def read_extra_column(name, split, values, main_values, main_fmt, shown=(), others=()):
    """(dates to hold or None, warnings) for the column ``name`` of the extra split ``split``
    read beside the data set's other tables (``extra_dates``). Entries that read in no one
    format with the others stay as they are: those that the main table's format does not read
    are missing dates, warned of."""
    label = extra_label(split)
    found = extra_dates(label, values, main_values, main_fmt, shown, others)
    if found is None:
        return None, _unread_messages(name, label, values, main_fmt)
    dates, reading = found
    table = reading.tables[0]
    messages = []
    if dates is not None and table.text and main_fmt is not None and table.fmt != main_fmt:
        messages.append(formats_message(name, [("the main table", main_fmt, None), (label, table.fmt, _day_first(table))]))
    elif table.guessed:
        messages.append(guess_message(name, table.values, table.fmt, table.dates, table.both[0], table.both[1],
                                      " of " + label))
    if dates is not None or main_fmt is None:
        # Read in a format of its own; in the main table's, that table's warning says it.
        messages += _year_first_messages(name, [table], " of ")
    if reading.naive:
        messages.append(naive_message(name, reading))
    return dates, [message for message in messages if message]


def _unread_messages(name, label, values, main_fmt):
    column = pd.Series(values).reset_index(drop=True)
    if main_fmt is None or pd.api.types.is_datetime64_any_dtype(column):
        return []
    unread = column.notna().to_numpy() & np.asarray(pd.isna(to_dates(column, main_fmt))).ravel()
    if not unread.any():
        return []
    shown = list(pd.unique(column[unread]))
    more = len(shown) - min(len(shown), _MAX_SHOWN)
    return ["Column " + repr(name) + " of " + label + ": " + str(int(unread.sum())) + " entries do not read as "
            "dates in the format of the main table's dates, " + repr(main_fmt) + ", and are missing dates: "
            + ", ".join(repr(value) for value in shown[:_MAX_SHOWN]) + (" and " + str(more) + " more" if more else "")
            + "."]

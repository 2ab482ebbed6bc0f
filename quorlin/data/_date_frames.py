"""The reading of a date column over several tables of a data set (train and test frames, the
main table, extra splits): each table read on its own values, then made one reading by the
orders of day and month that the tables show."""
from dataclasses import dataclass, field

import numpy as np
import pandas as pd

from quorlin.data._date_instants import in_one_unit, objects_as_dates
from quorlin.data._date_formats import (_OFFSET, _month_first, _parsed, _read_dates, _swapped, _typed_values,
                                        _year_first_twin, also_read)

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
    year_first: tuple = None     # (year-first format, dates) when every entry reads year first too (a
                                 # two-digit year last, "18-07-06"), no table showing which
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
        table.dates = pd.Series(objects_as_dates(column, utc=table.offsets))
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
    twin = _year_first_twin(table.fmt)
    if twin is not None:
        # Every entry may read year first as well (its year a day, "18-07-06").
        other = also_read(column, twin, table.dates)
        if other is not None:
            table.year_first = (twin, pd.Series(other))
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


def _settled(tables):
    """The text formats that tables read in with no other reading of their dates."""
    return {table.fmt for table in tables if table.text and table.both is None and table.year_first is None}


def _shown_orders(tables):
    """The orders of day and month that tables show, a table whose dates read year first as well
    showing none (its order is that of a guess)."""
    return {table.order for table in tables if table.order and table.year_first is None}


def _combined(read, shown, offsets_elsewhere, formats=()):
    """The tables' own readings (``read_table``) made one reading of their column; ``formats``
    are the formats of the data set's other tables, read with no other reading.

    A table whose dates read year first as well as with the year last takes whichever of the two
    formats another table reads in; with none, the year last (pandas' reading), with a warning."""
    formats = _settled(read) | set(formats)
    for table in read:
        if table.year_first is None:
            continue
        if table.year_first[0] in formats and table.fmt not in formats:
            table.fmt, table.dates = table.year_first
            table.order = table.both = None
            table.year_first = None
        elif table.fmt in formats or (table.both is not None and table.both[0] in formats):
            table.year_first = None
    orders = _shown_orders(read) | set(shown)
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
    parts = [table.dates.reset_index(drop=True) for table in reading.tables]
    if all(pd.api.types.is_datetime64_any_dtype(part) for part in parts):
        # In one unit that holds them all (a date beyond nanoseconds in one table).
        parts = in_one_unit(parts)
    return pd.concat(parts, ignore_index=True)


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
        if stacked is not None and _same_dates(stacked, dates) and not any(
                table.guessed or table.year_first is not None for table in reading.tables):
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


def extra_dates(label, values, main_values, main_fmt, shown=(), others=(), formats_elsewhere=()):
    """The reading of an extra split's column beside the data set's other tables: (dates to hold,
    ColumnReading), dates None when the split's values, read in the main table's format, give
    its reading (they stay as they are); None when its present values are not all dates.

    ``main_values`` is the main table's column, read in ``main_fmt`` (None when it holds dates);
    ``shown`` the orders of day and month, and ``formats_elsewhere`` the formats read with no other
    reading, of tables held as instants; ``others`` the other extra splits' columns, by label."""
    own = read_table(label, values)
    if own is None:
        return None
    tables = [("the main table", main_values, main_fmt)] + [(other, rows, None) for other, rows in others]
    if own.both is not None or own.year_first is not None or own.offsets:
        # The other tables' orders and formats, or their stamps without an offset, count: read
        # them whole.
        around = [read_table(other, rows) for other, rows, _ in tables]
        if around[0] is not None and main_fmt is not None and around[0].fmt == main_fmt:
            # The main table is read in its format whether or not its years read as days too
            # (which its own warning said): it shows that format.
            around[0].year_first = None
        around = [table for table in around if table is not None]
        orders, formats = _shown_orders(around) | set(shown), _settled(around) | set(formats_elsewhere)
        offsets = any(table.offsets for table in around)
    else:
        around, orders, formats = [], set(shown), set()
        offsets = any(_holds_offsets(rows, fmt) for _, rows, fmt in tables)
    reading = _combined([own], orders, offsets, formats)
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

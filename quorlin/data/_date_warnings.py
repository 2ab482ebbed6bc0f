"""What the reading of a date column says to the user: the warnings for readings taken on a
guess, tables in two formats, stamps read as UTC times and two-digit years after today."""
import numpy as np
import pandas as pd

from quorlin.data._date_formats import _typed_values, order_name, other_readings, to_dates, two_digit_years
from quorlin.data._date_frames import ColumnReading, TableReading, _naive_texts, extra_dates

# Values named in a warning, at most.
_MAX_SHOWN = 5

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


def _listed(words):
    return words[0] if len(words) == 1 else ", ".join(words[:-1]) + " and " + words[-1]


def guess_message(name, texts, fmt, dates, others, where=""):
    """The warning for a table whose every date reads several ways, read in ``fmt`` as ``dates``
    (month first, beside day first; or with the year last, beside year first): ``others`` holds
    (format, dates) of each other reading. It names every reading, the one taken and the code
    that reads the column in each format. None when the readings give the same dates."""
    texts = pd.Series(texts).reset_index(drop=True)
    dates = pd.Series(dates).reset_index(drop=True)
    others = [(order_name(other_fmt), other_fmt, pd.Series(other_dates).reset_index(drop=True))
              for other_fmt, other_dates in others]
    differs = np.zeros(len(texts), dtype=bool)
    for _, _, other_dates in others:
        differs |= (dates.astype(object) != other_dates.astype(object)).to_numpy()
    differs &= texts.notna().to_numpy()
    if not differs.any():
        return None
    row = int(np.flatnonzero(differs)[0])
    taken = order_name(fmt)
    readings = [(taken, fmt, dates)] + others
    column = "frame[" + repr(name) + "]"

    def code(way):
        return column + " = pd.to_datetime(" + column + ", format=" + repr(way) + ")"

    ways = "; ".join(("" if k == 0 else "for " + order + ", ") + code(way) for k, (order, way, _) in enumerate(others))
    return ("Column " + repr(name) + where + ": every date reads " + ("both " if len(readings) == 2 else "")
            + _listed([order for order, _, _ in readings]) + ", " + str(int(differs.sum())) + " of them as "
            + ("two different dates" if len(readings) == 2 else "different dates") + " (" + repr(texts.iloc[row])
            + " is " + ", ".join(day_text(read.iloc[row]) + " " + order for order, _, read in readings)
            + "). They are read " + taken + " (" + fmt + "), as pandas reads them. For " + others[0][0]
            + ", load the column as dates made with its format: " + ways + "; to keep them " + taken
            + " without this warning, " + code(fmt) + ".")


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
    others = other_readings(column, fmt, dates)
    if others:
        messages.append(guess_message(name, column, fmt, dates, others))
    if getattr(pd.Series(dates).dtype, "tz", None) is not None:
        count, example = _naive_texts(_typed_values(pd.Series(column))[column.notna().to_numpy()])
        if count:
            table = TableReading("", naive=count, naive_example=example)
            messages.append(naive_message(name, ColumnReading([table], in_utc=True)))
    messages.append(future_message(name, column, fmt, dates))
    return [message for message in messages if message]


def _guesses(table):
    """[(format, dates)] of the readings a table's dates could take besides the one taken on a
    guess: day first for one read month first, year first for one read with the year last."""
    return ([table.both] if table.guessed else []) + ([table.year_first] if table.year_first is not None else [])


def _day_first(table):
    """The day-first format of a table read month first on a guess (its only guess), else None."""
    return table.both[0] if table.guessed and table.year_first is None else None


def frames_messages(name, reading):
    """The warnings for a column of the train and test frames held as its instants."""
    texts = [table for table in reading.tables if table.text]
    messages = []
    formats = len(texts) > 1 and len({table.fmt for table in texts}) > 1
    if formats:
        messages.append(formats_message(name, [(table.label, table.fmt, _day_first(table)) for table in texts]))
    for table in texts:
        if _guesses(table) and not (formats and _day_first(table)):
            messages.append(guess_message(name, table.values, table.fmt, table.dates, _guesses(table),
                                          " in " + table.label))
    if reading.naive:
        messages.append(naive_message(name, reading))
    return [message for message in messages if message]


def extra_label(split):
    return "the extra split " + repr(split)


def read_extra_column(name, split, values, main_values, main_fmt, shown=(), others=(), formats=()):
    """(dates to hold or None, warnings) for the column ``name`` of the extra split ``split``
    read beside the data set's other tables (``extra_dates``; ``formats`` are those that tables
    held as their instants read in alone). Entries that read in no one format with the others
    stay as they are: those that the main table's format does not read are missing dates,
    warned of."""
    label = extra_label(split)
    found = extra_dates(label, values, main_values, main_fmt, shown, others, formats)
    if found is None:
        return None, _unread_messages(name, label, values, main_fmt)
    dates, reading = found
    table = reading.tables[0]
    messages = []
    guesses = [table.both] if table.guessed else []
    if table.year_first is not None and (guesses or dates is not None or main_fmt is None):
        # Read in a format of its own, or warned of anyway; in the main table's, that table's
        # warning says it.
        guesses.append(table.year_first)
    formats = dates is not None and table.text and main_fmt is not None and table.fmt != main_fmt
    hint = None
    if formats:
        hint = guesses[0][0] if len(guesses) == 1 and table.guessed else None
        messages.append(formats_message(name, [("the main table", main_fmt, None), (label, table.fmt, hint)]))
    if guesses and not (formats and hint):
        messages.append(guess_message(name, table.values, table.fmt, table.dates, guesses, " of " + label))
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

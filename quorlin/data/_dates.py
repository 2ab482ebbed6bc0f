"""Date columns: one reading of a column over every table of a data set.

A date column is read from the values of all its tables at once (the train and test frames or
the main table, and each extra split, whichever comes later), in few rules:

- a table whose own values show the order of day and month (a day above 12) is read in it;
- a table whose values read both ways takes the order that the other tables show; with none,
  month first (pandas' reading), with a warning;
- a table whose two-digit years read as days too ("18-07-06", year first or day first) takes the
  format another table reads in; with none, the year last, with a warning;
- beside stamps at a UTC offset (text, or a zoned storage type, in any table) a stamp without
  one is read as a UTC time, with a warning; the column's instants are then held in UTC.

Text that one format reads in every table stays text and is read in that format wherever it is
used; a table that needs a reading of its own is held as the instants it reads as.

The formats live in ``_date_formats``, the reading over several tables in ``_date_frames`` and
what a reading says to the user in ``_date_warnings``; the names the package uses are kept here.
"""
from quorlin.data._date_formats import (_NOT_A_FORMAT_SAMPLE, _DATE_SAMPLE, _TWO_DIGIT_YEAR, _guessed_formats,
                                        _candidate_formats, _YEAR_FIRST_NAME, _YEAR_FIRST_NUMBERS,
                                        _DAY_MONTH_YEAR, _MONTH_DAY_YEAR, _year_first_twin, _MONTH_NAME,
                                        _month_name_formats, _SEPT, _sept_as_sep, _DISTINCT_PARSE, _OFFSET,
                                        _several_offsets, _in_utc_apart, _to_datetime, _parsed, _read_dates,
                                        to_dates, instants, _UNIT_NS, instant_numbers, date_format, _month_first,
                                        _swapped, order_name, other_readings, also_read, two_digit_years,
                                        _typed_values)  # noqa: F401
from quorlin.data._date_frames import (DAY_FIRST, MONTH_FIRST, TableReading, ColumnReading, _order,
                                       _naive_texts, _naive_stamps, read_table, _in_utc, read_column,
                                       _combined, _same_dates, _stacked_dates, frames_dates, _one_format,
                                       extra_dates, _holds_offsets)  # noqa: F401
from quorlin.data._date_warnings import (_MAX_SHOWN, day_text, formats_message, naive_message, guess_message,
                                         future_message, table_messages, _guesses, _day_first, frames_messages,
                                         extra_label, read_extra_column, _unread_messages)  # noqa: F401

"""How a data set reads its date columns, and warns about readings it cannot be sure of."""
import numbers

import numpy as np
import pandas as pd

from quorlin.data import _date_frames, _dates
from quorlin.data._dates import date_format, to_dates
from quorlin.data._dataset.states import new_state
from quorlin.utils.constants import DATE
from quorlin.utils._warning import QuorlinWarning, warn


def remember_readings(ds, held, n_first):
    """Keep, in the data set's record (so that a registered version loaded back keeps them too),
    how each date column of the train and test frames that is held as its instants was read:
    the orders of day and month its tables showed, the formats its tables read in with no other
    reading, and the rows of each table read in a format taken on a guess, with the formats that
    read them too. ``held`` is [(position, ColumnReading)] of the frames stacked, the first
    ``n_first`` rows from the train frame."""
    readings = ds._DataSetBase__meta_info.date_readings
    readings.clear()
    for position, reading in held:
        tables = reading.tables
        bounds = [(0, n_first), (n_first, n_first + len(tables[-1].values))] if len(tables) == 2 else []
        guessed = []
        for table, (start, stop) in zip(tables, bounds):
            others = [fmt for fmt, _ in _dates._guesses(table)]
            if table.text and others and getattr(table.dates.dtype, "tz", None) is None:
                guessed.append({"table": table.label, "rows": [start, stop], "format": table.fmt, "others": others})
        readings[str(ds.all_feature_names[position])] = {
            "orders": sorted(reading.orders), "formats": sorted(_date_frames._settled(tables)), "guessed": guessed}


def _remembered(ds, position):
    """How the tables of the column at ``position`` were read at load (``remember_readings``);
    an empty reading for a column held otherwise."""
    readings = ds._DataSetBase__meta_info.date_readings
    return readings.get(str(ds.all_feature_names[position]), {})


def _read_extra_dates(ds, split):
    """Read the extra split's date columns beside every other table of the data set
    (``_dates.read_extra_column``): a column that its values cannot carry is held as the
    instants it reads as; what the reading assumed is warned of."""
    table = ds._DataSetBase__raw_extra_data[split]
    for position, feature_type in enumerate(ds.all_feature_types):
        if feature_type != DATE or position >= table.shape[1]:
            continue
        _follow_shown_format(ds, split, position)
        _follow_shown_format_held(ds, split, position)
        remembered = _remembered(ds, position)
        others = [(_dates.extra_label(name), rows.iloc[:, position])
                  for name, rows in ds._DataSetBase__raw_extra_data.items() if name != split]
        name = ds.all_feature_names[position]
        dates, messages = _dates.read_extra_column(name, split, table.iloc[:, position],
                                                   ds._DataSetBase__data.iloc[:, position], _date_format(ds, position),
                                                   tuple(remembered.get("orders", ())), others,
                                                   tuple(remembered.get("formats", ())))
        if dates is not None:
            table.isetitem(position, dates.array)
        for message in messages:
            warn(message, QuorlinWarning, stacklevel=4)


def _follow_shown_format(ds, split, position):
    """When the main table's text dates of the column at ``position`` were read in a format taken
    on a guess (they read another way too: two-digit years that read as days, or day and month
    both ways) and the extra split ``split`` reads only in one of those other formats, the main
    table takes it: its dates (and those of the other extra splits that read in it) are held as
    the dates they read as in that format, with a warning that says so. A table of its own format
    is read in it, whichever table comes first."""
    main_fmt = _date_format(ds, position)
    if main_fmt is None:
        return
    main = ds._DataSetBase__data.iloc[:, position]
    main_dates = to_dates(main, main_fmt)
    others = dict(_dates.other_readings(main, main_fmt, main_dates))
    swapped = _dates._swapped(main_fmt)
    if swapped not in others and swapped != main_fmt:
        # Day and month both ways, whichever the main table's format puts first.
        read = _dates.also_read(main, swapped, main_dates)
        if read is not None:
            others[swapped] = read
    if not others:
        return
    values = _dates._typed_values(ds._DataSetBase__raw_extra_data[split].iloc[:, position].reset_index(drop=True))
    _, fmt = _dates._one_format(values)
    present = values.notna().to_numpy()
    if fmt not in others or not present.any():
        return
    if not np.asarray(pd.isna(to_dates(values, main_fmt))).ravel()[present].any():
        # The split reads in the main table's format too: it shows nothing of the order.
        return
    if not _read_only_in(values, fmt, [main_fmt, *others]):
        # The split's own dates read another way too: it shows no format either.
        return
    name = ds.all_feature_names[position]
    tables = {id(rows): rows for rows in (ds._DataSetBase__raw_data, ds._DataSetBase__data)
              if position < rows.shape[1] and rows.columns[position] == name}
    for other, rows in ds._DataSetBase__raw_extra_data.items():
        if other == split or position >= rows.shape[1] or rows.columns[position] != name:
            continue
        column = _dates._typed_values(rows.iloc[:, position])
        if column.dtype == object:
            read = to_dates(column, fmt)
            if not np.asarray(pd.isna(read)).ravel()[column.notna().to_numpy()].any():
                tables[id(rows)] = rows
    for rows in tables.values():
        read = to_dates(_dates._typed_values(rows.iloc[:, position]), fmt)
        rows.isetitem(position, pd.Series(np.asarray(read), index=rows.index).array)
    ds._DataSetBase__date_formats = None
    new_state(ds)
    taken = pd.Series(np.asarray(others[fmt]), dtype=object)
    moved = np.flatnonzero((taken != pd.Series(np.asarray(main_dates), dtype=object)).to_numpy()
                           & main.notna().to_numpy())
    example = ""
    if moved.size:
        example = (" (" + str(moved.size) + " of them as other dates, such as " + repr(main.iloc[moved[0]]) + " as "
                   + str(pd.Timestamp(taken.iloc[moved[0]]).date()) + ")")
    warn("Column " + repr(name) + ": " + _dates.extra_label(split) + " reads only in the format " + repr(fmt)
         + ", which reads the main table's dates too: they are now read in it, not in " + repr(main_fmt)
         + example + ", and held as those dates.", QuorlinWarning, stacklevel=5)


def _follow_shown_format_held(ds, split, position):
    """``_follow_shown_format`` for a column held as its instants (the train and test frames read
    in formats of their own): the rows of a frame read in a format taken on a guess, when the extra
    split ``split`` reads only in one of the formats that read them too, are read in it (their
    dates written in the format taken give back their text), with a warning that says so."""
    remembered = _remembered(ds, position)
    guessed = remembered.get("guessed") or []
    if not guessed:
        return
    values = _dates._typed_values(ds._DataSetBase__raw_extra_data[split].iloc[:, position].reset_index(drop=True))
    _, fmt = _dates._one_format(values)
    present = values.notna().to_numpy()
    if fmt in (None, "mixed") or not present.any():
        return
    name = ds.all_feature_names[position]
    for entry in list(guessed):
        taken, (start, stop) = entry["format"], entry["rows"]
        if fmt not in entry["others"]:
            continue
        if not np.asarray(pd.isna(to_dates(values, taken))).ravel()[present].any():
            # The split reads in the format taken too: it shows nothing of the order.
            continue
        if not _read_only_in(values, fmt, [taken, *entry["others"]]):
            # The split's own dates read another way too: it shows no format either.
            continue
        moved = example = None
        # The preprocessed table is the raw one itself until a step runs: each table once.
        tables = {id(rows): rows for rows in (ds._DataSetBase__raw_data, ds._DataSetBase__data)}
        for rows in tables.values():
            if position >= rows.shape[1] or rows.columns[position] != name or rows.shape[0] < stop:
                continue
            column = rows.iloc[:, position]
            if not pd.api.types.is_datetime64_any_dtype(column) or column.dt.tz is not None:
                continue
            held = column.to_numpy(copy=True)
            before = pd.Series(held[start:stop])
            texts = before.dt.strftime(taken).where(before.notna(), None).astype(object)
            read = np.asarray(to_dates(texts, fmt)).astype(held.dtype)
            if moved is None:
                changed = (before.to_numpy() != read) & before.notna().to_numpy()
                moved = int(changed.sum())
                if moved:
                    row = int(np.flatnonzero(changed)[0])
                    example = (texts.iloc[row], pd.Timestamp(read[row]).date())
            held[start:stop] = read
            rows.isetitem(position, pd.Series(held, index=rows.index).array)
        guessed.remove(entry)
        remembered["formats"] = sorted(set(remembered.get("formats", ())) | {fmt})
        ds._DataSetBase__date_formats = None
        new_state(ds)
        said = "" if not moved else (" (" + str(moved) + " of them as other dates, such as " + repr(example[0])
                                     + " as " + str(example[1]) + ")")
        warn("Column " + repr(name) + ": " + _dates.extra_label(split) + " reads only in the format " + repr(fmt)
             + ", which reads the dates of " + entry["table"] + " too: they are now read in it, not in "
             + repr(taken) + said + ", and held as those dates.", QuorlinWarning, stacklevel=5)


def _read_only_in(values, fmt, formats):
    """Whether the text dates ``values``, read in ``fmt``, read in none of ``formats`` nor in
    their own other readings (day first for month first, year first for a year last) as other
    dates: only then do they show that ``fmt`` is the format, to a table that reads several ways."""
    dates = to_dates(values, fmt)
    if _dates.other_readings(values, fmt, dates):
        return False
    return all(_dates.also_read(values, other, dates) is None for other in formats if other not in (None, fmt))


def _date_format(ds, position):
    """The format in which every table of the data set reads the date column at
    ``position`` (among all columns): the one its texts in the main table read in (as
    ``to_dates`` chooses it), so that an extra split or a test frame whose dates would read
    another way on their own (day-first dates whose days are all 12 or less) reads them as
    the main table does. None when the main table holds the column as dates (a datetime
    storage type, or time stamps among general objects): each table's texts are then read
    on their own."""
    table = ds._DataSetBase__data
    types = tuple(ds.all_feature_types)
    cached = ds._DataSetBase__date_formats
    if cached is None or cached[0] is not table or cached[1] != types:
        cached = ds._DataSetBase__date_formats = (table, types, {})
    formats = cached[2]
    if position not in formats:
        column = table.iloc[:, position]
        dtype = column.dtype
        if isinstance(dtype, pd.CategoricalDtype):
            dtype = dtype.categories.dtype
        fmt = None if pd.api.types.is_datetime64_any_dtype(dtype) else date_format(column)
        # "mixed" (no text entry to read a format from, such as a column of time stamps
        # held as objects) names no format: another table's texts read on their own.
        formats[position] = None if fmt == "mixed" else fmt
    return formats[position]


def _dates_of(ds, feature, values):
    """``values`` of the column ``feature`` (a name, or a position among all columns) read
    as dates in the data set's format of that column (``_date_format``): an entry that
    does not read in it is missing, never read in another format."""
    position = feature if isinstance(feature, numbers.Integral) else ds.all_feature_names.index(feature)
    fmt = _date_format(ds, position)
    # A table held as its instants (an extra split read in a format of its own) may hold dates
    # beyond nanoseconds (a 9999-12-31 sentinel), which pandas' reading makes missing whatever
    # the format: they are read back as the dates they are.
    return _beyond_nanoseconds_kept(values, to_dates(values, fmt) if fmt is not None else to_dates(values))


# pandas' names of a column of general objects that holds dates only.
_DATE_OBJECTS = ("datetime", "datetime64", "date")


def _beyond_nanoseconds_kept(values, read):
    """``read`` (``values`` read as dates by pandas, which holds them in nanoseconds) with the dates
    beyond nanoseconds that it lost (a 9999-12-31 among Python's datetimes or pandas' stamps, read
    as missing) read back as the dates they are, the whole column then in microseconds."""
    entries = np.asarray(values, dtype=object).ravel()
    lost = ~np.asarray(pd.isna(entries), dtype=bool) & np.asarray(pd.isna(read), dtype=bool).ravel()
    if not lost.any() or pd.api.types.infer_dtype(entries[lost], skipna=True) not in _DATE_OBJECTS:
        return read
    zone = getattr(getattr(read, "dtype", None), "tz", None)
    if zone is None and any(getattr(stamp, "tzinfo", None) is not None for stamp in entries[lost][:1000]):
        zone = "UTC"
    kept = np.where(lost, entries, np.asarray(read, dtype=object).ravel())
    stamps = pd.DatetimeIndex(kept, dtype=pd.DatetimeTZDtype(unit="us", tz=zone) if zone else "datetime64[us]")
    if isinstance(read, pd.Series):
        return pd.Series(stamps, index=read.index, name=read.name)
    return stamps


def _with_dates(ds, values, names):
    """A 2-D array whose columns are the columns ``names`` of the data set, with its date
    columns read as dates (``_dates_of``); ``values`` itself when it has none written as
    text. Tests that compare splits read dates this way, as dates, not as their text."""
    values = np.asarray(values)
    if values.dtype.kind == "M":
        return values
    positions = {name: i for i, name in enumerate(ds.all_feature_names)}
    types = ds.all_feature_types
    for j, name in enumerate(names):
        position = positions.get(name) if isinstance(name, str) else None
        if position is None or types[position] != DATE:
            continue
        if values.dtype != object:
            values = values.astype(object)
        values[:, j] = np.asarray(_dates_of(ds, position, values[:, j]), dtype=object)
    return values


def _dates_as_numbers(ds, values, names, unit="ns", reader=None):
    """``values`` (a 2-D array whose columns are the columns ``names`` of the data set) as a
    float array, its date columns as their instants in ``unit`` since 1970 in UTC (``_dates.
    instant_numbers``, a missing date NaN), a column of time spans as their seconds, and every
    other column as its numbers (a missing value NaN); ``values`` itself when it holds no date
    column and is numbers already.

    This is where a test that reads the features as numbers for its own computations (forests,
    quantile models, distances) takes them. A column that holds text (or other values that no
    number stands for) is refused, naming it and the way out: ``reader`` names the test in the
    message (None: "This test")."""
    types = dict(zip(ds.all_feature_names, ds.all_feature_types))
    dates = [j for j, name in enumerate(names) if isinstance(name, str) and types.get(name) == DATE]
    values = np.asarray(values)
    if not dates and values.dtype.kind in "biuf":
        return values
    if dates:
        values = _with_dates(ds, np.array(values, dtype=object), names)
    numbers = np.empty(values.shape, dtype=float)
    for j in range(values.shape[1]):
        if j in dates:
            numbers[:, j] = _dates.instant_numbers(values[:, j], unit)
            continue
        try:
            numbers[:, j] = np.asarray(values[:, j], dtype=float)
        except (TypeError, ValueError):
            if pd.api.types.infer_dtype(values[:, j], skipna=True) != "timedelta":
                _refuse_not_numbers(names[j], values[:, j], reader)
            # Time spans: their seconds, as a date is its time.
            numbers[:, j] = pd.to_timedelta(pd.Series(values[:, j], dtype=object)).dt.total_seconds().to_numpy()
    return numbers


def _refuse_not_numbers(name, column, reader):
    """Refuse the feature ``name`` whose values ``column`` are not all numbers."""
    examples = []
    for value in pd.unique(pd.Series(column, dtype=object).dropna()):
        try:
            float(value)
        except (TypeError, ValueError):
            examples.append(value)
            if len(examples) == 3:
                break
    shown = ", ".join(repr(value) for value in examples)
    raise ValueError(
        (reader or "This test") + " reads its features as numbers for its own computations, but the feature "
        + repr(name) + " holds values that are not numbers (for example " + shown + "). Encode it as numbers "
        "first with DataSet.encode_categorical(features=" + repr([name]) + ") and DataSet.preprocess(), or "
        "leave it out of the features with DataSet.set_inactive_features(" + repr([name]) + ").")


def _warn_date_reading(ds, position, stacklevel):
    """Warn of what the reading of the main table's text column of dates assumed
    (``_dates.table_messages``)."""
    fmt = _date_format(ds, position)
    if fmt is None:
        return
    for message in _dates.table_messages(ds.all_feature_names[position], ds._DataSetBase__data.iloc[:, position], fmt):
        warn(message, QuorlinWarning, stacklevel=stacklevel)

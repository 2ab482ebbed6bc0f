"""Generated tables of dates: instants drawn, written as programs write them (ISO with and
without times, "T", fractions, "Z", offsets; day first and month first with "/", "-" and ".";
two-digit years, after day and month or first, before a month's name; month names, full and
abbreviated, September as "Sep" and as "Sept", a table's first date in any month), in text, naive and zoned datetime64 storage, spread over the train frame,
the test frame, an extra split added later and the registered version loaded back. Every
instant is read as the one drawn, or a warning names the column and the reading it took; an
extra split added to the version loaded back too."""
import itertools
import re
import warnings

import numpy as np
import pandas as pd
import pytest
from hypothesis import HealthCheck, given, seed, settings
from hypothesis import strategies as st

from quorlin.data.local_dataset import LocalDataSet
from quorlin.utils._warning import QuorlinWarning

# (format, what it keeps of an instant): "day" formats keep the date, "minute" the minute, the
# others the second (fractions the microsecond). "{dm}" is day and month in the table's order.
_TEXT_FORMATS = [
    ("%Y-%m-%d", "day"), ("%Y-%m-%d %H:%M:%S", "second"), ("%Y-%m-%dT%H:%M:%S", "second"),
    ("%Y-%m-%dT%H:%M:%S.%f", "micro"), ("%Y-%m-%dT%H:%M:%SZ", "second"), ("offset", "second"),
    ("{dm}/%Y", "day"), ("{dm}-%Y", "day"), ("{dm}.%Y", "day"), ("{dm}/%Y %H:%M", "minute"),
    ("{dm}.%Y %H:%M:%S", "second"), ("{dm}/%y", "day"), ("{dm}.%y", "day"), ("{dm}-%y %H:%M", "minute"),
    ("%d %b %Y", "day"), ("%d %B %Y", "day"), ("%b %d, %Y %H:%M", "minute"), ("%d-%b-%y", "day"),
    ("{Sept}%d %b %Y", "day"), ("%y %b %d", "day"), ("%y-%B-%d", "day"), ("%y-%m-%d", "day"), ("%y/%m/%d", "day"),
]
# Texts that name their month, where pandas guesses the spelling from the first entry's month.
_MONTH_NAMES = ("%b", "%B")
_STORAGES = ["text", "string", "naive", "zoned"]
_ZONES = ["UTC", "Europe/Berlin", "America/Sao_Paulo", "Asia/Kolkata"]
_OFFSETS = ["+00:00", "+01:00", "+02:00", "-03:00", "+05:30", "-08:00"]
# Two-digit years read with strptime's pivot (69 to 99, 00 to 68): instants of 1970 to today.
_FIRST, _LAST = pd.Timestamp("1970-01-01").value // 1000, pd.Timestamp("2025-12-31").value // 1000
_KEEP = {"day": "D", "minute": "min", "second": "s", "micro": "us"}
_COUNTER = itertools.count()


@st.composite
def _tables(draw):
    """Four tables of a column "d": (instants drawn, UTC, naive; values as stored; storage;
    format) for train, test, the extra split and a spare, and the day-month order of the data
    set's texts."""
    order = draw(st.sampled_from(["%d/%m", "%m/%d"]))
    tables = []
    for _ in range(3):
        n = draw(st.integers(3, 25))
        micros = draw(st.lists(st.integers(_FIRST, _LAST), min_size=n, max_size=n))
        storage = draw(st.sampled_from(_STORAGES))
        fmt, keep = draw(st.sampled_from(_TEXT_FORMATS))
        if storage in ("naive", "zoned"):
            keep = "micro"
        if draw(st.booleans()):
            # Dates of the first twelve days: a day-first table of them reads both ways.
            micros = [m - (pd.Timestamp(m, unit="us").day - 1 - m % 12) * 86_400_000_000 for m in micros]
        if any(name in fmt for name in _MONTH_NAMES):
            # The first date in a month drawn: "May" is a full name and an abbreviation alike.
            first = pd.Timestamp(micros[0], unit="us")
            micros[0] = first.replace(month=draw(st.integers(1, 12)), day=min(first.day, 28)).value // 1000
        missing = draw(st.lists(st.booleans(), min_size=n, max_size=n))
        missing[0] = False
        instants = pd.Series(pd.to_datetime(micros, unit="us")).dt.floor(_KEEP[keep]).mask(np.asarray(missing))
        if storage == "naive":
            values = instants
        elif storage == "zoned":
            values = instants.dt.tz_localize("UTC").dt.tz_convert(draw(st.sampled_from(_ZONES)))
        elif fmt == "offset":
            offsets = draw(st.lists(st.sampled_from(_OFFSETS), min_size=n, max_size=n))
            values = pd.Series([None if pd.isna(stamp) else _at_offset(stamp, offset)
                                for stamp, offset in zip(instants, offsets)], dtype=object)
        else:
            written = fmt.replace("{dm}", order.replace("/", fmt[4])) if fmt.startswith("{dm}") else fmt
            values = instants.dt.strftime(written.removeprefix("{Sept}")).astype(object)
            if fmt.startswith("{Sept}"):
                values = values.str.replace("Sep ", "Sept ", regex=False)
            values[instants.isna()] = None
            if storage == "string":
                values = values.astype("string")
        tables.append((instants, values, storage, fmt))
    return tables, order


def _at_offset(stamp, offset):
    """The UTC instant ``stamp`` written at the UTC offset ``offset``."""
    sign = 1 if offset[0] == "+" else -1
    delta = pd.Timedelta(hours=int(offset[1:3]), minutes=int(offset[4:6])) * sign
    return (stamp + delta).strftime("%Y-%m-%dT%H:%M:%S") + offset


def _frame(values):
    n = len(values)
    return pd.DataFrame({"d": values, "x": np.linspace(0.0, 1.0, n), "y": np.arange(n) % 2})


def _utc(read):
    """Dates read, as instants in UTC without a zone (stamps without one are UTC times)."""
    read = pd.DatetimeIndex(pd.to_datetime(pd.Series(read, dtype=object), utc=True))
    return read.tz_convert(None)


def _check(ds, tables, order, messages, splits=("train", "test", "late")):
    assert ds.all_feature_types[0] == "date"
    for (instants, values, storage, fmt), split in zip(tables, splits):
        read = ds.get_data(split, active_sample=split in ("train", "test"))[:, 0]
        got, expected = _utc(read), pd.DatetimeIndex(instants)
        wrong = ~((got == expected) | (got.isna() & expected.isna()))
        if wrong.any() and fmt.startswith("%y"):
            # Only a year-first table whose dates all read another way as well (day first, or
            # month first too) may be read that way, and a warning says so, with the way to year first.
            assert storage in ("text", "string"), (split, fmt, storage)
            way = "format=" + repr(fmt.replace("%B", "%b"))
            said = [message for message in messages if message.startswith("Column 'd'")
                    and "every date reads" in message and way in message.replace("%B", "%b")]
            assert said, (split, fmt, list(values[wrong]), messages)
            taken = [pd.DatetimeIndex(pd.to_datetime(pd.Series(values, dtype=object), format=way, errors="coerce"))
                     for message in said for way in re.findall(r"They are read \w+ first \(([^)]+)\)", message)]
            assert any((got[wrong] == read[wrong]).all() for read in taken), (split, fmt)
        elif wrong.any():
            # Only a day-first table whose dates all read both ways, beside tables that show no
            # order, may be read otherwise (month first), and a warning says so.
            assert storage in ("text", "string") and order == "%d/%m" and "{dm}" in fmt, (split, fmt, storage)
            assert any(message.startswith("Column 'd'") and "read month first" in message
                       for message in messages), (split, fmt, list(values[wrong]), messages)
            swapped = pd.DatetimeIndex(pd.Series(expected).map(
                lambda stamp: stamp if pd.isna(stamp) or stamp.day > 12 else stamp.replace(day=stamp.month,
                                                                                          month=stamp.day)))
            assert (got[wrong] == swapped[wrong]).all()
    naive = [storage == "naive" or storage in ("text", "string") and fmt not in ("offset", "%Y-%m-%dT%H:%M:%SZ")
             for _, _, storage, fmt in tables]
    zoned = [not flag for flag in naive]
    if any(naive) and any(zoned):
        assert any(message.startswith("Column 'd' holds stamps at UTC offsets and ") and "read as UTC times"
                   in message for message in messages), messages


# A fixed seed and no example database: every run draws the same tables.
@seed(20261229)
@settings(max_examples=60, deadline=None, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(drawn=_tables())
def test_generated_dates_read_as_their_instants(module_mlflow_home, drawn):
    tables, order = drawn
    (_, train, _, _), (_, test, _, _), (_, late, _, _) = tables
    ds = LocalDataSet("generated")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.load_dataframe_train_test(_frame(train), _frame(test))
        ds.set_target("y")
        ds.set_raw_extra_data("late", _frame(late))
    messages = [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)]
    _check(ds, tables, order, messages)
    # The registered version loaded back reads every table as the data set did.
    name = "generated-" + str(next(_COUNTER))
    ds.register(name)
    back = LocalDataSet("back")
    with warnings.catch_warnings():
        warnings.simplefilter("error", QuorlinWarning)
        back.load_registered_data(name)
    for split in ("train", "test", "late"):
        active = split != "late"
        np.testing.assert_array_equal(_utc(back.get_data(split, active_sample=active)[:, 0]),
                                      _utc(ds.get_data(split, active_sample=active)[:, 0]))
    # An extra split added to the version loaded back is read as if it had been loaded with the others.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        back.set_raw_extra_data("again", _frame(late))
    _check(back, tables[2:], order, [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)],
           splits=("again",))


# Two-digit years that read as days too (2001 to 2025), and dates whose years and days are all
# 12 or less (month first as well, for numbers); years of 1970 to 1999 read one way only.
_TWO_DIGIT_ORDERS = ["%y-%m-%d", "%y/%m/%d", "%y.%m.%d", "%y %b %d", "%d-%m-%y", "%d.%m.%y", "%m/%d/%y",
                     "%d-%b-%y"]
_BANDS = {"both ways": ((2001, 2025), 28), "three ways": ((2001, 2012), 12), "one way": ((1970, 1999), 28)}
# (how each table's dates are drawn), for the train and test frames, or the main table and an extra split.
_PAIRINGS = {"train and test, both ways": ("frames", "both", "both"),
             "train both ways, test one way": ("frames", "both", "one way"),
             "train one way, test both ways": ("frames", "one way", "both"),
             "main both ways, extra one way": ("extra", "both", "one way"),
             "main one way, extra both ways": ("extra", "one way", "both"),
             "main and extra, both ways": ("extra", "both", "both")}


def _drawn_days(band, n, seed):
    (first, last), days = _BANDS[band]
    rng = np.random.default_rng(seed)
    return pd.Series(pd.to_datetime({"year": rng.integers(first, last + 1, n), "month": rng.integers(1, 13, n),
                                     "day": rng.integers(1, days + 1, n)}))


def _loaded(kind, frames):
    ds = LocalDataSet("two-digit")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        if kind == "frames":
            ds.load_dataframe_train_test(*frames)
        else:
            ds.load_dataframe(frames[0])
        ds.set_target("y")
        if kind == "extra":
            ds.set_raw_extra_data("late", frames[1])
    reads = [ds.get_data(split, active_sample=kind == "frames")[:, 0]
             for split in (("train", "test") if kind == "frames" else ("main", "late"))]
    return [_utc(read) for read in reads], [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)]


# Every two-digit-year order, with years that read as days and without, over every pairing of
# tables: a table read as its true dates, or read another way with a warning that names both
# readings and gives the code for each; the code for the true format, run as written, reads it
# right. A table beside one that shows the format is read in it, without a word.
@pytest.mark.parametrize("band", ["both ways", "three ways"])
@pytest.mark.parametrize("fmt", _TWO_DIGIT_ORDERS)
@pytest.mark.parametrize("pairing", list(_PAIRINGS))
def test_two_digit_years_that_read_as_days_are_read_right_or_said(module_mlflow_home, pairing, fmt, band):
    kind, *bands = _PAIRINGS[pairing]
    truths = [_drawn_days(band if drawn == "both" else "one way", 30, seed) for seed, drawn in enumerate(bands)]
    frames = [_frame(truth.dt.strftime(fmt).astype(object)) for truth in truths]
    for frame, truth in zip(frames, truths):
        pd.testing.assert_index_equal(pd.DatetimeIndex(pd.to_datetime(frame["d"], format=fmt)), pd.DatetimeIndex(truth),
                                      check_names=False)
    reads, messages = _loaded(kind, frames)
    guesses = [message for message in messages if ": every date reads " in message]
    way = "frame['d'] = pd.to_datetime(frame['d'], format=" + repr(fmt) + ")"
    if bands.count("both") == 1 and not (kind == "extra" and bands[0] == "both"):
        # The other table, there when this one is read, shows the format: read in it, and no
        # guess said. (A main table is read and warned of at load, before an extra split comes.)
        assert not guesses, guesses
    for read, truth, frame in zip(reads, truths, frames):
        if (read == pd.DatetimeIndex(truth)).all():
            continue
        said = [message for message in guesses if way in message]
        assert said, (pairing, messages)
        taken = re.search(r"They are read (\w+) first \(([^)]+)\)", said[0]).group(2)
        pd.testing.assert_index_equal(read, pd.DatetimeIndex(pd.to_datetime(frame["d"], format=taken)),
                                      check_names=False)
        assert re.search(r"every date reads (both )?[a-z, ]+ and [a-z]+ first", said[0])
    # The warning's way, run as written on every frame: each read as its true dates, and no guess said.
    if guesses:
        assert all(way in message for message in guesses), guesses
        for frame in frames:
            exec(way, {"pd": pd, "frame": frame})
        reads, messages = _loaded(kind, frames)
        assert not [message for message in messages if ": every date reads " in message], messages
        for read, truth in zip(reads, truths):
            pd.testing.assert_index_equal(read, pd.DatetimeIndex(truth), check_names=False)


def _registered_and_loaded(ds):
    name = "shown-format-" + str(next(_COUNTER))
    ds.register(name)
    back = LocalDataSet("back")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        back.load_registered_data(name)
    return back


def _reads(ds, splits):
    return [_utc(ds.get_data(split, active_sample=split in ("train", "test"))[:, 0]) for split in splits]


# Train and test frames whose two-digit years (or days and months) read several ways, and an extra
# split that reads one way only: written in the same format, it shows the format, and every table
# is read in it, whether the split comes before the registration or to the version loaded back;
# written in another format, it leaves the frames' reading as it was.
@pytest.mark.parametrize("band", ["both ways", "three ways"])
@pytest.mark.parametrize("fmt", _TWO_DIGIT_ORDERS)
@pytest.mark.parametrize("extra", ["same format", "another format"])
@pytest.mark.parametrize("when", ["before registering", "after loading back"])
def test_an_extra_split_that_shows_the_format_is_followed_by_every_table(module_mlflow_home, band, fmt, extra, when):
    truths = [_drawn_days(band, 80, 0), _drawn_days(band, 80, 1), _drawn_days("one way", 80, 2)]
    late_fmt = fmt if extra == "same format" else "%Y-%m-%d"
    train, test = (_frame(truth.dt.strftime(fmt).astype(object)) for truth in truths[:2])
    late = _frame(truths[2].dt.strftime(late_fmt).astype(object))
    ds = LocalDataSet("shown format")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe_train_test(train, test)
        ds.set_target("y")
    alone = _reads(ds, ("train", "test"))
    if when == "after loading back":
        ds = _registered_and_loaded(ds)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.set_raw_extra_data("late", late)
    messages = [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)]
    reads = _reads(ds, ("train", "test", "late"))
    pd.testing.assert_index_equal(reads[2], pd.DatetimeIndex(truths[2]), check_names=False)
    if extra == "another format":
        for read, before in zip(reads, alone):
            pd.testing.assert_index_equal(read, before)
        return
    for read, truth in zip(reads, truths):
        pd.testing.assert_index_equal(read, pd.DatetimeIndex(truth), check_names=False)
    assert not [message for message in messages if "two formats" in message], messages
    if any(not (before == pd.DatetimeIndex(truth)).all() for before, truth in zip(alone, truths)):
        # The frames' earlier reading was another: said, with the format now taken.
        assert [message for message in messages if message.startswith("Column 'd': the extra split 'late' reads only "
                                                                       "in the format " + repr(fmt))], messages
    # The registered version loaded back reads every table as the data set does.
    for read, truth in zip(_reads(_registered_and_loaded(ds), ("train", "test", "late")), truths):
        pd.testing.assert_index_equal(read, pd.DatetimeIndex(truth), check_names=False)


def _days(band, n, seed):
    """Dates whose days and months read both ways ("both ways": days of 12 or less) or one way only."""
    rng = np.random.default_rng(seed)
    return pd.Series(pd.to_datetime({"year": rng.integers(2001, 2025, n), "month": rng.integers(1, 13, n),
                                     "day": rng.integers(1, 13 if band == "both ways" else 29, n)}))


# Train and test frames in two formats (so that the column is held as its instants), one of them in
# the format of an extra split; the dates of one table read several ways, those of the other table
# of that format one way only. (table drawn with several readings, its format, how its dates are
# drawn): the ambiguous table is read in the format the other one shows, whether it is a frame (it
# follows the extra split) or the extra split (it follows the frame), before registering and when
# the split is added to the version loaded back.
_HELD_SHAPES = {
    "train two-digit years, the extra split shows them": ("train", "%y-%m-%d", _drawn_days, "both ways", "one way"),
    "the extra split's two-digit years, train shows them": ("late", "%y-%m-%d", _drawn_days, "both ways", "one way"),
    "test two-digit years, the extra split shows them": ("test", "%y/%m/%d", _drawn_days, "three ways", "one way"),
    "train day first, the extra split shows it": ("train", "%d/%m/%Y", _days, "both ways", "one way"),
    "the extra split day first, train shows it": ("late", "%d/%m/%Y", _days, "both ways", "one way"),
    "the extra split day first with dots, test shows it": ("late", "%d.%m.%Y", _days, "both ways", "one way"),
}


@pytest.mark.parametrize("when", ["before registering", "after loading back"])
@pytest.mark.parametrize("shape", list(_HELD_SHAPES))
def test_a_table_of_the_format_is_followed_beside_frames_held_as_instants(module_mlflow_home, shape, when):
    ambiguous, fmt, drawn, band, one_way = _HELD_SHAPES[shape]
    framed = "test" if ambiguous == "train" else "train"
    shown = framed if ambiguous == "late" else "late"
    bands = {ambiguous: band, shown: one_way}
    truths = {split: drawn(bands.get(split, one_way), 80, seed) for seed, split in enumerate(("train", "test", "late"))}
    formats = {split: fmt for split in (ambiguous, shown)}
    frames = {split: _frame(truth.dt.strftime(formats.get(split, "%Y-%m-%d %H:%M")).astype(object))
              for split, truth in truths.items()}
    ds = LocalDataSet("held")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds.load_dataframe_train_test(frames["train"], frames["test"])
        ds.set_target("y")
    assert pd.api.types.is_datetime64_any_dtype(ds.to_df()["d"])
    if when == "after loading back":
        ds = _registered_and_loaded(ds)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        ds.set_raw_extra_data("late", frames["late"])
    messages = [str(w.message) for w in caught if issubclass(w.category, QuorlinWarning)]
    for split, read in zip(("train", "test", "late"), _reads(ds, ("train", "test", "late"))):
        pd.testing.assert_index_equal(read, pd.DatetimeIndex(truths[split]), check_names=False, obj=split)
    if ambiguous != "late":
        # The frame's earlier reading was another: said, with the format now taken.
        assert [message for message in messages if message.startswith(
            "Column 'd': the extra split 'late' reads only in the format " + repr(fmt) + ", which reads the dates "
            "of the " + ambiguous + " frame too: they are now read in it")], messages
    assert not [message for message in messages if "every date reads" in message], messages
    # The registered version loaded back reads every table as the data set does.
    for split, read in zip(("train", "test", "late"), _reads(_registered_and_loaded(ds), ("train", "test", "late"))):
        pd.testing.assert_index_equal(read, pd.DatetimeIndex(truths[split]), check_names=False, obj=split)

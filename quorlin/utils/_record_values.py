"""The values a registered record holds in place of its long lists and table columns: each
stands for the plain value the standard encoder writes of it. Apart from the writer, so that the
encoder of the lower layer reads them without importing the writer."""
import datetime
import decimal


def json_value(obj):
    """A value that JSON has no form for, as a registered record writes it: a date or time as its
    ISO text (a date past 2262 or before 1677 too), a duration as its text ("1 days 02:00:00"), a
    missing date, duration or value (NaT, pd.NA) as null, a Decimal as its number, pandas'
    intervals and periods as their text, an index as its list; an array of dates or durations as
    the list of those texts. TypeError for anything else (a set, a complex number), as JSON's own
    encoder gives it: no result holds one, and text would load back as another kind."""
    import numpy as np
    import pandas as pd

    if obj is pd.NaT or obj is pd.NA:
        return None
    if isinstance(obj, (datetime.datetime, datetime.date, datetime.time)):  # pandas' Timestamp too
        return obj.isoformat()
    if isinstance(obj, np.datetime64):
        return None if np.isnat(obj) else str(np.datetime_as_string(obj))
    if isinstance(obj, np.timedelta64):
        # As an array of it is written: its one value (NaT of no unit, which no array takes, as null).
        return None if np.isnat(obj) else json_value(np.array([obj]))[0]
    if isinstance(obj, datetime.timedelta):  # pandas' Timedelta too
        return str(pd.Timedelta(obj))
    if isinstance(obj, decimal.Decimal):
        return float(obj)
    if isinstance(obj, (pd.Interval, pd.Period)):
        return str(obj)
    if isinstance(obj, pd.Index):
        return obj.tolist()
    if isinstance(obj, np.ndarray) and obj.dtype.kind in "Mm":
        flat = pd.Series(obj.ravel(), copy=False)
        if obj.dtype.kind == "m":
            texts = flat.astype(str).to_numpy(dtype=object)
        else:
            texts = np.datetime_as_string(obj.ravel()).astype(object)
        texts[flat.isna().to_numpy()] = None
        return texts.reshape(obj.shape).tolist()
    raise TypeError("Object of type %s is not JSON serializable" % type(obj).__name__)


class RowList:
    """Per-row figures of a result held as one NumPy array: ``ValidationResult.value`` hands
    them out as the list ``tolist`` makes, when it is first read, so a result whose per-row
    figures nobody reads holds a few bytes per number, not a Python object each."""

    __slots__ = ("array",)

    def __init__(self, array):
        self.array = array

    def __len__(self):
        return len(self.array)



class TableColumn:
    """A column of numbers of a registered table, held as its row labels (integers) and its values
    (one-dimensional arrays), standing for the dictionary ``{label: value}`` of ``DataFrame.to_dict``
    (``as_dict``), which the standard encoder writes of it."""

    __slots__ = ("labels", "values")

    def __init__(self, labels, values):
        self.labels = labels
        self.values = values

    def __len__(self):
        return len(self.values)

    def as_dict(self):
        return dict(zip(self.labels.tolist(), self.values.tolist()))


class LabelledColumn(TableColumn):
    """A column of numbers of a registered table whose distinct row labels are texts (a list),
    standing for the same dictionary ``{label: value}``: its text is written from the values'
    buffer (``as_dict`` for the standard encoder)."""

    __slots__ = ()

    def as_dict(self):
        return dict(zip(self.labels, self.values.tolist()))


class NumberList:
    """A long list of Python numbers (or of rows of them: a chart's data) that a registered record
    holds, marked by its stored form: it stands for the list itself (``items``), whose text keeps
    the form of long figures (see ``quorlin.utils._record_json``)."""

    __slots__ = ("items",)

    def __init__(self, items):
        self.items = items

"""The arguments a caller gives the CSV reader: checked before the file is read, and named when
pandas refuses them while reading.

pandas takes every argument but the source by name; a separator given as the second argument,
as pandas took it before, is taken as ``sep``. Arguments that make the reader return something
other than a table (``chunksize``, ``iterator``) are refused by name, and so is an encoding that
Python does not know. What pandas refuses while it reads (a column that ``usecols`` names and the
file lacks, a ``dtype`` that a column's values cannot take) is raised again naming the file and
the argument, with pandas' own error as its cause.
"""
import codecs
import re

import pandas as pd

# Arguments that make pandas return a reader of pieces rather than a table.
_PIECEWISE = ("chunksize", "iterator")

# Words of pandas' errors that tell which argument a read failed on, in the order they are tried.
_FAULT_WORDS = (
    ("usecols", ("usecols",)),
    ("parse_dates", ("parse_dates",)),
    ("index_col", ("index ", "index_col", "list index out of range")),
    ("dtype", ("dtype", "data type", "integer column has na", "invalid literal", "unable to convert",
               "cannot safely convert", "could not convert")),
    ("converters", ("converter",)),
)

_INTEGER_GAP = re.compile(r"Integer column has NA values in column (\d+)")


def reader_arguments(args, kwargs, label="the file"):
    """The keyword arguments of ``pandas.read_csv`` for the caller's further positional ``args``
    (at most one: the separator) and keyword ``kwargs``; refused by name before anything is
    read: a second positional argument, a separator given twice, ``chunksize`` or ``iterator``,
    and an encoding Python does not know."""
    kwargs = dict(kwargs)
    if args:
        if len(args) > 1:
            raise TypeError(
                "load_csv takes one argument after the path, the separator (pandas.read_csv's sep), but "
                + str(len(args)) + " were given: give the others by name, such as header=0 or "
                "encoding=\"latin-1\".")
        for name in ("sep", "delimiter"):
            if name in kwargs:
                raise TypeError(
                    "load_csv was given the separator twice: " + repr(args[0]) + " as its second argument and "
                    + name + "=" + repr(kwargs[name]) + ". Give it once, for example sep=" + repr(args[0]) + ".")
        kwargs["sep"] = args[0]
    for name in _PIECEWISE:
        value = kwargs.get(name)
        if value is not None and value is not False:
            raise ValueError(
                "Cannot read " + label + " with " + name + "=" + repr(value) + ": the data set loads the whole "
                "table at once, and with " + name + " pandas returns a reader of pieces, not a table. Leave out "
                + name + " (nrows=... reads the first rows only), or read the pieces with pandas.read_csv and "
                "load one with load_dataframe.")
    encoding = kwargs.get("encoding")
    if encoding is not None:
        try:
            codecs.lookup(encoding)
        except (LookupError, TypeError) as error:
            raise LookupError(
                "Cannot read " + label + ": encoding=" + repr(encoding) + " is not an encoding Python knows. "
                "Give the file's encoding, for example encoding=\"utf-8\", \"latin-1\" or \"utf-16\".") from error
    return kwargs


def _argument_at_fault(error, kwargs):
    """The caller's argument that pandas' ``error`` tells of, or None."""
    text = str(error).lower()
    for name, words in _FAULT_WORDS:
        if name in kwargs and any(word in text for word in words):
            return name
    return None


def _header_labels(read_header):
    """The column labels of the file's header line, read by ``read_header()``; None when it
    cannot be read."""
    try:
        header = read_header()
    except Exception:  # the file read wrong a moment ago: the message goes without its columns
        return None
    if header is None or header.shape[0] == 0:
        return None
    return [str(label) for label in header.iloc[0].tolist()]


def named_reader_error(error, kwargs, label, read_header):
    """The error to raise for pandas' ``error`` (a ``ValueError``, ``TypeError`` or
    ``IndexError`` of ``read_csv`` under the caller's ``kwargs``): of the same kind, naming the
    file and the argument it fails on; ``read_header()`` reads the header line as text, for the
    columns the file holds."""
    kind = next(base for base in (ValueError, TypeError, IndexError) if isinstance(error, base))
    name = _argument_at_fault(error, kwargs)
    detail = str(error).strip().rstrip(".")
    labels = _header_labels(read_header) if name in ("usecols", "dtype", "index_col", "parse_dates") else None
    gap = _INTEGER_GAP.search(detail)
    hint = ""
    if gap is not None and labels is not None and int(gap.group(1)) < len(labels):
        detail += " (" + repr(labels[int(gap.group(1))]) + ")"
    if gap is not None:
        hint = (" An integer type holds no missing value: give such a column pandas' nullable \"Int64\" or "
                "\"float64\".")
    elif labels is not None:
        hint = " The file's columns are " + ", ".join(repr(label) for label in labels[:20]) + (
            " and " + str(len(labels) - 20) + " more" if len(labels) > 20 else "") + "."
    given = "" if name is None else " with " + name + "=" + repr(kwargs[name])
    return kind("Cannot read " + label + given + ": " + detail + "." + hint)


def is_reader_error(error):
    """Whether ``error`` is one of pandas' refusals of an argument, which ``named_reader_error``
    words (its parse errors, empty files and decoding errors are told elsewhere)."""
    return (isinstance(error, (ValueError, TypeError, IndexError))
            and not isinstance(error, (pd.errors.ParserError, pd.errors.EmptyDataError, UnicodeError)))

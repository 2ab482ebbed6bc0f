"""The toolkit's one door to Arrow's Parquet reads and conversions: all on the calling thread.

Arrow's CPU thread pool starts its threads on the first task it is given and keeps them until
the process ends. At the interpreter's exit those threads can abort the process ("terminate
called without an active exception", status -6) after all its work was done: a process that
read a table with ``pandas.read_parquet`` and wrote its rows ended so in 22 of 600 runs beside
busy cores on one machine (one that loaded a registered data set, in 2 of 300), and in none of
600 on another. Rare, so what counts is that no such thread is there; every one of those
processes had one. ``pyarrow.parquet.read_table(..., use_threads=False)`` still starts a
pool thread (the dataset scan behind it submits to a pool all the same); a ``ParquetFile`` read
and a ``to_pandas`` conversion without threads start none, and neither do Arrow's arrays.
Arrow's CSV reader starts a thread of its IO pool even with ``use_threads=False``, so the
toolkit does not read CSV text with it. A pool of one thread would also do, but that is the
user's process-wide setting (``pyarrow.set_cpu_count``), left as the user set it.

So every Parquet read and Arrow conversion of the toolkit goes through here, and a process that
used only the toolkit's reads has no Arrow pool thread at its exit. One thread reads a table of
a million rows and 19 columns (96 MB of Parquet) in 0.37 s, against 0.19 s on a pool of 15.
"""
import io
import json

import pandas as pd


def _pandas_options():
    """The conversion options that ``pandas.read_parquet`` gives Arrow by default (the text type
    of pandas' ``future.infer_string``)."""
    try:
        infer_string = bool(pd.get_option("future.infer_string"))
    except (KeyError, pd.errors.OptionError):
        infer_string = False
    if not infer_string:
        return {}
    from pandas.io._util import arrow_string_types_mapper

    return {"types_mapper": arrow_string_types_mapper()}


def to_pandas(table, self_destruct=False):
    """The Arrow ``table`` as the frame ``pandas.read_parquet`` makes of it (its pandas metadata
    applied, its attrs kept), converted on the calling thread. With ``self_destruct``, each
    column's Arrow memory is let go once it is converted (the table is then unusable)."""
    metadata = table.schema.metadata or {}
    frame = table.to_pandas(use_threads=False, self_destruct=self_destruct, **_pandas_options())
    if b"PANDAS_ATTRS" in metadata:
        frame.attrs = json.loads(metadata[b"PANDAS_ATTRS"])
    return frame


def _arrow_source(source):
    import pyarrow as pa

    if isinstance(source, (bytes, bytearray, memoryview)):
        return pa.BufferReader(source)
    if isinstance(source, io.BytesIO):
        return pa.BufferReader(source.getvalue())
    return source


def parquet_file(source, **options):
    """A ``pyarrow.parquet.ParquetFile`` over ``source`` (bytes, a binary stream or a path) that
    reads without Arrow's IO pool: its reads still have to ask for ``use_threads=False``."""
    import pyarrow.parquet as pq

    return pq.ParquetFile(_arrow_source(source), pre_buffer=False, **options)


def read_parquet(source):
    """The Parquet table in ``source`` (bytes, a binary stream or a path) as the frame that
    ``pandas.read_parquet(source, engine="pyarrow")`` gives, read and converted on the calling
    thread."""
    table = parquet_file(source).read(use_threads=False, use_pandas_metadata=True)
    return to_pandas(table)

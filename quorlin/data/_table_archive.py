"""The typed copy of a registered data set's tables: one archive that loads back as it was.

The CSV artefacts of a registration are text: they cannot tell the texts "NA", "None",
"n/a" or "" from a missing value, nor the code "007" from the number 7, and they keep no
dtype (categories, nullable integers, booleans with gaps, dates with their time zone).
Beside them a registration writes one zip archive: a manifest and one member per table,
each table in Parquet (values, dtypes, column order and missing values as they are).

Every table is read back from its Parquet bytes before it is stored, and compared with
the original; a table that Parquet does not hold exactly (an object column with values of
several kinds, labels that are not text, repeated labels ...) is stored as a pickle of the
frame instead.  The registration's pipeline file is a pickle already, so a store whose
data sets are loaded must be trusted either way.

The manifest gives each table's shape and column labels, and the writer returns the size
and digest of the whole archive, which the caller keeps apart from the file (with the
registered version).  A reader given that record takes nothing from an archive that does
not match it: another version's archive, a table swapped for another, a truncated or
altered file.
"""
import hashlib
import io
import json
import os
import zipfile

import numpy as np
import pandas as pd

from lumaplot._whole_files import whole_file
from quorlin.utils._arrow import parquet_file, read_parquet, to_pandas
from quorlin.utils._warning import ignoring

MANIFEST = "manifest.json"
FORMAT_VERSION = 1

# Each layer holds one table, or a dictionary of named tables (the extra splits).
SINGLE_LAYERS = ("raw", "protected", "data")
SPLIT_LAYERS = ("raw_extra", "protected_extra", "extra")


class DamagedArchive(Exception):
    """The archive is not the one its record describes, or cannot be read as an archive."""


class NewerArchive(ValueError):
    """The archive was written in a format that this version does not know."""


def archive_record(path):
    """What identifies the archive ``path``: its size in bytes and its SHA-256 digest."""
    with open(path, "rb") as stream:
        digest = hashlib.file_digest(stream, "sha256").hexdigest()
    return {"bytes": os.path.getsize(path), "sha256": digest}


def _labels(frame):
    # JSON keeps text; a pickled table's labels of other kinds are recorded by their text.
    return [label if isinstance(label, str) else repr(label) for label in frame.columns]


def _nan_columns(frame):
    """Positions of the object columns whose missing values are all float NaN.

    Parquet keeps where values are missing, not which missing marker an object column used:
    it reads them back as None.  NaN is what CSV readers and most computations put there.
    """
    positions = []
    for position, dtype in enumerate(frame.dtypes):
        if dtype != object:
            continue
        values = frame.iloc[:, position].to_numpy()
        missing = values[pd.isna(values)]
        if missing.size and set(map(type, missing)) == {float}:
            positions.append(position)
    return positions


def _with_nan(frame, positions):
    for position in positions:
        values = frame.iloc[:, position].to_numpy(dtype=object, copy=True)
        values[pd.isna(values)] = np.nan
        # Set by position: labels may repeat in a pickled table, never in a Parquet one.
        frame.isetitem(position, pd.Series(values, index=frame.index, dtype=object))
    return frame


def _same_labels(first, second):
    return (type(first) is type(second) and first.dtype == second.dtype
            and first.inferred_type == second.inferred_type and first.equals(second))


def _null_kind(column):
    """The set of types of an object column's missing values; None for another column."""
    if column.dtype != object:
        return None
    values = column.to_numpy()
    return set(map(type, values[pd.isna(values)]))


def _same_column(left, right):
    """Whether two columns hold exactly the same: dtype, values, index, missing markers."""
    if left.dtype != right.dtype or not left.equals(right):
        return False
    # Unordered categories compare equal in any order; the stored order is kept.
    if isinstance(left.dtype, pd.CategoricalDtype) and not left.cat.categories.equals(right.cat.categories):
        return False
    return _null_kind(left) == _null_kind(right)


def _identical(frame, back):
    """Whether ``back`` holds exactly what ``frame`` holds: labels, index, dtypes, values."""
    if not (_same_labels(frame.columns, back.columns) and _same_labels(frame.index, back.index)):
        return False
    return all(_same_column(frame.iloc[:, position], back.iloc[:, position]) for position in range(frame.shape[1]))


def _reads_back(frame, source, positions):
    """Whether the Parquet file ``source`` (a path or a binary file) reads back as ``frame`` exactly.

    Read one column at a time (each with the index), as a reader of those columns alone reads
    it: the comparison holds one column of each form at a time, never a second copy of the table."""
    import pyarrow as pa

    if not isinstance(source, str):
        source.seek(0)
    if frame.shape[0] == 0 or frame.shape[1] == 0:
        return _identical(frame, _with_nan(read_parquet(source), positions))
    reader = parquet_file(source)
    pool = pa.default_memory_pool()
    # The column labels as a reader of the whole table makes them, from its first row.
    batch = next(reader.iter_batches(batch_size=1, use_threads=False))
    if not _same_labels(frame.columns, to_pandas(pa.Table.from_batches([batch])).columns):
        return False
    for position in range(frame.shape[1]):
        table = reader.read(columns=[frame.columns[position]], use_threads=False, use_pandas_metadata=True)
        back = _with_nan(to_pandas(table, self_destruct=True), [0] if position in positions else [])
        del table
        # Each column's columnar form is made once: the pool keeps none of it for the next.
        pool.release_unused()
        if back.shape[1] != 1 or (position == 0 and not _same_labels(frame.index, back.index)):
            return False
        if not _same_column(frame.iloc[:, position], back.iloc[:, 0]):
            return False
    return True


def _scratch_file(folder):
    """An unnamed temporary file in ``folder`` (the system's temporary folder where that takes
    none): nothing of it is left behind, whenever the process ends."""
    import tempfile

    try:
        return tempfile.TemporaryFile(dir=folder)
    except OSError:
        return tempfile.TemporaryFile()


# Cells of a large table converted to Arrow's columnar form at a time (about 32 MB of numbers):
# the Parquet form is written a row group at a time, so that no whole table's columnar copy is
# ever held beside the frame.
_GROUP_CELLS = 1 << 22


def _group_rows(frame):
    return max(1, _GROUP_CELLS // max(1, frame.shape[1]))


def _write_parquet(frame, target):
    """The Parquet form of ``frame`` at ``target``: ``frame.to_parquet`` with zstd (the very
    bytes) for a table of one row group; a larger table a row group of ``_group_rows`` rows at a
    time, under the schema and pandas metadata (index, attrs) that pandas writes for the whole."""
    n_rows, step = frame.shape[0], _group_rows(frame)
    if n_rows <= step:
        frame.to_parquet(target, engine="pyarrow", compression="zstd", index=None)
        return
    import pyarrow as pa
    import pyarrow.parquet as pq

    schema = pa.Schema.from_pandas(frame, preserve_index=None)
    if frame.attrs:
        schema = schema.with_metadata({**schema.metadata, b"PANDAS_ATTRS": json.dumps(frame.attrs).encode()})
    # A float column's dictionary rarely pays and is tried anew in each row group: it would
    # cost each group's time and a dictionary page of its own.
    dictionary = [field.name for field in schema if not pa.types.is_floating(field.type)]
    pool = pa.default_memory_pool()
    with pq.ParquetWriter(target, schema, compression="zstd", use_dictionary=dictionary) as writer:
        for begin in range(0, n_rows, step):
            # On this thread: the archive is written beside the CSV copies, and a team of
            # threads per group was slower than one (and held more).
            part = pa.Table.from_pandas(frame.iloc[begin:begin + step], schema=schema, preserve_index=None,
                                        nthreads=1)
            writer.write_table(part, row_group_size=step)
            del part
            pool.release_unused()


def _encoded(frame, folder):
    """The table's Parquet form in an unnamed temporary file in ``folder``, as (the file, what
    Arrow opens it by); None when Arrow does not write the table."""
    # Parquet names columns by text only.
    if isinstance(frame.columns, pd.MultiIndex) or not all(isinstance(label, str) for label in frame.columns):
        return None
    scratch = _scratch_file(folder)
    # Arrow writes and reads a file that it opens by its name itself, without the interpreter:
    # the unnamed file by its name in /proc where there is one.
    named = "/proc/self/fd/%d" % scratch.fileno()
    target = named if os.path.exists(named) else scratch
    try:
        with ignoring():
            _write_parquet(frame, target)
    except Exception:
        # Whatever keeps Parquet from holding the table (Arrow refuses mixed object columns,
        # repeated labels ...), the pickle holds it.
        scratch.close()
        return None
    return scratch, target


def _store_table(archive, name, frame, encoded):
    """Store ``frame`` as the member ``name``: its Parquet form (``_encoded``) where that reads
    back as the table exactly, else a pickle of the frame. Returns the manifest entry."""
    if encoded is not None:
        scratch, target = encoded
        with scratch:
            positions = _nan_columns(frame)
            try:
                with ignoring():
                    same = _reads_back(frame, target, positions)
            except Exception:
                same = False
            if same:
                # Parquet is compressed already; it is stored as it is.
                scratch.seek(0)
                _write_file_member(archive, name, scratch)
                return {"format": "parquet", "nan_columns": positions}
    content, entry = _pickle_bytes(frame)
    archive.writestr(name, content, compress_type=zipfile.ZIP_DEFLATED)
    return entry


def _pickle_bytes(frame):
    buffer = io.BytesIO()
    frame.to_pickle(buffer, compression=None)
    return buffer.getvalue(), {"format": "pickle"}


def _write_file_member(archive, name, source):
    """The file ``source`` (from where it stands to its end) as the stored member ``name``: the
    very bytes ``archive.writestr`` writes of its content, copied a block at a time."""
    import shutil
    import time

    info = zipfile.ZipInfo(filename=name, date_time=time.localtime(time.time())[:6])
    info.compress_type = zipfile.ZIP_STORED
    info.external_attr = 0o600 << 16
    info.file_size = os.fstat(source.fileno()).st_size - source.tell()
    with archive.open(info, mode="w") as member:
        shutil.copyfileobj(source, member, 1 << 20)


def release_arrow_memory():
    """Hand the memory that Arrow's default pool keeps for reuse back to the system: a table's
    columnar form is made once per registration or load, and kept for no other."""
    import pyarrow as pa

    pa.default_memory_pool().release_unused()


def write_archive(path, layers, sync=True):
    """Write the tables of ``layers`` to the zip archive ``path``.

    ``layers`` maps a layer name (``SINGLE_LAYERS``, ``SPLIT_LAYERS``) to a frame, or for a
    split layer to a dictionary from split name to frame; absent layers are left out.  A
    frame that several layers share (the preprocessed table is the raw table itself until a
    pipeline runs) is stored once.  The file appears whole or not at all (``whole_file``, with
    its ``sync``).  Returns the archive's record (``archive_record``), for
    ``read_archive`` to check the file against.

    Each table is encoded into an unnamed temporary file, then read back from it one column at a
    time and copied into the archive while the next table is encoded: no table's encoded form
    is held in memory, nor a second copy of it.
    """
    frames = {}
    for layer, content in layers.items():
        if content is not None:
            for frame in (content.values() if layer in SPLIT_LAYERS else [content]):
                frames.setdefault(id(frame), frame)
    try:
        _write_members(path, layers, frames, sync)
    finally:
        release_arrow_memory()
    return archive_record(path)


def _write_members(path, layers, frames, sync):
    from concurrent.futures import ThreadPoolExecutor

    folder = os.path.dirname(os.path.abspath(path))
    entries = {}

    def finish(key, frame, name, stored):
        entries[key] = {"member": name, **stored.result(), "shape": list(frame.shape), "columns": _labels(frame)}

    with whole_file(path, "wb", sync=sync) as stream, zipfile.ZipFile(stream, "w") as archive:
        # A table is read back and stored on a thread of its own while the next one is encoded
        # (Arrow leaves the interpreter free while it encodes): one table ahead at most.
        with ThreadPoolExecutor(max_workers=1, thread_name_prefix="quorlin-table") as storing:
            previous = None
            for number, (key, frame) in enumerate(frames.items()):
                encoded = _encoded(frame, folder)
                if previous is not None:
                    finish(*previous)
                name = "table-%d" % number
                previous = (key, frame, name, storing.submit(_store_table, archive, name, frame, encoded))
            if previous is not None:
                finish(*previous)

        manifest_layers = {}
        for layer, content in layers.items():
            if content is None:
                continue
            if layer in SPLIT_LAYERS:
                manifest_layers[layer] = [[str(split), dict(entries[id(frame)])] for split, frame in content.items()]
            else:
                manifest_layers[layer] = dict(entries[id(content)])
        manifest = {"format_version": FORMAT_VERSION, "layers": manifest_layers}
        archive.writestr(MANIFEST, json.dumps(manifest))
    return entries


def _read_member(archive, entry, raw):
    """One table of the archive; ``raw``, the archive's file when its digest was checked (a
    stored member is then read in place, without the zip's own check of its bytes), else None."""
    info = archive.getinfo(entry["member"])
    if entry["format"] == "parquet" and raw is not None and info.compress_type == zipfile.ZIP_STORED:
        # Read in place from the file, each column's columnar form let go once converted: the
        # load holds little more than the frame it makes. Read on this thread: Arrow's pool
        # threads could abort the process at its exit.
        reader = parquet_file(_MemberSlice(raw, _member_start(raw, info), info.file_size))
        table = reader.read(use_threads=False, use_pandas_metadata=True)
        del reader
        table = _with_nan(to_pandas(table, self_destruct=True), entry.get("nan_columns", []))
    elif entry["format"] == "parquet":
        table = _with_nan(read_parquet(archive.read(entry["member"])), entry.get("nan_columns", []))
    else:
        table = pd.read_pickle(io.BytesIO(archive.read(entry["member"])), compression=None)
    if not isinstance(table, pd.DataFrame):
        raise DamagedArchive("the member " + repr(entry["member"]) + " holds no table")
    # Archives written before shapes were recorded have none to compare.
    if "shape" in entry and (list(table.shape) != entry["shape"] or _labels(table) != entry["columns"]):
        raise DamagedArchive("the member " + repr(entry["member"]) + " is not the table of the manifest")
    return table


def _checked_manifest(archive, path):
    manifest = json.loads(archive.read(MANIFEST))
    if manifest.get("format_version", 0) > FORMAT_VERSION:
        raise NewerArchive("The stored tables " + repr(str(path)) + " were written by a newer "
                         "version (format " + str(manifest.get("format_version")) + ").")
    for layer, content in manifest["layers"].items():
        entries = [entry for _, entry in content] if layer in SPLIT_LAYERS else [content]
        for entry in entries:
            if entry["format"] not in ("parquet", "pickle"):
                raise DamagedArchive("the table " + repr(entry["member"]) + " has the unknown format "
                                     + repr(entry["format"]))
    return manifest


def read_archive(path, record=None):
    """The layers of the archive ``path``, as ``write_archive`` took them.

    With ``record`` (what ``write_archive`` returned), a file that does not match it is
    refused before anything in it is read.  An archive that cannot be read whole (missing,
    truncated or altered file, members or manifest) raises ``DamagedArchive``, whatever
    library error lies behind it; an archive of a newer format raises ``NewerArchive``.
    Each use of a table is a frame of its own, also where the registered layers shared one.
    Unpickling runs code: read only archives of a trusted store.
    """
    try:
        if record is not None and archive_record(path) != {"bytes": record.get("bytes"),
                                                           "sha256": record.get("sha256")}:
            raise DamagedArchive("the file does not match its record")
        with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
            manifest = _checked_manifest(archive, path)
            tables = {}

            def table(entry):
                name = entry["member"]
                if name in tables:
                    return tables[name].copy(deep=True)
                tables[name] = _read_member(archive, entry, None if record is None else raw)
                return tables[name]

            layers = {}
            for layer, content in manifest["layers"].items():
                if layer in SPLIT_LAYERS:
                    layers[layer] = {str(split): table(entry) for split, entry in content}
                elif layer in SINGLE_LAYERS:
                    layers[layer] = table(content)
                else:
                    raise DamagedArchive("the manifest names the unknown layer " + repr(layer))
    except (DamagedArchive, NewerArchive, MemoryError):
        raise
    except Exception as error:
        # zipfile, zlib, JSON, Parquet and unpickling each fail in their own way on a damaged file.
        raise DamagedArchive(type(error).__name__ + ": " + str(error)) from error
    finally:
        release_arrow_memory()
    return layers


class _MemberSlice(io.RawIOBase):
    """The bytes of one stored (uncompressed) member of a zip archive, read in place: a reader
    that seeks reads only what it asks for."""

    def __init__(self, raw, start, size):
        super().__init__()
        self._raw, self._start, self._size, self._position = raw, start, size, 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        base = {io.SEEK_SET: 0, io.SEEK_CUR: self._position, io.SEEK_END: self._size}[whence]
        self._position = max(0, base + offset)
        return self._position

    def readinto(self, buffer):
        count = max(0, min(len(buffer), self._size - self._position))
        self._raw.seek(self._start + self._position)
        data = self._raw.read(count)
        buffer[:len(data)] = data
        self._position += len(data)
        return len(data)


def _member_start(raw, info):
    """Where the bytes of the member ``info`` begin in the archive file ``raw``."""
    raw.seek(info.header_offset)
    header = raw.read(30)
    if len(header) < 30 or header[:4] != b"PK\x03\x04":
        raise DamagedArchive("the member " + repr(info.filename) + " has no local header")
    name_length = int.from_bytes(header[26:28], "little")
    extra_length = int.from_bytes(header[28:30], "little")
    return info.header_offset + 30 + name_length + extra_length


def read_head(path, record, wanted, count):
    """The first ``count`` rows of some tables of the archive ``path``, read without the others:
    ``wanted`` lists (layer, split or None); the answer maps each to its frame, and ``"columns"``
    to the manifest's column labels by layer. None when a wanted table is not a Parquet member
    (a pickle is read whole, as ``read_archive`` reads it) or the layer is absent. The archive is
    checked against ``record`` first, as ``read_archive`` checks it."""
    import pyarrow as pa

    try:
        if archive_record(path) != {"bytes": record.get("bytes"), "sha256": record.get("sha256")}:
            raise DamagedArchive("the file does not match its record")
        with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
            manifest = _checked_manifest(archive, path)
            layers = manifest["layers"]
            found = {"columns": {layer: (content["columns"] if layer in SINGLE_LAYERS else None)
                                 for layer, content in layers.items()}}
            for layer, split in wanted:
                content = layers.get(layer)
                if content is None:
                    return None
                if split is not None:
                    content = dict((str(name), entry) for name, entry in content).get(str(split))
                    if content is None:
                        return None
                if content["format"] != "parquet":
                    return None
                info = archive.getinfo(content["member"])
                if info.compress_type != zipfile.ZIP_STORED:
                    return None
                source = _MemberSlice(raw, _member_start(raw, info), info.file_size)
                reader = parquet_file(source, buffer_size=1 << 16)
                batch = next(reader.iter_batches(batch_size=max(1, int(count)), use_threads=False), None)
                table = (reader.schema_arrow.empty_table() if batch is None else pa.Table.from_batches([batch]))
                with ignoring():
                    frame = _with_nan(to_pandas(table), content.get("nan_columns", []))
                if _labels(frame) != content["columns"]:
                    raise DamagedArchive("the member " + repr(content["member"]) + " is not the table of the manifest")
                found[(layer, split)] = frame.iloc[:count]
    except (DamagedArchive, NewerArchive, MemoryError):
        raise
    except Exception as error:
        raise DamagedArchive(type(error).__name__ + ": " + str(error)) from error
    return found

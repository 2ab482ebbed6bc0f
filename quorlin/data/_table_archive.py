"""The typed copy of a registered data set's tables: one archive that loads back as it was.

The CSV artefacts of a registration are text: they cannot tell the texts "NA", "None",
"n/a" or "" from a missing value, nor the code "007" from the number 7, and they keep no
dtype (categories, nullable integers, booleans with gaps, dates with their time zone).
Beside them a registration writes one zip archive: a manifest and one member per table,
each table in Parquet (values, dtypes, column order and missing values as they are).

Every table is read back from its Parquet bytes before it is written, and compared with
the original; a table that Parquet does not hold exactly (an object column with values of
several kinds, labels that are not text, repeated labels ...) is stored as a pickle of the
frame instead.  The registration's pipeline file is a pickle already, so a store whose
data sets are loaded must be trusted either way.
"""
import io
import json
import warnings
import zipfile

import numpy as np
import pandas as pd

MANIFEST = "manifest.json"
FORMAT_VERSION = 1

# Each layer holds one table, or a dictionary of named tables (the extra splits).
SINGLE_LAYERS = ("raw", "protected", "data")
SPLIT_LAYERS = ("raw_extra", "protected_extra", "extra")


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


def _null_kinds(frame):
    """Per object column, the set of types of its missing values."""
    kinds = []
    for position, dtype in enumerate(frame.dtypes):
        if dtype == object:
            values = frame.iloc[:, position].to_numpy()
            kinds.append(set(map(type, values[pd.isna(values)])))
        else:
            kinds.append(None)
    return kinds


def _identical(frame, back):
    """Whether ``back`` holds exactly what ``frame`` holds: labels, index, dtypes, values."""
    for first, second in ((frame.columns, back.columns), (frame.index, back.index)):
        if (type(first) is not type(second) or first.dtype != second.dtype
                or first.inferred_type != second.inferred_type or not first.equals(second)):
            return False
    for position in range(frame.shape[1]):
        left, right = frame.iloc[:, position], back.iloc[:, position]
        if left.dtype != right.dtype or not left.equals(right):
            return False
        # Unordered categories compare equal in any order; the stored order is kept.
        if isinstance(left.dtype, pd.CategoricalDtype) and not left.cat.categories.equals(right.cat.categories):
            return False
    return _null_kinds(frame) == _null_kinds(back)


def _parquet_bytes(frame):
    """The table as Parquet bytes with the manifest entry to read it, or None when Parquet
    does not give the table back exactly."""
    # Parquet names columns by text only.
    if isinstance(frame.columns, pd.MultiIndex) or not all(isinstance(label, str) for label in frame.columns):
        return None
    positions = _nan_columns(frame)
    buffer = io.BytesIO()
    try:
        with warnings.catch_warnings():
            # The comparison below decides whether what Parquet gives back will do.
            warnings.simplefilter("ignore")
            frame.to_parquet(buffer, engine="pyarrow", compression="zstd", index=None)
            content = buffer.getvalue()
            back = _with_nan(pd.read_parquet(io.BytesIO(content), engine="pyarrow"), positions)
    except Exception:
        # Whatever keeps Parquet from holding the table (Arrow refuses mixed object columns,
        # repeated labels ...), the pickle holds it.
        return None
    if not _identical(frame, back):
        return None
    return content, {"format": "parquet", "nan_columns": positions}


def _pickle_bytes(frame):
    buffer = io.BytesIO()
    frame.to_pickle(buffer, compression=None)
    return buffer.getvalue(), {"format": "pickle"}


def write_archive(path, layers):
    """Write the tables of ``layers`` to the zip archive ``path``.

    ``layers`` maps a layer name (``SINGLE_LAYERS``, ``SPLIT_LAYERS``) to a frame, or for a
    split layer to a dictionary from split name to frame; absent layers are left out.  A
    frame that several layers share (the preprocessed table is the raw table itself until a
    pipeline runs) is stored once.
    """
    members, stored, manifest_layers = [], {}, {}

    def member_of(frame):
        key = id(frame)
        if key not in stored:
            content = _parquet_bytes(frame)
            if content is None:
                content = _pickle_bytes(frame)
            name = "table-%d" % len(members)
            # Parquet is compressed already; a pickle is not.
            members.append((name, content[0], zipfile.ZIP_STORED if content[1]["format"] == "parquet"
                            else zipfile.ZIP_DEFLATED))
            stored[key] = (name, content[1], frame)
        return {"member": stored[key][0], **stored[key][1]}

    for layer, content in layers.items():
        if content is None:
            continue
        if layer in SPLIT_LAYERS:
            manifest_layers[layer] = [[str(split), member_of(frame)] for split, frame in content.items()]
        else:
            manifest_layers[layer] = member_of(content)
    manifest = {"format_version": FORMAT_VERSION, "layers": manifest_layers}
    with zipfile.ZipFile(path, "w") as archive:
        for name, content, compression in members:
            archive.writestr(name, content, compress_type=compression)
        archive.writestr(MANIFEST, json.dumps(manifest))


def _read_member(archive, entry):
    content = io.BytesIO(archive.read(entry["member"]))
    if entry["format"] == "parquet":
        return _with_nan(pd.read_parquet(content, engine="pyarrow"), entry.get("nan_columns", []))
    if entry["format"] == "pickle":
        return pd.read_pickle(content, compression=None)
    raise ValueError("The stored table " + repr(entry["member"]) + " has the unknown format "
                     + repr(entry["format"]) + "; it was written by a newer version.")


def read_archive(path):
    """The layers of the archive ``path``, as ``write_archive`` took them.

    Each use of a table is a frame of its own, also where the registered layers shared one.
    Unpickling runs code: read only archives of a trusted store.
    """
    with zipfile.ZipFile(path) as archive:
        manifest = json.loads(archive.read(MANIFEST))
        if manifest.get("format_version", 0) > FORMAT_VERSION:
            raise ValueError("The stored tables " + repr(str(path)) + " were written by a newer "
                             "version (format " + str(manifest.get("format_version")) + ").")
        tables = {}

        def table(entry):
            name = entry["member"]
            if name in tables:
                return tables[name].copy(deep=True)
            tables[name] = _read_member(archive, entry)
            return tables[name]

        layers = {}
        for layer, content in manifest["layers"].items():
            if layer in SPLIT_LAYERS:
                layers[layer] = {split: table(entry) for split, entry in content}
            else:
                layers[layer] = table(content)
    return layers

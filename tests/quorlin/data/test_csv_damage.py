"""Files a download or a copy damaged: a compressed file or an archive inside one with a bit
flipped or cut short loads the table written or is refused naming the file (its stream is read to
its end, its checksum checked, a tar's inside a gzip file too); a tar whose header does not check
is a damaged tar, whatever its name; a table of a header alone is refused naming the file."""
import bz2
import gzip
import io
import lzma
import tarfile
import zipfile

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

rng = np.random.default_rng(0)
TABLE = pd.DataFrame({"a": rng.integers(0, 1000, 1500), "b": np.round(rng.normal(size=1500), 6),
                      "y": rng.integers(0, 2, 1500)})
TEXT = TABLE.to_csv(index=False).encode()


def _tar(mode, data=TEXT):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode) as archive:
        member = tarfile.TarInfo("data.csv")
        member.size = len(data)
        archive.addfile(member, io.BytesIO(data))
    return buffer.getvalue()


def _zip(data=TEXT):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("data.csv", data)
    return buffer.getvalue()


# Each compressed format and each archive inside one, under its own name.
COMPRESSED = {
    "gzip": ("t.csv.gz", gzip.compress(TEXT, mtime=0)),
    "bz2": ("t.csv.bz2", bz2.compress(TEXT)),
    "xz": ("t.csv.xz", lzma.compress(TEXT)),
    "zip": ("t.csv.zip", _zip()),
    "tar in gzip": ("t.tar.gz", _tar("w:gz")),
    "tar in bz2": ("t.tar.bz2", _tar("w:bz2")),
    "tar in xz": ("t.tar.xz", _tar("w:xz")),
}


def _damages(data):
    """(what, at which byte, the damaged bytes): a bit flipped at 20 places spread over the file,
    and the file cut at 10."""
    for at in np.linspace(0, len(data) - 1, 20).astype(int):
        flipped = bytearray(data)
        flipped[at] ^= 1 << (at % 8)
        yield "flipped", int(at), bytes(flipped)
    for at in np.linspace(1, len(data) - 1, 10).astype(int):
        yield "cut", int(at), data[:at]


@pytest.mark.parametrize("source", ["path", "stream"])
@pytest.mark.parametrize("format_", list(COMPRESSED))
def test_a_damaged_compressed_file_loads_the_table_written_or_is_refused_naming_it(tmp_path, format_, source):
    name, data = COMPRESSED[format_]
    path = tmp_path / name
    label = repr(str(path)) if source == "path" else "the stream passed"
    faults = []
    for damage, at, damaged in _damages(data):
        path.write_bytes(damaged)
        try:
            loaded = DataSetBase()
            loaded.load_csv(str(path) if source == "path" else io.BytesIO(damaged))
        except (ValueError, MemoryError) as error:
            said = str(error)
            # A stream has no name to say what it is: its first bytes damaged, it is read as text.
            as_text = source == "stream" and at < 4
            if not said.startswith("Cannot read " + label) or not (as_text or "damaged" in said):
                faults.append((damage, at, said[:300]))
            continue
        if not loaded.to_df().equals(TABLE):
            faults.append((damage, at, "silently wrong"))
    assert faults == []


def _damaged_header(data, at):
    damaged = bytearray(data)
    damaged[at] ^= 4
    return bytes(damaged)


# A byte of the tar's first header changed: its name, mode, size, checksum, mark, and its padding.
HEADER_BYTES = [0, 100, 125, 150, 257, 300, 500]


@pytest.mark.parametrize("at", HEADER_BYTES)
@pytest.mark.parametrize("name, made", [
    ("t.tar", lambda data: data),
    ("t.csv", lambda data: data),  # the bytes alone say tar
    ("t.tar.gz", lambda data: gzip.compress(data, mtime=0)),  # whole as a gzip file, damaged as a tar
    ("t.csv.bz2", bz2.compress),
])
def test_a_tar_whose_header_does_not_check_is_refused_as_a_damaged_tar(tmp_path, name, made, at):
    path = tmp_path / name
    path.write_bytes(made(_damaged_header(_tar("w"), at)))
    for given in (str(path), io.BytesIO(path.read_bytes())):
        label = repr(str(path)) if isinstance(given, str) else "the stream passed"
        with pytest.raises(ValueError, match="^Cannot read " + label + " as a CSV file: it is a tar archive"
                                             ".* damaged \\(ReadError: its first header's checksum does not match"):
            DataSetBase().load_csv(given)


@pytest.mark.parametrize("made, source", [
    (lambda path: path.write_bytes(b"a,b,y\n"), lambda path: str(path)),
    (lambda path: path.write_bytes(b"a,b,y\r\n"), lambda path: open(path, "rb")),
    (lambda path: path.write_bytes(gzip.compress(b"a,b,y\n")), lambda path: str(path)),
])
def test_a_table_of_a_header_alone_is_refused_naming_the_file_and_its_columns(tmp_path, made, source):
    path = tmp_path / "header.csv.gz"
    made(path)
    given = source(path)
    try:
        with pytest.raises(ValueError, match="^Cannot read " + repr(str(path)) + " as a table: it holds a header "
                                             "line of the columns 'a', 'b', 'y' and no row below it"):
            DataSetBase().load_csv(given)
    finally:
        if hasattr(given, "close"):
            given.close()


def test_a_zstd_file_without_its_reader_is_refused_naming_the_file(tmp_path):
    try:
        import zstandard  # noqa: F401
    except ImportError:
        pass
    else:
        pytest.skip("zstandard is installed: pandas reads the file")
    path = tmp_path / "t.csv"  # its bytes say zstd
    path.write_bytes(b"(\xb5/\xfd\x00\x00" + bytes(40))
    with pytest.raises(ImportError, match="^Cannot read " + repr(str(path)) + " as a CSV file: it is a zstd file, "
                                          "and pandas reads one with the zstandard package, which is not installed"):
        DataSetBase().load_csv(str(path))

"""Compressed files and archives given to load_csv: read by what their first bytes say they are,
from every kind of source (a path by its name or another, an open file, a stream, a file URL),
and an archive whose one member is no file refused naming the archive and the member."""
import bz2
import contextlib
import gzip
import io
import lzma
import tarfile
import zipfile

import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase

TEXT = b"a,b,y\n1,0.5,0\n2,1.5,1\n3,2.5,0\n"


def _tar(mode):
    def write(data):
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode=mode) as archive:
            member = tarfile.TarInfo("t.csv")
            member.size = len(data)
            archive.addfile(member, io.BytesIO(data))
        return buffer.getvalue()
    return write


def _zip(data):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr("t.csv", data)
    return buffer.getvalue()


# format -> (its file name's ending, its bytes made from the text)
FORMATS = {
    "gzip": (".csv.gz", gzip.compress),
    "bz2": (".csv.bz2", bz2.compress),
    "xz": (".csv.xz", lzma.compress),
    "zip": (".csv.zip", _zip),
    "tar": (".tar", _tar("w")),
    "gzip tar": (".tar.gz", _tar("w:gz")),
    "bz2 tar": (".tar.bz2", _tar("w:bz2")),
    "plain text named .gz": (".csv.gz", lambda data: data),
}


class _Unseekable(io.RawIOBase):
    """A binary stream read once, as a pipe or a socket is."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        chunk = self._data.read(len(buffer))
        buffer[:len(chunk)] = chunk
        return len(chunk)


# source -> the source load_csv is given for the file at ``path`` (no compression= given).
SOURCES = {
    "path": lambda path: str(path),
    "path named .csv": lambda path: str(path.rename(path.with_name("misnamed.csv"))),
    "open binary file": lambda path: open(path, "rb"),
    "stream": lambda path: io.BytesIO(path.read_bytes()),
    "stream read once": lambda path: io.BufferedReader(_Unseekable(path.read_bytes())),
    "file URL": lambda path: path.as_uri(),
}


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("kind", list(FORMATS))
def test_every_source_of_a_compressed_file_or_archive_reads_the_table_it_holds(tmp_path, kind, source):
    ending, made = FORMATS[kind]
    path = tmp_path / ("table" + ending)
    path.write_bytes(made(TEXT))
    given = SOURCES[source](path)
    ds = DataSetBase()
    with contextlib.closing(given) if hasattr(given, "close") else contextlib.nullcontext():
        ds.load_csv(given)
    pd.testing.assert_frame_equal(ds.to_df(), pd.read_csv(io.BytesIO(TEXT)))


def _odd_tar(kind):
    def write():
        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w") as archive:
            member = tarfile.TarInfo("t.csv")
            member.type = {"folder": tarfile.DIRTYPE, "device": tarfile.CHRTYPE, "named pipe": tarfile.FIFOTYPE}[kind]
            archive.addfile(member)
        return buffer.getvalue()
    return write


def _zip_link():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        member = zipfile.ZipInfo("t.csv")
        member.external_attr = 0o120777 << 16  # a symbolic link's mode; its data, the target's path
        archive.writestr(member, "/etc/passwd")
    return buffer.getvalue()


def _zip_folder():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        archive.writestr(zipfile.ZipInfo("t.csv/"), "")
    return buffer.getvalue()


# archive -> (its file name, its bytes, what the refusal says of its one member)
ODD_ARCHIVES = {
    "tar of a folder": ("odd.tar", _odd_tar("folder"), "the tar archive holds one member, 't.csv', a folder, not a file"),
    "tar of a device": ("odd.tar", _odd_tar("device"), "the tar archive holds one member, 't.csv', a device, not a file"),
    "tar of a pipe": ("odd.tar", _odd_tar("named pipe"),
                      "the tar archive holds one member, 't.csv', a named pipe, not a file"),
    "zip of a link": ("odd.zip", _zip_link, "the zip archive holds one member, 't.csv', a symbolic link to "
                                            "'/etc/passwd', which the archive does not hold"),
    "zip of a folder": ("odd.zip", _zip_folder, "the zip archive holds one member, 't.csv/', a folder, not a file"),
}


@pytest.mark.parametrize("source", ["path", "open binary file", "stream", "stream read once", "file URL"])
@pytest.mark.parametrize("archive", list(ODD_ARCHIVES))
def test_an_archive_whose_one_member_is_no_file_is_refused_naming_it_and_the_member(tmp_path, archive, source):
    name, made, said = ODD_ARCHIVES[archive]
    path = tmp_path / name
    path.write_bytes(made())
    given = SOURCES[source](path)
    named = "the stream passed" if source.startswith("stream") else "'[^']*odd.(tar|zip)'"
    with contextlib.closing(given) if hasattr(given, "close") else contextlib.nullcontext():
        with pytest.raises(ValueError, match="^Cannot read " + named + " as a CSV file: "
                                             + said.replace("(", r"\(").replace(")", r"\)") + ".*give that file's path"):
            DataSetBase().load_csv(given)


def test_a_compression_the_caller_names_is_kept():
    # Bytes that are no gzip file, named so by the caller: pandas' refusal, not a guess.
    with pytest.raises(Exception, match="gzip|Not a gzipped file"):
        DataSetBase().load_csv(io.BytesIO(TEXT), compression="gzip")
    ds = DataSetBase()
    ds.load_csv(io.BytesIO(bz2.compress(TEXT)), compression="bz2")
    pd.testing.assert_frame_equal(ds.to_df(), pd.read_csv(io.BytesIO(TEXT)))


@pytest.mark.parametrize("mode", ["w:gz", "w:bz2", "w:xz"])
def test_a_large_compressed_tar_is_read_as_the_tar_it_holds(tmp_path, mode):
    # Rows enough that the archive's first compressed bytes do not hold its first header decompressed.
    rng = np.random.default_rng(0)
    table = pd.DataFrame({"a": rng.integers(0, 10 ** 9, 60_000), "y": rng.integers(0, 2, 60_000)})
    path = tmp_path / "big.tar"  # named as a plain tar: its bytes say which compression
    path.write_bytes(_tar(mode)(table.to_csv(index=False).encode()))
    for given in (str(path), io.BytesIO(path.read_bytes())):
        ds = DataSetBase()
        ds.load_csv(given)
        pd.testing.assert_frame_equal(ds.to_df(), table)


@pytest.mark.parametrize("header", ["BZh9,x,y", "BZh,ustar,y"])
def test_text_that_begins_as_a_mark_does_is_read_as_text(tmp_path, header):
    text = header + "\n1,2,0\n3,4,1\n"
    ds = DataSetBase()
    ds.load_csv(io.BytesIO(text.encode()))
    pd.testing.assert_frame_equal(ds.to_df(), pd.read_csv(io.StringIO(text)))

"""Every source load_csv reads (paths named for their bytes or not, binary and text handles, a
buffer, text streams of the bytes decoded, a pipe, file and http URLs named and misnamed, an http
body sent gzip-encoded) against every format a table comes in (plain, compressed, archived, an
archive inside an archive, cut short, a bomb): each cell reads the table pandas reads from the
text, or is refused in words that name the file."""
import bz2
import contextlib
import functools
import gzip
import http.server
import io
import lzma
import os
import pathlib
import tarfile
import threading
import urllib.parse
import zipfile
import zlib

import pandas as pd
import pytest

from quorlin.data.base import DataSetBase
from quorlin.data.utils import _csv_source

TEXT = b"a,b,y\n1,0.5,0\n2,1.5,1\n3,2.5,0\n"
# Rows enough that a cut leaves the compressed stream short of its end, past its first bytes.
LONG_TEXT = b"a,b,y\n" + b"".join(b"%d,%d.5,%d\n" % (i, i * 7 % 13, i % 2) for i in range(4000))


def _zip(name, data):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(name, data)
    return buffer.getvalue()


def _tar(name, data, mode="w"):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=mode) as archive:
        member = tarfile.TarInfo(name)
        member.size = len(data)
        archive.addfile(member, io.BytesIO(data))
    return buffer.getvalue()


def _gzip(data):
    return gzip.compress(data, mtime=0)


# The memory limit the bomb of lines is read under: its table needs more.
LOWERED_LIMIT = 1 << 20

# format -> (file name, its bytes, None when it holds the table, else what its refusal says)
FORMATS = {
    "plain": ("t.csv", TEXT, None),
    "gz": ("t.csv.gz", _gzip(TEXT), None),
    "bz2": ("t.csv.bz2", bz2.compress(TEXT), None),
    "xz": ("t.csv.xz", lzma.compress(TEXT), None),
    "zip": ("t.csv.zip", _zip("t.csv", TEXT), None),
    "tar": ("t.tar", _tar("t.csv", TEXT), None),
    "tar.gz": ("t.tar.gz", _tar("t.csv", TEXT, "w:gz"), None),
    "tar.bz2": ("t.tar.bz2", _tar("t.csv", TEXT, "w:bz2"), None),
    "zip in zip": ("nested.zip", _zip("inner.zip", _zip("t.csv", TEXT)), "'inner.zip', itself a zip archive"),
    "gz in tar": ("nested.tar", _tar("t.csv.gz", _gzip(TEXT)), "'t.csv.gz', itself a gzip file"),
    "truncated gz": ("cut.csv.gz", _gzip(LONG_TEXT)[:-200], "cut short"),
    "truncated zip": ("cut.zip", _zip("t.csv", LONG_TEXT)[:-200], "cut short"),
    "bomb of zeros": ("zeros.csv.gz", _gzip(bytes(4 << 20)), "NUL bytes"),
    "bomb of lines": ("lines.csv.zip", _zip("lines.csv", b"y\n" + b"0\n" * (1 << 20)), "too big for memory"),
    "gz bomb of lines": ("lines.csv.gz", _gzip(b"y\n" + b"0\n" * (1 << 20)), "too big for memory"),
}


def _misnamed(format_):
    return "misnamed.csv.gz" if format_ == "plain" else "misnamed.csv"


class _Files:
    """Every format's file under its name and a wrong one, in one folder served over http."""

    def __init__(self, folder):
        self.folder = folder
        for name, data, _ in FORMATS.values():
            (folder / name).write_bytes(data)
        handler = functools.partial(_QuietHandler, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def path(self, format_, misnamed=False):
        name, data, _ = FORMATS[format_]
        if not misnamed:
            return self.folder / name
        # One misnamed file at a time: each format's bytes under the same wrong name.
        folder = self.folder / ("misnamed-" + format_.replace(" ", "-"))
        folder.mkdir(exist_ok=True)
        path = folder / _misnamed(format_)
        if not path.exists():
            path.write_bytes(data)
        return path

    def url(self, path, encoded=False):
        return "http://127.0.0.1:%d/%s%s" % (self.server.server_address[1], _ENCODED if encoded else "",
                                             path.relative_to(self.folder).as_posix())

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# A path under this folder is the file below it, sent with Content-Encoding: gzip; under
# "coded/CODINGS/", sent in those codings (joined by "+"), applied in that order.
_ENCODED = "gzip-encoded/"

# coding -> (the header's name of it, how it encodes a body)
CODINGS = {
    "gzip": ("gzip", _gzip),
    "x-gzip": ("x-gzip", _gzip),
    "deflate": ("deflate", zlib.compress),
    "raw deflate": ("deflate", lambda data: zlib.compress(data)[2:-4]),  # as some servers send it
    "identity": ("identity", lambda data: data),
    "cut gzip": ("gzip", lambda data: _gzip(data)[:-6]),
    "br": ("br", lambda data: data),
}


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/" + _ENCODED):
            codings, name = ["gzip"], self.path[1 + len(_ENCODED):]
        elif self.path.startswith("/coded/"):
            coded, name = self.path[len("/coded/"):].split("/", 1)
            codings = urllib.parse.unquote(coded).split("+")
        else:
            return super().do_GET()
        body = (pathlib.Path(self.directory) / name).read_bytes()
        for coding in codings:
            body = CODINGS[coding][1](body)
        self.send_response(200)
        self.send_header("Content-Type", "text/csv")
        self.send_header("Content-Encoding", ", ".join(CODINGS[coding][0] for coding in codings))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def _pipe(data):
    """The reading end of a pipe that a thread writes ``data`` into, and that thread."""
    read, write = os.pipe()

    def feed():
        with os.fdopen(write, "wb") as stream:
            with contextlib.suppress(BrokenPipeError):
                stream.write(data)

    thread = threading.Thread(target=feed, daemon=True)
    thread.start()
    return os.fdopen(read, "rb")


# source -> (the source load_csv is given, how its refusals name it)
SOURCES = {
    "path": lambda files, f: (str(files.path(f)), repr(str(files.path(f)))),
    "misnamed path": lambda files, f: (str(files.path(f, True)), repr(str(files.path(f, True)))),
    "binary handle": lambda files, f: (open(files.path(f), "rb"), repr(str(files.path(f)))),
    "text handle": lambda files, f: (open(files.path(f), "r"), repr(str(files.path(f)))),
    "text wrapper of a buffer": lambda files, f: (io.TextIOWrapper(io.BytesIO(files.path(f).read_bytes()),
                                                                   encoding="latin-1"), "the stream passed"),
    # What a download's .text holds: the bytes decoded, as latin-1 without a charset, or as UTF-8.
    "text stream": lambda files, f: (io.StringIO(files.path(f).read_bytes().decode("latin-1")), "the stream passed"),
    "text decoded as UTF-8": lambda files, f: (io.StringIO(files.path(f).read_bytes().decode("utf-8", "replace")),
                                              "the stream passed"),
    "text read once": lambda files, f: (_TextOnce(files.path(f).read_bytes().decode("latin-1")), "the stream passed"),
    "buffer": lambda files, f: (io.BytesIO(files.path(f).read_bytes()), "the stream passed"),
    "pipe": lambda files, f: _piped(files.path(f).read_bytes()),
    "file URL": lambda files, f: (files.path(f).as_uri(), repr(files.path(f).as_uri())),
    "misnamed file URL": lambda files, f: (files.path(f, True).as_uri(), repr(files.path(f, True).as_uri())),
    "http URL": lambda files, f: (files.url(files.path(f)), repr(files.url(files.path(f)))),
    "misnamed http URL": lambda files, f: (files.url(files.path(f, True)), repr(files.url(files.path(f, True)))),
    "gzip-encoded http URL": lambda files, f: (files.url(files.path(f), True), repr(files.url(files.path(f), True))),
}


class _TextOnce(io.TextIOBase):
    """A stream of text that reads once and cannot seek, as a socket's text does."""

    def __init__(self, text):
        self._text = text

    def readable(self):
        return True

    def read(self, size=-1):
        size = len(self._text) if size is None or size < 0 else size
        taken, self._text = self._text[:size], self._text[size:]
        return taken


def _piped(data):
    stream = _pipe(data)
    return stream, "a pipe (file descriptor " + str(stream.fileno()) + ")"


def expected(source, format_):
    """None when the cell reads the table, else what its refusal says."""
    if source in ("text handle", "text wrapper of a buffer") and format_ != "plain":
        return "opened as text"
    if source.startswith("text ") and format_ != "plain":
        return "Hand the bytes themselves: io.BytesIO(data), a download's response.content"
    return FORMATS[format_][2]


def outcome(files, source, format_):
    """("equal", None), ("refused", message), ("library error", error) or ("silently wrong",
    what loaded) for one cell; the refusal is in words when it names the source."""
    given, label = SOURCES[source](files, format_)
    ds = DataSetBase()
    try:
        with contextlib.closing(given) if hasattr(given, "close") else contextlib.nullcontext():
            ds.load_csv(given)
    except (ValueError, MemoryError, TypeError, OSError) as error:
        said = str(error)
        if label in said and type(error).__module__ == "builtins" and said.startswith(("Cannot", "The")):
            return "refused", said
        return "library error", type(error).__name__ + ": " + said[:200]
    except Exception as error:  # anything else reaches the user as the library raised it
        return "library error", type(error).__name__ + ": " + str(error)[:200]
    if ds.to_df().equals(pd.read_csv(io.BytesIO(TEXT))):
        return "equal", None
    return "silently wrong", repr(ds.to_df().head(3))


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    served = _Files(tmp_path_factory.mktemp("sources"))
    yield served
    served.close()


@pytest.fixture
def lowered_limit(monkeypatch):
    monkeypatch.setattr(_csv_source, "MEMORY_LIMIT", LOWERED_LIMIT)


@pytest.mark.parametrize("format_", list(FORMATS))
@pytest.mark.parametrize("source", list(SOURCES))
def test_every_source_of_every_format_reads_the_table_or_says_why_not(files, lowered_limit, source, format_):
    got, detail = outcome(files, source, format_)
    said = expected(source, format_)
    if said is None:
        assert (got, detail) == ("equal", None)
    else:
        assert got == "refused", detail
        assert said in detail
        # Archive bytes are no text of another encoding.
        assert "encoding=" not in detail


def _tar_like_line():
    """A header line whose first 512 bytes pass a tar header's checks (the mark at byte 257, the
    checksum at 148, which reads its own 8 bytes as blanks) while tar reads no member from it."""
    line = bytearray(b"h" * 600)
    line[257:262] = b"ustar"
    line[148:156] = b" " * 8
    line[148:156] = b"%06o  " % sum(line[:512])
    return bytes(line)


# Text that starts as a format's mark does; pandas reads it as text.
LOOK_ALIKES = {
    "gzip's two bytes": (b"\x1f\x8bname,y\n1,0\n2,1\n", {"encoding": "latin-1"}),
    "gzip's three bytes and no flag": (b"\x1f\x8b\x08\x00name,y\n1,0\n2,1\n", {"encoding": "latin-1"}),
    "a tar header": (_tar_like_line() + b",y\n1,0\n2,1\n", {}),
    "zip's mark in a header": (b"PK,y\n1,0\n2,1\n", {}),
}


@pytest.mark.parametrize("name", ["t.csv", "t.csv.gz"])
@pytest.mark.parametrize("text", list(LOOK_ALIKES))
def test_text_that_starts_as_a_format_does_is_read_as_pandas_reads_it(tmp_path, text, name):
    data, kwargs = LOOK_ALIKES[text]
    path = tmp_path / name
    path.write_bytes(data)
    expected = pd.read_csv(io.BytesIO(data), **kwargs)
    text = data.decode(kwargs.get("encoding") or "utf-8")
    for given in (str(path), io.BytesIO(data), open(path, encoding=kwargs.get("encoding"), newline=""),
                  io.StringIO(text, newline=""), io.TextIOWrapper(io.BytesIO(data), kwargs.get("encoding"), newline="")):
        ds = DataSetBase()
        with contextlib.closing(given) if hasattr(given, "close") else contextlib.nullcontext():
            ds.load_csv(given, **kwargs)
        pd.testing.assert_frame_equal(ds.to_df(), expected)


@pytest.mark.parametrize("codings, said", [
    (["deflate"], None), (["raw deflate"], None), (["x-gzip"], None), (["identity"], None),
    (["gzip", "gzip"], None),  # applied twice, undone twice
    (["cut gzip"], "the server sent it gzip-encoded, and that encoding of its body is cut short or damaged"),
    (["br"], "the server sent it in the content encoding 'br', and only gzip and deflate are undone here"),
])
@pytest.mark.parametrize("format_", ["plain", "zip", "tar.gz"])
def test_an_http_bodys_content_encoding_is_undone_and_its_bytes_told_as_a_files(files, codings, said, format_):
    url = "http://127.0.0.1:%d/coded/%s/%s" % (files.server.server_address[1], urllib.parse.quote("+".join(codings)),
                                               FORMATS[format_][0])
    ds = DataSetBase()
    if said is None:
        ds.load_csv(url)
        pd.testing.assert_frame_equal(ds.to_df(), pd.read_csv(io.BytesIO(TEXT)))
    else:
        with pytest.raises(ValueError, match="^Cannot read " + repr(url) + " as a CSV file: " + said):
            ds.load_csv(url)

"""The one way the toolkit reads a CSV table: pandas' ``read_csv``, after a look at the rows'
lengths.

When the first row holds more fields than the header, pandas takes its first fields, and
those of every row, for row names (as R writes a table). That reading is right only when every
row is as long: one row longer than the others would shift the fields of every other row, and
the table would be read wrong without a word. Such a file is refused, naming the row, before
pandas reads it. A row shorter than the header keeps pandas' reading (its last fields missing).

The fields of each line are counted by the native core, in the dialect the caller's arguments
give the reader, in one pass of linear time: a line of millions of fields costs no more than
its bytes. A file whose rows are all as long keeps pandas' reading when they hold at most
``MAX_ROW_NAME_FIELDS`` fields beyond the header's; pandas builds one index level per such
field, which takes minutes for a line of millions, and no writer names rows that way.
"""
import codecs
import io
import os
import stat

import numpy as np
import pandas as pd

from quorlin.data.utils import _csv_source as _source
from quorlin.data.utils._csv_arguments import is_reader_error, named_reader_error, reader_arguments
from quorlin.data.utils._csv_header import _header_line
from quorlin.data.utils._http_body import http_body

# Fields beyond the header's that the rows may hold as row names.
MAX_ROW_NAME_FIELDS = 16

# Bytes read and counted at a time.
_CHUNK = 1 << 22

_QUOTE_NONE = 3


def _byte(value):
    """The byte of a one-character ASCII text, -1 for None, or None for anything else."""
    if value is None:
        return -1
    if isinstance(value, str) and len(value) == 1 and ord(value) < 128:
        return ord(value)
    return None


def _dialect(kwargs):
    """The native counter's dialect for the reader's arguments; None when they ask for one that it
    does not count as pandas does (a separator pandas sniffs or reads as a regular expression)."""
    sep = kwargs.get("delimiter")
    if sep is None:
        sep = kwargs.get("sep", ",")
    whitespace = bool(kwargs.get("delim_whitespace", False)) or sep == r"\s+"
    delimiter = 32 if whitespace else _byte(sep)
    quote = -1 if kwargs.get("quoting", 0) == _QUOTE_NONE else _byte(kwargs.get("quotechar", '"'))
    escape, comment = _byte(kwargs.get("escapechar")), _byte(kwargs.get("comment"))
    terminator = _byte(kwargs.get("lineterminator"))
    if None in (delimiter, quote, escape, comment, terminator) or delimiter < 0:
        return None
    return [delimiter, int(whitespace), quote, int(bool(kwargs.get("doublequote", True))), escape, comment,
            terminator, int(bool(kwargs.get("skip_blank_lines", True))), int(bool(kwargs.get("skipinitialspace", False)))]


def _recoder(kwargs):
    """A function that makes the source's bytes the UTF-8 (or ASCII-compatible) bytes that pandas
    tokenizes, None when they are so already, or False for an encoding Python does not know
    (pandas then says so)."""
    try:
        codec = codecs.lookup(kwargs.get("encoding") or "utf-8")
    except LookupError:
        return False
    if codec.name in ("utf-8", "utf-8-sig", "ascii"):
        return None
    try:
        # A codec of one byte per character writes the separators, quotes and line ends as ASCII does.
        if len(bytes(range(256)).decode(codec.name)) == 256 and "\n,\"\r".encode(codec.name) == b"\n,\"\r":
            return None
    except (UnicodeError, ValueError):
        pass
    decoder = codec.incrementaldecoder(errors="replace")
    return lambda chunk, final: decoder.decode(chunk, final).encode("utf-8", errors="replace")


def _compression(source, kwargs):
    """The compression pandas reads ``source`` with under ``kwargs`` ("gzip", "zip" ...), or None."""
    from pandas.io import common

    method, _ = common.get_compression_method(kwargs.get("compression", "infer"))
    path = os.fspath(source) if isinstance(source, os.PathLike) else source
    return common.infer_compression(path, method)


def _opened(source, kwargs):
    """(binary stream of the source's text, whether to close it, where to seek the source back
    to), or None when the source is not one to read twice here (bytes paths, missing files)."""
    from pandas.io import common

    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes) or common.is_url(path) or common.is_fsspec_url(path) or not os.path.isfile(path):
            # Bytes paths and missing files are pandas' to read, or to refuse.
            return None
        handles = common.get_handle(path, "rb", compression=kwargs.get("compression", "infer"), is_text=False)
        return handles.handle, handles, None
    if not hasattr(source, "read"):
        return None
    try:
        start = source.tell() if source.seekable() else None
    except (AttributeError, OSError, ValueError):
        start = None
    if start is None:
        return None
    if _compression(source, kwargs) is not None and isinstance(source.read(0), bytes):
        # pandas decompresses a binary stream given with compression=: so is the text counted.
        try:
            handles = common.get_handle(source, "rb", compression=kwargs["compression"], is_text=False)
        except (OSError, ValueError):
            source.seek(start)
            raise
        return handles.handle, handles, start
    return source, None, start


def _chunks(stream, recode):
    """The stream's text as uint8 arrays, a text stream's as its UTF-8 bytes."""
    while True:
        chunk = stream.read(_CHUNK)
        if isinstance(chunk, str):
            data = chunk.encode("utf-8", errors="surrogatepass")
        elif recode is not None:
            data = recode(chunk or b"", not chunk)
        else:
            data = chunk
        if data:
            yield np.frombuffer(data, dtype=np.uint8)
        if not chunk:
            return


def _counted(source, kwargs, dialect):
    """(field counts, first lines) of the source's records, chunk by chunk, as int64 arrays;
    nothing when the source cannot be read twice (pandas then reads it as it is)."""
    from quorlin import _native

    recode = _recoder(kwargs)
    if recode is False:
        return
    try:
        opened = _opened(source, kwargs)
    except (OSError, ValueError):
        return  # pandas says what is wrong with the file
    if opened is None:
        return
    stream, handles, start = opened
    state = np.zeros(6, dtype=np.int64)
    try:
        for chunk in _chunks(stream, recode):
            yield _native.csv_field_counts(chunk, False, dialect, state)
        yield _native.csv_field_counts(np.zeros(0, dtype=np.uint8), True, dialect, state)
    except (OSError, UnicodeError, EOFError) as error:
        if _source.is_damage(error) and handles is not None:
            raise  # named by read_csv: the file is cut short or damaged
        return
    finally:
        if handles is not None:
            # Closes what was opened here, never the caller's own stream.
            handles.close()
        if start is not None:
            source.seek(start)


def _skipped(lines, skiprows):
    """Which records (by their first lines) ``skiprows`` leaves out."""
    if skiprows is None:
        return np.zeros(len(lines), dtype=bool)
    if isinstance(skiprows, (int, np.integer)):
        return lines <= int(skiprows)
    return np.isin(lines - 1, np.asarray(list(skiprows), dtype=np.int64))


def _rows_to_check(kwargs):
    """(header index or None, header's field count or None, nrows) for the reader's arguments;
    None when pandas takes no row names under them (a column chosen as the index or none at all,
    columns chosen, several header rows, rows skipped by a function or from the end)."""
    if kwargs.get("index_col") is not None or kwargs.get("usecols") is not None or kwargs.get("skipfooter"):
        return None
    skiprows = kwargs.get("skiprows")
    if callable(skiprows):
        return None
    names = kwargs.get("names")
    header = kwargs.get("header", "infer")
    if header == "infer":
        header = 0 if names is None else None
    if header is not None and (not isinstance(header, (int, np.integer)) or isinstance(header, bool) or header < 0):
        return None
    if header is None and names is None:
        return None  # the first row itself gives the width
    nrows = kwargs.get("nrows")
    return header, None if names is None else len(names), nrows


class _Shifts:
    """The check of rows longer than the header, fed the field counts of the source's records
    chunk by chunk; ``fed`` answers whether it needs more of them."""

    def __init__(self, rows, kwargs, label, way_out):
        header, self.n_header, self.nrows = rows
        self.before_data = 0 if header is None else header + 1
        self.kwargs, self.label, self.way_out = kwargs, label, way_out
        self.first, self.seen = None, 0

    def fed(self, counts, lines):
        if self.before_data:
            taken = min(self.before_data, len(counts))
            if taken == self.before_data and self.n_header is None:
                self.n_header = int(counts[taken - 1])
            self.before_data -= taken
            counts, lines = counts[taken:], lines[taken:]
            if self.before_data:
                return True
        nrows, n_header, label, way_out = self.nrows, self.n_header, self.label, self.way_out
        if nrows is not None:
            counts, lines = counts[:max(0, nrows - self.seen)], lines[:max(0, nrows - self.seen)]
        if self.first is None:
            if not len(counts):
                return not (nrows is not None and self.seen >= nrows)
            first = self.first = int(lines[0]), int(counts[0])
            if first[1] <= n_header:
                return False
            if first[1] - n_header > MAX_ROW_NAME_FIELDS:
                raise ValueError(
                    "Cannot read " + label + " as a table: line " + str(first[0]) + " holds " + str(first[1])
                    + " fields and the header " + str(n_header) + ". The first fields of rows longer than the "
                    "header are read as row names (as R writes them), and " + str(first[1] - n_header)
                    + " are more than any table names its rows with (at most " + str(MAX_ROW_NAME_FIELDS)
                    + "). Give each line as many fields as the header" + way_out.format(n=n_header) + ".")
        first = self.first
        # A row without fields (a blank line kept) shifts nothing.
        shorter = np.flatnonzero((counts < first[1]) & (counts > 0))
        if shorter.size:
            row = shorter[0]
            raise ValueError(
                "Cannot read " + label + " as a table: line " + str(first[0]) + " holds " + str(first[1])
                + " fields and the header " + str(n_header) + ", while line " + str(int(lines[row])) + " holds "
                + str(int(counts[row])) + ". The first fields of a row longer than the header are read as row "
                "names (as R writes them) only when every row is as long: here they would shift the fields of "
                "the other rows. Give line " + str(first[0]) + " as many fields as the header" + way_out.format(n=n_header) + ".")
        self.seen += len(counts)
        return not (nrows is not None and self.seen >= nrows)


def _text_size(source, kwargs):
    """Bytes (a text stream's characters) of the text that pandas reads from a plain local file
    or stream; None for a compressed one, whose text is known only by reading it."""
    if _compression(source, kwargs) is not None:
        return None
    try:
        if isinstance(source, (str, os.PathLike)):
            return os.path.getsize(source)
        start = source.tell()
        end = source.seek(0, io.SEEK_END)
        source.seek(start)
        return end - start
    except (OSError, ValueError, AttributeError, TypeError):
        return None


def _memory_to_check(source, kwargs):
    """The bytes that the table read from ``source`` may need, when its rows are to be counted
    against them before pandas reads it; None when its text is too short to need more (a value
    takes 8 bytes, twice while read, and a byte of text at least: an empty field and its
    separator), or when it is counted as pandas reads it (a compressed file's, ``counted_text``)."""
    limit = _source.memory_limit()
    if limit is None:
        return None
    method = _compression(source, kwargs)
    if method in ("gzip", "bz2", "xz"):
        return None
    # A zip or tar member is read no further than the size the archive gives it.
    size = _text_size(source, kwargs) if method is None else _source.declared_size(source, method)
    return None if size is not None and size * 16 <= limit else limit


class _Size:
    """The table's size as its records are counted: refused as soon as it needs more memory than
    ``limit`` (``refuse_too_big``)."""

    def __init__(self, kwargs, label, limit):
        self.label, self.limit = label, limit
        self.nrows = kwargs.get("nrows")
        usecols = kwargs.get("usecols")
        self.width = len(usecols) if usecols is not None and not callable(usecols) and not isinstance(
            usecols, str) and hasattr(usecols, "__len__") else None
        self.header = kwargs.get("header", "infer") is not None or kwargs.get("names") is not None
        self.records = 0

    def fed(self, counts):
        if not len(counts):
            return
        if self.width is None:
            self.width = max(1, int(counts[0]))
        self.records += len(counts)
        rows = self.records - int(self.header)
        if self.nrows is not None:
            rows = min(rows, int(self.nrows))
        _source.refuse_too_big(self.label, rows, self.width, self.limit)


def refuse_shifted_rows(source, kwargs, label, way_out=""):
    """Raise ``ValueError`` when pandas would read the CSV ``source`` with ``kwargs`` taking the
    first fields of each row for row names while some row is shorter than the first (the first
    row then is longer than the others, and would shift them), or with more such fields than
    ``MAX_ROW_NAME_FIELDS``. ``label`` names the source; ``way_out`` ends the message ("{n}" in it
    becomes the header's field count). A table too big for memory is refused in the same pass
    over the rows (``MemoryError``, ``refuse_too_big``), as soon as its rows need more."""
    dialect = _dialect(kwargs)
    if dialect is None:
        return
    rows = _rows_to_check(kwargs)
    limit = _memory_to_check(source, kwargs)
    shifts = None if rows is None else _Shifts(rows, kwargs, label, way_out)
    size = None if limit is None else _Size(kwargs, label, limit)
    if shifts is None and size is None:
        return
    counted = _counted(source, kwargs, dialect)
    try:
        for counts, lines in counted:
            kept = ~_skipped(lines, kwargs.get("skiprows"))
            counts, lines = counts[kept], lines[kept]
            if size is not None:
                size.fed(counts)
            if shifts is not None and not shifts.fed(counts, lines):
                shifts = None
                if size is None:
                    return
    finally:
        counted.close()


# What a path names when it is no file nor folder, by its stat mode.
_NOT_FILES = ((stat.S_ISFIFO, "a named pipe"), (stat.S_ISSOCK, "a socket"), (stat.S_ISCHR, "a device"),
              (stat.S_ISBLK, "a device"))


def _not_a_file(path, label):
    """Refuse a local path that names a pipe, a socket or a device: its text can be read only once
    (and a pipe without a writer would wait for one without a word)."""
    try:
        mode = os.stat(path).st_mode
    except (OSError, ValueError):
        return
    for test, kind in _NOT_FILES:
        if test(mode):
            raise ValueError(
                "Cannot read " + label + " as a CSV file: it is " + kind + ", not a file, and its text can be read "
                "only once, while the fields of its lines are counted before the table is read. Write the text to "
                "a file and give that path, or give the text itself, for example io.StringIO(text).")


# The formats whose first bytes always say so: a file named so that does not start with them
# is no such file.
_SIGNED = ("gzip", "bz2", "xz", "zstd")


def _head(source):
    """The first bytes of a local file or of a binary stream (put back where it was), or None for
    a text stream or a source that cannot be read here."""
    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes) or not os.path.isfile(path):
            return None
        try:
            with open(path, "rb") as file:
                return file.read(_source.HEAD_BYTES)
        except OSError:
            return None
    try:
        start = source.tell()
        head = source.read(_source.HEAD_BYTES)
        source.seek(start)
    except (AttributeError, OSError, ValueError):
        return None
    return head if isinstance(head, bytes) else None


def by_first_bytes(source, kwargs):
    """``kwargs`` with the compression that the first bytes of ``source`` show, where the caller
    gave none (or "infer"): pandas infers a path's from its name alone and an open file's not at
    all, so that a gzip, zip or tar handle was read as its compressed bytes. A path whose name says
    what its bytes say, and a source of text, keep the caller's arguments."""
    given = kwargs.get("compression", "infer")
    if given != "infer":
        return kwargs
    head = _head(source)
    if head is None:
        return kwargs
    method = _source.file_format(head, source)
    named = _compression(source, kwargs)
    if method == named or (method is None and named not in _SIGNED):
        return kwargs
    return dict(kwargs, compression=method)


def readable_twice(source, kwargs, label="the file"):
    """(source, kwargs) that read the table ``source`` and ``kwargs`` give pandas, from a source
    read twice over: the field count, then pandas. A stream that cannot seek and a URL are read
    once, into memory (as pandas reads a URL); a local file URL is its path; a pipe, a socket or a
    device is refused, naming ``label``."""
    from urllib.parse import urlparse
    from urllib.request import url2pathname

    from pandas.io import common

    if isinstance(source, (str, os.PathLike)):
        path = os.fspath(source)
        if isinstance(path, bytes):
            return source, kwargs
        if common.is_url(path) or common.is_fsspec_url(path):
            parts = urlparse(path)
            if parts.scheme == "file" and parts.netloc in ("", "localhost"):
                local = url2pathname(parts.path)
                _not_a_file(local, label)
                return local, by_first_bytes(local, kwargs)
            if parts.scheme in ("http", "https"):
                # The server's content encoding undone: it is how the file travelled.
                data = http_body(path, kwargs.get("storage_options"), label)
            else:
                read = common._get_filepath_or_buffer(path, encoding=kwargs.get("encoding") or "utf-8",
                                                      compression=kwargs.get("compression", "infer"), mode="rb",
                                                      storage_options=kwargs.get("storage_options"))
                try:
                    data = read.filepath_or_buffer.read()
                finally:
                    if read.should_close:
                        read.filepath_or_buffer.close()
            # The bytes say how they are compressed, not the URL's name, unless the caller said it.
            given = {key: value for key, value in kwargs.items() if key != "storage_options"}
            copy = io.BytesIO(data)
            return copy, by_first_bytes(copy, given)
        _not_a_file(path, label)
        return source, by_first_bytes(source, kwargs)
    if not hasattr(source, "read"):
        return source, kwargs
    _source.refuse_archive_as_text(source, label)
    try:
        seekable = source.seekable() and source.tell() is not None
    except (AttributeError, OSError, ValueError):
        seekable = False
    if seekable:
        return source, by_first_bytes(source, kwargs)
    data = source.read()
    if isinstance(data, str):
        copy = io.StringIO(data)
        _source.refuse_archive_as_text(copy, label)
        return copy, kwargs
    copy = io.BytesIO(data)
    return copy, by_first_bytes(copy, kwargs)


def _zip_kind(info):
    """What a zip member is, when it is no file: "folder" or "symbolic link" (by the Unix mode
    that the archive keeps for it), else None."""
    if info.is_dir():
        return "folder"
    if stat.S_ISLNK(info.external_attr >> 16):
        return "symbolic link"
    return None


def _tar_kind(member):
    """What a tar member is, when it is no file nor link: "folder", "device" or "named pipe"."""
    if member.isdir():
        return "folder"
    if member.ischr() or member.isblk():
        return "device"
    if member.isfifo():
        return "named pipe"
    return None if member.isfile() else "special file"


def _members(source, method):
    """The names of the files in the zip or tar archive ``source``, the links among them (a tar
    archive's symbolic and hard links, a zip member of a symbolic link's mode) with their
    targets, and the members that are no file (folders, devices, pipes) with what they are, by
    name."""
    import tarfile
    import zipfile

    if method == "zip":
        with zipfile.ZipFile(source) as archive:
            infos = archive.infolist()
            kinds = {info.filename: _zip_kind(info) for info in infos}
            links = {name: ("symbolic", archive.read(name).decode("utf-8", errors="replace"))
                     for name, kind in kinds.items() if kind == "symbolic link"}
            return ([info.filename for info in infos], links,
                    {name: kind for name, kind in kinds.items() if kind not in (None, "symbolic link")})
    with tarfile.open(source if isinstance(source, (str, os.PathLike)) else None,
                      fileobj=None if isinstance(source, (str, os.PathLike)) else source) as archive:
        members = archive.getmembers()
        links = {member.name: ("symbolic" if member.issym() else "hard", member.linkname)
                 for member in members if member.issym() or member.islnk()}
        others = {member.name: _tar_kind(member) for member in members if member.name not in links}
        return [member.name for member in members], links, {name: kind for name, kind in others.items() if kind}


def refuse_archive_of_several(source, kwargs, label="the file"):
    """Refuse a zip or tar archive of several files (pandas reads one), naming them and the way to
    read one of them."""
    method = _compression(source, kwargs)
    if method not in ("zip", "tar") or not (isinstance(source, (str, os.PathLike)) or hasattr(source, "seek")):
        return
    start = None if isinstance(source, (str, os.PathLike)) else source.tell()
    try:
        names, links, others = _members(source, method)
    except Exception:  # no archive, or not one of that kind: pandas says what it finds
        return
    finally:
        if start is not None:
            source.seek(start)
    given = repr(os.fspath(source)) if isinstance(source, (str, os.PathLike)) else "archive"
    if len(names) == 1 and names[0] in links:
        # A link's target would be another member, and the archive holds no other: nothing is
        # followed, inside the archive or out of it.
        kind, target = links[names[0]]
        raise ValueError(
            "Cannot read " + label + " as a CSV file: the " + method + " archive holds one member, " + repr(names[0])
            + ", a " + kind + " link to " + repr(target) + ", which the archive does not hold; a table is read from a file "
            "inside the archive, and no link is followed out of it. Make the archive of the file itself (for "
            + ("example tar -chf, which stores the files that links point to" if method == "tar" else
               "example zip without --symlinks, which stores the files that links point to")
            + "), or give that file's path.")
    if len(names) == 1 and names[0] in others:
        raise ValueError(
            "Cannot read " + label + " as a CSV file: the " + method + " archive holds one member, "
            + repr(names[0]) + ", " + ("an " if others[names[0]][0] in "aeiou" else "a ") + others[names[0]]
            + ", not a file; a table is read from a file inside the archive. Make the archive of the CSV file "
            "itself, or give that file's path.")
    if len(names) < 2:
        return
    shown = ", ".join(repr(name) for name in names[:10]) + (" and " + str(len(names) - 10) + " more"
                                                              if len(names) > 10 else "")
    opened = ("zipfile.ZipFile(" + given + ").open(" + repr(names[0]) + ")" if method == "zip"
              else "tarfile.open(" + given + ").extractfile(" + repr(names[0]) + ")")
    raise ValueError(
        "Cannot read " + label + " as a CSV file: the " + method + " archive holds " + str(len(names)) + " files ("
        + shown + "), and a table is read from one. Give the file to read as an open file, for example "
        + opened + ", or an archive that holds that one file alone.")


def refuse_held_text(source, method, label):
    """Refuse a source whose text (a compressed file's, an archive's one member's, after
    ``method``) is no text: NUL bytes, or another archive (``refuse_held_bytes``); a compressed
    file that cannot be opened is refused as damaged. Returns the text's first bytes (None when
    they are not read here)."""
    if method is None:
        head, member = _head(source), None
    elif method in ("gzip", "bz2", "xz", "zip", "tar"):
        member, head = _source.member_head(source, method, label)
    else:
        return None
    if head is not None:
        _source.refuse_held_bytes(head, member, method, label)
    return head


def _header_reader(source, kwargs):
    """A function that reads the header line of ``source`` as text (for a message), or returns
    None when the arguments name no single header line."""
    try:
        start = None if isinstance(source, (str, os.PathLike)) else source.tell()
    except (AttributeError, OSError, ValueError):
        return lambda: None

    def read_header():
        overrides = _header_line(kwargs)
        if overrides is None:
            return None
        if start is not None:
            source.seek(start)
        return pd.read_csv(source, **dict(kwargs, **overrides))

    return read_header


def _read_whole(counted, kwargs):
    """pandas' table of the stream ``counted`` (``checked_text``), once the file under it is read
    to its end. A read that fails on text that damage changed is told by the damage found at the
    file's end, not by what the parser made of the text."""
    try:
        table = pd.read_csv(counted, **dict(kwargs, compression=None))
    except Exception as error:
        if not isinstance(error, MemoryError) and not _source.is_damage(error):
            try:
                counted.raw.finish()
            except Exception as found:
                if _source.is_damage(found):
                    raise found from error
        raise
    counted.raw.finish()
    return table


def read_csv(source, args=(), kwargs=None, label="the file", way_out=""):
    """``pandas.read_csv(source, *args, **kwargs)``, a file whose rows pandas would shift refused
    first (``refuse_shifted_rows``), from any source pandas reads (``readable_twice``). The
    arguments are checked first (``reader_arguments``: a second positional one is the
    separator), and an argument pandas refuses while reading is named (``named_reader_error``)."""
    kwargs = reader_arguments(args, {} if kwargs is None else kwargs, label)
    source, kwargs = readable_twice(source, kwargs, label)
    refuse_archive_of_several(source, kwargs, label)
    method = _compression(source, kwargs)
    if method == "zstd":
        _zstd_reader(label)
    head = refuse_held_text(source, method, label)
    suspect = _marked_as(source, method, head)
    try:
        table = _read_table(source, kwargs, label, way_out, method, head)
    except (UnicodeError, ValueError) as error:
        # A file of the name and first bytes of a compressed file that is no such file: read as
        # text it was, and as text it fails, so it is that file damaged (a text of the same start
        # that reads as one is read).
        if suspect is None or (not isinstance(error, UnicodeError) and error.__cause__ is not None
                               and not isinstance(error, (pd.errors.ParserError, pd.errors.EmptyDataError))):
            raise
        raise _source.damaged_error(error, label, suspect) from error
    if suspect is not None and table.shape[0] == 0:
        raise _source.damaged_error(EOFError("its first bytes are its mark, and no data follows them"), label,
                                    suspect)
    return table


def _zstd_reader(label):
    """Refuse the zstd file ``label`` where pandas' reader of it, the zstandard package, is not
    installed, naming the file (pandas' own error names the package alone)."""
    try:
        import zstandard  # noqa: F401
    except ImportError as error:
        raise ImportError(
            "Cannot read " + label + " as a CSV file: it is a zstd file, and pandas reads one with the zstandard "
            "package, which is not installed. Decompress it first (zstd -d) and give the CSV file, or install "
            "zstandard.") from error


# The first bytes of each format that always starts with them.
_MARKS = {"gzip": b"\x1f\x8b", "bz2": b"BZh", "xz": b"\xfd7zXZ\x00", "zstd": b"(\xb5/\xfd"}


def _marked_as(source, method, head):
    """The compression ("gzip", "bz2", "xz", "zstd") that the name of the local file ``source``
    read as text (``method`` None) gives, when its first bytes ``head`` begin with that format's
    mark, end within it, or are that format's header but for one byte of the mark; else None."""
    if method is not None or not head or not isinstance(source, (str, os.PathLike)):
        return None
    named = _compression(source, {})
    mark = _MARKS.get(named)
    if mark is None:
        return None
    if head.startswith(mark) or mark.startswith(head):
        return named
    for at in range(min(len(mark), len(head))):
        if _source.signed_format(head[:at] + mark[at:at + 1] + head[at + 1:]) == named:
            return named
    return None


def _read_table(source, kwargs, label, way_out, method, head):
    """``read_csv``'s reading of the ``method`` file ``source`` once it is told what it holds."""
    read_header = _header_reader(source, kwargs)
    try:
        refuse_shifted_rows(source, kwargs, label, way_out)
    except Exception as error:
        if method is not None and _source.is_damage(error):
            raise _source.damaged_error(error, label, method) from error
        raise
    # A memory map reads pandas' own file, not a stream.
    counted = (_source.checked_text(source, method, kwargs, head, label)
               if kwargs.get("compression", "infer") in ("infer", method) and not kwargs.get("memory_map") else None)
    try:
        if counted is None:
            start = None if isinstance(source, (str, os.PathLike)) else source.tell()
            table = pd.read_csv(source, **kwargs)
            if method in _source.CHECKED:
                # Read again from its start, to its end, and left where pandas left it.
                end = None if start is None else source.tell()
                if start is not None:
                    source.seek(start)
                _source.check_whole(source, method, label)
                if end is not None:
                    source.seek(end)
        else:
            # Decompressed here, its lines counted as pandas reads them, and read to its end.
            with counted:
                table = _read_whole(counted, kwargs)
    except Exception as error:
        if method is not None and _source.is_damage(error):
            raise _source.damaged_error(error, label, method) from error
        if not is_reader_error(error):
            raise
        raise named_reader_error(error, kwargs, label, read_header) from error
    refuse_empty_row_names(table, kwargs, label, way_out)
    return table


def refuse_empty_row_names(table, kwargs, label, way_out=""):
    """Refuse the ``table`` pandas read with ``kwargs`` from lines longer than the header only by
    fields that are empty in every line (each line ends in the separator): it took their first
    fields for row names, which moved every value to the next column's name and left the last
    columns without any. Row names as R writes them, with the values under their names, pass."""
    if kwargs.get("index_col") is not None or isinstance(table.index, pd.RangeIndex) or table.shape[1] == 0:
        return
    extra = table.index.nlevels
    emptied = [str(name) for name in table.columns[-extra:] if table[name].isna().all()]
    if len(emptied) != min(extra, table.shape[1]):
        return
    n = table.shape[1]
    raise ValueError(
        "Cannot read " + label + " as a table: its lines hold " + str(n + extra) + " fields and the header "
        + str(n) + ", the last " + ("one" if extra == 1 else str(extra)) + " empty in every line (the lines end in "
        "the separator). Read as row names, the first field" + ("" if extra == 1 else "s") + " would move every "
        "value to the next column's name and leave " + ", ".join(repr(name) for name in emptied) + " without a "
        "value. Give each line as many fields as the header" + way_out.format(n=n) + ".")

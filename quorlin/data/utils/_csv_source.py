"""What a CSV source's bytes are: text, or a compressed file or archive that pandas reads, told
by a full check of its header (a text that starts as a format's mark does is still text); and
the refusals of bytes that hold no table pandas could read as one, before it reads them: an
archive handed as an open text file, an archive inside an archive, a file cut short or
damaged, NUL bytes where text should be, an archive's bytes handed as text, and a table too big
for the memory there is.

A compressed file's text is decompressed here as pandas reads it, a piece at a time, and its whole
stream is read to its end (its checksum checked) before the table is handed back: a tar reader
stops at its last member, short of a gzip file's trailer. Nothing here holds more than a file's
first block decompressed.
"""
import bz2
import gzip
import io
import lzma
import os
import tarfile
import zipfile
import zlib

from quorlin.data.utils import _memory_room

# Bytes a table may need, or None for the setting or what the machine and the process have free
# (``_memory_room``).
MEMORY_LIMIT = None

# A tar header's size, and how much of a file its first block is read from.
HEAD_BYTES = 512
# Compressed bytes that a check decompresses: a stream that starts right holds its first
# decompressed block in them.
_PROBE_BYTES = 1 << 16

_TAR_MARK, _TAR_MARK_AT = b"ustar", 257
_ZIP_MARKS = (b"PK\x03\x04", b"PK\x05\x06")
# The compression methods a zip member's local header may name (stored, deflated, deflate64,
# bz2, lzma, zstd, xz, jpeg, wavpack, ppmd, AES).
_ZIP_METHODS = (0, 8, 9, 12, 14, 93, 95, 96, 97, 98, 99)
# What follows "BZh" and the block size in a bz2 file: a block's mark, or the end of an empty one.
_BZ2_BLOCKS = (b"1AY&SY", b"\x17rE8P\x90")
_XZ_MARK = b"\xfd7zXZ\x00"
_ZSTD_MARK = b"(\xb5/\xfd"

# How a message names each format.
NAMES = {"gzip": "a gzip file", "bz2": "a bz2 file", "xz": "an xz file", "zstd": "a zstd file",
         "zip": "a zip archive", "tar": "a tar archive"}


def is_tar_header(head):
    """Whether ``head`` starts with a tar header: its mark, and its checksum (the sum of its 512
    bytes, the checksum's own 8 read as blanks) as it says."""
    if len(head) < 512 or head[_TAR_MARK_AT:_TAR_MARK_AT + len(_TAR_MARK)] != _TAR_MARK:
        return False
    try:
        said = int(head[148:156].replace(b"\x00", b" ").strip() or b"-1", 8)
    except ValueError:
        return False
    return said == sum(head[:148]) + 8 * 32 + sum(head[156:512])


# A tar header's numeric fields (mode, owner, group, size, time, checksum): octal digits ended by a
# NUL or a blank.
_TAR_NUMBERS = ((100, 108), (108, 116), (116, 124), (124, 136), (136, 148), (148, 156))
_OCTAL = frozenset(b"01234567 ")


def _tar_shaped(head):
    """Whether ``head`` is laid out as a tar header, whatever its checksum says: its ustar mark
    (with the NUL or blanks tar writes after it, which no text holds), or most of its numeric
    fields where a header keeps them, so that a header with one byte changed still is one."""
    if len(head) < 512 or b"\x00" not in head[:512]:
        return False
    if head[257:263] in (b"ustar\x00", b"ustar "):
        return True
    fields = 0
    for start, end in _TAR_NUMBERS:
        field = head[start:end]
        digits = field.rstrip(b"\x00 ")
        fields += bool(field[-1:] in (b"\x00", b" ") and digits.strip(b" ") and set(digits) <= _OCTAL)
    return fields >= 4


def is_damaged_tar(head):
    """Whether ``head`` is a tar header whose checksum does not check (bytes of it changed)."""
    return _tar_shaped(head) and not is_tar_header(head)


def damaged_tar_error(label, where=""):
    """``ValueError`` naming ``label`` for a tar archive (``where``: inside what) whose first
    header does not check."""
    return _damaged(label, "a tar archive" + where, tarfile.ReadError(
        "its first header's checksum does not match its bytes"))


def _starts_deflate(head, wbits):
    """Whether zlib reads the first bytes of ``head`` (a gzip file with ``wbits`` 31) without
    fault; a stream that ends within them is fine here, its end is told when it is read."""
    try:
        zlib.decompressobj(wbits).decompress(head[:_PROBE_BYTES], HEAD_BYTES)
    except zlib.error:
        return False
    return True


def _is_gzip(head):
    # The mark, deflate (the one method gzip names), no reserved flag, an extra flag and a system
    # that gzip writes, and a stream zlib starts.
    return (len(head) >= 10 and head[:3] == b"\x1f\x8b\x08" and not head[3] & 0xE0 and head[8] in (0, 2, 4)
            and (head[9] <= 13 or head[9] == 255) and _starts_deflate(head, 31))


def _is_bz2(head):
    return head[:3] == b"BZh" and head[3:4] in b"123456789" and head[3:4] != b"" and head[4:10] in _BZ2_BLOCKS


def _is_xz(head):
    # The stream flags after the mark are one reserved byte, a check type, and their CRC32.
    return (len(head) >= 12 and head[:6] == _XZ_MARK and head[6] == 0 and head[7] < 16
            and zlib.crc32(head[6:8]) == int.from_bytes(head[8:12], "little"))


def _is_zip(head):
    if head[:4] == _ZIP_MARKS[1]:
        return len(head) >= 22  # an empty archive: its directory's end alone
    return (len(head) >= 30 and head[:4] == _ZIP_MARKS[0]
            and int.from_bytes(head[8:10], "little") in _ZIP_METHODS
            and int.from_bytes(head[26:28], "little") > 0)  # a member has a name


def signed_format(head):
    """The compression or archive whose full header ``head`` begins with ("gzip", "bz2", "xz",
    "zstd", "zip", "tar"), or None for bytes that are none of them (text)."""
    if _is_gzip(head):
        return "gzip"
    if _is_bz2(head):
        return "bz2"
    if _is_xz(head):
        return "xz"
    if head[:4] == _ZSTD_MARK and len(head) >= 6:
        return "zstd"
    if _is_zip(head):
        return "zip"
    return "tar" if is_tar_header(head) else None


def _decompressed(source, method):
    """The ``method`` ("gzip", "bz2", "xz") file ``source`` (a path or a binary stream) opened to
    read its decompressed bytes; closing it leaves a stream it was given open."""
    if method == "gzip":
        return (gzip.GzipFile(source, "rb") if _local(source) else gzip.GzipFile(fileobj=source, mode="rb"))
    return {"bz2": bz2.BZ2File, "xz": lzma.LZMAFile}[method](source, "rb")


def _local(source):
    return isinstance(source, (str, os.PathLike))


def _rewound(source, read):
    """``read()`` of a stream put back where it stood; of a path, as it is."""
    if _local(source):
        return read()
    start = source.tell()
    try:
        return read()
    finally:
        source.seek(start)


def _head_of(source):
    """The first bytes of the path or stream ``source``, from where it stands."""
    if _local(source):
        with open(source, "rb") as file:
            return file.read(HEAD_BYTES)
    return source.read(HEAD_BYTES)


def _decompressed_head(source, method):
    """The first decompressed bytes of the ``method`` file ``source``, as far as they go (none
    for a stream that cannot be read)."""
    def read():
        try:
            with _decompressed(source, method) as inner:
                return inner.read(HEAD_BYTES)
        except (OSError, EOFError, ValueError, lzma.LZMAError, zlib.error):
            return b""

    return _rewound(source, read)


def file_format(head, source):
    """The compression or archive that pandas reads the file ``source`` with, by its first bytes
    ``head`` ("gzip", "tar" ...), or None for text. A compressed tar archive is "tar": pandas
    opens it as a tar, whose reader decompresses it. A file that starts as a tar header does but
    that tar does not read is text (a CSV line may happen to form one)."""
    method = signed_format(head)
    if method in ("gzip", "bz2", "xz") and is_tar_header(_decompressed_head(source, method)):
        return "tar"
    if method == "tar":
        try:
            _rewound(source, lambda: _tar_first(source, "r:")[1].close())
        except (tarfile.TarError, EOFError, OSError, ValueError):
            return None
    return method


def _tar_first(source, mode):
    """The first member of the tar archive ``source`` that is a file, and the open archive."""
    archive = tarfile.open(source if _local(source) else None, mode, fileobj=None if _local(source) else source)
    try:
        member = archive.next()
        while member is not None and not member.isfile():
            member = archive.next()
    except BaseException:
        archive.close()
        raise
    return member, archive


def _damaged(label, kind, error):
    # A reader's error of several lines (tarfile's, of each format it tried) is said by its first.
    said = (str(error).strip().splitlines() or [""])[0].rstrip(".:")
    return ValueError(
        "Cannot read " + label + " as a CSV file: it is " + kind + " cut short or damaged (" + type(error).__name__
        + ": " + said + "): it ends before its compressed data does, or its bytes were changed. Give the whole "
        "file (a download or a copy that stopped part way leaves such a file).")


# What the decompressors and archive readers raise on bytes cut short or changed.
DAMAGED = (EOFError, zlib.error, lzma.LZMAError, zipfile.BadZipFile, tarfile.TarError)


def is_damage(error):
    """Whether ``error`` of reading a compressed file says its bytes are cut short or changed."""
    if isinstance(error, DAMAGED):
        return True
    # gzip's bad header and bz2's bad stream are plain OSErrors without a file's errno.
    return type(error) in (OSError, gzip.BadGzipFile) and error.errno is None


def damaged_error(error, label, method):
    """``ValueError`` naming ``label`` for the ``method`` file that ``error`` found damaged."""
    return _damaged(label, NAMES.get(method, "a compressed file"), error)


def member_head(source, method, label):
    """(the member's name or None, the first bytes of the text that pandas reads from the
    ``method`` file ``source``): a compressed file's decompressed, a zip or tar archive's one
    member's. A file that its reader cannot open is refused as damaged, naming ``label``."""
    def read():
        if method == "zip":
            with zipfile.ZipFile(source) as archive:
                names = [info.filename for info in archive.infolist() if not info.is_dir()]
                if len(names) != 1:
                    return None, None  # refused or read by pandas, which say what they find
                with archive.open(names[0]) as member:
                    return names[0], member.read(HEAD_BYTES)
        if method == "tar":
            if is_damaged_tar(_rewound(source, lambda: _head_of(source))):
                raise damaged_tar_error(label)
            member, archive = _tar_first(source, "r:*")
            with archive:
                if member is None:
                    return None, None
                with archive.extractfile(member) as stream:
                    return member.name, stream.read(HEAD_BYTES)
        with _decompressed(source, method) as inner:
            return None, inner.read(HEAD_BYTES)

    try:
        return _rewound(source, read)
    except Exception as error:
        if is_damage(error):
            raise damaged_error(error, label, method) from error
        raise


def refuse_held_bytes(head, member, method, label):
    """Refuse the text ``head`` that the ``method`` file (None: plain) ``label`` holds (its
    ``member``, in an archive) when it is no text: NUL bytes, or another compressed file or
    archive, which pandas would read as its compressed bytes."""
    if not head:
        return
    where = (" member " + repr(member) + " of the " + NAMES[method].split(" ", 1)[1] if member is not None
             else " text of the " + NAMES[method].split(" ", 1)[1] if method is not None else "")
    if head.count(0) == len(head):
        raise ValueError(
            "Cannot read " + label + " as a CSV file: the" + (where or " file") + " begins with " + str(len(head))
            + " NUL bytes (zero bytes), not text: it holds no table (a disk image, a file that was never written, or "
            "a compressed file's padding). Check that it is the CSV file meant.")
    if is_damaged_tar(head):
        # Read as text, a header's NUL-padded fields would become the first column's name.
        raise damaged_tar_error(label, "" if method is None else " in " + NAMES[method] if member is None
                                else " (member " + repr(member) + " of " + NAMES[method] + ")")
    inner = signed_format(head)
    if inner is None or method is None:
        return
    held = ("one member, " + repr(member) + ", itself " + NAMES[inner] if member is not None
            else NAMES[inner] + ", not text")
    raise ValueError(
        "Cannot read " + label + " as a CSV file: " + NAMES[method].replace("a ", "the ", 1).replace("an ", "the ", 1)
        + " holds " + held + ", and a table is read from a CSV file inside one archive or compressed file. "
        "Extract " + (repr(member) if member is not None else "the inner file") + " first and give its path, "
        "or make the archive of the CSV file itself.")


def _bytes_under(source):
    """The first bytes under an open text file standing at its start (its binary buffer's), or
    None when they cannot be read without moving it."""
    buffer = getattr(source, "buffer", None)
    if buffer is None:
        return None
    try:
        if source.tell() != 0:
            return None
        peek = getattr(buffer, "peek", None)
        if peek is not None:
            return peek(HEAD_BYTES)
        if not buffer.seekable():
            return None
        at = buffer.tell()
        buffer.seek(0)
        try:
            return buffer.read(HEAD_BYTES)
        finally:
            buffer.seek(at)
    except (OSError, ValueError, AttributeError):
        return None


def _text_head(source):
    """The first characters of a text stream from where it stands (put back), or None."""
    try:
        start = source.tell()
        head = source.read(HEAD_BYTES)
        source.seek(start)
    except (OSError, ValueError, AttributeError, UnicodeError):
        return None
    return head if isinstance(head, str) else None


# The marks of the formats as a UTF-8 decoder that replaces what it cannot decode gives them.
_MARKS_AS_TEXT = {"gzip": "\x1f\ufffd\x08", "xz": "\ufffd7zXZ\x00", "zstd": "(\ufffd/\ufffd", "zip": "PK\x03\x04",
                  "bz2": "BZh"}


def text_format(text):
    """(the compression or archive whose bytes the text ``text`` begins with, decoded as latin-1
    or UTF-8, and that decoding's name), or (None, None) for text. Where the decoding kept every
    byte, the full check of ``file_format`` tells; where UTF-8 replaced bytes it could not decode,
    a format's mark as it reads then."""
    for encoding, errors, name in (("latin-1", "strict", "latin-1"), ("utf-8", "surrogateescape", "UTF-8")):
        try:
            data = text.encode(encoding, errors)
        except UnicodeError:
            continue
        method = file_format(data[:HEAD_BYTES], io.BytesIO(data)) or ("tar" if is_damaged_tar(data) else None)
        if method is not None:
            return method, name
    if "\ufffd" in text:
        for method, mark in _MARKS_AS_TEXT.items():
            if text.startswith(mark) and (method != "bz2" or (text[3:4].isdigit() and text[4:10] == "1AY&SY")):
                return method, "UTF-8"
    if text[257:263] in ("ustar\x00", "ustar "):
        return "tar", "UTF-8"
    return None, None


def refuse_archive_as_text(source, label):
    """Refuse a text source (an open text file, a ``StringIO``, any stream that reads text) whose
    text is a compressed file's or an archive's bytes: read as text they are no table. An open
    file is told by the bytes under it; a stream of text by its first characters, as latin-1 or
    UTF-8 decoded those bytes (what a download's ``.text`` holds)."""
    peeked = _bytes_under(source)
    if peeked is not None:
        method = file_format(peeked[:HEAD_BYTES], io.BytesIO(peeked))
        if method is None:
            return
        name = getattr(source, "name", None)
        opened = ("open(" + repr(os.fsdecode(name)) + ", 'rb')" if isinstance(name, (str, bytes, os.PathLike))
                  else "a binary stream")
        raise ValueError(
            "Cannot read " + label + " as a CSV file: it is " + NAMES[method] + " opened as text (mode "
            + repr(getattr(source, "mode", "r")) + "), and read as text its bytes are no table. Open it in binary "
            "mode, " + opened + ", or give its path: the table it holds is then read from it.")
    head = _text_head(source)
    if not head:
        return
    method, decoded = text_format(head)
    if method is None:
        return
    raise ValueError(
        "Cannot read " + label + " as a CSV file: its text begins as the bytes of " + NAMES[method] + " do, decoded "
        "as text (" + decoded + "), and read as text those bytes are no table. Hand the bytes themselves: "
        "io.BytesIO(data), a download's response.content (not response.text), or open(path, 'rb'); the table "
        "the file holds is then read from them.")


class _Limit(int):
    """Bytes a table may take, with the words that say what sets them (a "%s" for the amount)."""

    def __new__(cls, value, why):
        limit = super().__new__(cls, value)
        limit.why = why
        return limit


def memory_limit():
    """Bytes a table may take: ``MEMORY_LIMIT``, the setting ``QUORLIN_MEMORY_LIMIT``, or the
    least of what the machine has free and the process's own limits leave (``memory_room``);
    None when none is known. The answer's ``why`` says which."""
    limit, why = _memory_room.memory_room(MEMORY_LIMIT)
    return None if limit is None else _Limit(limit, why)


def _size_text(count):
    for unit, size in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if count >= size:
            return "%.1f %s" % (count / size, unit)
    return str(count) + " bytes"


def refuse_too_big(label, rows, columns, limit):
    """Refuse the table of at least ``rows`` rows of ``columns`` columns when reading it needs
    more than ``limit`` bytes: 8 a value (the least any column takes), and twice that while
    pandas reads it (it joins the parts it read at the end)."""
    needed = rows * columns * 8
    if limit is None or 2 * needed <= limit:
        return
    raise MemoryError(
        "Cannot read " + label + " as a table: it is too big for memory: its first " + format(rows, ",") + " rows of "
        + str(columns) + (" column" if columns == 1 else " columns") + " need at least " + _size_text(needed)
        + " (8 bytes a value) and twice that while they are read, and "
        + getattr(limit, "why", "the limit set is %s") % _size_text(limit) + ". Read part of it, with nrows= (the "
        "first rows) or usecols= (some columns), or where there is more memory (" + _memory_room.SETTING
        + " sets the bound).")


def declared_size(source, method):
    """The size that the zip or tar archive ``source`` gives its one member, which its reader
    reads no further than; None for other formats, or an archive of other than one member."""
    def read():
        if method == "zip":
            with zipfile.ZipFile(source) as archive:
                infos = [info for info in archive.infolist() if not info.is_dir()]
                return infos[0].file_size if len(infos) == 1 else None
        member, archive = _tar_first(source, "r:*")
        with archive:
            return None if member is None else member.size

    if method not in ("zip", "tar"):
        return None
    try:
        return _rewound(source, read)
    except Exception:  # damaged: refused elsewhere, by the reader's own error
        return None


# The formats whose text is read here, their streams to their ends.
CHECKED = ("gzip", "bz2", "xz", "zip", "tar")


def _drain(stream):
    while stream.read(1 << 20):
        pass


class _WholeText:
    """The text that pandas reads from a compressed file or an archive's one member, with
    ``finish``, which reads what is left of it and of every stream under it to their ends, so that
    each checks its checksum (a gzip file's CRC and length after a tar's last member too)."""

    def __init__(self, reader, under=(), closing=()):
        self.read = reader.read
        self._reader, self._under, self._closing = reader, tuple(under), (reader,) + tuple(closing)

    def finish(self):
        for stream in (self._reader,) + self._under:
            _drain(stream)

    def close(self):
        for stream in self._closing:
            stream.close()


def _whole_text(source, method):
    """The ``_WholeText`` of the ``method`` file ``source`` (a path or a binary stream where it
    stands); None for an archive of other than one member (refused, or read, by pandas)."""
    if method in ("gzip", "bz2", "xz"):
        return _WholeText(_decompressed(source, method))
    if method == "zip":
        archive = zipfile.ZipFile(source)
        try:
            names = [info.filename for info in archive.infolist() if not info.is_dir()]
            if len(names) != 1:
                archive.close()
                return None
            return _WholeText(archive.open(names[0]), closing=(archive,))
        except BaseException:
            archive.close()
            raise
    opened = []
    try:
        raw = open(source, "rb") if _local(source) else source
        if raw is not source:
            opened.append(raw)
        outer = signed_format(_rewound(raw, lambda: _head_of(raw)))
        if outer in ("gzip", "bz2", "xz"):
            raw = _decompressed(raw, outer)
            opened.insert(0, raw)
        # Read as a stream, member after member, never back: what follows its one member is read
        # from the stream under it.
        archive = tarfile.open(fileobj=raw, mode="r|")
        opened.insert(0, archive)
        member = archive.next()
        while member is not None and not member.isfile():
            member = archive.next()
        if member is None:
            for stream in opened:
                stream.close()
            return None
        return _WholeText(archive.extractfile(member), under=(raw,), closing=opened)
    except BaseException:
        for stream in opened:
            stream.close()
        raise


def check_whole(source, method, label):
    """Read the ``method`` file ``source`` to its end, its checksums checked; a damaged one is
    refused naming ``label`` (for a table that pandas read from it by itself)."""
    def read():
        whole = _whole_text(source, method)
        if whole is None:
            return
        try:
            whole.finish()
        finally:
            whole.close()

    try:
        _rewound(source, read)
    except Exception as error:
        if is_damage(error):
            raise damaged_error(error, label, method) from error
        raise


class _CountedText(io.RawIOBase):
    """The decompressed text that pandas reads, its lines counted as they pass: the read stops
    (``refuse_too_big``) as soon as its rows need more memory than ``limit`` (None: no bound),
    before the rest is decompressed. ``finish`` reads the rest of the file to its end."""

    def __init__(self, inner, label, columns, limit, nrows, header):
        super().__init__()
        self._inner, self._label, self._columns, self._limit = inner, label, columns, limit
        self._nrows, self._header, self._lines = nrows, header, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        data = self._inner.read(len(buffer))
        count = len(data)
        buffer[:count] = data
        if self._limit is not None:
            self._lines += data.count(b"\n")
            rows = max(0, self._lines - self._header)
            refuse_too_big(self._label, rows if self._nrows is None else min(rows, int(self._nrows)),
                           self._columns, self._limit)
        return count

    def finish(self):
        self._inner.finish()

    def close(self):
        if not self.closed:
            self._inner.close()
        super().close()


def checked_text(source, method, kwargs, head, label):
    """A binary stream of the text of the ``method`` file ``source`` (one of ``CHECKED``) for
    pandas to read with no compression of its own, refused as soon as its rows need more memory
    than there is; its ``raw.finish()`` reads the file to its end, its checksums checked. None for
    other formats, or an archive of other than one member. ``head`` is the text's first bytes,
    whose first line gives the columns (as many as it shows: fewer is the safe side)."""
    if method not in CHECKED:
        return None
    limit = memory_limit()
    usecols = kwargs.get("usecols")
    if usecols is not None and not callable(usecols) and hasattr(usecols, "__len__") and not isinstance(usecols, str):
        columns = max(1, len(usecols))
    else:
        sep = kwargs.get("delimiter") or kwargs.get("sep", ",")
        line = (head or b"").split(b"\n", 1)[0]
        first_is_header = kwargs.get("skiprows") is None and kwargs.get("header", "infer") in ("infer", 0)
        columns = (line.count(sep.encode()) + 1 if first_is_header and isinstance(sep, str) and len(sep) == 1
                   and ord(sep) < 128 else 1)
    header = 0 if kwargs.get("header", "infer") is None and kwargs.get("names") is None else 1
    try:
        inner = _whole_text(source, method)
    except Exception as error:
        if is_damage(error):
            raise damaged_error(error, label, method) from error
        raise
    if inner is None:
        return None
    return io.BufferedReader(_CountedText(inner, label, columns, limit, kwargs.get("nrows"), header), 1 << 16)

"""The text the toolkit writes for a person (progress lines, what a step did, where files went,
its warnings): a courtesy that goes quiet when a write to its stream fails, while the work goes on.

A write fails when the stream's reader has gone (output piped into ``head``, a closed terminal),
when the stream is closed, and when what it writes into cannot take the text (a full disk or
quota, a file grown past its limit: ``ENOSPC``, ``EDQUOT``, ``EFBIG``, or any other ``OSError``).
The toolkit's writes to that stream are dropped from then on instead of ending the work: the
work's own outputs decide how it ends. For the process's own standard output or error, the
descriptor is then pointed at the null device, as Python's documentation advises for a pipe whose
reader has gone ("Note on SIGPIPE"): the text already buffered, and every later write (Python's
own flush at exit included, which would otherwise end the process with status 120), then go
nowhere, as they would have gone nowhere anyway. Only a stream that failed is changed, and only
that way: a working one is the user's, left as it is.

A write that would block (a stream set not to wait) drops its text and keeps the stream; text
that the stream's encoding cannot hold is written with those characters replaced.
``lost_text`` tells a stream whose text was lost while its reader was there (a full disk, say)
from one whose reader left: a command whose account is its output can say so in its status.
"""
import errno
import os
import sys
import weakref

# Streams that failed under the toolkit's writes, each with the error: they are written no more.
_gone = weakref.WeakKeyDictionary()
_gone_unweakable = []  # (stream, error) of streams that cannot be referred to weakly

# Errors of a stream whose reader has gone: a closed pipe or socket, a terminal hung up, a closed
# descriptor.
_READER_GONE_ERRNOS = {errno.EPIPE, errno.ECONNRESET, errno.EIO, errno.EBADF}


def _reader_gone(error):
    return isinstance(error, ValueError) or (isinstance(error, OSError) and error.errno in _READER_GONE_ERRNOS)


def _standard_descriptor(stream):
    """The descriptor of ``stream`` when it is the process's standard output or error, else None."""
    try:
        descriptor = stream.fileno()
    except (AttributeError, OSError, ValueError):
        return None
    return descriptor if descriptor in (1, 2) else None


def _went_away(stream, error):
    try:
        _gone[stream] = error
    except TypeError:  # a stream that cannot be referred to weakly is kept here
        _gone_unweakable.append((stream, error))
    descriptor = _standard_descriptor(stream)
    if descriptor is None or not isinstance(error, OSError):
        return
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, descriptor)
        finally:
            os.close(null)
    except OSError:
        return
    try:
        stream.flush()  # what was buffered for the lost reader goes to the null device
    except (OSError, ValueError):
        pass


def _failure(stream):
    try:
        if stream in _gone:
            return _gone[stream]
    except TypeError:
        pass
    for gone, error in _gone_unweakable:
        if gone is stream:
            return error
    return None


def is_gone(stream):
    """Whether the toolkit's writes to ``stream`` are dropped: it is None, or a write to it failed."""
    return stream is None or _failure(stream) is not None


def lost_text(stream):
    """The error of the write that made ``stream`` quiet while its reader was there (a full disk,
    a quota, a file grown past its limit), or None: no write to it failed, or its reader had gone
    (a closed pipe, terminal or file)."""
    error = None if stream is None else _failure(stream)
    return None if error is None or _reader_gone(error) else error


def _replaced(stream, text):
    """``text`` with the characters that the encoding of ``stream`` cannot hold replaced."""
    encoding = getattr(stream, "encoding", None) or "ascii"
    try:
        return text.encode(encoding, "replace").decode(encoding)
    except (LookupError, UnicodeError):
        return text.encode("ascii", "replace").decode("ascii")


def _quietly(stream, action, text=None):
    """Run ``action`` (a write of ``text``, or a flush) on ``stream``: True when it was done; False
    when the stream is quiet, or goes quiet now (see the module)."""
    if is_gone(stream):
        return False
    try:
        try:
            action(text) if text is not None else action()
        except UnicodeEncodeError:
            if text is None:
                raise
            action(_replaced(stream, text))
        return True
    except BlockingIOError:
        return False  # this text is dropped; the stream may take the next
    except (OSError, ValueError) as error:
        _went_away(stream, error)
        return False


# The default stream: standard output as it is at the call (a None stream is none at all).
_STDOUT = object()


def write_text(text, stream=_STDOUT, flush=True):
    """Write ``text`` to ``stream`` (standard output by default) and flush it; when a write to the
    stream has failed (or it is None, as a standard stream closed at the start is), nothing is
    written, now or later. Returns whether the text was written."""
    stream = sys.stdout if stream is _STDOUT else stream
    if flush:
        return _quietly(stream, lambda text: (stream.write(text), stream.flush()), text)
    return _quietly(stream, lambda text: stream.write(text), text)


def flush_quietly(stream):
    """Flush ``stream``, going quiet (``write_text``) when the flush fails: after text that another
    writer may have left in its buffer (Python's warnings, which drop a failed write but leave
    its bytes buffered for the flush at exit)."""
    return _quietly(stream, lambda: stream.flush())


def say(*values, stream=_STDOUT, sep=" ", end="\n"):
    """``print(*values)`` for the toolkit's own messages: quiet when the stream has gone."""
    return write_text(sep.join(map(str, values)) + end, stream)


class QuietStream:
    """``stream`` for a writer that stops the work on a failed write (tqdm's bars): its writes
    and flushes go quiet once a write to the stream has failed. Compares equal to the stream it
    wraps."""

    def __init__(self, stream):
        self._stream = stream

    @property
    def wrapped(self):
        return self._stream

    def write(self, text):
        _quietly(self._stream, self._stream.write, text)
        return len(text)

    def flush(self):
        _quietly(self._stream, self._stream.flush)

    def __getattr__(self, name):
        return getattr(self._stream, name)

    def __eq__(self, other):
        return self._stream == (other.wrapped if isinstance(other, QuietStream) else other)

    def __hash__(self):
        return hash(self._stream)

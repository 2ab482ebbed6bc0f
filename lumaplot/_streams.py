"""The text the toolkit writes for a person (progress lines, what a step did, where files went):
a courtesy that goes quiet when its stream has gone, while the work goes on.

A stream goes when its reader does (output piped into ``head``, a closed terminal) or when it is
closed. A write to it then fails (``BrokenPipeError``, or ``ValueError`` for a closed file); the
toolkit's writes are dropped from then on instead of ending the work. For the process's own
standard output or error whose pipe has gone, the descriptor is pointed at the null device, as
Python's documentation advises ("Note on SIGPIPE"): the text already buffered, and every later
write (Python's own flush at exit included, which would otherwise end the process with status
120), then go nowhere, as they would have gone nowhere anyway. Only a stream that failed is
changed, and only that way: a working one is the user's, left as it is.
"""
import errno
import os
import sys
import weakref

# Streams that failed under the toolkit's writes: they are written no more.
_gone = weakref.WeakSet()

# Errors of a stream whose reader has gone: a closed pipe, a terminal hung up, a closed descriptor.
_GONE_ERRNOS = {errno.EPIPE, errno.EIO, errno.EBADF}


def _is_gone_error(error):
    if isinstance(error, ValueError):
        return "closed" in str(error)  # "I/O operation on closed file"
    return isinstance(error, OSError) and error.errno in _GONE_ERRNOS


def _standard_descriptor(stream):
    """The descriptor of ``stream`` when it is the process's standard output or error, else None."""
    try:
        descriptor = stream.fileno()
    except (AttributeError, OSError, ValueError):
        return None
    return descriptor if descriptor in (1, 2) else None


def _went_away(stream, error):
    try:
        _gone.add(stream)
    except TypeError:  # a stream that cannot be referred to weakly is tried again next time
        pass
    descriptor = _standard_descriptor(stream)
    if descriptor is None or not (isinstance(error, OSError) and error.errno == errno.EPIPE):
        return
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, descriptor)
    finally:
        os.close(null)
    try:
        stream.flush()  # what was buffered for the gone reader goes to the null device
    except (OSError, ValueError):
        pass


def is_gone(stream):
    """Whether the toolkit's writes to ``stream`` are dropped: it is None, or it failed."""
    try:
        return stream is None or stream in _gone
    except TypeError:
        return False


def _quietly(stream, action):
    if is_gone(stream):
        return False
    try:
        action()
        return True
    except (OSError, ValueError) as error:
        if not _is_gone_error(error):
            raise
        _went_away(stream, error)
        return False


# The default stream: standard output as it is at the call (a None stream is none at all).
_STDOUT = object()


def write_text(text, stream=_STDOUT, flush=True):
    """Write ``text`` to ``stream`` (standard output by default) and flush it; when the stream has
    gone (or is None, as a standard stream closed at the start is), nothing is written, now or
    later. Returns whether the text was written."""
    stream = sys.stdout if stream is _STDOUT else stream
    if flush:
        return _quietly(stream, lambda: (stream.write(text), stream.flush()))
    return _quietly(stream, lambda: stream.write(text))


def flush_quietly(stream):
    """Flush ``stream``, going quiet (``write_text``) when it has gone: after text that another
    writer may have left in its buffer (Python's warnings, which drop a failed write but leave
    its bytes buffered for the flush at exit)."""
    return _quietly(stream, lambda: stream.flush())


def say(*values, stream=_STDOUT, sep=" ", end="\n"):
    """``print(*values)`` for the toolkit's own messages: quiet when the stream has gone."""
    return write_text(sep.join(map(str, values)) + end, stream)


class QuietStream:
    """``stream`` for a writer that stops the work on a failed write (tqdm's bars): its writes
    and flushes go quiet once the stream has gone. Compares equal to the stream it wraps."""

    def __init__(self, stream):
        self._stream = stream

    @property
    def wrapped(self):
        return self._stream

    def write(self, text):
        _quietly(self._stream, lambda: self._stream.write(text))
        return len(text)

    def flush(self):
        _quietly(self._stream, self._stream.flush)

    def __getattr__(self, name):
        return getattr(self._stream, name)

    def __eq__(self, other):
        return self._stream == (other.wrapped if isinstance(other, QuietStream) else other)

    def __hash__(self):
        return hash(self._stream)

"""The body of a CSV source at an http or https URL, as the server meant it: its
``Content-Encoding`` (gzip, deflate) is how it travelled, not the file, and is undone here, so
that the bytes left are told by what they are, as a file's are. The body is held in memory, as
pandas holds a URL's; one that inflates past the memory there is is refused as it inflates.
"""
import urllib.request
import zlib

from quorlin.data.utils import _csv_source

# The encodings undone (HTTP's names; "x-gzip" is gzip's old one), and zlib's window for each.
_WINDOWS = {"gzip": 31, "x-gzip": 31, "deflate": 15}
_STEP = 1 << 20


def _encodings(headers):
    """The content codings the server applied, in the order it applied them."""
    said = headers.get_all("Content-Encoding") or []
    return [coding.strip().lower() for value in said for coding in value.split(",") if coding.strip()]


def _inflated(body, coding, label, limit, window=None):
    window = _WINDOWS[coding] if window is None else window
    inflater = zlib.decompressobj(window)
    parts, size, pending = [], 0, body
    try:
        while True:
            part = inflater.decompress(pending, _STEP)
            pending = inflater.unconsumed_tail
            if part:
                size += len(part)
                if limit is not None and size > limit:
                    raise MemoryError(
                        "Cannot read " + label + " as a table: the server sent it " + coding + "-encoded, and its "
                        "body inflates past " + _csv_source._size_text(size) + " while "
                        + limit.why % _csv_source._size_text(limit) + ". Read it from a file on disk, "
                        "or where there is more memory (" + _csv_source._memory_room.SETTING
                        + " sets the bound).")
                parts.append(part)
            elif not pending:
                break
        if not inflater.eof:
            raise EOFError("the encoded body ends before its compressed data does")
    except zlib.error as error:
        if coding == "deflate" and window > 0 and not parts:
            # Some servers send deflate without zlib's header: the raw stream.
            return _inflated(body, coding, label, limit, -15)
        raise _damaged_body(label, coding, error) from error
    except EOFError as error:
        raise _damaged_body(label, coding, error) from error
    return b"".join(parts)


def _damaged_body(label, coding, error):
    return ValueError(
        "Cannot read " + label + " as a CSV file: the server sent it " + coding + "-encoded, and that encoding of "
        "its body is cut short or damaged (" + type(error).__name__ + ": " + str(error).strip().rstrip(".")
        + "). Download it again, or from where it is whole.")


def http_body(url, headers, label):
    """The bytes of the body at ``url`` (http or https), its content codings undone; ``headers``
    are the request's (pandas takes ``storage_options`` so). A coding that is not undone here is
    refused naming it."""
    request = urllib.request.Request(url, headers=dict(headers or {}))
    with urllib.request.urlopen(request) as response:
        body = response.read()
        codings = _encodings(response.headers)
    unknown = [coding for coding in codings if coding != "identity" and coding not in _WINDOWS]
    if unknown:
        raise ValueError(
            "Cannot read " + label + " as a CSV file: the server sent it in the content encoding "
            + ", ".join(repr(coding) for coding in unknown) + ", and only gzip and deflate are undone here. Ask "
            "for another, for example storage_options={'Accept-Encoding': 'gzip'}, or download the file and give "
            "its path.")
    limit = _csv_source.memory_limit()
    for coding in reversed(codings):
        if coding != "identity":
            body = _inflated(body, coding, label, limit)
    return body

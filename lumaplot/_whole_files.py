"""Files of lumaplot and quorlin written at a path: whole or not at all.

``whole_file(path)`` gives an open file that is, until the block ends, a hidden temporary
beside ``path`` (same folder, so the same file system); a block that ends well has it flushed,
synced to the disk and moved over ``path`` in one step. A block that fails, a full disk or a
Ctrl-C included, removes the temporary and leaves whatever was at ``path`` as it was; an error
of the system that names no file is raised again naming ``path``.
"""
import contextlib
import errno
import os
import stat
import uuid

# The temporary's hidden name: the start of the file's own (so that one left by a killed process
# says whose it was), then a random part; short enough for any file name's limit.
_KEPT_OF_NAME = 40
_TEMPORARY_ENDING = ".partial"


def _temporary_beside(target):
    folder, name = os.path.split(target)
    return os.path.join(folder, "." + name[:_KEPT_OF_NAME] + "." + uuid.uuid4().hex[:16] + _TEMPORARY_ENDING)


def _existing_mode(target):
    """The permission bits of the regular file at ``target`` (replacing a file keeps them, as
    writing over it would), or None."""
    try:
        status = os.stat(target)
    except OSError:
        return None
    return stat.S_IMODE(status.st_mode) if stat.S_ISREG(status.st_mode) else None


def _sync_folder(folder):
    # The move itself is kept by the folder's own entry: without this a power cut may undo it.
    with contextlib.suppress(OSError):
        handle = os.open(folder or ".", os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
        try:
            os.fsync(handle)
        finally:
            os.close(handle)


def _naming(error, path):
    """``error`` (an OSError) raised again as the same kind of error naming ``path``, when it
    names no file of its own; else ``error`` itself."""
    if not isinstance(error, OSError) or error.filename is not None or error.errno is None:
        return error
    return OSError(error.errno, error.strerror or os.strerror(error.errno), os.fspath(path))


@contextlib.contextmanager
def whole_file(path, mode="w", encoding="utf-8", sync=True):
    """An open file that becomes ``path`` once the block ends well (text with ``mode`` "w",
    bytes with "wb").

    ``sync`` False skips the wait for the disk (every reader still sees the file whole or not
    at all; a power cut may lose it): for the large files that a registration stages in a
    folder of its own, where that wait costs about as much as the write.

    A link at ``path`` is written through, as opening it would: its target is the file replaced.
    The new file has the permissions a newly created one gets (the process's umask applies), or
    those of the file it replaces.
    """
    if mode not in ("w", "wb"):
        raise ValueError('mode must be "w" or "wb"')
    target = os.fspath(path)
    if os.path.islink(target):
        target = os.path.realpath(target)
    if os.path.isdir(target):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), os.fspath(path))
    temporary = _temporary_beside(target)
    # From its creation on, a Ctrl-C included: the temporary goes with any failure.
    try:
        try:
            # 0o666 under the umask (and a folder's default ACL), as any newly created file.
            # Readable too, for a writer that looks back at what it wrote (``os.pread``).
            handle = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o666)
        except OSError as error:
            # The folder's own refusal (missing, not writable, full): said of the path asked for.
            raise OSError(error.errno, error.strerror, os.fspath(path)) from None
        try:
            file = os.fdopen(handle, mode, **({} if mode == "wb" else {"encoding": encoding}))
        except BaseException:
            os.close(handle)
            raise
        with file:
            yield file
            file.flush()
            if sync:
                os.fsync(file.fileno())
        kept = _existing_mode(target)
        if kept is not None:
            os.chmod(temporary, kept)
        os.replace(temporary, target)
    except BaseException as error:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        named = _naming(error, path)
        if named is not error:
            raise named from None
        raise
    if sync:
        _sync_folder(os.path.dirname(target))

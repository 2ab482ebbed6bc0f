"""Files of lumaplot and quorlin written at a path: whole or not at all, and the path kept what it was.

``whole_file(path)`` gives an open file. Where the path holds a regular file of one name only
(or nothing), in a folder that takes a new file, and the new file can keep the old one's owner,
group and extended attributes (its ACL and security label among them), that open file is a
hidden temporary beside ``path`` (same folder, so the same file system); a block that ends well
has it flushed, synced to the disk when asked and moved over ``path`` in one step. A block that
fails, a full disk or a Ctrl-C included, removes the temporary and leaves whatever was at
``path`` as it was.

Anything else that may be written is written in place, as an editor writes it: a device or a
named pipe (a move would put a regular file in its stead), a file with other names (a move
would leave them the old content), a file whose owner, group or extended attributes the new
file could not keep, a writable file in a folder that takes no new file. The block then writes
to an anonymous temporary file; only once it ends well is the content copied into the path
(room reserved first in a regular file, without changing its size, so that a full disk is met
before anything changes), and the copy is checked whole (its size). A Ctrl-C during the copy
into a regular file waits for the copy's end and is then raised as it would have been; one during
the copy of its old content (below) is raised before the file changes, and takes that copy with it.

A kill (SIGKILL) or a power cut cannot be waited for, so a regular file's old content is kept
whole until the new one is: before the copy, the old content is copied to a hidden file beside it,
``.NAME.<16 hex digits>.old`` (made as ``.NAME.<same digits>.partial`` and named so once whole,
synced first when the write is), or, where its folder takes no new file, to the same name in the
system's temporary folder (``tempfile.gettempdir()``); once the new content is whole (and synced),
that copy is removed. After a kill at any moment the path holds its old content or its new one,
whole, or, while a ``.old`` copy stands, possibly neither: the old content is then whole in that
copy. A failure of the copy in place puts the old content back from it. Where no copy can be
made (no room in either place), nothing is written and the error says so; a file this process may
write but not read is written without one (its content could not be copied).

What an open for writing would refuse (a read-only file, a loop of symbolic links, a socket) is
refused before the block runs, naming the path and the reason. Every error of the system that
names no file is raised again naming ``path``.
"""
import contextlib
import errno
import os
import signal
import stat
import sys
import tempfile
import threading
import uuid

# The temporary's hidden name: the start of the file's own (so that one left by a killed process
# says whose it was), then a random part; short enough for any file name's limit.
_KEPT_OF_NAME = 40
_TEMPORARY_ENDING = ".partial"
# The ending of the copy of a file's old content kept while the file is written in place.
_KEPT_ENDING = ".old"
# The refusals of a new file for want of room.
_NO_ROOM = (errno.ENOSPC, errno.EDQUOT)
# Linux's fallocate() flag that reserves room without changing a file's size.
_KEEP_SIZE = 1
# A step of the copy into a file written in place.
_COPY_STEP = 1 << 20
# The extended attribute that holds a file's ACL beyond its mode.
_ACCESS_ACL = "system.posix_acl_access"
# A folder's refusal of a new file.
_FOLDER_REFUSALS = (errno.EACCES, errno.EPERM, errno.EROFS)
# An existing file opened for writing: never a terminal taken for the process's own, never passed on.
_OPEN_EXISTING = os.O_WRONLY | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_CLOEXEC", 0)


def _temporary_beside(target, folder=None):
    """A hidden name for a temporary of ``target`` in its own folder (or in ``folder``)."""
    beside, name = os.path.split(target)
    return os.path.join(beside if folder is None else folder,
                        "." + name[:_KEPT_OF_NAME] + "." + uuid.uuid4().hex[:16] + _TEMPORARY_ENDING)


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


def _refused(code, path, why):
    """The error of an open refused with ``code``, naming ``path``, the reason and the way out."""
    return OSError(code, os.strerror(code) + " (" + why + ")", path)


def _why_refused(code, status):
    if code == errno.ELOOP:
        return "a symbolic link that leads back to itself: point it at a file or remove it"
    if code == errno.ENXIO and status is not None and stat.S_ISSOCK(status.st_mode):
        return "a socket, which no file is written to: choose another path"
    if code in (errno.EACCES, errno.EPERM) and status is not None:
        return ("the file is not writable, mode %04o: make it writable or choose another path"
                % stat.S_IMODE(status.st_mode))
    if code == errno.EROFS:
        return "a read-only file system: choose another path"
    return "an open for writing would be refused: choose another path"


def _status(path):
    """What stands at ``path``, links followed (None where nothing does); what an open would
    refuse to follow (a loop of links, a file taken for a folder) is refused."""
    try:
        return os.stat(path)
    except FileNotFoundError:
        return None
    except OSError as error:
        raise _refused(error.errno, path, _why_refused(error.errno, None)) from None


def _writable(path, status):
    """Refuse ``path`` where an open for writing would (asked of the system without opening it:
    closing a descriptor of a file would release the locks this process holds on it)."""
    effective = os.access in os.supports_effective_ids
    if os.access(path, os.W_OK, effective_ids=effective):
        return
    if stat.S_ISFIFO(status.st_mode):
        # An open would wait for a reader; the system has said no already.
        raise _refused(errno.EACCES, path, _why_refused(errno.EACCES, status))
    try:
        handle = os.open(path, _OPEN_EXISTING | os.O_NONBLOCK)
    except OSError as error:
        raise _refused(error.errno, path, _why_refused(error.errno, status)) from None
    os.close(handle)  # the system said no, the open said yes: the open is what counts


def _file_over(handle, mode, encoding):
    try:
        return os.fdopen(handle, mode, **({} if mode == "wb" else {"encoding": encoding}))
    except BaseException:
        os.close(handle)
        raise


def _attributes(path):
    """The extended attributes of the file at ``path`` (ACLs and security labels included) that
    this process can read, as (name, value) pairs; None where one of them cannot be read."""
    try:
        names = os.listxattr(path)
    except OSError as error:
        # A file system without them; else a file whose attributes may not be listed.
        return [] if error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP) else None
    carried = []
    for name in names:
        try:
            carried.append((name, os.getxattr(path, name)))
        except OSError as error:
            if error.errno != errno.ENODATA:  # removed since it was listed
                return None
    return carried


def _carried(handle, attributes, new=False):
    """Whether ``attributes`` could all be given to the file of ``handle`` (a ``new`` one also
    loses the access ACL that a folder's default ACL gave it, where the old file had none)."""
    try:
        held = set(os.listxattr(handle))
        for name, value in attributes:
            if name not in held or os.getxattr(handle, name) != value:
                os.setxattr(handle, name, value)
        if new and _ACCESS_ACL in held and _ACCESS_ACL not in dict(attributes):
            os.removexattr(handle, _ACCESS_ACL)
    except OSError as error:
        # Not ours to give (a label or a namespace of the system), or not held here; a file
        # system without any has none to give.
        return not attributes and error.errno in (errno.ENOTSUP, errno.EOPNOTSUPP)
    return True


def _new_beside(target, status, named):
    """A descriptor of a new temporary beside ``target`` holding the owner, group and extended
    attributes of the file of ``status`` (if any), its name and those attributes; None where a
    file written in place is the way (the folder takes no new file, or the new file could not
    keep the owner, group or an attribute). The folder's own refusal (missing, not writable,
    full) is said of ``named``, the path asked for."""
    temporary = _temporary_beside(target)
    try:
        # A new file: 0o666 under the umask (and a folder's default ACL), as any newly created
        # one; over a file, for the owner alone until the file's own mode is set at the end.
        # Readable too, for a writer that looks back at what it wrote (``os.pread``).
        flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0)
        handle = os.open(temporary, flags, 0o666 if status is None else 0o600)
    except OSError as error:
        if status is not None and error.errno in _FOLDER_REFUSALS:
            return None, None, None
        if error.errno in _FOLDER_REFUSALS:
            folder = os.path.dirname(target) or "."
            raise _refused(error.errno, named, "the folder %r takes no new file: choose a folder you may write to"
                           % folder) from None
        raise OSError(error.errno, error.strerror, named) from None
    attributes = []
    try:
        if status is not None:
            kept = True
            own = os.fstat(handle)
            if (own.st_uid, own.st_gid) != (status.st_uid, status.st_gid):
                try:
                    os.fchown(handle, status.st_uid if own.st_uid != status.st_uid else -1,
                              status.st_gid if own.st_gid != status.st_gid else -1)
                except OSError:  # not ours to give (or an owner this system cannot map)
                    kept = False
            if kept:
                # After the owner, whose change drops a file's capabilities. Tried now, so that
                # the road is chosen before the block runs.
                attributes = _attributes(target)
                kept = attributes is not None and _carried(handle, attributes, new=True)
            if not kept:
                os.close(handle)
                os.remove(temporary)
                return None, None, None
    except BaseException:
        with contextlib.suppress(OSError):
            os.close(handle)
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise
    return handle, temporary, attributes


@contextlib.contextmanager
def _moved_over(target, status, handle, temporary, attributes, mode, encoding, sync):
    # From its creation on, a Ctrl-C included: the temporary goes with any failure.
    try:
        file = _file_over(handle, mode, encoding)
        with file:
            yield file
            file.flush()
            # Again after the writes, which drop a file's capabilities.
            if attributes and not _carried(file.fileno(), attributes):
                raise OSError(errno.EPERM, os.strerror(errno.EPERM) + " (an extended attribute of the file could "
                              "not be kept)", target)
            if status is not None:
                # After the writes and the owner (either may clear a set-user-ID bit).
                os.fchmod(file.fileno(), stat.S_IMODE(status.st_mode))
            if sync:
                os.fsync(file.fileno())
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise
    if sync:
        _sync_folder(os.path.dirname(target))


def _write_all(handle, spool, size, regular):
    """Copy the ``size`` bytes of ``spool`` into ``handle``; the bytes written."""
    offset = 0
    while offset < size:
        chunk = os.pread(spool, min(_COPY_STEP, size - offset), offset)
        if not chunk:
            break
        view = memoryview(chunk)
        while view:
            done = os.pwrite(handle, view, offset) if regular else os.write(handle, view)
            view = view[done:]
            offset += done
    return offset


_fallocate_call = []


def _fallocate():
    """The system's fallocate() (Linux), which can reserve room without changing a file's size; None
    elsewhere."""
    if not _fallocate_call:
        call = None
        if sys.platform.startswith("linux"):
            try:
                import ctypes

                libc = ctypes.CDLL(None, use_errno=True)
                call = getattr(libc, "fallocate64", None) or libc.fallocate
                call.argtypes = (ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64)
                call.restype = ctypes.c_int
            except (ImportError, OSError, AttributeError):
                call = None
        _fallocate_call.append(call)
    return _fallocate_call[0]


def _size_limit():
    """This process's limit of a file's size in bytes (RLIMIT_FSIZE, ``ulimit -f``); None where
    there is none."""
    try:
        import resource
    except ImportError:  # not a POSIX system
        return None
    limit = resource.getrlimit(resource.RLIMIT_FSIZE)[0]
    return None if limit == resource.RLIM_INFINITY else limit


def _beyond_the_limit(what, size, limit, way):
    return OSError(errno.EFBIG, "%s (%s, %d bytes, goes beyond this process's limit of a file's size, %d bytes: "
                   "raise the limit (ulimit -f), or %s)" % (os.strerror(errno.EFBIG), what, size, limit, way))


def _reserve(handle, size):
    """Room for ``size`` bytes in the file of ``handle`` before anything of it changes, its size kept
    (so that a full disk, or the process's limit of a file's size, is met first, and a kill meanwhile
    leaves no stretch of zeros in it); nothing where the system cannot reserve room."""
    limit = _size_limit()
    if limit is not None and size > limit:
        raise _beyond_the_limit("its new content", size, limit, "write less")
    call = _fallocate()
    if call is not None and call(handle, _KEEP_SIZE, 0, size) != 0:
        import ctypes

        code = ctypes.get_errno()
        if code not in (errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS):
            raise OSError(code, os.strerror(code))
    # Where no room can be reserved, the copy of the old content (``_kept_copy``) puts it back should
    # the disk fill meanwhile.


def _copied(source, target, size):
    """Copy the first ``size`` bytes of the file of ``source`` to the start of the file of ``target``
    (descriptors), by the system where it can (``copy_file_range``: no bytes through the process, and a
    shared extent where the file system makes one); the bytes copied."""
    done = 0
    if hasattr(os, "copy_file_range"):
        try:
            while done < size:
                step = os.copy_file_range(source, target, size - done, done, done)
                if not step:
                    break
                done += step
            return done
        except OSError as error:
            if done or error.errno not in (errno.EXDEV, errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP, errno.EPERM):
                raise
    return _write_all(target, source, size, True)


def _kept_copy(path, sync):
    """A whole copy of the content of the regular file at ``path``, made before it is
    written in place: the copy's path, beside the file or, where its folder takes no new file, in the
    system's temporary folder; None where this process may not read the file. Where no copy can be
    made (no room), nothing is written: the error says so."""
    try:
        source = os.open(path, os.O_RDONLY | getattr(os, "O_NOCTTY", 0) | getattr(os, "O_CLOEXEC", 0))
    except PermissionError:  # written, not read: its content cannot be copied
        return None
    try:
        size = os.fstat(source).st_size
        limit = _size_limit()
        if limit is not None and size > limit:  # in any folder
            error = _beyond_the_limit("its content from before (kept in a copy while it is written in place)",
                                      size, limit, "choose another path")
            raise OSError(error.errno, error.strerror, path)
        target = os.path.realpath(path)
        refusals = []  # (folder, what it said)
        for folder in dict.fromkeys((os.path.dirname(target), tempfile.gettempdir())):
            partial = _temporary_beside(target, folder)
            try:
                flags = os.O_RDWR | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_NOFOLLOW", 0)
                copy = os.open(partial, flags, 0o600)
            except OSError as error:
                if error.errno not in _FOLDER_REFUSALS + _NO_ROOM:
                    raise
                refusals.append((folder, error))
                continue
            try:
                try:
                    copied = _copied(source, copy, size)
                    if copied != size:
                        raise OSError(errno.EIO, "%s (%d of %d bytes copied)" % (os.strerror(errno.EIO), copied, size))
                    if sync:
                        os.fsync(copy)
                finally:
                    os.close(copy)
                kept = partial[: -len(_TEMPORARY_ENDING)] + _KEPT_ENDING
                os.rename(partial, kept)
            except OSError as error:
                with contextlib.suppress(OSError):
                    os.remove(partial)
                if error.errno not in _NO_ROOM + (errno.EFBIG,):  # the latter: a file system's own limit
                    raise
                refusals.append((folder, error))
                continue
            except BaseException:
                with contextlib.suppress(OSError):
                    os.remove(partial)
                raise
            if sync:
                _sync_folder(folder)
            return kept
        raise _no_copy_kept(path, size, refusals)
    finally:
        os.close(source)


def _no_copy_kept(path, size, refusals):
    """The error of a write in place for which no copy of the old content (``size`` bytes) could be
    made: what each folder tried said (``refusals``), and the way out. The lack of room, where a
    folder lacked it, is the error: the other folder only took no new file."""
    places, wanting = [], []
    for number, (folder, error) in enumerate(refusals):
        place = "its folder %r" % folder if number == 0 else "the temporary folder %r" % folder
        if error.errno in _FOLDER_REFUSALS:
            places.append("%s takes no new file (%s)" % (place, error.strerror))
        else:
            places.append("%s has no room for its %d bytes (%s)" % (place, size, error.strerror))
            wanting.append(folder)
    chosen = next((error for _, error in refusals if error.errno not in _FOLDER_REFUSALS), refusals[0][1])
    if wanting:
        way = "make room in %s, or choose another path" % " or ".join(repr(folder) for folder in wanting)
    else:
        way = "choose another path, or set TMPDIR to a folder this process may write in"
    return OSError(chosen.errno, "%s (no copy of its content could be kept while it is written in place: %s; %s)"
                   % (chosen.strerror, "; ".join(places), way), path)


def _put_back(handle, kept, path, error):
    """The error of a copy in place that failed once the file was changed: the old content put back
    from ``kept`` (then removed); else ``error`` said anew, naming where the old content is."""
    try:
        with open(kept, "rb") as old:
            size = os.fstat(old.fileno()).st_size
            if _copied(old.fileno(), handle, size) != size:
                raise OSError(errno.EIO, os.strerror(errno.EIO))
        os.ftruncate(handle, size)
    except OSError:
        code = getattr(error, "errno", None) or errno.EIO
        return OSError(code, "%s (the file may be cut: its content from before is kept whole in %r)"
                       % (getattr(error, "strerror", None) or os.strerror(code), kept), path)
    with contextlib.suppress(OSError):
        os.remove(kept)
    return error


def _hold_ctrl_c(received):
    """The SIGINT handler that was there (None where there is none to hold: off the main thread,
    where no Ctrl-C is raised; a Ctrl-C ignored; a handler Python did not set, which could not be
    put back), after one that records a Ctrl-C in ``received`` took its place."""
    if threading.current_thread() is not threading.main_thread():
        return None
    before = signal.getsignal(signal.SIGINT)
    if before is None or before == signal.SIG_IGN:
        return None
    try:
        signal.signal(signal.SIGINT, lambda number, frame: received.append(number))
    except ValueError:  # not the main interpreter
        return None
    return before


# The handler held while a copy runs: a child forked meanwhile (from another thread too) runs no
# copy, so it gets its handler back at once.
_held_handler = None


def _give_back_in_child():
    global _held_handler
    if _held_handler is not None:
        with contextlib.suppress(ValueError):
            signal.signal(signal.SIGINT, _held_handler)
        _held_handler = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_give_back_in_child)


@contextlib.contextmanager
def _ctrl_c_held():
    """A Ctrl-C during the block waits for its end, and is then delivered to the handler that
    was there before, put back as it was (Python's KeyboardInterrupt, the user's own handler, or
    the system's default). The block is given ``deliver()``, which delivers a Ctrl-C received so
    far there and then (what the handler raises goes through) and holds the next ones again."""
    global _held_handler
    received = []
    before = _hold_ctrl_c(received)
    _held_handler = before

    def deliver():
        global _held_handler
        if before is None or not received:
            return
        received.clear()
        _held_handler = None
        signal.signal(signal.SIGINT, before)
        try:
            signal.raise_signal(signal.SIGINT)
        finally:
            signal.signal(signal.SIGINT, lambda number, frame: received.append(number))
            _held_handler = before

    try:
        yield deliver
    finally:
        if before is not None:
            _held_handler = None
            signal.signal(signal.SIGINT, before)
            if received:
                signal.raise_signal(signal.SIGINT)


@contextlib.contextmanager
def _in_place(path, status, mode, encoding, sync):
    regular = stat.S_ISREG(status.st_mode)
    old_copy = None  # the copy of a regular file's old content, while it is written in place
    # A named pipe is opened once its content is ready (the open waits for a reader); anything
    # else now, so that a refusal comes before the block runs.
    handle = None
    if not stat.S_ISFIFO(status.st_mode):
        try:
            handle = os.open(path, _OPEN_EXISTING)
        except OSError as error:
            raise _refused(error.errno, path, _why_refused(error.errno, status)) from None
    try:
        # The content waits in a file of no name, which goes with the process whatever ends it.
        with tempfile.TemporaryFile("w+b", buffering=0) as kept:
            spool = os.dup(kept.fileno())
        file = _file_over(spool, mode, encoding)
        with file:
            yield file
            file.flush()
            size = os.fstat(spool).st_size
            if handle is None:
                handle = os.open(path, _OPEN_EXISTING)
            if regular:
                # The room first: a full disk (or a file-size limit) leaves the file as it was.
                _reserve(handle, size)
            # A regular file's old content is kept whole elsewhere until the new one is (a kill
            # cannot wait), and the file is cut from its first byte written to its truncation: from
            # the making of that copy to its removal a Ctrl-C waits. One that came while the old
            # content was copied is delivered before the file changes: a write it stops leaves the
            # file as it was and takes the copy with it. (Into a device or a pipe, whose reader may
            # take its time, a Ctrl-C stops the copy as it would any writer's.)
            with _ctrl_c_held() if regular else contextlib.nullcontext(lambda: None) as deliver:
                if regular:
                    old_copy = _kept_copy(path, sync)
                    try:
                        deliver()
                    except BaseException:
                        if old_copy is not None:
                            with contextlib.suppress(OSError):
                                os.remove(old_copy)
                        raise
                try:
                    written = _write_all(handle, spool, size, regular)
                    if regular:
                        os.ftruncate(handle, size)
                    if sync and (regular or stat.S_ISBLK(status.st_mode)):
                        os.fsync(handle)
                    held = os.fstat(handle).st_size if regular else written
                    if written != size or held != size:
                        raise OSError(errno.EIO, "%s (%d of %d bytes written)" % (os.strerror(errno.EIO), held,
                                                                                  size), path)
                except OSError as error:
                    if old_copy is None:
                        raise
                    raise _put_back(handle, old_copy, path, error) from None
                if old_copy is not None:  # the new content is whole (and synced): the old one goes
                    os.remove(old_copy)
    finally:
        if handle is not None:
            os.close(handle)


@contextlib.contextmanager
def whole_file(path, mode="w", encoding="utf-8", sync=True):
    """An open file that becomes ``path`` once the block ends well (text with ``mode`` "w",
    bytes with "wb").

    ``sync`` says whether the file is worth the wait for the disk: True (the default) for a
    file that is the only copy of the user's work (a saved model, a report, a data set's
    export); False for what can be made again (a chart page or image, the large files a
    registration stages in a folder of its own, where that wait costs about as much as the
    write). Either way every reader sees the file whole or not at all; without the sync a
    power cut may lose it.

    A link at ``path`` is written through, as opening it would: its target is the file
    written. A new file has the permissions a newly created one gets (the process's umask
    applies); a file replaced keeps its permissions, its owner and its group. Where those
    cannot be kept, or ``path`` is a device, a named pipe, a file of several names or a
    writable file in a folder that takes no new file, the file is written in place once the
    block has ended well, as an editor would (module documentation). A file replaced keeps its
    extended attributes too (its ACL, its security label, ``user.`` attributes): one that this
    process may not read or give means the file is written in place. What an open for writing
    would refuse is refused before the block runs, naming ``path`` and the reason.
    """
    if mode not in ("w", "wb"):
        raise ValueError('mode must be "w" or "wb"')
    named = os.fspath(path)
    status = _status(named)
    if status is not None and stat.S_ISDIR(status.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), named)
    try:
        if status is not None:
            _writable(named, status)
        handle = temporary = attributes = None
        if status is None or (stat.S_ISREG(status.st_mode) and status.st_nlink == 1):
            target = os.path.realpath(named) if os.path.islink(named) else named
            handle, temporary, attributes = _new_beside(target, status, named)
        if handle is not None:
            road = _moved_over(target, status, handle, temporary, attributes, mode, encoding, sync)
        else:
            road = _in_place(named, status, mode, encoding, sync)
        with road as file:
            yield file
    except BaseException as error:
        named_error = _naming(error, named)
        if named_error is not error:
            raise named_error from None
        raise

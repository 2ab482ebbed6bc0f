"""A Ctrl-C at each moment of a write in place of a regular file, for the tests and the benchmark of
files written in place: a forked child writes, and raises SIGINT (with Python's own handler) just
after the step a moment names, as a user's Ctrl-C would land there."""
import os
import signal
import sys
import traceback

# Each moment, in the order a write meets them -> what the path holds after the Ctrl-C: before the
# file changes, the Ctrl-C stops the write; once its first byte is written, the write ends first.
MOMENTS = {
    "while the block writes": "old",
    "once the room is reserved": "old",
    "while the old content is copied": "old",
    "once the copy of the old content is named": "old",
    "once the folder of that copy is synced": "old",
    "halfway through the copy in place": "new",
    "once the new content is cut to its size": "new",
    "once the copy of the old content is removed": "new",
}

# The child's exit status: the Ctrl-C raised KeyboardInterrupt; the write ended without it; the
# moment never came; another error.
INTERRUPTED, ENDED, NOT_REACHED, FAILED = 130, 0, 4, 1


def _hooks(whole_files, moment, size, ctrl_c):
    """Wrap the step ``moment`` names (in this child alone) so that ``ctrl_c()`` follows it."""
    def after(function, when=lambda *args: True):
        def hooked(*args):
            result = function(*args)
            if when(*args):
                ctrl_c()
            return result
        return hooked

    if moment == "once the room is reserved":
        whole_files._reserve = after(whole_files._reserve)
    elif moment == "while the old content is copied":
        # The copy of the old content is the one copy made by the system's copy call (its bytes
        # through the process where that call is refused): its first step.
        os.copy_file_range = after(os.copy_file_range)
    elif moment == "once the copy of the old content is named":
        os.rename = after(os.rename, lambda source, target: target.endswith(".old"))
    elif moment == "once the folder of that copy is synced":
        whole_files._sync_folder = after(whole_files._sync_folder)
    elif moment == "halfway through the copy in place":
        os.pwrite = after(os.pwrite, lambda handle, data, offset: offset >= size // 2)
    elif moment == "once the new content is cut to its size":
        os.ftruncate = after(os.ftruncate)
    elif moment == "once the copy of the old content is removed":
        os.remove = after(os.remove, lambda name: name.endswith(".old"))


def write_with_ctrl_c(whole_files, path, size, moment, nobody=None, temporary=None):
    """Fork a child that writes ``size`` bytes of "n" at ``path`` through ``whole_files.whole_file``
    (synced), with a Ctrl-C at ``moment`` (as the user ``nobody`` (uid, gid) when given, with
    ``temporary`` as its temporary folder); the child's exit status (``INTERRUPTED`` and the rest)."""
    import tempfile

    pid = os.fork()
    if pid != 0:
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    status = FAILED
    try:
        if nobody is not None:
            os.setgroups([])
            os.setgid(nobody[1])
            os.setuid(nobody[0])
        if temporary is not None:
            tempfile.tempdir = temporary
        signal.signal(signal.SIGINT, signal.default_int_handler)
        whole_files._COPY_STEP = 1 << 16
        came = []

        def ctrl_c():
            if not came:
                came.append(moment)
                signal.raise_signal(signal.SIGINT)

        _hooks(whole_files, moment, size, ctrl_c)
        try:
            with whole_files.whole_file(path, "wb") as file:
                file.write(b"n" * size)
                if moment == "while the block writes":
                    ctrl_c()
            status = ENDED if came else NOT_REACHED
        except KeyboardInterrupt:
            status = INTERRUPTED if came else FAILED
    except BaseException:  # noqa: B902 (said, and the status tells the parent)
        traceback.print_exc()
        sys.stderr.flush()
    finally:
        os._exit(status)

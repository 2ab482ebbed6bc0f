"""Names that tell which process made a staged thing (a staging folder, a file being written),
so that a clean-up can tell whether that process still runs.

A name is the process id, the process's start time (clock ticks since boot; "0" where the
system does not tell) and a random part: a process id that the system gives again later names
another process, whose start differs.
"""
import os
import re
import uuid

# Hexadecimal digits of a name's random part.
_RANDOM_DIGITS = 16
# The whole name, as ``own_staging_name`` makes it: the process id, the process's start time and
# the random part, in ASCII digits and lower-case hexadecimal.
_STAGING_NAME = re.compile(r"([1-9][0-9]*)-(0|[1-9][0-9]*)-[0-9a-f]{%d}" % _RANDOM_DIGITS)


def _process_start(pid):
    """When the process ``pid`` started (clock ticks since boot, as text), whether it has ended
    without being reaped, or (None, False) where the system does not tell."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as handle:
            fields = handle.read().rsplit(b")", 1)[1].split()
        # After the name: the state (field 3) and the start time (field 22).
        return fields[19].decode("ascii"), fields[0] in (b"Z", b"X")
    except (OSError, IndexError, UnicodeError):
        return None, False


def _own_identity():
    start, _ = _process_start(os.getpid())
    return "%d-%s" % (os.getpid(), start or "0")


def own_staging_name():
    """A new name of this process for something staged: its id, its start and a random part."""
    return _own_identity() + "-" + uuid.uuid4().hex[:_RANDOM_DIGITS]


def _process_gone(name):
    """Whether the process that named a staged thing ``name`` has ended; False when that cannot
    be told, and for a name that is not wholly one that ``own_staging_name`` makes (the thing is
    then left alone)."""
    named = _STAGING_NAME.fullmatch(name)
    if named is None:
        return False
    pid, start = int(named.group(1)), named.group(2)
    # Only POSIX systems ask whether a process exists without acting on it.
    if os.name != "posix":
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        pass  # it exists (another user's)
    current, ended = _process_start(pid)
    if current is None:
        return False
    # The process id now names another process, or one that has ended.
    return ended or (start != "0" and current != start)

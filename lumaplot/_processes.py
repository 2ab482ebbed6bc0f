"""Which process is still the one that was recorded, by pid and start time.

A record of a process (a browser an export started, a folder a run writes in) names its pid
and its start time; a pid alone may have been given to someone else's process since.
"""
import os
import signal

_PROC = "/proc"


def _stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None."""
    try:
        with open(os.path.join(_PROC, str(int(pid)), "stat"), "rb") as file:
            text = file.read().decode("ascii", "replace")
    except (OSError, ValueError):
        return None
    # The command name is in parentheses and may hold anything: the fields follow its last ")".
    return text[text.rfind(")") + 2:].split()


def start_time(pid):
    """The start time of process ``pid`` (clock ticks since boot), or None when there is none
    (or no /proc to read it from)."""
    fields = _stat_fields(pid)
    return int(fields[19]) if fields and len(fields) > 19 else None


def this_process():
    """(pid, start time) of this process."""
    return os.getpid(), start_time(os.getpid())


def is_running(pid, started):
    """Whether the process recorded as (``pid``, ``started``) still runs."""
    if started is None:
        try:
            os.kill(int(pid), 0)
        except ProcessLookupError:
            return False
        except (OSError, ValueError):
            return True  # someone else's, or unreadable: not known to be gone
        return True
    return start_time(pid) == started


def end_group(group, leader_started):
    """Kill the processes of the process group ``group`` whose leader was recorded as started
    at ``leader_started``: the whole group while that leader runs, else those of its members of
    this user that started since. When a process of that pid runs with another start time, the
    number is someone else's now, and nothing is killed."""
    if leader_started is None or not os.path.isdir(_PROC):
        return
    leader = start_time(group)
    if leader is not None and leader != leader_started:
        return
    if leader is not None:
        # The leader runs (or is an unreaped child): the group is still the recorded one, and
        # one signal ends it, without reading the whole process table.
        try:
            os.killpg(group, signal.SIGKILL)
            return
        except OSError:
            pass
    uid = os.getuid()
    for entry in os.listdir(_PROC):
        if not entry.isdigit():
            continue
        fields = _stat_fields(entry)
        try:
            ours = os.stat(os.path.join(_PROC, entry)).st_uid == uid
        except OSError:
            continue
        if ours and fields and len(fields) > 19 and int(fields[2]) == group and int(fields[19]) >= leader_started:
            try:
                os.kill(int(entry), signal.SIGKILL)
            except OSError:
                pass


def owner_tag():
    """A part of a file name that says which process made the file: "PID-START-"."""
    pid, started = this_process()
    return "%d-%s-" % (pid, "x" if started is None else started)


def left_behind(name, prefix):
    """Whether ``name`` (made with ``prefix`` + ``owner_tag()``) belongs to a process that has
    ended; False for a name of another form."""
    if not name.startswith(prefix):
        return False
    parts = name[len(prefix):].split("-", 2)
    if len(parts) < 3 or not parts[0].isdigit() or not (parts[1].isdigit() or parts[1] == "x"):
        return False
    return not is_running(int(parts[0]), None if parts[1] == "x" else int(parts[1]))

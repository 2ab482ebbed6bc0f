"""How much more memory a table read here may take: the setting ``QUORLIN_MEMORY_LIMIT``, or the
least of what the machine has free and what the process itself may still take (its address-space
and data limits, ``ulimit -v`` and ``ulimit -d``, and its cgroup's ``memory.max``). A container
on a large host sees the host's free memory in ``/proc/meminfo``; only its cgroup tells its own.
"""
import os
import re

# The setting: bytes, or a number with K, M, G or T (powers of 1024), such as "2G".
SETTING = "QUORLIN_MEMORY_LIMIT"

# Where the process's cgroups are listed, and where the cgroup file systems are mounted.
CGROUP_MEMBERSHIP = "/proc/self/cgroup"
CGROUP_ROOT = "/sys/fs/cgroup"

_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
_SIZE = re.compile(r"^\s*(\d+(?:\.\d+)?)\s*([KMGT]?)(?:i?B)?\s*$", re.IGNORECASE)
# A limit this large is no limit (cgroup v1 writes the largest page-aligned number for none).
_NO_LIMIT = 1 << 62


def setting():
    """The bytes that ``QUORLIN_MEMORY_LIMIT`` sets, or None when it is not set (or empty)."""
    value = os.environ.get(SETTING, "").strip()
    if not value:
        return None
    match = _SIZE.match(value)
    if match is None or float(match.group(1)) <= 0:
        raise ValueError(
            SETTING + "=" + repr(value) + " is no amount of memory: give a positive number of bytes, or one with K, "
            "M, G or T, such as 2G or 500M; unset it for the memory the machine and the process have free.")
    return int(float(match.group(1)) * _UNITS[match.group(2).upper()])


def _status(field):
    """A field of /proc/self/status in bytes (VmSize, VmData), or None."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def machine_free():
    """The memory the machine has free (MemAvailable), or None."""
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _rlimit_room(which, used_field):
    try:
        import resource

        soft = resource.getrlimit(getattr(resource, which))[0]
    except (ImportError, AttributeError, OSError, ValueError):
        return None
    if soft == resource.RLIM_INFINITY or soft < 0:
        return None
    used = _status(used_field)
    return max(0, soft - (used or 0))


def _read_number(path):
    try:
        with open(path) as file:
            text = file.read().strip()
    except (OSError, UnicodeError):
        return None
    if not text.isdigit():
        return None  # "max", or no such setting
    return int(text)


def cgroup_room(membership=None, root=None):
    """The bytes the process's cgroup and the cgroups above it leave, the least of their
    ``memory.max`` less ``memory.current`` (cgroup v1: ``memory.limit_in_bytes`` less
    ``memory.usage_in_bytes``); None when no cgroup limits memory. ``membership`` is the file
    that lists the process's cgroups (``CGROUP_MEMBERSHIP``), ``root`` where they are mounted
    (``CGROUP_ROOT``)."""
    membership = CGROUP_MEMBERSHIP if membership is None else membership
    root = CGROUP_ROOT if root is None else root
    try:
        with open(membership) as file:
            lines = file.read().splitlines()
    except (OSError, UnicodeError):
        return None
    rooms = []
    for line in lines:
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        controllers, path = parts[1].split(","), parts[2].strip("/")
        if parts[1] == "":
            base, files = root, ("memory.max", "memory.current")
        elif "memory" in controllers:
            base, files = os.path.join(root, "memory"), ("memory.limit_in_bytes", "memory.usage_in_bytes")
        else:
            continue
        # Each cgroup up to the mount's root holds the process within its own limit.
        steps = path.split("/") if path else []
        for depth in range(len(steps), -1, -1):
            folder = os.path.join(base, *steps[:depth])
            limit = _read_number(os.path.join(folder, files[0]))
            if limit is None or limit >= _NO_LIMIT:
                continue
            used = _read_number(os.path.join(folder, files[1])) or 0
            rooms.append(max(0, limit - used))
    return min(rooms) if rooms else None


def memory_room(configured=None):
    """(bytes a table may take, what sets them, in words) or (None, None) when nothing is known.
    ``configured`` (bytes) stands before the setting."""
    if configured is not None:
        return configured, "the limit set is %s"
    set_ = setting()
    if set_ is not None:
        return set_, SETTING + " sets %s"
    known = [(room, why) for room, why in (
        (machine_free(), "%s of memory are free"),
        (_rlimit_room("RLIMIT_AS", "VmSize"), "the process may take %s more (its address-space limit, ulimit -v)"),
        (_rlimit_room("RLIMIT_DATA", "VmData"), "the process may take %s more (its data limit, ulimit -d)"),
        (cgroup_room(), "the process's cgroup leaves %s (its memory.max)"),
    ) if room is not None]
    if not known:
        return None, None
    return min(known, key=lambda pair: pair[0])

"""How many test workers scripts/test.sh starts: one per core the process may use, but no more
than the free memory holds, so that the run does not push the machine out of memory (browser
tests then time out). Prints the count, and on stderr what it was drawn from."""
import os
import sys

# What to leave free for one worker. A worker holds 0.7 GB once it has collected the tests (the
# toolkit and its libraries) and grows to 1.0-1.3 GB over its share of the suite; while a browser
# test runs, its notebook server, kernel and Chromium hold 1.3-2 GB more. At 2 GB a worker, a few
# browser tests can run at once beside the others.
WORKER_GB = 2.0

_KB_PER_GB = 2 ** 20


def available_gb(meminfo="/proc/meminfo"):
    """The memory that new work can take without swapping (MemAvailable), in GB; None where the
    file or the line is missing."""
    try:
        with open(meminfo, encoding="ascii") as file:
            for line in file:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) / _KB_PER_GB
    except (OSError, ValueError, IndexError):
        pass
    return None


def usable_cores():
    """The cores of the process's affinity mask (a container's CPU set, ``taskset``)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def worker_count(cores, free_gb, worker_gb=WORKER_GB):
    """One worker per core, no more than ``free_gb`` holds at ``worker_gb`` each, and one at least.
    An unknown ``free_gb`` (None) leaves the count to the cores."""
    count = max(1, int(cores))
    if free_gb is not None:
        count = min(count, int(free_gb // worker_gb))
    return max(1, count)


def main():
    cores, free_gb = usable_cores(), available_gb()
    count = worker_count(cores, free_gb)
    free = "an unknown amount of" if free_gb is None else "%.1f GB" % free_gb
    print("[test] %d worker%s: %d cores, %s memory free at %.1f GB a worker (QUORLIN_TEST_WORKERS sets "
          "the count)" % (count, "" if count == 1 else "s", cores, free, WORKER_GB), file=sys.stderr)
    print(count)


if __name__ == "__main__":
    main()

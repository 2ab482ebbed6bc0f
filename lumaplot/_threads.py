"""Number of threads of the native kernels of lumaplot and quorlin.

Every call of a threaded kernel passes ``native_threads()`` (or ``native_threads(n_jobs)``
where the caller has an ``n_jobs``), read afresh at each call: the environment variable
``QUORLIN_NUM_THREADS`` (a positive whole number), by default every core this process may
run on. More threads than cores are never faster for these kernels, so the count is capped
there. The kernels do not read OpenMP's own settings. A kernel takes the count as its most:
it runs on fewer threads when its work is small or when other processes keep busy the cores
this process may run on (its affinity mask; load elsewhere is not counted), and its result is
the same for any number of threads.
"""
import operator
import os

THREADS_VARIABLE = "QUORLIN_NUM_THREADS"


def _usable_cores():
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def native_threads(n_jobs=None):
    """Threads for one kernel call.

    Parameters
    ----------
    n_jobs : int or None
        joblib's convention: a positive count, or -1 for every core (-2 for all but one, ...).
        None reads ``QUORLIN_NUM_THREADS``; unset or empty, every core.

    Returns
    -------
    int
        At least 1 and at most the number of usable cores.
    """
    cores = _usable_cores()
    if n_jobs is None:
        text = os.environ.get(THREADS_VARIABLE, "").strip()
        if not text:
            return cores
        try:
            count = int(text)
        except ValueError:
            count = 0
        if count < 1:
            raise ValueError(f"{THREADS_VARIABLE} must be a positive whole number, got {text!r}.")
        return min(count, cores)
    try:
        count = None if isinstance(n_jobs, bool) else operator.index(n_jobs)
    except TypeError:
        count = None
    if not count:
        raise ValueError(f"n_jobs must be a nonzero integer or None, got {n_jobs!r}.")
    if count < 0:
        return max(cores + 1 + count, 1)
    return min(count, cores)

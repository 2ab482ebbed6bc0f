"""Thread limits for the toolkit's own fits on small data.

An OpenMP or BLAS team of one thread per core spends its time waiting for its
members when the cores are busy with other work: a quantile model on a hundred
rows took seconds instead of a tenth of one. The toolkit's internal fits
(calibration, quantile models, auxiliary boosters, clusterings) therefore run
with a number of threads that grows with the number of rows they work on.

A limit from outside the call bounds only the OpenMP and BLAS teams of the
calling thread, and LightGBM's scikit-learn interface turns ``n_jobs=None`` into
the physical core count before it reaches OpenMP: a boosting model that the
toolkit builds or copies for itself gets its thread count set on it
(``bound_model_threads``).
"""
import contextlib
import os

from threadpoolctl import threadpool_info, threadpool_limits

# Rows that make one more thread pay for its synchronisation.
ROWS_PER_THREAD = 20_000


def threads_for(n_rows):
    """Number of threads for work on ``n_rows`` rows: one per ``ROWS_PER_THREAD``
    rows, at least one and at most one per core this process may run on."""
    try:
        cores = len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, int(n_rows) // ROWS_PER_THREAD))


def limit_threads(n_rows):
    """Context manager that bounds the OpenMP and BLAS threads by ``n_rows``.

    A limit the process already has (``OMP_NUM_THREADS=1``, an enclosing
    ``threadpool_limits``) is never raised. Everything is restored on exit.
    """
    wanted = threads_for(n_rows)
    limits = {}
    for pool in threadpool_info():
        prefix = pool["prefix"]
        limits[prefix] = min(limits.get(prefix, wanted), pool["num_threads"])
    return threadpool_limits(limits=limits)


# Parameters that set a library's thread count (LightGBM's aliases among them), and the values
# that leave the count to the library.
_THREAD_SETTINGS = {
    "n_jobs": (None,),
    "nthread": (None,),
    "nthreads": (None,),
    "num_threads": (None, 0),
    "num_thread": (None, 0),
    "n_threads": (None,),
    "thread_count": (None,),
}


def _thread_owner(model):
    # A wrapper's estimator holds the library's settings; read from the instance dictionary, as
    # the wrappers forward unknown attributes to it.
    estimator = vars(model).get("estimator") if hasattr(model, "__dict__") else None
    return estimator if estimator is not None else model


def _openmp_limit():
    """The smallest thread count of the OpenMP runtimes loaded (None without one): the limit
    a process setting or an enclosing ``threadpool_limits`` puts on the calling thread."""
    sizes = [pool["num_threads"] for pool in threadpool_info() if pool["user_api"] == "openmp"]
    return min(sizes) if sizes else None


def bound_model_threads(model, n_rows):
    """Set the thread count of a model that the toolkit fits itself to ``threads_for(n_rows)``,
    unless a thread count is set on it; returns the model.

    The count goes to ``n_jobs`` of the model, or of the estimator a wrapper holds; a model
    without that parameter is left as it is (CatBoost's own thread pool sleeps while it
    waits). It never exceeds the OpenMP limit the calling thread has, so ``OMP_NUM_THREADS``
    and an enclosing limit hold as in ``limit_threads``. Use it on models the toolkit built
    or copied, never on a user's own object.
    """
    owner = _thread_owner(model)
    try:
        params = owner.get_params(deep=False)
    except Exception:
        return model
    if "n_jobs" not in params:
        return model
    if any(key in params and params[key] not in unset for key, unset in _THREAD_SETTINGS.items()):
        return model
    threads = threads_for(n_rows)
    limit = _openmp_limit()
    if limit is not None:
        threads = max(1, min(threads, limit))
    owner.set_params(n_jobs=threads)
    return model


def free_core_threads():
    """The thread count the toolkit's own kernels would take now: ``QUORLIN_NUM_THREADS`` (by
    default every core of the process's affinity mask), less the cores of the mask that other
    processes keep busy, at least one, and never above the calling thread's OpenMP limit."""
    from lumaplot._threads import native_threads
    from quorlin import _native

    threads = _native.team_size(native_threads(), 1 << 30, 1e30)
    limit = _openmp_limit()
    return max(1, min(threads, limit)) if limit is not None else threads


@contextlib.contextmanager
def library_threads_default(estimator, parameter):
    """Run a booster's fit or prediction on ``free_core_threads()`` threads unless a thread
    count is set on ``estimator``; the parameter is put back as it was on exit.

    LightGBM and XGBoost take every core by default, and beside busy cores their thread team
    waits on its slowest member: a fit of a tenth of a second took a minute. A count the user
    set (under any of the libraries' names for it) is always used as it stands.
    """
    params = estimator.get_params(deep=False)
    if any(key in params and params[key] not in unset for key, unset in _THREAD_SETTINGS.items()):
        yield
        return
    threads = free_core_threads()
    own = getattr(estimator, "_init_params", None)
    if isinstance(own, dict):
        # CatBoost keeps only the parameters given, there, and its set_params refuses a fitted
        # model, which a fit again must still be able to take.
        given, before = parameter in own, own.get(parameter)
        own[parameter] = threads
        try:
            yield
        finally:
            if given:
                own[parameter] = before
            else:
                own.pop(parameter, None)
        return
    estimator.set_params(**{parameter: threads})
    try:
        yield
    finally:
        estimator.set_params(**{parameter: params.get(parameter)})

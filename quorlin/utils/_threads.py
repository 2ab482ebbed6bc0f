"""Thread limits for the toolkit's own fits on small data.

An OpenMP or BLAS team of one thread per core spends its time waiting for its
members when the cores are busy with other work: a quantile model on a hundred
rows took seconds instead of a tenth of one. The toolkit's internal fits
(calibration, quantile models, auxiliary boosters, clusterings) therefore run
with a number of threads that grows with the number of rows they work on.
"""
import os

from threadpoolctl import threadpool_info, threadpool_limits

# Rows that make one more thread pay for its synchronisation.
ROWS_PER_THREAD = 20_000


def threads_for(n_rows):
    """Number of threads for work on ``n_rows`` rows: one per ``ROWS_PER_THREAD``
    rows, at least one and at most one per core."""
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

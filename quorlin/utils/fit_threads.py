"""Thread limits of the library fits that the tests run on small data.

A quantile model on a few hundred calibration rows gains nothing from a team of OpenMP
threads, and on a busy machine spinning threads make it many times slower. Such fits run
under a limit that grows with their number of rows, capped by the process's thread setting
(``QUORLIN_NUM_THREADS``, by default every core).
"""
import contextlib

from threadpoolctl import threadpool_limits

from lumaplot._threads import native_threads

# Rows that keep one more thread busy enough to pay for waking it.
ROWS_PER_THREAD = 20_000


def fit_thread_count(n_rows):
    """Threads for a fit on ``n_rows`` rows: one per ``ROWS_PER_THREAD`` rows, at least one."""
    return max(1, min(native_threads(), int(n_rows) // ROWS_PER_THREAD))


@contextlib.contextmanager
def limited_threads(n_rows):
    """Run the block with the BLAS and OpenMP thread pools limited for ``n_rows`` rows."""
    with threadpool_limits(limits=fit_thread_count(n_rows)):
        yield

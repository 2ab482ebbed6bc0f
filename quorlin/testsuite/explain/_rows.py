"""The row sample that bounds the cost of an explanation."""
import numpy as np


def sample_rows(n_rows, sample_size, random_state, seed_global=False):
    """Row positions of a sample of at most ``sample_size`` of ``n_rows`` rows.

    Every row in order when there are no more rows than ``sample_size`` (or it
    is None), and then no generator is touched. Otherwise ``sample_size``
    distinct rows, uniformly and in the order drawn, by ``choice`` of a legacy
    NumPy generator seeded with ``random_state``: the process-wide one, seeded
    first, when ``seed_global`` is set, else one of its own. Both give the same
    rows for the same seed.
    """
    if sample_size is None or n_rows <= sample_size:
        return np.arange(n_rows)
    if seed_global:
        np.random.seed(random_state)
        return np.random.choice(n_rows, sample_size, replace=False)
    return np.random.RandomState(random_state).choice(n_rows, sample_size, replace=False)

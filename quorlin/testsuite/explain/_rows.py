"""The row sample that bounds the cost of an explanation."""
import numpy as np


def sample_rows(n_rows, sample_size, random_state):
    """Row positions of a sample of at most ``sample_size`` of ``n_rows`` rows.

    Every row in order when there are no more rows than ``sample_size`` (or it
    is None). Otherwise ``sample_size`` distinct rows, uniformly and in the order
    drawn, by ``choice`` of a legacy NumPy generator of its own seeded with
    ``random_state`` (the rows the process-wide one gives, seeded so, which is
    left as it was).
    """
    if sample_size is None or n_rows <= sample_size:
        return np.arange(n_rows)
    return np.random.RandomState(random_state).choice(n_rows, sample_size, replace=False)

"""NumPy's process-wide generator seeded for the span of one call and handed back as it was.

Some libraries draw from ``np.random`` itself, with no generator of their own to pass (kernel
SHAP's coalitions and its masker's sample): seeding it is the only way to make their answer
repeatable, and the user's own draws must not depend on which tests ran in between."""
import contextlib

import numpy as np


@contextlib.contextmanager
def numpy_seeded(random_state):
    """Seed NumPy's global generator with ``random_state`` inside the block, then restore the
    state it held before (also when the block raises)."""
    saved = np.random.get_state()
    np.random.seed(random_state)
    try:
        yield
    finally:
        np.random.set_state(saved)

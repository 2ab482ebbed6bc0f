"""Let momentchi2's moment-matching approximation run under NumPy 2.

momentchi2 0.1.8 computes factorials through ``np.math``, an alias of the standard ``math``
module that NumPy 2 removed; without it every call of ``lpb4`` with four or more weights
fails and only the cruder ``hbe`` approximation would ever answer. The package's own module
gets a view of NumPy that also carries ``math``; NumPy itself is left untouched.
"""
import math
import types

import numpy as np


class _NumPyWithMath(types.ModuleType):
    """NumPy's attributes, plus the standard ``math`` module under ``math``."""

    math = math

    def __getattr__(self, name):
        return getattr(np, name)


def install():
    """Give momentchi2's helper module ``np.math`` where NumPy lacks it (idempotent)."""
    from momentchi2 import utilities

    if not hasattr(utilities.np, "math"):
        utilities.np = _NumPyWithMath("numpy")

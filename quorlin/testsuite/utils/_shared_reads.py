"""Each model's predictions on a split, asked once inside ``shared_reads()`` (the data layer's
``quorlin.data._shared_reads``, which keeps the columns and the split read there too).

A slicing comparison runs every model's slicing test on the same split, and the dashboard runs
one comparison per feature: each run would ask the same model for the same predictions. A kept
prediction stands for the model as it was fitted and the very rows it was asked on (equal
values); anything else is asked anew. What is handed out is read-only, so that no run can change
what the next one reads.
"""
import numpy as np
import pandas as pd

from quorlin.data._shared_reads import active_reads, read_only
from quorlin.testsuite.utils._memo import same_state, state_of


def _same_rows(first, second):
    if first is second:
        return True
    if first.shape != second.shape or first.dtype != second.dtype:
        return False
    if first.dtype.kind != "O":
        return np.array_equal(first, second, equal_nan=True)
    # Rows of general objects (a date, a text column beside numbers): equal cell by cell, a
    # missing value (NaN, None, NaT) where the other holds one too. A cell that cannot be
    # compared (pd.NA has no truth value) makes the rows others: the model is asked anew.
    try:
        equal = np.asarray(first == second, dtype=bool)
    except (TypeError, ValueError):
        return False
    if equal.shape != first.shape:
        return False
    if equal.all():
        return True
    others = ~equal
    return bool((pd.isna(first[others]) & pd.isna(second[others])).all())


def prediction(model, split, kind, X, ask):
    """``ask()``, the model's ``kind`` prediction on ``X`` of the split, asked once inside
    ``shared_reads``."""
    reads = active_reads()
    if reads is None or not isinstance(X, np.ndarray) or X.dtype.kind not in "biufO":
        return ask()
    key = (id(model), split, kind)
    kept = reads.predictions.get(key)
    if (kept is not None and kept[0] is model and same_state(kept[1], state_of(None, [model]))
            and _same_rows(kept[2], X)):
        return kept[3]
    answer = read_only(ask())
    # The state the prediction left: a model may note something of its own when asked. The
    # rows are copied, unless read-only (a split read once here): the caller's array is its
    # own to change.
    reads.predictions[key] = (model, state_of(None, [model]), X if not X.flags.writeable else X.copy(), answer)
    return answer

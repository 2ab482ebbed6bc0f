"""Each model's predictions on a split, and each whole-split result that a slicing test cuts
into segments, computed once inside ``shared_reads()`` (the data layer's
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
from quorlin.models._memo import same_state, state_of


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


def shared_run(model, dataset, arguments, compute):
    """``compute()``, a result of ``model`` on whole splits of ``dataset`` that does not depend on
    the feature sliced (the perturbed predictions of a robustness run, the conformal intervals of
    a reliability run), computed once inside ``shared_reads`` for the model as fitted, the data
    set in its state and the same ``arguments`` (a tuple of the run's name and its arguments).

    A run drawn without a fixed seed (``random_state`` not an integer) is computed each time: its
    draws are its own."""
    reads = active_reads()
    state = getattr(dataset, "_state_token", None)
    seed = dict(arguments[1:]).get("random_state")
    if reads is None or state is None or not isinstance(seed, (int, np.integer)) or isinstance(seed, bool):
        return compute()
    key = (id(model), id(dataset), repr(arguments))
    kept = reads.runs.get(key)
    if (kept is not None and kept[0] is model and kept[1] is dataset and kept[2] == state
            and same_state(kept[3], state_of(None, [model]))):
        return kept[4]
    answer = compute()
    reads.runs[key] = (model, dataset, state, state_of(None, [model]), answer)
    return answer

"""What the runs inside one call share: the columns last read of each split, each split read
for the models, and (kept here for the test suite, which reads them) each model's predictions
on a split and the whole-split results that its slicing tests cut into segments.

A slicing comparison bins a split from the first model's residuals and then runs every model's
slicing test on it, and the dashboard runs one comparison per feature: each run would read and
convert the same column again, and ask the same model for the same predictions. Inside
``shared_reads()`` the column is read once and each model is asked once per split and kind
(``quorlin.models._shared_reads.prediction``). A kept read stands for the data set in
the state it was read in; anything else is read anew. What is handed out is read-only, so that
no run can change what the next one reads.
"""
import contextlib
import contextvars

import numpy as np

_ACTIVE = contextvars.ContextVar("quorlin_shared_reads", default=None)


class _Reads:
    def __init__(self):
        # split -> (data set, its state, split, positions, columns): the last columns read of
        # each split, and only those, so that a comparison over many features holds one column
        # of a split at a time (or the batch of every feature read before it, which holds them
        # all already). A test of two splits (overfit) reads both in turn.
        self.columns = {}
        # split -> (data set, its state, split, (X, y, weight)): each split read for the models.
        self.split = {}
        # (id of the model, split, kind) -> (model, its state, rows asked on, answer)
        self.predictions = {}
        # key -> (model, data set, its state, the model's state, answer): the whole-split
        # results that a slicing test cuts into segments (see ``shared_run``).
        self.runs = {}


@contextlib.contextmanager
def shared_reads():
    """Share column reads and predictions among the runs inside the block (a block inside
    another shares the outer one's)."""
    if _ACTIVE.get() is not None:
        yield
        return
    token = _ACTIVE.set(_Reads())
    try:
        yield
    finally:
        _ACTIVE.reset(token)


def active_reads():
    """What the runs of the enclosing ``shared_reads`` block keep, or None outside any."""
    return _ACTIVE.get()


def read_only(value):
    if isinstance(value, np.ndarray):
        value.setflags(write=False)
    return value


def split_columns(dataset, split, positions, read):
    """``read()``, the columns at ``positions`` of the split, read once inside ``shared_reads``."""
    reads = _ACTIVE.get()
    if reads is None:
        return read()
    state = getattr(dataset, "_state_token", None)
    kept = reads.columns.get(split)
    positions = tuple(positions)
    if kept is None or kept[0] is not dataset or kept[1] is None or kept[1] != state or kept[2] != split:
        kept = None
    elif kept[3] != positions and set(positions) <= set(kept[3]):
        # Columns of a wider read (the batch of every feature before the comparisons of each
        # feature): taken from it, not read and converted again; the wider read stays kept.
        return read_only(kept[4][:, [kept[3].index(position) for position in positions]])
    elif kept[3] != positions:
        kept = None
    if kept is None:
        kept = reads.columns[split] = (dataset, state, split, positions, read_only(read()))
    return kept[4]


def split_read(dataset, split, read):
    """``read()``, the (X, y, sample weight) of the split, read once inside ``shared_reads``
    (each model then reads its target from the same y)."""
    reads = _ACTIVE.get()
    if reads is None:
        return read()
    state = getattr(dataset, "_state_token", None)
    kept = reads.split.get(split)
    if kept is None or kept[0] is not dataset or kept[1] is None or kept[1] != state or kept[2] != split:
        kept = reads.split[split] = (dataset, state, split, tuple(read_only(part) for part in read()))
    return kept[3]

"""The train/test split: random splits, split lists, their overlap and the split tables."""
import math
import numbers

import numpy as np
from sklearn.model_selection import train_test_split

from quorlin.utils._array_labels import name_columns
from quorlin.utils.arg_valid import check_seed
from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn
from quorlin.data._dataset.records import _MAX_SHOWN
from quorlin.data._dataset.checks import (_int_array, _integral_positions, _model_rows, _numbers_beside_text,
                                          _weight_values)
from quorlin.utils.constants import NUMERICAL
from quorlin.data._dataset import columns as _columns


def _overlap_message(train, test, argument):
    """The warning that the train and test lists share rows, None when they share none."""
    if not train or not test:
        return None
    shared = np.intersect1d(_int_array(train), _int_array(test))
    if not shared.size:
        return None
    n_train, n_test = np.unique(_int_array(train)).size, np.unique(_int_array(test)).size
    return ("The train and test splits share " + str(shared.size) + " row" + ("" if shared.size == 1 else "s")
            + " (of " + str(n_train) + " train and " + str(n_test) + " test rows), such as "
            + ", ".join(str(v) for v in shared[:_MAX_SHOWN].tolist())
            + (", ..." if shared.size > _MAX_SHOWN else "") + ": a model fitted on train is scored on rows it has "
            "seen. Give " + argument + " rows that the other split does not hold, unless you mean them to be in "
            "both.")


def _checked_test_ratio(test_ratio, n_rows):
    """Refuse a test share outside (0, 1), or one that leaves train or test without rows."""
    if (isinstance(test_ratio, bool) or not isinstance(test_ratio, numbers.Real)
            or not 0 < test_ratio < 1):
        raise ValueError(
            "test_ratio must be a number between 0 and 1 (both excluded), the share of the "
            "active rows that go to the test split; got " + repr(test_ratio) + "."
        )
    # The sizes scikit-learn's splitter gives the two splits.
    n_test = math.ceil(test_ratio * n_rows)
    n_train = math.floor((1 - test_ratio) * n_rows)
    if n_test < 1 or n_train < 1:
        raise ValueError(
            "The data set has " + str(n_rows) + " active row" + ("" if n_rows == 1 else "s")
            + ": too few to split with test_ratio=" + repr(test_ratio) + ", which would leave "
            + str(max(n_train, 0)) + " train and " + str(max(n_test, 0)) + " test rows. A split "
            "needs at least one row on each side: load more rows, activate rows, or choose "
            "another test_ratio."
        )


def _warn_repeated_rows(rows, argument, split):
    """Warn when a split's rows repeat: the split holds each row once (its views and every test
    read the distinct rows), so a repeat weighs nothing and a list meant as a bootstrap sample
    is not one."""
    positions = _int_array(rows)
    distinct, counts = np.unique(positions, return_counts=True)
    repeated = distinct[counts > 1]
    if not repeated.size:
        return
    extra = int(positions.size - distinct.size)
    warn(
        argument + " gives " + str(repeated.size) + " row" + ("" if repeated.size == 1 else "s")
        + " more than once (" + str(extra) + " repeat" + ("" if extra == 1 else "s") + " among its "
        + str(positions.size) + " positions), such as "
        + ", ".join(str(v) for v in repeated[:_MAX_SHOWN].tolist()) + (", ..." if repeated.size > _MAX_SHOWN else "")
        + ": a split holds each row once, so the repeats are dropped (" + str(distinct.size) + " distinct "
        + split + " rows). Give each row once.",
        QuorlinWarning, stacklevel=4,
    )


def set_random_split(ds, test_ratio=0.2, shuffle=True, random_state=0):
    _columns._new_state(ds)
    check_seed(random_state)
    rows = ds.active_sample_idx
    _checked_test_ratio(test_ratio, len(rows))
    train, test = train_test_split(
        rows, test_size=test_ratio, shuffle=shuffle, random_state=random_state
    )
    # Both lists are replaced, so the new train rows are not compared with the old test rows.
    meta_info = ds._DataSetBase__meta_info
    meta_info.set_train_idx(_checked_rows(ds, train, "train_idx"))
    meta_info.set_test_idx(_checked_rows(ds, test, "test_idx"))
    ds._DataSetBase__random_split = (meta_info, meta_info.raw_train_idx, meta_info.raw_test_idx, random_state)


def set_train_idx(ds, train_idx):
    _columns._new_state(ds)
    meta_info = ds._DataSetBase__meta_info  # before any load, this is what is missing
    rows = _checked_rows(ds, train_idx, "train_idx")
    _refuse_no_train_rows(ds, rows, meta_info.raw_test_idx)
    meta_info.set_train_idx(rows)
    _warn_repeated_rows(rows, "train_idx", "train")
    _note_overlap(ds, "train_idx")


def set_test_idx(ds, test_idx):
    _columns._new_state(ds)
    meta_info = ds._DataSetBase__meta_info  # before any load, this is what is missing
    rows = _checked_rows(ds, test_idx, "test_idx")
    meta_info.set_test_idx(rows)
    _warn_repeated_rows(rows, "test_idx", "test")
    _note_overlap(ds, "test_idx")


def _active_count(rows, inactive):
    if rows is None:
        return 0
    distinct = np.unique(_int_array(rows))
    return int(distinct.size if not inactive else np.setdiff1d(distinct, _int_array(inactive)).size)


def _refuse_no_train_rows(ds, train, test):
    """Refuse a train list without active rows: every model is fitted on them, and a fit on
    none fails far from the call that emptied the split."""
    meta_info = ds._DataSetBase__meta_info
    if _active_count(train, meta_info.inactive_sample_idx_train):
        return
    n_test = _active_count(test, meta_info.inactive_sample_idx_test)
    counts = _counts(ds, 0, n_test)
    if len(train) == 0:
        cause = ("train_idx is empty: it would leave the data set with no train rows" + counts + ", and every "
                 "model is fitted on them. Give at least one train row")
    else:
        cause = ("train_idx holds only rows that are inactive in the train split" + counts + ", and every model "
                 "is fitted on its active rows. Give active rows, or activate them with "
                 "set_active_samples(\"train\", ...) first")
    raise ValueError(cause + ", or split at random with set_random_split(test_ratio=...).")


def _counts(ds, n_train, n_test):
    n_rows = int(ds._DataSetBase__data.shape[0])
    return (" (" + str(n_train) + " train row" + ("" if n_train == 1 else "s") + ", " + str(n_test) + " test row"
            + ("" if n_test == 1 else "s") + ", of a table of " + str(n_rows) + " row" + ("" if n_rows == 1 else "s")
            + ")")


def _warn_half_split(ds):
    """Say why a train or test view is None when only one of the two lists is set: the list set
    alone may be the first half of a split being put in place, but a view read before the other
    half is given hands None to a model's fit, whose error cannot name the missing list."""
    meta_info = ds._DataSetBase__meta_info
    train, test = meta_info.raw_train_idx, meta_info.raw_test_idx
    if (train is None) == (test is None):
        return
    given, missing = ("test_idx", "train_idx") if train is None else ("train_idx", "test_idx")
    counts = _counts(ds, _active_count(train, meta_info.inactive_sample_idx_train),
                     _active_count(test, meta_info.inactive_sample_idx_test))
    warn("The data set is not split: only " + given + " is set" + counts + ", so train_x, train_y, test_x and "
         "test_y are None. Give the " + missing[:-4] + " rows with set_" + missing + "(" + missing + "), or split "
         "at random with set_random_split(test_ratio=...).", QuorlinWarning, stacklevel=caller_stacklevel())


def _note_overlap(ds, argument):
    """Warn when the train and test lists share rows: a model fitted on train is then
    scored on rows it has seen, and the gaps between the two splits shrink.

    A list set right after the other one (set_train_idx then set_test_idx) completes a
    split, and is warned of at once. A list set alone may be the first half of a split
    being put in place, its other list still the old one: its warning waits until the
    split is read (``train_idx``, ``test_idx`` and what reads them), and is dropped when
    the other list set next leaves no row in both."""
    meta_info = ds._DataSetBase__meta_info
    train, test = meta_info.raw_train_idx, meta_info.raw_test_idx
    other = "test_idx" if argument == "train_idx" else "train_idx"
    previous = ds._DataSetBase__split_setting
    completes = (previous is not None and previous[0] is meta_info and previous[1] == other
                 and (previous[2] is train if argument == "test_idx" else previous[3] is test))
    ds._DataSetBase__split_setting = (meta_info, argument, train, test)
    ds._DataSetBase__held_overlap = None
    message = _overlap_message(train, test, argument)
    if message is None:
        return
    if completes:
        warn(message, QuorlinWarning, stacklevel=4)
    else:
        ds._DataSetBase__held_overlap = (meta_info, train, test, message)


def _release_overlap(ds):
    """Give the held overlap warning when the split it counts is the one read now."""
    held, ds._DataSetBase__held_overlap = ds._DataSetBase__held_overlap, None
    meta_info = ds._DataSetBase__meta_info
    if held[0] is meta_info and held[1] is meta_info.raw_train_idx and held[2] is meta_info.raw_test_idx:
        warn(held[3], QuorlinWarning, stacklevel=caller_stacklevel())


def _checked_rows(ds, rows, argument):
    """``rows`` as a plain list of integers, each a row of the table."""
    positions = np.asarray(rows)
    if positions.ndim > 1:
        positions = positions.ravel()
    if positions.size == 0:
        return []
    positions = _integral_positions(positions, argument)
    n_rows = int(ds._DataSetBase__data.shape[0])
    outside = positions[(positions < 0) | (positions >= n_rows)]
    if outside.size:
        shown = ", ".join(str(v) for v in outside[:_MAX_SHOWN].tolist())
        more = outside.size - min(outside.size, _MAX_SHOWN)
        raise IndexError(
            argument + " holds row" + ("s " if outside.size > 1 else " ") + shown
            + (" and " + str(more) + " more" if more else "") + " outside the table: it has "
            + str(n_rows) + " row" + ("" if n_rows == 1 else "s") + ", numbered 0 to "
            + str(n_rows - 1) + "."
        )
    return positions.tolist()


def is_splitted(ds):
    meta_info = ds._DataSetBase__meta_info
    return meta_info.raw_train_idx is not None and meta_info.raw_test_idx is not None


def random_state(ds):
    if not ds.is_splitted() or ds._DataSetBase__random_split is None:
        return None
    meta_info, train, test, seed = ds._DataSetBase__random_split
    if (
        meta_info is ds._DataSetBase__meta_info
        and train == meta_info.raw_train_idx
        and test == meta_info.raw_test_idx
    ):
        return seed
    return None


def train_idx(ds):
    if ds._DataSetBase__held_overlap is not None:
        _release_overlap(ds)
    raw = ds._DataSetBase__meta_info.raw_train_idx
    if raw is None:
        return np.array([], dtype=np.int64)
    return ds._DataSetBase__active_rows["train"].rows(raw, ds._DataSetBase__meta_info.inactive_sample_idx_train)


def test_idx(ds):
    if ds._DataSetBase__held_overlap is not None:
        _release_overlap(ds)
    raw = ds._DataSetBase__meta_info.raw_test_idx
    if raw is None:
        return np.array([], dtype=np.int64)
    return ds._DataSetBase__active_rows["test"].rows(raw, ds._DataSetBase__meta_info.inactive_sample_idx_test)


def _split_columns(ds, part, column):
    # The column property is read only once the split exists: without a target,
    # its position cannot be looked up, yet an unsplit data set still answers None.
    if not ds.is_splitted():
        _warn_half_split(ds)
        return None
    rows = ds.train_idx if part == "train" else ds.test_idx
    return _named(ds, _model_rows(ds._DataSetBase__data, rows, getattr(ds, column)), column, part)


def _named(ds, values, column, part=None):
    # A model that refuses a column of the feature array, or the target, can then name it (and
    # the split: a train split of one class is the split's fault, not the model's).
    if column == "feature_indices":
        values = _numbers_beside_text(values, _stored_types(ds), [kind == NUMERICAL for kind in ds.feature_types])
        name_columns(values, ds.feature_names, part)
    elif column == "target_feature_index":
        name_columns(values, [ds.target_feature_name], part)
    return values


def _stored_types(ds):
    """The storage types of the feature columns in the data set's table."""
    return list(ds._DataSetBase__data.dtypes.iloc[np.asarray(ds.feature_indices, dtype=np.int64)])


def _split_sample_weight(ds, part):
    if not ds._DataSetBase__meta_info.has_sample_weight():
        return None
    return _weight_values(_split_columns(ds, part, "sample_weight_index"))


def train_x(ds):
    return _split_columns(ds, "train", "feature_indices")


def train_y(ds):
    return _split_columns(ds, "train", "target_feature_index")


def train_sample_weight(ds):
    return _split_sample_weight(ds, "train")


def test_x(ds):
    return _split_columns(ds, "test", "feature_indices")


def test_y(ds):
    return _split_columns(ds, "test", "target_feature_index")


def test_sample_weight(ds):
    return _split_sample_weight(ds, "test")

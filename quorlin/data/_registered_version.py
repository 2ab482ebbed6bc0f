"""How a data set differs from its registered version, in the words of the dashboard.

The panels score every model on a data set as registered (its preprocessed table, active
columns and split). A model trained on the data set after it changed (a new split, other active
columns, another preprocessing) would be scored there on rows and values it was not meant for:
a model trained on a new split is scored on its own training rows.
"""
import numpy as np
import pandas as pd

# Columns named in a message, at most.
_SHOWN = 5


def _listed(names):
    names = [repr(str(name)) for name in names]
    text = ", ".join(names[:_SHOWN])
    if len(names) > _SHOWN:
        text += " and " + str(len(names) - _SHOWN) + " more"
    return text


def _differing_rows(left, right):
    """How many rows of two columns of one length hold other values (missing values alike),
    whatever the columns' storage: a text column read again as ``string`` or ``category``, or
    integers stored as floats, hold the same values."""
    left, right = left.reset_index(drop=True), right.reset_index(drop=True)
    if left.equals(right):
        return 0
    if pd.api.types.is_numeric_dtype(left) and pd.api.types.is_numeric_dtype(right):
        left_values = left.to_numpy(dtype=float, na_value=np.nan)
        right_values = right.to_numpy(dtype=float, na_value=np.nan)
        same = (left_values == right_values) | (np.isnan(left_values) & np.isnan(right_values))
        return int((~same).sum())
    left, right = left.astype(object), right.astype(object)
    left_missing, right_missing = left.isna().to_numpy(), right.isna().to_numpy()
    same = (left_missing & right_missing) | (~left_missing & ~right_missing
                                             & (left.to_numpy() == right.to_numpy()))
    return int((~same).sum())


def _same_values(left, right):
    """Whether two columns hold the same values row by row (missing values alike)."""
    return _differing_rows(left, right) == 0


def _rows_text(count):
    return str(count) + (" row" if count == 1 else " rows")


def _split_change(dataset, registered):
    """What differs between the two splits (None when they are the same rows)."""
    test = np.unique(np.asarray(registered.test_idx, dtype=np.int64))
    if not dataset.is_splitted():
        if not registered.is_splitted():
            return None
        return "it is no longer split (the registered version has " + str(test.size) + " test rows)"
    train_now = np.unique(np.asarray(dataset.train_idx, dtype=np.int64))
    test_now = np.unique(np.asarray(dataset.test_idx, dtype=np.int64))
    train = np.unique(np.asarray(registered.train_idx, dtype=np.int64))
    if registered.is_splitted() and np.array_equal(train, train_now) and np.array_equal(test, test_now):
        return None
    if not registered.is_splitted():
        return "it is split, where the registered version is not (the model panels offer split data sets only)"
    seen = np.intersect1d(test, train_now).size
    if seen:
        share = 100.0 * seen / test.size
        return ("its split differs: its train split holds " + str(seen) + " of the " + str(test.size)
                + " test rows of the registered version (" + format(share, ".1f") + " %), so a model trained on it "
                "would be scored on rows it was trained on")
    # None of the registered test rows trained the model: say what differs, without a leak to warn of.
    if np.array_equal(train, train_now):
        held = ("holds " + str(test_now.size) + " rows, that of the registered version " + str(test.size)
                if test_now.size != test.size else "holds other rows than that of the registered version")
        return "its test split differs: it " + held + " (its train split is the registered one)"
    left_out = np.setdiff1d(train, train_now).size
    added = np.setdiff1d(train_now, train).size
    counts = []
    if left_out:
        counts.append(str(left_out) + (" row of the registered train split is" if left_out == 1 else
                                       " rows of the registered train split are") + " not in it")
    if added:
        counts.append(str(added) + (" of its rows is" if added == 1 else " of its rows are")
                      + " not in the registered train split")
    return ("its split differs: its train split holds none of the " + str(test.size) + " test rows of the "
            "registered version, but other rows than the registered train split (" + " and ".join(counts) + ")")


def _column_changes(dataset, registered):
    """What differs in the model's columns: the active features, the target, the values."""
    changes = []
    now, then = list(dataset.feature_names), list(registered.feature_names)
    added = [name for name in now if name not in then]
    dropped = [name for name in then if name not in now]
    if dropped:
        changes.append("its active columns differ: " + _listed(dropped) + (" is" if len(dropped) == 1 else " are")
                       + " active in the registered version, not in the data set now")
    if added:
        changes.append("its active columns differ: " + _listed(added) + (" is" if len(added) == 1 else " are")
                       + " active now, not in the registered version")
    if not added and not dropped and now != then:
        changes.append("its active columns are in another order")
    target_now, target_then = dataset.target_feature_name, registered.target_feature_name
    if target_now != target_then:
        changes.append("its target is " + repr(str(target_now)) + ", that of the registered version "
                       + repr(str(target_then)))
    table_now, table_then = dataset._stored("data"), registered._stored("data")
    if table_now.shape[0] != table_then.shape[0]:
        changes.append("its table holds " + str(table_now.shape[0]) + " rows, that of the registered version "
                       + str(table_then.shape[0]))
        return changes
    shared = [name for name in now + [target_now] if name in then + [target_then]
              and name in table_now.columns and name in table_then.columns]
    altered = [name for name in shared if not _same_values(table_now[name], table_then[name])]
    numeric = pd.api.types.is_numeric_dtype
    as_text = [name for name in altered if numeric(table_then[name]) and not numeric(table_now[name])]
    as_numbers = [name for name in altered if numeric(table_now[name]) and not numeric(table_then[name])]
    others = [name for name in altered if name not in as_text and name not in as_numbers]
    # Values edited in the raw table are edits, not preprocessing: say which and in how many rows.
    raw_now, raw_then = dataset._stored("raw"), registered._stored("raw")
    edited = [name for name in others if raw_now is not None and raw_then is not None
              and name in raw_now.columns and name in raw_then.columns
              and raw_now.shape[0] == raw_then.shape[0]
              and not _same_values(raw_now[name], raw_then[name])]
    others = [name for name in others if name not in edited]
    if as_text:
        changes.append("its preprocessing differs: " + _listed(as_text) + (" holds" if len(as_text) == 1 else
                       " hold") + " text, which the registered version holds encoded as numbers")
    if as_numbers:
        changes.append("its preprocessing differs: " + _listed(as_numbers) + (" holds" if len(as_numbers) == 1
                       else " hold") + " numbers, where the registered version holds text")
    if edited:
        counts = [(repr(str(name)), _rows_text(_differing_rows(raw_now[name], raw_then[name]))) for name in edited]
        if len(counts) == 1:
            said = "the values of " + counts[0][0] + " differ from those of the registered version in " + counts[0][1]
        else:
            listed = ", ".join(name + " (" + rows + ")" for name, rows in counts[:_SHOWN])
            if len(counts) > _SHOWN:
                listed += " and " + str(len(counts) - _SHOWN) + " more"
            said = "the values of " + listed + " differ from those of the registered version"
        changes.append("its values differ: " + said)
    if others:
        changes.append("its preprocessing differs: the values of " + _listed(others) + " are not those of the "
                       "registered version")
    return changes


def changes_since_registered(dataset, registered):
    """The differences between ``dataset`` and ``registered``, its registered version, that
    change what a model trained on it is scored on; empty when there are none."""
    changes = _column_changes(dataset, registered)
    if dataset._stored("data").shape[0] == registered._stored("data").shape[0]:
        split = _split_change(dataset, registered)
        if split is not None:
            changes.insert(0, split)
    return changes


# Said of a model of which no fit recorded the rows, whose zoo's data set is checked instead.
NOT_RECORDED = ("Nothing is recorded of the rows the model was fitted on (it was not fitted by the toolkit's "
                "model wrappers or a model zoo), so the data set of its model zoo is compared with the "
                "registered version instead")


def _capital(text):
    return text[:1].upper() + text[1:]


def _changed_refusal(name, dataset, registered, changes, ways, note=None):
    register_anew, retrain = ways
    said = "; ".join(changes)
    return ("The model '" + str(name) + "' is not registered: the data set '" + str(dataset.name) + "' of its "
            "model zoo has changed since it was registered (version " + str(registered.version) + "), and the "
            "panels score every model on the registered version. " + (note + ". " if note else "")
            + _capital(said) + ". Register the data set as it is now under a new name (" + register_anew
            + ") before you register its models, or " + retrain + " and register that one.")


def _rows_refusal(name, registered, comparison, ways):
    register_anew, retrain = ways
    # The share is of the test rows a fit can be told to hold: one that repeats a train row's
    # values was fitted on by every model fitted on the train split.
    share = 100.0 * comparison.test_rows_fitted / comparison.n_test_apart
    twins = comparison.n_test - comparison.n_test_apart
    apart = "" if not twins else (
        " whose values its train split does not hold (the other " + str(twins) + " of its " + str(comparison.n_test)
        + " test rows repeat train rows, which a model fitted on the train split is fitted on too)")
    return ("The model '" + str(name) + "' is not registered: it was fitted on " + str(comparison.test_rows_fitted)
            + " of the " + str(comparison.n_test_apart) + " test rows of the data set '" + str(registered.name)
            + "' as registered (version " + str(registered.version) + ", " + format(share, ".1f") + " %)" + apart
            + ", and the panels score every model on that version, so it would be scored on rows it was trained on. "
            "The data "
            "set of its model zoo no longer holds the rows it was fitted on (its split was set back after the "
            "fit, or the model was fitted elsewhere). " + _capital(retrain) + " and register that one, or "
            "register the data set the model was fitted on under a new name (" + register_anew + ") before you "
            "register its models.")


def registration_refusal(name, model, dataset, registered, ways):
    """Why the model ``name`` of a zoo on ``dataset`` must not be registered for ``registered``
    (the newest registered version of its data set, a ``RegisteredVersion``); None when it may.

    The rows that the model's fit recorded are compared with the registered split, on which the
    panels score it: a model fitted on registered test rows is refused with their share, and one
    fitted on the registered train split is accepted whatever the data set holds now. Any other
    model is checked by its zoo's data set as it is now (a model of which nothing is recorded
    too, and its refusal says so): its changes since registration are refused, in the data set's
    words. ``ways`` are the two ways out a refusal names: (how to register the data set anew,
    how to train the model on the data set as registered).
    """
    from quorlin.utils._fit_rows import compare, fit_rows_of, fitted_on_split, split_rows_of

    fit_rows = fit_rows_of(model)
    usable = dataset is not None and dataset._stored("data") is not None
    if fit_rows is not None and registered.split is not None:
        comparison = compare(fit_rows, registered.split)
        if comparison.test_rows_fitted:
            # Said in the data set's words when it holds the rows the model was fitted on.
            if usable and dataset.is_splitted() and fitted_on_split(fit_rows, split_rows_of(dataset)):
                changes = changes_since_registered(dataset, registered.dataset())
                if changes:
                    return _changed_refusal(name, dataset, registered, changes, ways)
            return _rows_refusal(name, registered, comparison, ways)
        if comparison.not_in_train == 0 and comparison.train_not_fitted == 0:
            return None
    if not usable:
        return None
    changes = changes_since_registered(dataset, registered.dataset())
    if not changes:
        return None
    return _changed_refusal(name, dataset, registered, changes, ways, None if fit_rows is not None else NOT_RECORDED)

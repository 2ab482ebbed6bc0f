"""Whether a registered model can score a panel's data set, found on a few of its rows before a
panel tests the model, and said in the panels' words."""
import numpy as np
import pandas as pd

from quorlin.models._checks import ProbabilitiesRefused
from quorlin.utils._array_labels import name_columns
from quorlin.utils._warning import ignoring


# The rows a model is tried on before a panel tests it: enough to meet each column's type.
_PROBE_ROWS = 5


def probe_rows(dataset):
    """The first few rows of the data set's model inputs (its preprocessed table's active
    features, as the tests hand them to models); None without data or features."""
    if dataset._stored("data") is None:
        return None
    x = dataset._first_x_rows(_PROBE_ROWS)
    if x is None:
        return None
    if hasattr(x, "iloc"):
        return x.iloc[:_PROBE_ROWS]
    # Named as the data set names its feature array, so that a refusal names the column.
    return name_columns(x[:_PROBE_ROWS], dataset.feature_names)


def _holds_numbers(values):
    """Whether a column of a few rows holds numbers only (its missing values aside)."""
    if pd.api.types.is_bool_dtype(values):
        return False
    if pd.api.types.is_numeric_dtype(values):
        return True
    present = values.dropna()
    return len(present) > 0 and bool(pd.to_numeric(present, errors="coerce").notna().all())


def _text_fitted_columns(model, rows, feature_names):
    """The columns that ``model`` takes as text (its own categorical features, as CatBoost's)
    and that ``rows`` hold as numbers: a model fitted on a text column that the data set holds
    encoded. Empty when the model says nothing of its text columns, or takes every column so."""
    text_columns = getattr(model, "_text_columns", None)
    if text_columns is None:
        return []
    try:
        mask = np.asarray(text_columns(rows), dtype=bool)
    except Exception:
        return []
    names = list(feature_names)
    # A model that takes text in every column (its tags say so) tells nothing of its fit.
    if mask.size != len(names) or not mask.any() or mask.all():
        return []
    frame = rows if hasattr(rows, "iloc") else pd.DataFrame(np.asarray(rows))
    return [names[index] for index in np.flatnonzero(mask) if _holds_numbers(frame.iloc[:, index])]


def scoring_problem(dataset, model, name, rows=None):
    """Why the registered model ``name`` cannot score ``dataset`` as the panels test it, in the
    panels' words (the data set, its layer and what to do); None when it can.

    The model predicts a few rows of the data set's preprocessed table (``rows``, by default
    ``probe_rows(dataset)``): what it refuses there (a text column it was trained on encoded,
    columns it was not fitted on) it would refuse in every test.
    """
    rows = probe_rows(dataset) if rows is None else rows
    if rows is None or len(rows) == 0:
        return None
    try:
        with ignoring():
            model.predict(rows)
    except ProbabilitiesRefused as error:
        # The model's own answers, on any table: no other registration would mend them.
        return str(error)
    except Exception as error:
        encoded = _text_fitted_columns(model, rows, dataset.feature_names)
        if encoded:
            # The library's own words (CatBoost's on its categorical features) would not say it.
            reason = ("it was fitted on text in " + ("the column " if len(encoded) == 1 else "the columns ")
                      + ", ".join(repr(str(column)) for column in encoded) + ", which the registered table holds "
                      "encoded, as numbers.")
        else:
            reason = str(error).strip() or type(error).__name__
        if not reason.endswith("."):
            reason += "."
        return ("The model '" + str(name) + "' cannot score the data set '" + str(dataset.name) + "' as it is "
                "registered (its preprocessed table, on which the panels test models): " + reason + " Train the "
                "model on the data set as registered (ModelZoo(exp.get_dataset())) and register it again, or "
                "register the data set as the model was trained on it, encoded, preprocessed and split "
                "(exp.data_load(ds, register_name=..., override=True)).")
    return None

"""The feature selections of the partial-dependence and accumulated-local-effects tests."""
import numpy as np
import pandas as pd

from quorlin.utils._progress import report_progress


def normalize_features(features, feature_names):
    """None: every feature as its own one-name tuple; one name: a one-element list; else as given."""
    if features is None:
        return [(name,) for name in feature_names]
    if isinstance(features, str):
        return [features]
    return features


def run_selection(features, feature_names, run_one):
    """Compute a single selection (one name or a pair) or a batch of one-feature effects.

    Parameters
    ----------
    features : sequence
        The normalised selection: feature names (single form) or elements whose
        first member is a feature name (batch form).
    feature_names : list of str
        The data set's active feature names.
    run_one : callable
        ``run_one(names, positions)`` returns (value, table, options) of one effect;
        the positions are those of the names in ``feature_names``.

    Returns
    -------
    tuple
        (value, table, options): one effect's parts in the single form; a list of
        values, a list of tables and a dictionary from name to options in the batch form.
    """
    if all(isinstance(item, str) and item in feature_names for item in features):
        positions = sorted(feature_names.index(name) for name in features)
        names = [feature_names[idx] for idx in positions]
        if len(names) == 2 and names != list(features):
            _say_pair_order(features, names)
        return run_one(names, positions)
    if all(not isinstance(item, str) and len(item) > 0 and item[0] in feature_names for item in features):
        values, tables, options = [], [], {}
        for position, item in enumerate(features):
            report_progress(position, len(features), unit="feature")
            name = item[0]
            value, table, chart = run_one([name], [feature_names.index(name)])
            options[name] = chart
            values.append(value)
            tables.append(table)
        report_progress(len(features), len(features))
        return values, tables, options
    unknown = [item for item in features if not _names_a_feature(item, feature_names)]
    for item in unknown:
        name = item if isinstance(item, str) else _first_name(item)
        if name is not None:
            raise not_a_feature(name, feature_names)
    raise ValueError("features must be feature names, or a sequence of feature-name tuples; not understood: "
                     + ", ".join(repr(item) for item in unknown) + ".")


def _say_pair_order(asked, names):
    """A pair is laid out in the data set's column order, whatever order it was asked in: say so
    when that is not the asked order, for the chart's axes and the table's rows and columns."""
    from quorlin.utils._warning import QuorlinWarning, caller_stacklevel, warn

    warn("The pair " + repr(tuple(asked)) + " is laid out in the data set's column order: " + repr(names[0])
         + " along the x axis (the table's rows, the first grid of \"Value\"), " + repr(names[1])
         + " along the y axis (the table's columns).", QuorlinWarning, stacklevel=caller_stacklevel())


def not_a_feature(name, feature_names):
    """The error for a name that is none of the data set's (active) features, naming it."""
    listed = ", ".join(repr(known) for known in feature_names[:10]) + (", ..." if len(feature_names) > 10 else "")
    return ValueError("Feature " + repr(name) + " is not a feature of the data set: its features are " + listed
                      + ".")


def _first_name(item):
    """The first member of a batch element when it is a name, else None."""
    try:
        first = item[0] if len(item) > 0 else None
    except TypeError:
        return None
    return first if isinstance(first, str) else None


def _names_a_feature(item, feature_names):
    if isinstance(item, str):
        return item in feature_names
    try:
        return len(item) > 0 and item[0] in feature_names
    except TypeError:
        return False


def effect_table(value, names):
    """The data frame of a one- or two-feature effect value."""
    if len(names) == 1:
        return pd.DataFrame({"Value": value["Value"], "Effect": value["Effect"]})
    table = pd.DataFrame(value["Effect"], index=value["Value"][0], columns=value["Value"][1])
    table.index.name = names[0]
    table.columns.name = names[1]
    return table


def extent_of(x_grid, y_grid):
    """[x minimum, x maximum, y minimum, y maximum] of two grids."""
    return [np.min(x_grid), np.max(x_grid), np.min(y_grid), np.max(y_grid)]

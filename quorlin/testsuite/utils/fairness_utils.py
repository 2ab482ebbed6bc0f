"""Fairness groups and the fairness measures computed on them.

A group configuration maps each group name to a definition of a protected and
a reference group, cut from one protected column by a category value or a
range, or given as two columns of membership weights ("by_weights"). Parsed,
every group becomes two arrays of membership weights, which the measures take.

The data set's sample weights, where it has them, weigh every row of every measure (as
the weighted group metrics of the usual fairness libraries do): a row counts with its
membership weight times its sample weight.
"""
import numbers
from collections.abc import Mapping

import numpy as np
import pandas as pd
from sklearn.metrics import precision_score, recall_score

from quorlin.utils._positive_class import model_classes
from quorlin.utils.constants import CLASSIFICATION, REGRESSION

# Margin around the data's extreme values when a range leaves a bound open,
# so that exclusive bounds still admit the rows holding the extremes.
_BOUND_MARGIN = 1e-07


class UnknownProtectedFeature(KeyError, ValueError):
    """A group is cut from a column that is not among the protected features.

    A key error, as looking the column up is; also a value error, since the group
    configuration is the argument at fault. Its text is the message itself.
    """

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _refuse_unknown_columns(group, columns, feature_names, by_weights=False):
    """Raise ``UnknownProtectedFeature`` when a group names a column of no protected feature."""
    unknown = [column for column in columns if column not in feature_names]
    if not unknown:
        return
    if feature_names:
        known = "the protected features are " + ", ".join(repr(name) for name in feature_names)
    else:
        known = "no protected data is set"
    if unknown == [None]:
        fault = "names no \"feature\" to be cut from"
    else:
        fault = ("is defined on " + ", ".join(repr(column) for column in unknown) + ", which "
                 + ("is" if len(unknown) == 1 else "are") + " not a protected feature")
    where = ("its \"protected\" and \"reference\" weight columns" if by_weights
             else "its \"feature\"")
    raise UnknownProtectedFeature(
        "Group " + repr(group) + " " + fault + "; " + known + ". Choose " + where + " among "
        "them, or set the protected columns with DataSet.set_protected_data(data)."
    )


_GROUP_FORM = ("group_config is a dictionary of named groups, such as {'female': {'feature': 'Gender', "
               "'protected': 'F', 'reference': 'M'}} (or, with membership weights, {'g': {'by_weights': True, "
               "'protected': 'w1', 'reference': 'w2'}})")


class GroupConfigError(TypeError, ValueError):
    """A group configuration of the wrong shape: a type error for what it is, a value error as the
    argument at fault."""


class MissingGroupKey(KeyError, ValueError):
    """A group definition without its "protected" or "reference" set: a key error, as looking the
    key up was; its text is the message itself."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


def _check_group_shape(group_config):
    """Refuse a group configuration that is not a dictionary of named group definitions, each a
    dictionary holding "protected" and "reference", before any column is read."""
    if not isinstance(group_config, Mapping):
        raise GroupConfigError(_GROUP_FORM + "; got the " + _kind(group_config) + " " + _short(group_config) + ".")
    for name, definition in group_config.items():
        if not isinstance(definition, Mapping):
            raise GroupConfigError(_GROUP_FORM + "; the group " + repr(name) + " is the " + _kind(definition)
                                   + " " + _short(definition) + ", not a dictionary.")
        absent = [key for key in ("protected", "reference") if key not in definition]
        if absent:
            raise MissingGroupKey(_GROUP_FORM + "; the group " + repr(name) + " lacks "
                                   + " and ".join(repr(key) for key in absent) + ".")


def _kind(value):
    # The suite hands lists on as a hashable list subclass: name what the caller gave.
    return "list" if isinstance(value, list) else type(value).__name__


def _short(value, limit=80):
    text = repr(list(value)) if isinstance(value, list) else repr(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def create_grouping_variable(data, config, feature_name, side=None, group=None):
    """Membership weights (1.0 or 0.0 per row) of one category or range group.

    Parameters
    ----------
    data : pandas.DataFrame
        Protected features with named columns.
    config : str, int, float or dict
        A category value, or a range with "lower" and/or "upper" and the optional
        flags "lower_inclusive" and "upper_inclusive". A missing bound is taken
        from the column's minimum or maximum; ``config`` itself is left unchanged.
    feature_name : str
        The column the group is cut from.
    side, group : str, default=None
        The side ("protected" or "reference") and the group's name, which a refusal names.

    Returns
    -------
    numpy.ndarray
        One weight per row of ``data``, in row order.
    """
    column = data[feature_name]
    if isinstance(config, (str, numbers.Real)):
        return (column == config).to_numpy(dtype=float)
    if "lower" in config or "upper" in config:
        # Bounds taken from the data belong to this call's rows: writing them into the
        # caller's configuration would make a later parse on other rows reuse them.
        lower = config["lower"] if "lower" in config else column.min() - _BOUND_MARGIN
        upper = config["upper"] if "upper" in config else column.max() + _BOUND_MARGIN
        above = column >= lower if config.get("lower_inclusive") else column > lower
        below = column <= upper if config.get("upper_inclusive") else column < upper
        return (above & below).to_numpy(dtype=float)
    raise ValueError("group_config is not properly specified regarding lower and upper bounds of features."
                     + _group_value_form(config, feature_name, side, group))


def _group_value_form(config, feature_name, side, group):
    """What a group side was given and the two forms it takes: one category value, or a range."""
    where = "" if group is None else " of the group " + repr(group)
    given = (" The side " + repr(side) + where + " on " + repr(feature_name) + " is the " + _kind(config) + " "
             + _short(config) + ".") if side is not None else ""
    return (given + " A category group is one value of the feature, a text or a number, such as "
            "{'feature': 'Gender', 'protected': 'F', 'reference': 'M'} (not a list of values); a range group is "
            "a dictionary with \"lower\" and/or \"upper\" (and optionally \"lower_inclusive\", "
            "\"upper_inclusive\"), such as {'feature': 'Age', 'protected': {'lower': 60}, 'reference': "
            "{'upper': 60, 'upper_inclusive': True}}.")


def parse_group_config(data, feature_names, group_config):
    """Turn a group configuration into one group record per group.

    Parameters
    ----------
    data : array-like of shape (n_samples, n_features)
        Protected features, one column per name of ``feature_names``.
    feature_names : list of str
        Column names of ``data``, in order.
    group_config : dict
        Group name to definition: "protected" and "reference" group values, the
        "feature" they are cut from, or "by_weights" true to read both as names
        of membership-weight columns.

    Returns
    -------
    dict
        Group name to {"by_weights", "protected", "reference"}, in configuration order;
        "protected" and "reference" are arrays of membership weights.

    Raises
    ------
    UnknownProtectedFeature
        A key error (and value error) when a group's feature, or a by-weights column,
        is not among ``feature_names``; the message lists the protected features.
    ValueError
        When a side of a group is neither one category value nor a dictionary with
        "lower" or "upper" (a list of categories, say); the message gives both forms.
    """
    _check_group_shape(group_config)
    table = pd.DataFrame(data, columns=feature_names)
    groups = {}
    for name, definition in group_config.items():
        protected_value = definition["protected"]
        reference_value = definition["reference"]
        if definition.get("by_weights"):
            _refuse_unknown_columns(name, [protected_value, reference_value], list(feature_names),
                                    by_weights=True)
            protected = table[protected_value]
            reference = table[reference_value]
        else:
            feature = definition.get("feature")
            _refuse_unknown_columns(name, [feature], list(feature_names))
            protected = create_grouping_variable(table, protected_value, feature, "protected", name)
            reference = create_grouping_variable(table, reference_value, feature, "reference", name)
        groups[name] = {"by_weights": definition.get("by_weights"),
                        "protected": np.asarray(protected),
                        "reference": np.asarray(reference)}
    return groups


def _group_mean(values, weights):
    weights = np.asarray(weights, dtype=float)
    if weights.sum() > 0:
        return np.average(values, weights=weights)
    return np.nan


def _ratio(numerator, denominator):
    return numerator / denominator if denominator > 0 else np.nan


def weighted_membership(membership, sample_weight):
    """Membership weights times the rows' sample weights (the memberships alone without them)."""
    membership = np.asarray(membership, dtype=float)
    if sample_weight is None:
        return membership
    return membership * np.ravel(np.asarray(sample_weight, dtype=float))


def calculate_air(prediction, protected, reference, favorable_label=1, sample_weight=None):
    """Adverse impact ratio: the protected group's share of favourable predictions over the reference group's.

    Shares are weighted by the membership weights times ``sample_weight`` (when given). NaN
    when either group is empty or the reference share is 0.
    """
    prediction = np.asarray(prediction, dtype=float)
    p = 1 - prediction if favorable_label == 0 else prediction
    return _ratio(_group_mean(p, weighted_membership(protected, sample_weight)),
                  _group_mean(p, weighted_membership(reference, sample_weight)))


def _score_ratio(score, y, prediction, protected, reference, favorable_label, sample_weight):
    y = np.asarray(y, dtype=float)
    prediction = np.asarray(prediction, dtype=float)
    if favorable_label == 0:
        # Outcome 0 becomes the positive class of both the labels and the predictions;
        # reversing only one of them would score agreement as error.
        y = 1 - y
        prediction = 1 - prediction

    def group_score(weights):
        weights = np.asarray(weights, dtype=float)
        if weights.sum() > 0:
            # A zero denominator gives 0, scikit-learn's default, without its warning.
            return score(y, prediction, sample_weight=weights, zero_division=0.0)
        return np.nan

    return _ratio(group_score(weighted_membership(protected, sample_weight)),
                  group_score(weighted_membership(reference, sample_weight)))


def calculate_precision_ratio(y, prediction, protected, reference, favorable_label=1, sample_weight=None):
    """Weighted precision of the protected group over that of the reference group.

    Rows weigh their membership weight times ``sample_weight`` (when given). With
    ``favorable_label`` 0 the outcome 0 is the positive class of labels and predictions
    alike. NaN when either group is empty or the reference precision is 0.
    """
    return _score_ratio(precision_score, y, prediction, protected, reference, favorable_label, sample_weight)


def calculate_recall_ratio(y, prediction, protected, reference, favorable_label=1, sample_weight=None):
    """Weighted recall of the protected group over that of the reference group.

    Rows weigh their membership weight times ``sample_weight`` (when given). With
    ``favorable_label`` 0 the outcome 0 is the positive class of labels and predictions
    alike. NaN when either group is empty or the reference recall is 0.
    """
    return _score_ratio(recall_score, y, prediction, protected, reference, favorable_label, sample_weight)


def weighted_deviation(values, sample_weight):
    """Sample standard deviation of ``values`` under ``sample_weight``.

    The weighted variance is sum w (v - mean)^2 / (W - sum w^2 / W), W the sum of the
    weights: the divisor n - 1 of equal weights, whatever their scale. NaN with fewer than
    two rows of positive weight; rows of weight 0 take no part.
    """
    values = np.asarray(values, dtype=float)
    weights = np.ravel(np.asarray(sample_weight, dtype=float))
    counted = weights > 0
    total = weights.sum()
    if counted.sum() < 2:
        return np.nan
    if np.ptp(values[counted]) == 0:
        return 0.0
    mean = np.average(values, weights=weights)
    return np.sqrt(np.sum(weights * (values - mean) ** 2) / (total - np.sum(weights ** 2) / total))


def calculate_smd(prediction, protected, reference, favorable_label=1, sample_weight=None):
    """Standardised mean difference in percent: (protected mean - reference mean) / sd * 100.

    The standard deviation is the sample one over all rows given, weighted by
    ``sample_weight`` when given (see ``weighted_deviation``), and the group means are
    weighted by the membership weights times ``sample_weight``; NaN when the deviation is 0
    or undefined, or when either group is empty.
    """
    prediction = np.asarray(prediction, dtype=float)
    p = -prediction if favorable_label == 0 else prediction
    if sample_weight is not None:
        s = weighted_deviation(p, sample_weight)
        if not s > 0:
            return np.nan
        return (_group_mean(p, weighted_membership(protected, sample_weight))
                - _group_mean(p, weighted_membership(reference, sample_weight))) / s * 100
    # Constant predictions have no spread, but their computed deviation can be
    # rounding noise of order 1e-16; test the spread itself.
    if p.size < 2 or np.ptp(p) == 0:
        return np.nan
    s = np.std(p, ddof=1)
    if not s > 0:
        return np.nan
    return (_group_mean(p, protected) - _group_mean(p, reference)) / s * 100


def calculate_metric(metric, y, prediction, protected, reference, favorable_label=1, sample_weight=None):
    """The fairness measure named ``metric``: "AIR", "SMD", "PR" or "RR" (case-sensitive).

    ``sample_weight``, the rows' sample weights (None: every row alike), weighs every row of
    the measure, times its membership weight.
    """
    shared = dict(prediction=prediction, protected=protected, reference=reference,
                  favorable_label=favorable_label, sample_weight=sample_weight)
    if metric == "AIR":
        return calculate_air(**shared)
    if metric == "SMD":
        return calculate_smd(**shared)
    if metric == "PR":
        return calculate_precision_ratio(y=y, **shared)
    if metric == "RR":
        return calculate_recall_ratio(y=y, **shared)
    raise ValueError("Invalid fairness metric " + repr(metric) + ": give one of 'AIR', 'SMD', 'PR' or 'RR'.")


def favorable_outcome(model, task_type, favorable_label):
    """The favourable outcome as the measures take it: 1 or 0.

    For classification a label of the target names its class (such as "yes", or 2 of a target
    of 0 and 2, or 1 of a target of 1 and 2). Otherwise 1 (the default) and 0 name the two
    classes: the positive class, the model's ``classes_[1]``, and the other one, unless the other
    number is a label (0 of a target of 0 and 2, 1 of 1 and 2), whose class it then is not. For regression 1 means that larger predictions are favourable and 0
    that smaller ones are.

    Raises
    ------
    ValueError
        For any other value, naming the target's labels: the measures would take it as 1.
    """
    if task_type == CLASSIFICATION:
        classes = [label.item() if isinstance(label, np.generic) else label for label in model_classes(model)]
        if len(classes) != 2:
            return favorable_label
        # A label of the target names its own class: on a target of 1 and 2, favorable_label=1 is
        # the class 1, not the positive class 2.
        for outcome, label in enumerate(classes):
            if _same_label(favorable_label, label):
                return outcome
        for alias in (1, 0):
            if _same_label(favorable_label, alias):
                # 1 and 0 name two different classes: where the other one is a label (0 of 0/2,
                # 1 of 1/2), this one is the class that label is not.
                for outcome, label in enumerate(classes):
                    if _same_label(1 - alias, label):
                        return 1 - outcome
                return alias
        labels = ", ".join(repr(label) for label in classes)
        if all(_same_label(label, outcome) for outcome, label in enumerate(classes)):
            advice = "give the label of the favourable outcome"
        else:
            advice = ("give one of them, or 1 for the positive class " + repr(classes[1]) + " and 0 for "
                      + repr(classes[0]))
        raise ValueError("favorable_label " + repr(favorable_label) + " is not one of the target's labels ("
                         + labels + "): " + advice + ".")
    if task_type == REGRESSION:
        if _same_label(favorable_label, 1):
            return 1
        if _same_label(favorable_label, 0):
            return 0
        raise ValueError(
            "favorable_label must be 1 (larger predictions are favourable) or 0 (smaller ones "
            "are) for a regression task; got " + repr(favorable_label) + "."
        )
    return favorable_label


def _same_label(value, label):
    # Text is never a number here, and NumPy's comparisons of the two would warn.
    if isinstance(value, (str, bytes)) != isinstance(label, (str, bytes)):
        return False
    try:
        return bool(value == label)
    except (TypeError, ValueError):
        return False

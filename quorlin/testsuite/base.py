"""The common base of every validation test, and the checks every test's arguments pass at
the entry, before any data is read for the test or any model is asked."""
import numbers
from collections.abc import Mapping

import numpy as np

from quorlin.exceptions import InvalidArgument
from quorlin.utils import constants as _constants
from quorlin.utils._fit_names import column_labels
from quorlin.utils.arg_valid import (check_alpha, check_bins, check_choice, check_count, check_fractions,
                                     check_not_empty, check_noise_levels, check_percentiles, check_seed, check_share,
                                     check_test_size, read_arguments, refuse_sequence)
from quorlin.utils.helper import hash_list_dict

# Moved to quorlin.data._splits; the old path keeps working.
from quorlin.data._splits import check_splits_exist  # noqa: F401
from quorlin.data._splits import models_scored
# Kept with the models, whose own roads pass them too; these names keep working here.
from quorlin.models._task_checks import (_KIND_OF_TASK, _UNNAMED, _model_kind, check_model_names,  # noqa: F401
                                         check_model_task, refuse_date_features, the_data_set)


# The class of the package's test suite, set by its module when it loads (``set_suite_type``).
# A test that hands back a suite of its own (the residual interpretation's, over its residual
# data set) builds it with ``new_suite``: a test never imports the suite's module, which
# imports every test.
_SUITE_TYPE = {}


def set_suite_type(suite_type):
    """Make ``suite_type`` the class that ``new_suite`` builds."""
    _SUITE_TYPE["suite"] = suite_type


def new_suite(**arguments):
    """A test suite of the package's suite class, built with ``arguments``."""
    if "suite" not in _SUITE_TYPE:
        # Importing any module of the package loads the suite's module first.
        raise RuntimeError("The test suite class is not loaded: import quorlin first.")
    return _SUITE_TYPE["suite"](**arguments)


def refuse_unmoved(work, features, noise_level, n_rows, n_copies, kinds):
    """Refuse the answer of a perturbation that moved no row of its ``features`` (their kinds
    ``kinds``) at ``noise_level`` in ``n_copies`` copies of ``n_rows`` rows: every score would be
    the unperturbed one, which reads as a perfectly robust model. ``work`` names the test's
    perturbation ("The perturbation of diagnose_robustness")."""
    shown = ", ".join(repr(name) for name in features)
    why = []
    if _constants.NUMERICAL in kinds:
        why.append("a numerical feature without spread (one value in every row) takes no noise")
    if _constants.CATEGORICAL in kinds:
        why.append("a categorical feature of one category, or a noise level too small for so few rows, takes no "
                   "other value")
    if _constants.DATE in kinds:
        why.append("a date feature is not perturbed (give the model numbers made from the dates, such as their days "
                   "since 1970, to perturb them)")
    reason = (": " + "; ".join(why)) if why else ""
    raise ValueError(
        work + " moved no row of perturb_features (" + shown + ") at noise level " + repr(noise_level) + " in "
        + str(n_copies) + (" copy" if n_copies == 1 else " copies") + " of the " + str(n_rows)
        + (" row" if n_rows == 1 else " rows") + reason + ", so every score would be the unperturbed one. Perturb "
        "features that vary (perturb_features), or give a larger noise level.")


def run_test(dataset, model, run, /, **arguments):
    """``run(**arguments)`` of a test of ``model`` (a model or a list) on ``dataset``: the names
    its model was fitted on are compared with the data set's features first, and the arrays that
    the test hands to models, rows of the data set's features, are known by those names (a model
    fitted on a data frame takes them without the warning about arrays without names). Every
    target the test reads to score is checked against the classes of ``model`` (``models_scored``:
    labels that are none of them are refused by name, on every road that scores)."""
    check_model_names(dataset, model)
    with column_labels(dataset.feature_names), models_scored(model):
        return run(**arguments)


def split_arguments(arguments):
    """The split names among a test's arguments (those whose name ends in "dataset")."""
    return [value for key, value in arguments.items() if key.endswith("dataset")]


# What the ``features`` argument of a test may name (``TestBase.features_from``): the model's
# active features; any column but the target (segments are cut along columns the model need
# not read); or any column at all.
ACTIVE_FEATURES = "active features"
COLUMNS = "columns"
ANY_COLUMN = "any column"

# The arguments that name columns of the data set; all but ``features`` name model inputs.
_COLUMN_ARGUMENTS = ("features", "perturb_features", "binning_features", "feature")

_UNORDERED = (set, frozenset)


class NotAFeature(InvalidArgument, ValueError):
    """A column named where a feature is asked for that is none: a name the data set lacks, the
    target, a role column or an inactive column, or a name given twice. The toolkit's invalid
    argument, and a value error as a name the test does not know is."""


def _listing(names, limit=10):
    shown = ", ".join(repr(name) for name in names[:limit])
    return shown + (", ..." if len(names) > limit else "")


def column_argument(name, value):
    """A column argument of the suite as its test takes it: a set is refused by name, a NumPy
    array of names is taken as the list of them, and a list (or dictionary) becomes hashable,
    since the tests keep their results per argument set."""
    if isinstance(value, np.ndarray):
        value = value.tolist() if value.ndim == 1 else value
    refuse_unordered(**{name: value})
    if isinstance(value, np.ndarray):
        raise TypeError(name + " is an array of " + str(value.ndim) + " dimensions: give one name, or a tuple of names "
                        "such as ('x1', 'x2').")
    return hash_list_dict(value)


def pair_argument(value):
    """A pair of numbers given as a list (or a one-dimensional NumPy array) as the tuple it
    stands for, since the tests keep their results per argument set; anything else as given,
    for the test's own check."""
    if isinstance(value, np.ndarray) and value.ndim == 1:
        value = value.tolist()
    return tuple(value) if isinstance(value, list) else value


def refuse_unordered(**arguments):
    """Refuse a set among column arguments (or inside a tuple of them) by name: its elements have no
    order, and the tests read names in order (a pair, a batch, the axes of a chart)."""
    for name, value in arguments.items():
        elements = value if isinstance(value, (tuple, list)) else [value]
        for element in elements:
            if isinstance(element, _UNORDERED):
                example = tuple(sorted(str(item) for item in element)) or ("x1", "x2")
                raise TypeError(name + " is a " + type(element).__name__ + ", whose elements have no order: give "
                                "one name, or a tuple of names such as " + repr(example) + ".")


def _named_columns(value):
    """The names a column argument holds: itself, or the texts of a tuple or list and of the
    tuples or lists inside it. Anything else is left to the test's own check of the form."""
    if isinstance(value, str):
        return [value]
    names = []
    if isinstance(value, (tuple, list)):
        for element in value:
            if isinstance(element, str):
                names.append(element)
            elif isinstance(element, (tuple, list)):
                names.extend(item for item in element if isinstance(item, str))
    return names


def _role_of(dataset, name):
    """What a column of the data set that is not an active feature holds, or None for an active
    feature or a name the data set lacks."""
    if name == dataset.target_feature_name:
        return "the target of the data set"
    if name in dataset.feature_names or name not in dataset.all_feature_names:
        return None
    for role, column in (("the sample weight column", dataset.sample_weight_name),
                         ("the prediction column", dataset.prediction_name),
                         ("the prediction probability column", dataset.prediction_proba_name)):
        if name == column:
            return role + " of the data set"
    return "an inactive column of the data set"


def _allowed_names(dataset, allowed):
    """The names a column argument may hold, and what the message calls them."""
    if allowed == COLUMNS:
        target = dataset.target_feature_name
        return [name for name in dataset.all_feature_names if name != target], "columns (other than the target)"
    return list(dataset.feature_names), "features"


def _refuse_unknown(dataset, key, names, allowed):
    """Refuse the names that are no column of the data set, naming them and the known ones."""
    columns = set(dataset.all_feature_names)
    unknown = list(dict.fromkeys(name for name in names if name not in columns))
    if not unknown:
        return
    known, called = _allowed_names(dataset, allowed)
    kind = "feature" if allowed == ACTIVE_FEATURES else "column"
    listed = ", ".join(repr(name) for name in unknown)
    one = len(unknown) == 1
    fault = (" is not a " + kind if one else " are not " + kind + "s") + " of the data set"
    if key == "features":
        head = ("Feature " if one else "Features ") + listed + fault
    else:
        head = key + " names " + listed + ", which" + fault
    raise NotAFeature(head + ": its " + called + " are " + _listing(known) + ".")


def _refuse_repeated(key, names):
    """Refuse a name given twice in one column argument: a pair of one feature, or a batch or list
    that holds a feature twice, would draw or perturb it twice under one key."""
    seen, repeated = set(), []
    for name in names:
        if name in seen and name not in repeated:
            repeated.append(name)
        seen.add(name)
    if repeated:
        raise NotAFeature(key + " names " + ", ".join(repr(name) for name in repeated) + " more than once: give each "
                          "feature once.")


# What a column argument that names no column leaves a test to do, and what to give instead.
_EMPTY_COLUMNS = {
    "features": "give one name, such as {one!r}, or a tuple of names, such as {pair!r}, or None (the test's "
                "default)",
    "perturb_features": "every perturbed copy would equal the split, and every score the unperturbed one. Give the "
                        "features to perturb, such as ({one!r},), or None to perturb every active feature",
    "binning_features": "nothing would be binned, and no score would move. Give the features to bin, such as "
                        "({one!r},), or None to bin every active feature",
}


def example_features(dataset, count=2):
    """Names of ``count`` columns of the data set for a message's example: its active features
    first, then its other columns but the target; stand-ins only where it has too few."""
    target = dataset.target_feature_name
    names = list(dict.fromkeys(list(dataset.feature_names)
                               + [name for name in dataset.all_feature_names if name != target]))
    names += [name for name in ("x1", "x2", "x3") if name not in names]
    return tuple(names[:count])


def _is_number(value):
    return isinstance(value, numbers.Number) and not isinstance(value, bool)


def _numbers_named(value):
    """The numbers that a column argument holds where names are asked for: itself, or those among
    the elements of a tuple or list and of the tuples or lists inside it."""
    if _is_number(value):
        return [value]
    found = []
    if isinstance(value, (tuple, list)):
        for element in value:
            if _is_number(element):
                found.append(element)
            elif isinstance(element, (tuple, list)):
                found.extend(item for item in element if _is_number(item))
    return found


def _as_text(value, number):
    """``value`` with ``number`` written as its text, wherever it stands (the name to give)."""
    if not isinstance(value, (tuple, list)):
        return str(number) if value is number else value
    return tuple(_as_text(element, number) for element in value)


def _refuse_numbers(dataset, key, value, allowed):
    """Refuse a number where a column is named: the data set names its columns by text (a frame's
    column 5 is held as '5'), so the number names no column. The message names the column the
    number stands for, when there is one, and the spelling to give."""
    found = _numbers_named(value)
    if not found:
        return
    number = found[0]
    text = str(number)
    if text in dataset.all_feature_names:
        raise NotAFeature(
            key + "=" + repr(value) + " names the column " + repr(number) + " by a number, and the data set names "
            "its columns by text: it holds that column as " + repr(text) + " (loading a frame makes every column "
            "name text). Give " + key + "=" + repr(_as_text(value, number)) + ".")
    known, called = _allowed_names(dataset, allowed)
    head = ""
    if key == "features":
        # The words the feature check has for a value of another type, then what it is.
        head = ("features must be a string, tuple, or None. " if value is number
                else "Invalid type " + type(number).__name__ + " in features tuple. ")
    raise NotAFeature(
        head + key + "=" + repr(value) + " holds " + repr(number) + ", a number, where a column is named by its "
        "text, and the data set has no column " + repr(text) + ": its " + called + " are " + _listing(known) + ".")


def _refuse_formless(dataset, key, value):
    """Refuse a column argument that is none of the forms names come in (read at the door: one
    name, a tuple of them, None), naming what it is and the forms it takes."""
    if value is None or isinstance(value, (str, tuple)):
        return
    one, two = example_features(dataset)
    # The words the feature checks have for any other form, then what it is and what it takes.
    head = "features must be a string, tuple, or None. " if key == "features" else ""
    kind = type(value).__name__
    several = ("" if key == "feature" else ", several names (a tuple, a list, a dictionary's keys or any sequence "
               "of them), such as " + repr((one, two)))
    raise NotAFeature(
        head + key + "=" + _shown(value) + " is " + ("an " if kind[:1].lower() in "aeiou" else "a ") + kind
        + ", which names no column: give one name, such as " + repr(one) + several + ", or None.")


def _shown(value, limit=80):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def _refuse_single(dataset, value, least):
    """Refuse ``features`` that name fewer than ``least`` features (None: every active feature) for
    a test that measures pairs of them: one feature has no pair, and its table would hold NaN
    alone."""
    if least < 2:
        return
    named = list(dataset.feature_names) if value is None else _named_columns(value)
    if len(named) >= least:
        return
    if value is None:
        raise NotAFeature(
            "features=None takes every active feature, and " + the_data_set(dataset) + " has "
            + str(len(named)) + (": " + _listing(named) if named else "") + "; an interaction is measured between "
            "two features at least. Make another column a feature with DataSet.set_active_features, such as "
            "DataSet.set_active_features(" + repr(list(example_features(dataset))) + ").")
    pair = tuple(named) + tuple(name for name in dataset.feature_names if name not in named)[:1]
    if len(pair) < 2:
        # One active feature: the pair is made with another column, which must become a feature.
        pair = tuple(named) + tuple(name for name in example_features(dataset, 3) if name not in named)[:1]
    raise NotAFeature(
        "features=" + repr(value) + " names one feature, and an interaction is measured between two features at "
        "least: name two or more, such as " + repr(pair) + ", or give None for every pair of the active "
        "features.")


def _column_of_levels(dataset, value, columns):
    """``value`` with a tuple of names that stands for a column of several levels (a frame's
    MultiIndex column ('x', 'c'), which the data set holds by the text "('x', 'c')") read as that
    column, where its names are not all columns themselves; inside a tuple, each such tuple."""
    if not isinstance(value, tuple) or not value:
        return value
    if all(isinstance(item, str) for item in value):
        if str(value) in columns and not all(item in columns for item in value):
            return str(value)
        return value
    changed = tuple(_column_of_levels(dataset, item, columns) for item in value)
    return changed if changed != value else value


def check_feature_arguments(dataset, arguments, features_from=ACTIVE_FEATURES, features_least=1, one_feature=False):
    """Refuse, by name, a column where a feature is asked for that is none.

    ``features`` names what ``features_from`` allows; the other column arguments
    (``perturb_features``, ``binning_features``, ``feature``) name model inputs. A name the
    data set lacks, and a name given twice, are refused; the target is never a feature; a role
    column or an inactive column is none where the model's inputs are asked for. A test whose
    ``features`` may name any column checks its names itself. A column argument that names no
    column (an empty tuple or list), a number where a column is named by its text, and, for a
    test that measures pairs (``features_least`` 2), ``features`` of one feature, are refused by
    every test; so is a sequence of names where one column is asked (``features`` that may name
    any column, or ``one_feature``).
    """
    columns = None
    for key in _COLUMN_ARGUMENTS:
        if key not in arguments:
            continue
        value = arguments[key]
        if isinstance(value, tuple):
            columns = set(dataset.all_feature_names) if columns is None else columns
            value = arguments[key] = _column_of_levels(dataset, value, columns)
        refuse_unordered(**{key: value})
        allowed = features_from if key == "features" else ACTIVE_FEATURES
        if key in _EMPTY_COLUMNS:
            one, two = example_features(dataset)
            check_not_empty(value, key, "feature", _EMPTY_COLUMNS[key].format(one=one, pair=(one, two)),
                            error=NotAFeature)
        _refuse_numbers(dataset, key, value, allowed)
        _refuse_formless(dataset, key, value)
        names = _named_columns(value)
        _refuse_repeated(key, names)
        if key == "features" and (allowed == ANY_COLUMN or one_feature) and isinstance(value, tuple):
            # One column is asked (the x-axis of a plot, the feature of a comparison of segments).
            refuse_sequence(key, value, value, dataset.feature_names[0] if dataset.feature_names else None)
        if allowed == ANY_COLUMN:
            continue
        _refuse_unknown(dataset, key, names, allowed)
        for name in names:
            role = _role_of(dataset, name)
            if role is None or (allowed == COLUMNS and name != dataset.target_feature_name):
                continue
            features = list(dataset.feature_names)
            message = (key + " names " + repr(name) + ", " + role + ", where a feature is asked for: choose among "
                       "its features " + _listing(features))
            if role.startswith("an inactive"):
                message += (", or make it a feature first with DataSet.set_active_features(" + repr([name])
                            + ")")
            elif allowed == COLUMNS:
                message += " (or another column; segments are cut along features, not along the target)"
            raise NotAFeature(message + ".")
        if key == "features":
            _refuse_single(dataset, value, features_least)


def _check_sample_index(dataset, name, value, split, many=False):
    """Refuse a row position that is not a whole number within the split's rows (negative ones
    count from the end, as in NumPy), before the row is read."""
    from quorlin.data._splits import split_rows

    positions = [value]
    whole = isinstance(value, np.ndarray) and value.ndim == 1 and value.dtype.kind in "iu"
    if many and not isinstance(value, numbers.Integral) and not whole:
        positions = value.tolist() if isinstance(value, np.ndarray) else value
        if not isinstance(positions, (list, tuple)):
            raise TypeError(name + " must be None, a row position or a list of row positions; got " + repr(value)
                            + ".")
    n_rows = split_rows(dataset, split)
    if many and whole:
        # An array of whole numbers (it may name every row of the split): checked at once,
        # and only those out of range are looked at below.
        several = value.size > 1
        positions = value[(value < -n_rows) | (value >= n_rows)].tolist()
    else:
        several = len(positions) > 1
    for position in positions:
        if isinstance(position, numbers.Integral) and not isinstance(position, bool) and -n_rows <= position < n_rows:
            continue
        # An IndexError, as the row lookup itself raised before this check.
        if n_rows == 0:
            raise IndexError(name + " names a row of the split " + repr(split) + ", which has no rows.")
        raise IndexError(
            name + " must be " + ("row positions, whole numbers" if many else "a row position, a whole number")
            + " from 0 to " + str(n_rows - 1) + " for the " + str(n_rows) + " rows of the split " + repr(split) + " (-"
            + str(n_rows) + " to -1 count from the end); got " + repr(position)
            + (" among " + repr(value) if several else "") + ".")


def _check_sample_size(name, value):
    if value is not None:
        check_count(value, name, " (or None for every row)")


# Sequences that must hold at least one element: what each names, and what to give instead.
_EMPTY_SEQUENCES = {
    "metric": ("metric", "the table would hold no score. Give one metric, such as 'AUC' or 'MSE', several, such as "
                         "('AUC', 'ACC'), or None for the task's default"),
    "baseline_sample_index": ("row", "the explanation would have no baseline to compare with. Give row positions of "
                                     "the baseline split, or None to sample baseline_sample_size of its rows"),
}


# Switches: True or False (a text such as "no" would read as True).
_SWITCHES = ("centered", "use_prediction")


def _check_groups(group_config):
    """Refuse a fairness group configuration that defines no group: the table would compare none."""
    if isinstance(group_config, Mapping) and not group_config:
        raise ValueError("group_config should define at least one group. group_config={} defines none: give each "
                         "group its protected column and values, such as {'g': {'feature': 'g', 'protected': 0, "
                         "'reference': 1}}.")


def count_domain(hint="", least=1):
    """The domain of a count: a whole number of at least ``least``, refused with ``hint`` (what it
    counts, as the test says it)."""
    return lambda value, name: check_count(value, name, hint, least)


_count = count_domain


class TaskChoices(dict):
    """The choices of an argument by the data set's task (a mapping from task type to the choices
    that task takes), and ``what`` a choice is ("fairness measure"): a choice of the other task
    would measure nothing (a ratio of predicted labels over a regressor's values) or fail inside a
    library (a regressor's probabilities), so the door refuses it naming the task and its choices."""

    def __init__(self, what, by_task):
        super().__init__(by_task)
        self.what = what

    @property
    def every(self):
        """Every choice of any task, in order."""
        return tuple(dict.fromkeys(choice for choices in self.values() for choice in choices))

    def of(self, task):
        """The choices of ``task`` (every choice for a task the mapping does not name)."""
        return self.get(task, self.every)


def choices_of(domain, task):
    """The choices that ``domain`` (a tuple of choices, a ``TaskChoices``) leaves ``task``; None
    for a domain of another kind (a count, a rate)."""
    if isinstance(domain, TaskChoices):
        return domain.of(task)
    return domain if isinstance(domain, tuple) else None


def check_task_choice(dataset, value, name, domain, default=False):
    """Refuse ``value`` unless it is one of the choices of ``domain`` (a ``TaskChoices``) that the
    data set's task takes, naming the argument, the task and the choices it takes; ``default``
    adds that None takes the task's default."""
    check_choice(value, name, domain.every)
    task = dataset.task_type
    ours = domain.of(task)
    if value in ours:
        return
    takers = [kind.lower() for kind, choices in domain.items() if value in choices]
    many = len(ours) > 1
    raise ValueError(
        name + "=" + repr(value) + " is a " + domain.what + " of a " + " or ".join(takers) + " task, and "
        + the_data_set(dataset) + " is a " + str(task).lower() + " task, whose " + domain.what
        + ("s are " if many else " is ") + ", ".join(repr(choice) for choice in ours) + ": give "
        + ("one of them" if many else name + "=" + repr(ours[0]))
        + (", or None for the task's default" if default else "") + ".")


# How robustness perturbs a numerical feature: Gaussian noise scaled by its standard deviation, or
# uniform shifts of its quantiles (checked here for every test that takes a perturbation).
PERTURB_METHODS = ("normal", "quantile")


# The domain of each argument that means the same in every test that takes it (a check, a tuple
# of choices, or the choices of each task), checked at the door whether or not the method chosen
# reads it (a value out of its domain is a fault of the call
# either way). A test whose argument means another thing there, or says it in other words, says
# so in ``argument_domains``. The thresholds and noise levels, whose domain differs from test to
# test, are checked by each test as it starts.
DOMAINS = {
    "n_repeats": _count(), "n_estimators": _count(), "max_depth": _count(), "n_clusters": _count(),
    "grid_size": _count(" (the points of each effect's grid)"),
    # The weakness region's, in its words.
    "top_n_features": _count(" (the features whose distributions are charted)"),
    "min_count": _count(" (the fewest rows of a split a region needs for its metric)"),
    "geometry_n_estimators": _count(' (of the geometry forest of geometry_method="carf")'),
    "geometry_max_depth": _count(' (of the geometry forest of geometry_method="carf")'),
    "geometry_min_samples_leaf": _count(' (of the geometry forest of geometry_method="carf")'),
    "geometry_num_trees": _count(' (of the geometry scorer of geometry_method="arf")'),
    "geometry_max_iters": _count(' (of the geometry scorer of geometry_method="arf")'),
    "mi_n_estimators": _count(" (the trees of the mutual-information forest)"),
    "mi_min_samples_leaf": _count(" (the fewest rows of a leaf of that forest)"),
    "mi_max_depth": _count(" (0 for no depth limit)", least=0),
    "mi_n_splits": _count(" (the folds that cross-fit that forest)", least=2),
    "alpha": lambda value, name: check_alpha(value, name),
    "test_size": lambda value, name: check_test_size(value, name),
    "weak_fraction": lambda value, name: check_share(value, name, ", the share of the test regions counted as weak"),
    "width_threshold": lambda value, name: check_share(
        value, name, ", the share of the evaluated rows, those of the widest intervals, marked unreliable "
        "(regression only)"),
    "alphas": lambda value, name: check_fractions(value, name),
    "noise_level": lambda value, name: check_noise_levels(value, name, many=False),
    "percentiles": lambda value, name: check_percentiles(value, name),
    "perturb_method": PERTURB_METHODS,
    # A regressor answers its prediction alone: it has no probabilities nor decision function.
    "response_method": TaskChoices("response", {
        _constants.CLASSIFICATION: ("auto", "predict_proba", "decision_function"),
        _constants.REGRESSION: ("auto",)}),
    "binning_method": ("uniform", "quantile", "auto-xgb1", "precompute"),
    "response_type": ("abs_residual", "sq_residual", "abs_residual_perturb", "sq_residual_perturb", "pi_width"),
    "cluster_method": ("ltc", "rf"),
    "kmedoids_method": ("pam", "alternate"),
    "geometry_method": ("arf", "carf"),
    "random_state": lambda value, name: check_seed(value, name),
}

# What a test's ``metric`` (and ``performance_metric``) names: one metric of the data set's task
# (the default), one or several of them, one fairness measure, or one of given names.
TASK_METRIC = "task metric"
TASK_METRICS = "task metrics"
# AIR, PR and RR are ratios of predicted labels (binary classification); SMD compares the
# predicted values (a regressor's, or a classifier's labels).
FAIRNESS_METRICS = TaskChoices("fairness measure", {_constants.CLASSIFICATION: ("AIR", "SMD", "PR", "RR"),
                                                    _constants.REGRESSION: ("SMD",)})
# ``features`` that name one feature (a comparison of segments along it).
ONE_FEATURE = "one feature"

_TASK_METRICS = {_constants.REGRESSION: _constants.REGRESSION_METRICS,
                 _constants.CLASSIFICATION: _constants.CLASSIFICATION_METRICS}
_ALL_METRICS = _constants.REGRESSION_METRICS + _constants.CLASSIFICATION_METRICS
_DEFAULT_METRICS = {_constants.REGRESSION: _constants.REGRESSION_METRIC_DEFAULT,
                    _constants.CLASSIFICATION: _constants.CLASSIFICATION_METRIC_DEFAULT}


def check_task_metric(dataset, value, name="metric", several=False):
    """Refuse a metric that is none of the registry's, or one of the other task's: scored on this
    task's targets, its figure would measure something else under its name. With ``several``, a
    tuple of metrics is checked metric by metric; None takes the task's default."""
    if value is None:
        return
    task = dataset.task_type
    default = _DEFAULT_METRICS.get(task)
    if isinstance(value, tuple) and not several:
        refuse_sequence(name, value, value, default, what="one metric name")
    ours = _TASK_METRICS.get(task)
    for metric in value if isinstance(value, tuple) else (value,):
        if not isinstance(metric, str) or metric not in _ALL_METRICS:
            from quorlin.testsuite.utils.metric_utils import _VALID_METRICS

            raise ValueError("Invalid metric name encountered. " + _VALID_METRICS % (metric,) + " Got " + name + "="
                             + repr(value) + ".")
        if ours is not None and metric not in ours:
            other = "regression" if task == _constants.CLASSIFICATION else "classification"
            raise ValueError(
                name + "=" + repr(metric) + " is a " + other + " metric, and " + the_data_set(dataset)
                + " is a " + task.lower() + " task, whose metrics are " + ", ".join(ours) + ": give one of them, "
                "or None for its default (" + repr(default) + ").")


def _check_metric(dataset, name, value, domain):
    if domain in (TASK_METRIC, TASK_METRICS):
        check_task_metric(dataset, value, name, several=domain == TASK_METRICS)
    elif value is not None:
        choices = choices_of(domain, dataset.task_type)
        if isinstance(value, tuple):
            refuse_sequence(name, value, value, choices[0], what="one " + name.replace("_", " ") + " name")
        if isinstance(domain, TaskChoices):
            check_task_choice(dataset, value, name, domain, default=True)
        else:
            check_choice(value, name, domain)


def _check_split_names(dataset, arguments):
    """Refuse, by the argument's name, a split argument that names none of the data set's splits
    (None, a number, a name it does not hold), listing them."""
    from quorlin.data._splits import UnknownSplit, known_splits

    splits = None
    for key, value in arguments.items():
        if not key.endswith("dataset"):
            continue
        if splits is None:
            splits = known_splits(dataset)
        if isinstance(value, str) and (value in splits or value in ("train", "test")):
            # "train" and "test" of a data set never split are refused with how to split it.
            continue
        note = "" if dataset.is_splitted() else " (it is not split into 'train' and 'test')"
        raise UnknownSplit(key + "=" + repr(value) + " names no split of the data set: its splits are "
                           + ", ".join(repr(name) for name in splits) + note + ". Give one of them by name.")


def named_arguments(run):
    """The arguments ``run`` (a test's) names in its signature; those it takes through ``**``
    (options handed on to a library) are none of them."""
    found = _NAMED.get(run)
    if found is None:
        import inspect

        found = _NAMED[run] = frozenset(
            name for name, parameter in inspect.signature(run).parameters.items()
            if parameter.kind not in (parameter.VAR_KEYWORD, parameter.VAR_POSITIONAL))
    return found


_NAMED = {}


def check_test_arguments(dataset, arguments, features_from=ACTIVE_FEATURES, features_least=1, domains=None,
                         named=None):
    """The door of every test's arguments, before any data is read for the test or any model is
    asked: each argument read as what it holds (``read_arguments``: a list, array, pandas Index or
    Series or generator as the tuple of its items, a NumPy scalar as the Python number it holds, a
    sequence where one name is asked refused); the splits it names (held, with rows); the columns
    its column arguments name (``features_least`` features at least where ``features`` is given);
    the sequences that must hold something, its row positions and sample sizes; and the domain of
    every argument whether or not the method chosen reads it (the test's own ``domains`` by name:
    a metric of the task, of fairness, or given choices; ``ONE_FEATURE``; else ``DOMAINS`` for the
    arguments the test names, ``named``, every argument when None: an option the test hands on to
    a library under one of those names means the library's thing there, as XGBoost's ``alpha``).
    Returns the arguments read; each test checks what depends on its data (rows, classes)."""
    from quorlin.data._splits import split_rows

    arguments = read_arguments(arguments)
    domains = domains or {}
    _check_split_names(dataset, arguments)
    splits = split_arguments(arguments)
    check_splits_exist(dataset, splits)
    for key, split in arguments.items():
        if key.endswith("dataset") and isinstance(split, str) and split_rows(dataset, split) == 0:
            # An extra split of no row: every score and fit on it would fail inside a library.
            raise ValueError(key + "=" + repr(split) + " names a split of no row: " + the_data_set(dataset)
                             + " holds it empty, so the test would have nothing to score. Give another split, or "
                             "rows to this one (DataSet.set_raw_extra_data(" + repr(split) + ", rows)).")
    check_feature_arguments(dataset, arguments, features_from, features_least,
                            one_feature=domains.get("features") == ONE_FEATURE)
    for name, (what, way_out) in _EMPTY_SEQUENCES.items():
        if name in arguments:
            check_not_empty(arguments[name], name, what, way_out)
    for name in ("metric", "performance_metric"):
        if name in arguments:
            _check_metric(dataset, name, arguments[name], domains.get(name, TASK_METRIC))
    if "group_config" in arguments:
        _check_groups(arguments["group_config"])
    for name, value in arguments.items():
        domain = domains.get(name)
        if domain is None and (named is None or name in named):
            domain = DOMAINS.get(name)
        if callable(domain):
            domain(value, name)
        elif name in ("metric", "performance_metric"):
            # Checked above, with the task's default for None.
            continue
        elif isinstance(domain, TaskChoices):
            check_task_choice(dataset, value, name, domain)
        elif isinstance(domain, tuple):
            check_choice(value, name, domain)
    if "bins" in arguments and "bins" not in domains:
        check_bins(arguments["bins"], method=arguments.get("method", arguments.get("binning_method")))
    for name in _SWITCHES:
        if name in arguments and not isinstance(arguments[name], bool):
            raise TypeError(name + " must be True or False; got " + repr(arguments[name]) + ".")
    for name in ("sample_size", "baseline_sample_size"):
        if name in arguments and name not in domains:
            _check_sample_size(name, arguments[name])
    if "sample_index" in arguments:
        _check_sample_index(dataset, "sample_index", arguments["sample_index"], arguments.get("dataset", "test"))
    if arguments.get("baseline_sample_index") is not None:
        _check_sample_index(dataset, "baseline_sample_index", arguments["baseline_sample_index"],
                            arguments.get("baseline_dataset", "train"), many=True)
    return arguments


class TestBase:
    """Holds the data set and the model under test and the metric lists.

    Subclasses call this constructor first and set ``key`` (and ``name``)
    afterwards; each supplies its own ``run``.

    Parameters
    ----------
    dataset : DataSet
        The data set under test, kept as given.
    model : ModelBase or list of ModelBase
        The model (or the models compared) under test, kept as given.
    """

    # pytest would otherwise try to collect this class from test modules that import it.
    __test__ = False

    REGRESSION_METRIC_DEFAULT = _constants.REGRESSION_METRIC_DEFAULT
    CLASSIFICATION_METRIC_DEFAULT = _constants.CLASSIFICATION_METRIC_DEFAULT
    REGRESSION_METRICS = _constants.REGRESSION_METRICS
    CLASSIFICATION_METRICS = _constants.CLASSIFICATION_METRICS

    # What the test's ``features`` argument may name, and how many features it needs at least (see
    # ``check_feature_arguments``); the domains of its arguments that differ from ``DOMAINS``.
    features_from = ACTIVE_FEATURES
    features_least = 1
    argument_domains = {}

    def __init__(self, dataset, model):
        # Every test starts here: a model fitted on other columns is refused before it is asked.
        if dataset is not None and hasattr(dataset, "feature_names"):
            check_model_names(dataset, model, "models" if isinstance(model, (list, tuple)) else "model")
        self.__dataset = dataset
        self.__model = model
        self.key = None
        self.name = None

    @property
    def model(self):
        """The model under test, the very object given to the constructor."""
        return self.__model

    @property
    def dataset(self):
        """The data set under test, the very object given to the constructor."""
        return self.__dataset

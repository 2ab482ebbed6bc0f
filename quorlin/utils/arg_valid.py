"""Checks of arguments, refused by name before any work starts: the ``features`` argument of
slicing, effect and expert analyses, and the counts (``bins``, ``n_repeats``, ``n_clusters``),
rates (``alpha``, ``test_size``), shares (``weak_fraction``), fractions (``alphas``), noise
levels, percentiles, levels, choices among named methods and seeds of the tests. The
dashboard's forms run the same checks on what is typed into them, named by the form's label."""
import math
import numbers
import os
from collections.abc import Iterable, Iterator, Mapping, MappingView, Sequence

import numpy as np
import pandas as pd

from quorlin.exceptions import InvalidArgument


# ---------------------------------------------------------------------- reading each argument

# Values that are read as they are, checked by type alone (the common case costs one lookup).
_PLAIN_TYPES = frozenset((str, int, float, bool, type(None)))

# The arguments that take one name (a split, a method, a column), and the name given as an example
# where a sequence is given instead; None takes the sequence's own name, when it holds one.
ONE_NAME = {"dataset": "test", "train_dataset": "train", "test_dataset": "test", "baseline_dataset": "train",
            "method": None, "perturb_method": "normal", "response_method": "auto", "response_type": "abs_residual",
            "cluster_method": "ltc", "kmedoids_method": "pam", "binning_method": "uniform", "geometry_method": "arf",
            "feature": None, "performance_metric": None}


def read_value(value):
    """``value`` as what it holds: a NumPy scalar (or a 0-dimensional array) as the Python number,
    bool or text it holds; a sequence (a list, tuple, range, one-dimensional array, pandas Index
    or Series, a dictionary's keys, values or items, a generator or any other iterator or sequence)
    as the tuple of its items, each read so (a list inside it as a tuple too). A mapping, a set,
    text, a 2-dimensional array and anything else stay as given, for the checks that name them."""
    kind = type(value)
    if kind in _PLAIN_TYPES:
        return value
    if kind is tuple:
        for item in value:
            if type(item) not in _PLAIN_TYPES:
                break
        else:
            # A tuple of plain values (the common case) is what it holds already.
            return value
    if isinstance(value, np.generic):
        return value.item()
    if isinstance(value, (tuple, list, range)):
        return tuple(item if type(item) in _PLAIN_TYPES else read_value(item) for item in value)
    if isinstance(value, np.ndarray):
        if value.ndim == 0:
            return value.item()
        if value.ndim != 1:
            return value
        items = value.tolist()
        return tuple(items) if value.dtype.kind != "O" else read_value(items)
    if isinstance(value, (pd.Index, pd.Series, pd.api.extensions.ExtensionArray)):
        # A pandas Categorical (or another array of pandas' own) as its items too.
        return read_value(value.tolist())
    if isinstance(value, (Iterator, MappingView)) or (isinstance(value, Sequence)
                                                      and not isinstance(value, (str, bytes, bytearray))):
        # A generator can be read once: it is read here, and the tuple stands for it after. A
        # dictionary's view (its keys, say) holds its items in the dictionary's order.
        return read_value(list(value))
    return value


def refuse_sequence(name, given, items, example=None, what="one name"):
    """Refuse a sequence (``given``, read as ``items``) where one name is asked, naming the
    argument and the name to give (its own, when it holds one; else ``example``)."""
    texts = [item for item in items if isinstance(item, str)]
    example = texts[0] if texts else example
    # A list or tuple as written; any other sequence (an array, a generator) by its items.
    shown = repr(given) if type(given) in (list, tuple) else repr(list(items))
    raise ValueError(name + " holds a sequence, " + shown + ", where " + what + " is asked: give one "
                     "name" + (", such as " + repr(example) if example else "") + ".")


# Arguments kept as given: a fairness configuration is a mapping of groups, and anything else
# there is refused as what it is (a list of groups named as a list).
KEPT_AS_GIVEN = frozenset(("group_config",))


# The arguments that name columns: a mapping there is read as its keys (the names it is keyed by),
# by every test alike.
COLUMN_NAMES = frozenset(("features", "perturb_features", "binning_features", "feature"))
# The arguments that hold names (columns, metrics): there a mapping is read as its keys, and any
# other iterable of names (a user's collection) as its items.
NAME_LISTS = COLUMN_NAMES | {"metric"}
_NOT_A_LIST = (str, bytes, bytearray, set, frozenset, np.ndarray, pd.DataFrame)


def read_argument(name, value):
    """``value`` of the argument ``name`` as what it holds (``read_value``); a mapping where
    names are asked (``NAME_LISTS``: columns, metrics) as the tuple of its keys, and any other
    iterable there as the tuple of its items; a sequence or a set where one name is asked
    (``ONE_NAME``) is refused by name."""
    if type(value) in _PLAIN_TYPES or name in KEPT_AS_GIVEN:
        return value
    if name in NAME_LISTS:
        if isinstance(value, Mapping):
            value = tuple(value)
        elif isinstance(value, Iterable) and not isinstance(value, _NOT_A_LIST):
            value = tuple(value)
    if name in ONE_NAME and isinstance(value, (set, frozenset)):
        items = sorted(value, key=repr)
        texts = [item for item in items if isinstance(item, str)]
        example = texts[0] if texts else ONE_NAME[name]
        raise ValueError(name + " is a set, " + repr(value) + ", where one name is asked: give one name"
                         + (", such as " + repr(example) if example else "") + ".")
    read = read_value(value)
    if name in ONE_NAME and isinstance(read, tuple):
        refuse_sequence(name, value, read, ONE_NAME[name])
    return read


def read_arguments(arguments):
    """The arguments (a dictionary by name) each read as what it holds (``read_argument``)."""
    return {name: value if type(value) in _PLAIN_TYPES else read_argument(name, value)
            for name, value in arguments.items()}


def _check_name(name, feature_names):
    if name not in feature_names:
        raise InvalidArgument(
            "Feature '" + name + "' is not in the provided feature_names list."
        )


def validate_features(features, feature_names):
    """Check the shape of ``features`` and that every name it holds is known.

    Accepted: None; one name; a tuple of at most two names, each other element
    being a one-name tuple. Raises ``InvalidArgument`` otherwise.
    """
    if features is None:
        return
    if isinstance(features, str):
        _check_name(features, feature_names)
        return
    if not isinstance(features, tuple):
        raise InvalidArgument("features must be a string, tuple, or None.")
    n_plain = 0
    for element in features:
        if isinstance(element, str):
            _check_name(element, feature_names)
            n_plain += 1
        elif isinstance(element, tuple):
            if len(element) == 1 and isinstance(element[0], str):
                _check_name(element[0], feature_names)
            else:
                raise InvalidArgument(
                    "Invalid element "
                    + str(element)
                    + " in features tuple. Elements must be strings or single-element string tuples."
                )
        else:
            raise InvalidArgument(
                "Invalid type " + type(element).__name__ + " in features tuple."
            )
    if n_plain > 2:
        raise InvalidArgument("features tuple must contain 1 or 2 elements.")


# ---------------------------------------------------------------------- counts and rates


def check_count(value, name, hint="", least=1):
    """Refuse ``value`` unless it is a whole number of at least ``least`` (True and False are not).

    ``name`` is the argument (or the form's label) as the message names it; ``hint`` is added
    after what is expected.
    """
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < least:
        raise ValueError(name + " must be a whole number of at least " + str(least) + hint + "; got " + repr(value)
                         + ".")


def check_bins(bins, name="bins", edges=True, method=None, rows=None, split=None):
    """Refuse a number of bins that is not a whole number from 1 to ``rows``.

    With ``edges``, a dictionary (the bin edges by feature that the "precompute" method
    takes) passes as it is; given a ``method``, a dictionary goes with "precompute" only, and
    "precompute" with a dictionary only. ``rows`` is the number of rows that are binned (those
    of the split named ``split``): a column of n rows cannot fill more than n bins, and the
    edges, segments and grid cells are allocated by the number asked for, so a larger number
    is refused before anything is read or allocated.
    """
    if edges and isinstance(bins, Mapping):
        if method is not None and method != "precompute":
            raise ValueError(name + " is a dictionary, which holds given bin edges by feature: it goes with "
                             'method="precompute", which cuts at those edges; with method=' + repr(method)
                             + " give the number of bins (a whole number).")
        return
    if edges and method == "precompute":
        raise ValueError('method="precompute" cuts at given bin edges: ' + name + " must be a dictionary of "
                         "them by feature (such as {'x1': [0, 1, 2]}); got " + repr(bins) + ".")
    check_count(bins, name, ' (or, with method="precompute", a dictionary of bin edges by feature)'
                if edges else "")
    if rows is not None and rows >= 1 and bins > rows:
        where = " of the split " + repr(split) if split is not None else ""
        raise ValueError(name + "=" + repr(bins) + " asks for more bins than the " + str(rows) + " rows"
                         + where + " can fill: give at most " + str(rows) + ".")


def check_cluster_count(n_clusters, rows, split, name="n_clusters", without_missing=False, which=""):
    """Refuse a cluster count that is not a whole number from 1 to ``rows``, the rows that are
    clustered (those of the split named ``split``, or only those without a missing value;
    ``which`` says which of its rows, such as "sampled (sample_size=5)"): n rows cannot form more than n clusters, and the clustering would refuse them after the
    model's work."""
    check_count(n_clusters, name)
    if rows < 1:
        where = " of the split " + repr(split) + (" without a missing value" if without_missing else "")
        raise ValueError(name + "=" + repr(n_clusters) + " cannot be formed: there is no row" + where
                         + (" " + which if which else "") + " to cluster. Give a split with rows"
                         + (", or fill its missing values" if without_missing else "") + ".")
    if n_clusters > rows:
        kind = (" rows" if rows != 1 else " row") + (" " + which if which else "")
        where = " of the split " + repr(split) + (" without a missing value" if without_missing else "")
        raise ValueError(name + "=" + repr(n_clusters) + " asks for more clusters than the " + str(rows) + kind
                         + where + " can form: give at most " + str(rows) + ".")


def check_rate(value, name, hint=""):
    """Refuse ``value`` unless it is a number strictly between 0 and 1 (NaN is not)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 < value < 1:
        raise ValueError(name + " must be a number between 0 and 1 (both excluded)" + hint + "; got "
                         + repr(value) + ".")


def check_share(value, name, hint=""):
    """Refuse ``value`` unless it is a number from 0 to 1, both included (NaN is not)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 <= value <= 1:
        raise ValueError(name + " must be a number from 0 to 1" + hint + "; got " + repr(value) + ".")


def check_finite(value, name, hint="", least=None):
    """Refuse ``value`` unless it is a finite number (True and False are not), and, given ``least``,
    one of at least ``least``."""
    if not _is_number(value) or (least is not None and value < least):
        raise ValueError(name + " must be a finite number" + ("" if least is None else " of at least " + str(least))
                         + hint + "; got " + repr(value) + ".")


def check_choice(value, name, choices):
    """Refuse ``value`` unless it is one of the texts ``choices`` (a method's name, say), which the
    message lists."""
    if not isinstance(value, str) or value not in choices:
        raise ValueError(name + " must be one of " + ", ".join(repr(choice) for choice in choices) + "; got "
                         + repr(value) + ".")


def check_percentiles(percentiles, name="percentiles"):
    """Refuse percentiles that are not a tuple (or list) of two numbers from 0 to 1, the lower first."""
    pair = percentiles if isinstance(percentiles, (tuple, list)) and len(percentiles) == 2 else None
    if (pair is None or not all(_is_number(value) and 0 <= value <= 1 for value in pair)
            or not pair[0] < pair[1]):
        raise ValueError(name + " must be two numbers from 0 to 1 (a tuple or a list), the lower first, such as "
                         "(0.05, 0.95): "
                         "each feature's grid spans its values between these two percentiles; got "
                         + repr(percentiles) + ".")


def check_positive(value, name, hint=""):
    """Refuse ``value`` unless it is a number above 0 (NaN is not): a learning rate of 0 learns
    nothing, a temperature of 0 divides by zero."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not value > 0:
        raise ValueError(name + " must be a number above 0" + hint + "; got " + repr(value) + ".")


def check_alpha(alpha, name="alpha"):
    """Refuse a miscoverage rate outside (0, 1)."""
    check_rate(alpha, name, ", the share of samples left uncovered (0.1 aims at 90% coverage)")


def check_test_size(test_size, name="test_size"):
    """Refuse a share of evaluated rows outside (0, 1)."""
    check_rate(test_size, name, ", the share of the rows evaluated (the others calibrate)")


def _is_number(value):
    return not isinstance(value, bool) and isinstance(value, numbers.Real) and math.isfinite(value)


def _elements(value):
    """The elements of a tuple, list or one-dimensional array; None for anything else."""
    if isinstance(value, (tuple, list)):
        return list(value)
    if isinstance(value, np.ndarray) and value.ndim == 1:
        return value.tolist()
    return None


def check_noise_levels(noise_levels, name="noise_levels", many=True):
    """Refuse a noise level that is not a finite number of at least 0 (0 leaves the data as it is).

    With ``many``, a tuple (list, array) of levels is checked level by level.
    """
    levels = _elements(noise_levels) if many else None
    if levels is not None and not levels:
        # No level would leave only the unperturbed score, which reads as a perfectly robust model.
        raise ValueError(name + "=" + repr(noise_levels) + " holds no noise level, so nothing would be perturbed and "
                         "only the unperturbed score reported: give one level, such as 0.1, or several, such as "
                         "(0.1, 0.2).")
    for level in [noise_levels] if levels is None else levels:
        if not (_is_number(level) and level >= 0):
            among = "" if levels is None else " among " + repr(noise_levels)
            raise ValueError(name + " must be " + ("finite numbers" if many else "a finite number")
                             + " of at least 0 (0 leaves the data as it is)"
                             + (", one level or a tuple of levels" if many else "") + "; got " + repr(level)
                             + among + ".")


def check_fractions(fractions, name="alphas"):
    """Refuse fractions of rows that are not a tuple (list, array) of finite numbers, or none, and
    a fraction above 1: fractions lie in (0, 1], 1 taking every row.

    A fraction of 0 or less takes no row (the test warns of it); None stands for the test's
    default fractions.
    """
    if fractions is None:
        return
    values = _elements(fractions)
    if values is not None and len(values) == 0:
        # No fraction would answer an empty table.
        raise ValueError(name + " must hold at least one fraction of the rows, finite numbers such as (0.1, 0.5, 1.0); "
                         "got " + repr(fractions) + " (None takes the test's default fractions).")
    bad = [fractions] if values is None else [value for value in values if not _is_number(value)]
    if bad:
        among = "" if values is None else " among " + repr(fractions)
        raise ValueError(name + " must be a tuple of fractions of the rows, finite numbers such as (0.1, 0.5, 1.0); "
                         "got " + repr(bad[0]) + among + ".")
    above = [value for value in values if value > 1]
    if above:
        # More than every row would score the whole split under the name of another fraction.
        raise ValueError(name + "=" + repr(fractions) + " holds " + ", ".join(repr(value) for value in above)
                         + ", more than every row: a fraction of the rows lies in (0, 1], and 1.0 takes every row. "
                         "Give fractions of at most 1, such as (0.1, 0.5, 1.0).")


def check_not_empty(value, name, what, way_out, error=ValueError):
    """Refuse an empty tuple, list or one-dimensional array where at least one ``what`` (such as
    "feature") is asked for, naming the argument, with ``error`` (a ValueError or a subclass);
    ``way_out`` says what to give instead. Any other value is left to the test's own checks."""
    if isinstance(value, (tuple, list)) or (isinstance(value, np.ndarray) and value.ndim == 1):
        if len(value) == 0:
            raise error(name + "=" + repr(value) + " names no " + what + ": " + way_out + ".")


# The seeds NumPy's generators and scikit-learn take.
_SEED_LIMIT = 2 ** 32 - 1


def check_seed(random_state, name="random_state"):
    """Refuse a seed that is not a whole number from 0 to 2**32 - 1 (True and False are not)."""
    if (isinstance(random_state, bool) or not isinstance(random_state, numbers.Integral)
            or not 0 <= random_state <= _SEED_LIMIT):
        raise ValueError(name + " must be a whole number from 0 to 2**32 - 1 (" + str(_SEED_LIMIT) + "), the seed "
                         "that makes the test repeatable; got " + repr(random_state) + ".")


# The checks that the dashboard's form entries name under "check".
FORM_CHECKS = {"count": check_count, "rate": check_rate, "positive": check_positive}


def check_sample_size(sample_size, rows, split, name="sample_size"):
    """Refuse a sample size that is neither a share strictly between 0 and 1 nor a whole number
    of rows from 1 to ``rows`` - 1, where ``rows`` is the number of rows of the split named
    ``split`` drawn from: a draw leaves at least one row out."""
    where = " (the split " + repr(split) + " holds " + str(rows) + (" row)" if rows == 1 else " rows)")
    if isinstance(sample_size, bool) or not isinstance(sample_size, numbers.Real):
        ok = False
    elif isinstance(sample_size, numbers.Integral):
        ok = 1 <= sample_size <= rows - 1
    else:
        ok = 0 < sample_size < 1 and 1 <= math.ceil(sample_size * rows) <= rows - 1
    if not ok:
        if rows < 2:
            raise ValueError(name + "=" + repr(sample_size) + " cannot be drawn" + where + ": a sample needs at "
                             "least two rows to draw from.")
        raise ValueError(name + " must be a share of the rows between 0 and 1 (both excluded) or a whole number of "
                         "rows from 1 to " + str(rows - 1) + where + "; got " + repr(sample_size) + ".")


def check_writable_path(path, name="path"):
    """Refuse a file path that cannot be written because it names a folder, or lies under a file
    (a missing folder on the way is created by the writer); other faults (no permission) are
    the system's to word. The errors are the system's own kinds, with the argument named."""
    text = os.fspath(path)
    if os.path.isdir(text):
        raise IsADirectoryError(name + "=" + repr(text) + " is a folder: give the path of a file to write (such as "
                                + repr(os.path.join(text, "report.html")) + ").")
    parent = os.path.dirname(os.path.abspath(text))
    while parent and not os.path.exists(parent):
        up = os.path.dirname(parent)
        if up == parent:
            break
        parent = up
    if parent and os.path.exists(parent) and not os.path.isdir(parent):
        raise NotADirectoryError(name + "=" + repr(text) + " lies under " + repr(parent) + ", which is a file, not "
                                 "a folder: give a path in a folder (missing folders are created).")


def check_threshold(threshold, name="threshold", hint=""):
    """Refuse a threshold that is neither None (the test's own default) nor a finite number: NaN
    would mark no segment without a word, a text fail inside the comparison."""
    if threshold is not None and not _is_number(threshold):
        raise ValueError(name + " must be a finite number, or None for the test's default" + hint + "; got "
                         + repr(threshold) + ".")

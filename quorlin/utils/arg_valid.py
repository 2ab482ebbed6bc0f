"""Checks of arguments, refused by name before any work starts: the ``features`` argument of
slicing, effect and expert analyses, and the counts (``bins``, ``n_repeats``) and rates
(``alpha``) of the tests. The dashboard's forms run the same checks on what is typed into them,
named by the form's label."""
import numbers
from collections.abc import Mapping

from quorlin.exceptions import InvalidArgument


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


def check_count(value, name, hint=""):
    """Refuse ``value`` unless it is a whole number of at least 1 (True and False are not).

    ``name`` is the argument (or the form's label) as the message names it; ``hint`` is added
    after what is expected.
    """
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or value < 1:
        raise ValueError(name + " must be a whole number of at least 1" + hint + "; got " + repr(value) + ".")


def check_bins(bins, name="bins", edges=True):
    """Refuse a number of bins that is not a whole number of at least 1.

    With ``edges``, a dictionary (the bin edges by feature that the "precompute" method
    takes) passes as it is.
    """
    if edges and isinstance(bins, Mapping):
        return
    check_count(bins, name, ' (or, with method="precompute", a dictionary of bin edges by feature)'
                if edges else "")


def check_rate(value, name, hint=""):
    """Refuse ``value`` unless it is a number strictly between 0 and 1 (NaN is not)."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not 0 < value < 1:
        raise ValueError(name + " must be a number between 0 and 1 (both excluded)" + hint + "; got "
                         + repr(value) + ".")


def check_positive(value, name, hint=""):
    """Refuse ``value`` unless it is a number above 0 (NaN is not): a learning rate of 0 learns
    nothing, a temperature of 0 divides by zero."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real) or not value > 0:
        raise ValueError(name + " must be a number above 0" + hint + "; got " + repr(value) + ".")


def check_alpha(alpha, name="alpha"):
    """Refuse a miscoverage rate outside (0, 1)."""
    check_rate(alpha, name, ", the share of samples left uncovered (0.1 aims at 90% coverage)")


# The checks that the dashboard's form entries name under "check".
FORM_CHECKS = {"count": check_count, "rate": check_rate, "positive": check_positive}

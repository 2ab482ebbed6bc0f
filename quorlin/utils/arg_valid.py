"""Checks of the ``features`` argument of slicing, effect and expert analyses."""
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

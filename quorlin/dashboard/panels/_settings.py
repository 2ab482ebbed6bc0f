"""A panel's settings as the page sends them: their typed values, held to their bounds and checks."""
import numbers

from quorlin.utils.arg_valid import FORM_CHECKS


def render_param(param_value, param_type):
    """The typed value of a setting: a tuple for a list parameter, None for "All Features"
    and "None", else the value converted by ``param_type``."""
    if param_type is list:
        return tuple(param_value)
    if param_value == "All Features":
        return None
    if param_value == "None":
        return None
    return param_type(param_value)


def check_bounds(param_info, value, name=None):
    """Refuse a number outside its setting's "min" and "max": the page's field checks them too,
    but what it sends is not to be trusted. A setting that names a "check" (a count or a rate,
    as the tests' arguments are checked) is also held to it. The message names the setting's
    label (or ``name``)."""
    label = param_info.get("label") or name
    info = param_info.get("info")
    if isinstance(info, dict) and isinstance(value, numbers.Real) and not isinstance(value, bool):
        low, high = info.get("min"), info.get("max")
        if value != value or (low is not None and value < low) or (high is not None and value > high):
            raise ValueError(str(label) + " must be between " + str(low) + " and " + str(high) + "; got "
                             + str(value) + ".")
    check = param_info.get("check")
    if check is not None:
        FORM_CHECKS[check](value, str(label))


def typed_setting(param_info, text, render):
    """A setting's typed value from what the page sent, held to its bounds and check; text
    that a checked setting's type cannot take is refused by the check's own words."""
    try:
        value = render(text, param_info["type"])
    except (TypeError, ValueError):
        if param_info.get("check") is None:
            raise
        FORM_CHECKS[param_info["check"]](text, str(param_info.get("label")))
        raise
    check_bounds(param_info, value)
    return value

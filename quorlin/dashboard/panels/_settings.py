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


def _bounds(low, high):
    """The bounds in words: "between 0 and 1", "at least 0" or "at most 1"."""
    if low is None and high is None:
        # Only NaN falls outside no bounds.
        return "a number, not NaN"
    if low is not None and high is not None:
        return "between " + str(low) + " and " + str(high)
    return "at least " + str(low) if high is None else "at most " + str(high)


def check_bounds(param_info, value, name=None, typed=None):
    """Refuse a number outside its setting's "min" and "max": the page's field checks them too,
    but what it sends is not to be trusted. A setting that names a "check" (a count or a rate,
    as the tests' arguments are checked) is also held to it. The message names the setting's
    label (or ``name``), and the number, or the text ``typed`` where it is given."""
    label = param_info.get("label") or name
    shown = str(value) if typed is None else repr(typed)
    info = param_info.get("info")
    if isinstance(info, dict) and isinstance(value, numbers.Real) and not isinstance(value, bool):
        low, high = info.get("min"), info.get("max")
        if value != value or (low is not None and value < low) or (high is not None and value > high):
            raise ValueError(str(label) + " must be " + _bounds(low, high) + "; got " + shown + ".")
    check = param_info.get("check")
    if check is not None:
        try:
            FORM_CHECKS[check](value, str(label))
        except ValueError as refused:
            if typed is None:
                raise
            # The check's words, with the text as it was typed.
            raise ValueError(str(refused).rsplit("; got ", 1)[0] + "; got " + shown + ".") from None


# What a checked setting allows besides its bounds, said where a text is no number at all.
_CHECK_WORDS = {"rate": " (both excluded)", "positive": " (0 excluded)"}


def _allowed(param_info):
    """What a number setting takes, in words: "a whole number between 0 and 10000", "one of 1, 2"."""
    info = param_info.get("info")
    if isinstance(info, (list, tuple)):
        return "one of " + ", ".join(str(choice) for choice in info)
    kind = "a whole number" if param_info["type"] is int else "a number"
    if not isinstance(info, dict):
        return kind
    low, high = info.get("min"), info.get("max")
    if low is not None or high is not None:
        words = _bounds(low, high)
        kind += (" " if words.startswith("between") else " of ") + words
    return kind + _CHECK_WORDS.get(param_info.get("check"), "")


def _number(text, type_):
    """The number a field's text holds, of ``type_`` (int or float); None for a text that holds
    none: empty, words, or a fraction (even "2.0") where a whole number is asked."""
    if isinstance(text, bool):
        return None
    if isinstance(text, numbers.Real):
        # A number sent as it is (a field's starting value): a whole one where one is asked.
        if type_ is float:
            return float(text)
        return int(text) if float(text).is_integer() else None
    try:
        return type_(str(text).strip())
    except (TypeError, ValueError, OverflowError):
        return None


def read_setting(param_info, text, name=None, as_typed=False):
    """The typed value of a number setting (``type`` int or float) from the text of its field,
    held to its bounds (or choices) and its check; any other setting's value as ``render_param``
    gives it. A text that holds no number of the setting's kind is refused naming the setting's
    label (or ``name``), with what was typed and what is allowed; with ``as_typed``, a number
    outside the bounds is shown as it was typed too ('1e3' rather than 1000.0)."""
    type_ = param_info["type"]
    if type_ not in (int, float):
        return render_param(text, type_)
    label = str(param_info.get("label") or name)
    value = _number(text, type_)
    info = param_info.get("info")
    if value is None or (isinstance(info, (list, tuple)) and str(value) not in [str(choice) for choice in info]):
        raise ValueError(label + " must be " + _allowed(param_info) + "; got " + repr(text) + ".")
    check_bounds(param_info, value, name, typed=text if as_typed else None)
    return value


def typed_setting(param_info, text, render):
    """A setting's typed value from what the page sent: a number setting's read by
    ``read_setting``, any other's by ``render``."""
    if param_info["type"] in (int, float):
        return read_setting(param_info, text)
    return render(text, param_info["type"])

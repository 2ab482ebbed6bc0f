"""Values that the test panels derive from their settings, their tab entries, the steps their
running card names, and the ids of linked charts."""
import math
import time
from decimal import Decimal

from quorlin.utils._progress import progress_part

# The clock reading behind the last id made, so that two ids in a row always differ.
_last_stamp = [0.0]


def _exact(value):
    """The setting's number as the exact decimal of its shortest text (0.9 reads as 0.9)."""
    if isinstance(value, int) and not isinstance(value, bool):
        return Decimal(value)
    return Decimal(repr(float(value)))


def one_minus(value):
    """1 - ``value`` in decimal arithmetic: an expected coverage of 0.9 gives exactly 0.1."""
    return float(Decimal(1) - _exact(value))


def multiples(value, count=4):
    """(``value`` x 1, ..., ``value`` x ``count``) in decimal arithmetic: 0.1 gives (0.1, 0.2, 0.3, 0.4)."""
    exact = _exact(value)
    return tuple(float(exact * k) for k in range(1, count + 1))


def tab_entry(display_name, icon, panel_func, update_func):
    """A new tab entry: its name and icon in the tab list, its layout and update functions, nothing drawn yet."""
    return {"display_name": display_name, "panel_func": panel_func, "update_func": update_func, "icon": icon,
            "output_area": [], "latest_result": None}


def named_part(index, count, what, unit="step"):
    """Within the block, the work of ``unit`` ``index`` of ``count``, named on the running card
    ("chart 1 of 2: LIME") before the steps that the work reports of its own."""
    return progress_part(index, count, label=unit + " " + str(index + 1) + " of " + str(count) + ": " + what)


def new_link_id(prefix):
    """``prefix`` followed by the current time in seconds, new on every call.

    It names the page element that a placeholder chart creates and that linked charts draw into.
    """
    stamp = time.time()
    if stamp <= _last_stamp[0]:
        stamp = math.nextafter(_last_stamp[0], math.inf)
    _last_stamp[0] = stamp
    return prefix + repr(stamp)

"""The display text of values: the form in which the dashboard writes and compares
registry tags and shows a result's model and inputs.

A text is itself; inside lists and mappings texts stand in single quotes. Lists (and tuples)
are written between square brackets, mappings between braces, None as "None", truth values
as "True" and "False", numbers in their shortest decimal form. The text of a list or a
mapping of plain values reads back with ``ast.literal_eval``.

Work whose printing must not reach the page runs ``muted`` in an output area that is never shown.
``clear_output`` empties an output area in a notebook and prints nothing in a plain script;
``show`` likewise shows widgets in a notebook's output area and prints nothing in a plain script.
"""
import contextlib
import numbers

import numpy as np


def _inner_text(value):
    if isinstance(value, str):
        return repr(value)
    return display_text(value)


def display_text(value):
    """The display text of ``value``."""
    if isinstance(value, str):
        return value
    if value is None:
        return "None"
    if isinstance(value, np.generic):
        value = value.item()
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if isinstance(value, bool):
        return "True" if value else "False"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_inner_text(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join(_inner_text(key) + ": " + _inner_text(item) for key, item in value.items()) + "}"
    return str(value)


def close_widget(widget):
    """Close ``widget`` and its layout, a widget of its own that the widget's close leaves open."""
    layout = getattr(widget, "layout", None)
    widget.close()
    if layout is not None and hasattr(layout, "close"):
        layout.close()


def _kernel_parent():
    """The request the kernel is answering (a cell's run, a click's message), or None outside a
    kernel: an output area captures what is printed under that request."""
    try:
        from IPython import get_ipython
    except ImportError:
        return None
    kernel = getattr(get_ipython(), "kernel", None)
    parent = kernel.get_parent() if kernel is not None and hasattr(kernel, "get_parent") else None
    return parent if parent and parent.get("header") else None


# The never-shown output area of the muted calls, one for the kernel: JupyterLab and the widget
# library keep in the page a part of every widget made in it, even once it is closed (the kernel
# connection keeps each channel's handler, the notebook each output area's model), so that an
# area made and closed at every call grew the page at every click.
_muting_area = None


def _kept_muting_area():
    global _muting_area
    import ipywidgets

    if _muting_area is None or _muting_area.comm is None:  # none yet, or closed (Widget.close_all)
        _muting_area = ipywidgets.Output()
    return _muting_area


@contextlib.contextmanager
def muted(output=None):
    """Run inside ``output`` (placed nowhere, so what the work prints is never shown).

    Without ``output``, inside the kernel's one muting area, emptied as the work ends, so that it
    holds nothing between calls (outside a kernel's request, an output area made for the work and
    closed after it): a panel mutes its store calls at every click.

    An error inside is raised after leaving it: in a notebook the output area would otherwise
    keep it and the caller would go on as if the work had succeeded.
    """
    made = kept = False
    if output is None:
        kept = _kernel_parent() is not None
        if kept:
            output = _kept_muting_area()
        else:
            import ipywidgets

            made = True
            output = ipywidgets.Output()
    failure = None
    try:
        with output:
            try:
                yield
            except Exception as error:
                failure = error
            if kept:
                # Captured with the rest: the area lets go of what the work printed.
                from IPython.display import clear_output as clear

                clear()
    finally:
        if made:
            close_widget(output)
    if failure is not None:
        raise failure


def clear_output(output=None, wait=False):
    """Empty the output area being written (or ``output``), as IPython's ``clear_output`` does;
    with ``wait``, once the next output arrives.

    Outside a notebook front end (a plain script) there is no output area: IPython would print
    terminal line erasures instead, so nothing is done.
    """
    from lumaplot.render import renderer

    if not renderer.in_front_end():
        return
    if output is not None:
        output.clear_output(wait=wait)
        return
    from IPython.display import clear_output as clear

    clear(wait=wait)


def show(*objects):
    """Display ``objects`` in the output area being written, as IPython's ``display`` does.

    Outside a notebook front end (a plain script) there is no output area: IPython would print
    each widget's text form instead, so nothing is done.
    """
    from lumaplot.render import renderer

    if not renderer.in_front_end():
        return
    from IPython.display import display

    display(*objects)

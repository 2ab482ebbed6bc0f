"""The browser's screen size, as the chart pages report it to the local chart server."""
import time

# The size panels use when no page ever reports.
DEFAULT_SCREEN_SIZE = {"height": 800, "width": 1000}
_ATTEMPTS = 10
_PAUSE = 1


def get_screen_size(keep=None):
    """The screen size record {"height", "width"} in pixels.

    A small script is shown first (no chart page: it carries no chart library): it reports the
    screen to the local server, which keeps it under "screen_size". The lookup is retried once a
    second, ten times at most, after which the default 1000 x 800 is returned. The script is
    then withdrawn from the output, so that a reopened notebook does not run it again. Outside a
    notebook front end (a plain script) no page can report: no probe is shown nor the chart server
    started for it, and a size reported earlier is taken, else the default at once, without waiting.

    Parameters
    ----------
    keep : str, optional
        HTML to leave in the script's place (the panels' style sheet), shown with an empty
        plain-text form: a panel then leaves one output of no text before its widget, not one for
        the probe and another for the style sheet. Outside a notebook front end it is not shown.

    Returns
    -------
    dict
        {"height": int, "width": int}.
    """
    from lumaplot.render.local_server.utils import get_resource
    from lumaplot.render.renderer import in_front_end, show_screen_probe, withdraw_screen_probe

    waits = in_front_end()
    # Outside a front end no page can report, and the probe would show nothing: the chart server
    # it starts (its web framework's imports, most of a first opening) is left to the first chart.
    probe = show_screen_probe() if waits else None
    try:
        for _ in range(_ATTEMPTS if waits else 1):
            try:
                return get_resource("screen_size")
            except Exception:
                if waits:
                    time.sleep(_PAUSE)
        return dict(DEFAULT_SCREEN_SIZE)
    finally:
        if not withdraw_screen_probe(probe, keep) and keep is not None and waits:
            # No probe to put it in (a display that gives no handle): shown on its own.
            from IPython.display import display

            display({"text/html": keep, "text/plain": ""}, raw=True)

"""Progress bars that a Ctrl-C cannot leave half made, and progress heard by a listener."""
import contextlib
import contextvars

from tqdm import tqdm

from quorlin.utils._interrupts import ctrl_c_deferred


def progress_bar(*args, **kwargs):
    """A ``tqdm`` bar made whole: one interrupted while it is made is freed half built, and its
    finaliser then prints "Exception ignored ... object has no attribute 'disable'"."""
    with ctrl_c_deferred():
        return tqdm(*args, **kwargs)


# Who hears the progress of long work of this thread (or task): the dashboard's running card.
_listener = contextvars.ContextVar("quorlin_progress_listener", default=None)


@contextlib.contextmanager
def reporting_progress(listener):
    """Within the block, ``listener(done, total)`` hears the progress that long work reports."""
    token = _listener.set(listener)
    try:
        yield
    finally:
        _listener.reset(token)


@contextlib.contextmanager
def progress_part(index, count):
    """Within the block, the work reported is part ``index`` of ``count`` equal parts of the
    work the listener hears (one model of several, say)."""
    outer = _listener.get()
    if outer is None:
        yield
        return
    token = _listener.set(lambda done, total: outer(index * total + done, count * total))
    try:
        yield
    finally:
        _listener.reset(token)


def report_progress(done, total):
    """Tell the listener, if any, that ``done`` of ``total`` steps are done; a listener's
    failure never stops the work."""
    listener = _listener.get()
    if listener is None or total <= 0:
        return
    try:
        listener(done, total)
    except Exception:  # noqa: BLE001 - a progress display must not break the work it shows
        pass

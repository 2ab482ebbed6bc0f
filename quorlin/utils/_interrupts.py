"""A Ctrl-C that a library would lose.

Python drops a KeyboardInterrupt raised inside a callback that native code calls (a ctypes
callback, a finaliser): a library that builds its data through such callbacks then reports
an error of its own, or goes on as if nothing had happened.
"""
import _weakrefset
import contextlib
import os
import signal
import threading
import weakref

from lumaplot.render._interrupts import ctrl_c_deferred  # noqa: F401  (used across the package)


_WEAKREF_FILES = frozenset({weakref.__file__, _weakrefset.__file__})

# The booster's native code calls these for its data and its log: an interrupt raised in them is
# printed as ignored. Within ``_handle_exception`` the booster keeps an ordinary error, stops
# reading the data and raises it again once the native call is back.
_BOOSTER_CORE = os.path.join("xgboost", "core.py")
_BOOSTER_CALLBACKS = frozenset({"_next_wrapper", "_reset_wrapper", "_log_callback"})
_BOOSTER_KEEPS_ERRORS = "_handle_exception"


class _InterruptedInCallback(Exception):
    """A Ctrl-C that a library's callback keeps as an ordinary error until its native call is
    back; the block ends with a KeyboardInterrupt in its place."""


@contextlib.contextmanager
def ctrl_c_kept():
    """Run the block so that a Ctrl-C during it ends it with a KeyboardInterrupt, also where a
    library lost the one raised in its callback (on the main thread, where the default handler
    is in place; elsewhere the block runs as it is)."""
    if threading.current_thread() is not threading.main_thread() \
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        yield
        return
    seen = []

    def interrupted(signum, frame):
        seen.append(signum)
        # Inside a finaliser or a weak reference's callback (the database library's mapped
        # objects have many) Python would print the interrupt as ignored and drop it: it is
        # raised when the block ends instead.
        while frame is not None:
            code = frame.f_code
            if code.co_name == "__del__" or code.co_filename in _WEAKREF_FILES:
                return
            if code.co_filename.endswith(_BOOSTER_CORE):
                if code.co_name == _BOOSTER_KEEPS_ERRORS:
                    raise _InterruptedInCallback("Ctrl-C")
                if code.co_name in _BOOSTER_CALLBACKS:
                    return
            frame = frame.f_back
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, interrupted)
    try:
        yield
    except Exception as error:
        if isinstance(error, _InterruptedInCallback):
            raise KeyboardInterrupt from None
        if seen:
            raise KeyboardInterrupt from error
        raise
    finally:
        signal.signal(signal.SIGINT, previous)
    if seen:
        raise KeyboardInterrupt

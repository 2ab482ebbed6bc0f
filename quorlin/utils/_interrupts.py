"""A Ctrl-C that a library would lose, or that would leave a library's native state broken.

Python drops a KeyboardInterrupt raised inside a callback that native code calls (a ctypes
callback, a finaliser): a library that builds its data through such callbacks then reports
an error of its own, or goes on as if nothing had happened.

A KeyboardInterrupt raised inside a booster library's own layer over its native library (which
frees a native object, then records that it did) can come between the two: LightGBM's booster,
freed as a fit ends but still holding its handle, is freed again by its finaliser, and the
process waits for good in the native library as it ends, after the traceback. Within that layer
the interrupt waits until the layer's call returns (one native call, one boosting round), then
rises.
"""
import _thread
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
# The booster libraries' layers over their native calls, which pair a native call with the
# Python state that records it.
_NATIVE_LAYERS = (os.path.join("lightgbm", "basic.py"), _BOOSTER_CORE)
# How often a Ctrl-C that waits for such a layer's call to return looks again.
LOOK_AGAIN = 0.02


class _InterruptedInCallback(Exception):
    """A Ctrl-C that a library's callback keeps as an ordinary error until its native call is
    back; the block ends with a KeyboardInterrupt in its place."""


class _LookAgain:
    """A thread that hands the main thread the Ctrl-C again every ``LOOK_AGAIN`` seconds, until
    stopped: Python calls a handler only when a signal comes, and one that waited for a library's
    layer to return is raised at a later look."""

    def __init__(self):
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        if self._thread is None and not self._stop.is_set():
            self._thread = threading.Thread(target=self._run, name="quorlin-ctrl-c", daemon=True)
            self._thread.start()

    def _run(self):
        while not self._stop.wait(LOOK_AGAIN):
            _thread.interrupt_main(signal.SIGINT)

    def stop(self):
        self._stop.set()
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join()


@contextlib.contextmanager
def ctrl_c_kept():
    """Run the block so that a Ctrl-C during it ends it with a KeyboardInterrupt, also where a
    library lost the one raised in its callback (on the main thread, where the default handler
    is in place; elsewhere the block runs as it is). Inside a booster library's layer over its
    native calls the interrupt rises once that layer's call has returned."""
    if threading.current_thread() is not threading.main_thread() \
            or signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        yield
        return
    seen = []
    quiet = []  # once raised, and while the handler in place is put back
    look_again = _LookAgain()

    def interrupted(signum, frame):
        seen.append(signum)
        if quiet:
            # Raised already, or raised at the block's end: a second one would stop the clean-up
            # of the first, and the block's own handler never stays in place.
            return
        # Inside a finaliser or a weak reference's callback (the database library's mapped
        # objects have many, chart exports' temporary files one each) Python would print the
        # interrupt as ignored and drop it: it is handed again shortly, out of the finaliser (or
        # at the block's end).
        in_layer = False
        while frame is not None:
            code = frame.f_code
            if code.co_name == "__del__" or code.co_filename in _WEAKREF_FILES:
                look_again.start()
                return
            if code.co_filename.endswith(_BOOSTER_CORE):
                if code.co_name == _BOOSTER_KEEPS_ERRORS:
                    raise _InterruptedInCallback("Ctrl-C")
                if code.co_name in _BOOSTER_CALLBACKS:
                    return
            in_layer = in_layer or code.co_filename.endswith(_NATIVE_LAYERS)
            frame = frame.f_back
        if in_layer:
            look_again.start()
            return
        quiet.append(True)
        look_again.stop()
        raise KeyboardInterrupt

    def put_back():
        quiet.append(True)
        look_again.stop()
        signal.signal(signal.SIGINT, previous)

    previous = signal.signal(signal.SIGINT, interrupted)
    try:
        yield
    except BaseException as error:
        put_back()
        if isinstance(error, _InterruptedInCallback):
            raise KeyboardInterrupt from None
        if seen and isinstance(error, Exception):
            raise KeyboardInterrupt from error
        raise
    put_back()
    if seen:
        raise KeyboardInterrupt

"""A Ctrl-C that a library would lose.

Python drops a KeyboardInterrupt raised inside a callback that native code calls (a ctypes
callback, a finaliser): a library that builds its data through such callbacks then reports
an error of its own, or goes on as if nothing had happened.
"""
import _weakrefset
import contextlib
import signal
import threading
import weakref

from lumaplot.render._interrupts import ctrl_c_deferred  # noqa: F401  (used across the package)


_WEAKREF_FILES = frozenset({weakref.__file__, _weakrefset.__file__})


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
            if frame.f_code.co_name == "__del__" or frame.f_code.co_filename in _WEAKREF_FILES:
                return
            frame = frame.f_back
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, interrupted)
    try:
        yield
    except Exception as error:
        if seen:
            raise KeyboardInterrupt from error
        raise
    finally:
        signal.signal(signal.SIGINT, previous)
    if seen:
        raise KeyboardInterrupt

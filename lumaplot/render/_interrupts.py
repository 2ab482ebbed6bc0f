"""A Ctrl-C held until a short block is done.

Python drops a KeyboardInterrupt raised inside a callback that native code calls (a data
validation library builds its validators through such callbacks; a weak-reference callback is
another): the interrupt is then lost, and the program goes on as if nothing had happened.
"""
import contextlib
import signal
import threading


@contextlib.contextmanager
def ctrl_c_deferred():
    """Run a short block whole, with a Ctrl-C during it handed, once the block is done, to the
    handler that was in place (the default one raises a KeyboardInterrupt), also when the block
    ended with an error of its own. On the main thread, under a handler written in Python;
    elsewhere the block runs as it is. For blocks where an interrupt raised at once would land
    in a library's weak-reference callbacks, which drop it with an "Exception ignored" message,
    or would stop a database transaction half way, keeping its lock for the rest of the process."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = signal.getsignal(signal.SIGINT)
    if not callable(previous):
        yield
        return
    seen = []
    signal.signal(signal.SIGINT, lambda signum, frame: seen.append(signum))
    try:
        yield
    except BaseException as error:
        signal.signal(signal.SIGINT, previous)
        if seen and not isinstance(error, KeyboardInterrupt):
            try:
                previous(seen[0], None)
            except BaseException as interrupt:
                raise interrupt from error
        raise
    signal.signal(signal.SIGINT, previous)
    if seen:
        previous(seen[0], None)

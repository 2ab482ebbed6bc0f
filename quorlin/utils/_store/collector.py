"""The cyclic garbage collector paused around the store's work: its openings and its listings
make many short-lived objects, which a collection in their midst would carry to the oldest
generation (and a weak-reference callback of theirs could drop a Ctrl-C)."""
import contextlib
import gc


@contextlib.contextmanager
def _garbage_collected_after():
    """Run the block without the cyclic collector, then collect its garbage at once, with a
    Ctrl-C that comes meanwhile raised when that is done.

    Opening a store (and building one) leaves mapped classes behind whose registry runs a
    weak-reference callback for each one freed, wherever the collector happens to run; Python
    drops a KeyboardInterrupt raised inside such a callback. The Ctrl-C is held on the main
    thread; elsewhere the collection is a plain one.

    Without the collector nothing made in the block leaves the youngest generations, so
    collecting those finds all of its garbage; a full collection would also walk everything
    else the process holds (a notebook's fitted models), at each opening. The collection runs
    before the collector is on again: switched on first, it could run by itself at the next
    allocation, outside the held Ctrl-C.
    """
    from quorlin.utils._interrupts import ctrl_c_deferred

    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        with ctrl_c_deferred():
            gc.collect(1)
            if collecting:
                gc.enable()


@contextlib.contextmanager
def _collector_paused():
    """Run the block without the cyclic collector, which takes up its course after it.

    A store listing of hundreds of entries makes many short-lived objects, freed as the block
    goes: a young collection in the middle of it would carry those alive then to the oldest
    generation, and set off full collections of everything the process holds (a notebook's fitted
    models) every few listings.
    """
    collecting = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if collecting:
            gc.enable()

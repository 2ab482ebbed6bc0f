"""Progress bars that a Ctrl-C cannot leave half made, drawn only where they can be drawn, quiet
once their stream has gone, and progress heard by a listener."""
import contextlib
import contextvars
import sys

from tqdm import std as _tqdm_std
from tqdm import tqdm

from quorlin.utils import _bar_forks
from quorlin.utils._interrupts import ctrl_c_deferred
from lumaplot._streams import QuietStream

# The toolkit's threads write bars: a fork takes tqdm's lock from now on.
_bar_forks.watch(_tqdm_std)


def _draws(stream):
    """Whether a bar is redrawn in place on ``stream``: a terminal, or a notebook's output (which
    reads a carriage return as a terminal does)."""
    try:
        if stream.isatty():
            return True
    except (AttributeError, ValueError, OSError):
        pass
    return type(stream).__module__.partition(".")[0] == "ipykernel"


class _Lines(tqdm):
    """A bar for a stream that is no terminal (a file, a pipe, a log): nothing is redrawn (no
    carriage returns, no cursor moves between bars); a plain line of its state is written when
    the step it names changes (its description or postfix), and, for a bar left on screen, one
    of its final state when it closes."""

    def display(self, msg=None, pos=None):
        return True

    def set_description(self, desc=None, refresh=True):
        # A bar disabled by TQDM_DISABLE has neither description nor postfix until one is set.
        before = getattr(self, "desc", None)
        super().set_description(desc, refresh=False)
        if self.desc != before:
            self._line()

    def set_description_str(self, desc=None, refresh=True):
        before = getattr(self, "desc", None)
        super().set_description_str(desc, refresh=False)
        if self.desc != before:
            self._line()

    def set_postfix(self, ordered_dict=None, refresh=True, **kwargs):
        before = getattr(self, "postfix", None)
        super().set_postfix(ordered_dict, refresh=False, **kwargs)
        if self.postfix != before:
            self._line()

    def set_postfix_str(self, s="", refresh=True):
        before = getattr(self, "postfix", None)
        super().set_postfix_str(s, refresh=False)
        if self.postfix != before:
            self._line()

    def _line(self):
        # Within its delay a bar is not shown, as tqdm's own.
        if self.disable or self._time() < self.start_t + self.delay:
            return
        with self._lock:
            self.fp.write(self.__str__() + "\n")
            self.fp.flush()

    def clear(self, nolock=False):
        return

    def moveto(self, n):
        return

    def close(self):
        if self.disable:
            return
        # A bar that ends within its delay is never shown, as tqdm's own.
        leave = ((abs(self.pos) == 0 if self.leave is None else self.leave)
                 and self.last_print_t >= self.start_t + self.delay)
        if leave:
            # The rate over the whole run, as tqdm's own last line gives it.
            self._ema_dt = lambda: None
            line = self.__str__()
        self.disable = True
        self._decr_instances(self)
        if leave:
            with self._lock:
                self.fp.write(line + "\n")
                self.fp.flush()


def progress_bar(*args, **kwargs):
    """A ``tqdm`` bar made whole: one interrupted while it is made is freed half built, and its
    finaliser then prints "Exception ignored ... object has no attribute 'disable'". On a
    stream that is no terminal, the bar is written as plain lines: one as the step it names
    changes, and one when it ends (``_Lines``). Once the stream has gone (a closed pipe or file),
    the bar is quiet and the work goes on (``QuietStream``)."""
    stream = kwargs.get("file") or sys.stderr
    kind = tqdm if stream is None or _draws(stream) else _Lines
    if stream is not None:
        kwargs["file"] = QuietStream(stream)
    with ctrl_c_deferred():
        return kind(*args, **kwargs)


# Who hears the progress of long work of this thread (or task): the dashboard's running card.
_listener = contextvars.ContextVar("quorlin_progress_listener", default=None)


@contextlib.contextmanager
def reporting_progress(listener):
    """Within the block, ``listener(done, total, steps)`` hears the progress that long work
    reports: ``steps`` names what is being done, outermost first ("model 2 of 3", "feature 7 of
    23"), as a script's progress bars name their work."""
    token = _listener.set(listener)
    try:
        yield
    finally:
        _listener.reset(token)


def _step(unit, index, count):
    return None if unit is None else str(unit) + " " + str(index + 1) + " of " + str(count)


def _tell(listener, done, total, steps):
    try:
        listener(done, total, tuple(steps))
    except Exception:  # noqa: BLE001 - a progress display must not break the work it shows
        pass


@contextlib.contextmanager
def progress_part(index, count, unit=None, label=None):
    """Within the block, the work reported is part ``index`` of ``count`` equal parts of the
    work the listener hears (one model of several, say), named ``label`` or "``unit`` i of n"
    before the steps of the work inside."""
    outer = _listener.get()
    if outer is None:
        yield
        return
    name = label if label is not None else _step(unit, index, count)
    named = () if name is None else (name,)
    if named:
        # Said as the part starts: work that reports nothing of its own is named all the same.
        _tell(outer, index, count, named)
    token = _listener.set(lambda done, total, steps=(): outer(index * total + done, count * total,
                                                              named + tuple(steps)))
    try:
        yield
    finally:
        _listener.reset(token)


def report_progress(done, total, unit=None):
    """Tell the listener, if any, that ``done`` of ``total`` steps are done; with ``unit``
    ("feature", "copy"), that the next is "``unit`` done+1 of total". A listener's failure never
    stops the work."""
    listener = _listener.get()
    if listener is None or total <= 0:
        return
    _tell(listener, done, total, (_step(unit, done, total),) if unit is not None and done < total else ())

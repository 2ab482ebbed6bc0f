"""The toolkit's own fits, out of the user's MLflow autologging.

The models the toolkit fits for its own computations (surrogates, score forests, quantile and
residual models, clusterings, selection boosters, calibrators, the parts of its model families)
are not the user's: MLflow's autologging, which the user may have turned on for their own fits,
must not record them as the user's runs or into the user's open run. Every such fit runs inside
``own_fit()``; a model of the user's (a wrapper's estimator, a model the zoo trains) is fitted
outside it and logs as the user's own ``fit`` would.

MLflow keeps autologging's switches per process (its training session as well), so the one that
fits is its own "all autologging off" flag, set for as long as any of the toolkit's fits runs, on
any thread, and put back as it was when the last one ends; the user's autolog configuration is
never touched. Nothing is imported and nothing is set unless the user's process has MLflow's
autologging loaded and turned on for some library.
"""
import contextlib
import functools
import sys
import threading

from quorlin.utils._threads import limit_threads
from quorlin.utils._warning import transparent_wrapper

_AUTOLOGGING = "mlflow.utils.autologging_utils"
_FLAG = "_AUTOLOGGING_GLOBALLY_DISABLED"

# How many of the toolkit's fits are under way, and the flag as the user had it before the first.
_state_lock = threading.Lock()
_state = {"inside": 0, "before": False}


def _autologging_on(autologging):
    """Whether some library's autologging is turned on (``mlflow.autolog()`` or a flavour's own)."""
    configs = getattr(autologging, "AUTOLOGGING_INTEGRATIONS", None) or {}
    try:
        return any(config and not config.get("disable", True) for config in list(configs.values()))
    except Exception:
        return True


def _switch_off(autologging):
    with _state_lock:
        if _state["inside"] == 0:
            _state["before"] = getattr(autologging, _FLAG, False)
            setattr(autologging, _FLAG, True)
        _state["inside"] += 1


def _switch_back(autologging):
    with _state_lock:
        if _state["inside"] == 1:
            setattr(autologging, _FLAG, _state["before"])
        _state["inside"] -= 1


@contextlib.contextmanager
def _own_fit_block(n_rows):
    autologging = sys.modules.get(_AUTOLOGGING)
    guarded = autologging is not None and _autologging_on(autologging)
    if guarded:
        from quorlin.utils._interrupts import ctrl_c_deferred

        with ctrl_c_deferred():
            _switch_off(autologging)
    from quorlin.utils._interrupts import ctrl_c_kept

    try:
        # Boosters build their data through callbacks from native code, where a Ctrl-C is lost.
        with ctrl_c_kept():
            if n_rows is None:
                yield
            else:
                with limit_threads(n_rows):
                    yield
    finally:
        if guarded:
            from quorlin.utils._interrupts import ctrl_c_deferred

            with ctrl_c_deferred():
                _switch_back(autologging)


class own_fit:
    """Run a fit of the toolkit's own out of the user's MLflow autologging, and, when ``n_rows``
    is given, under ``limit_threads(n_rows)``. Used as a context manager or as a decorator
    (``@own_fit()``). A Ctrl-C or an error inside leaves the switch as it was before.

    The decorator's wrapper is a frame of this module that the toolkit's warnings count past, so
    a warning the wrapped function gives points where it pointed without the decorator (never at
    ``contextlib``)."""

    def __init__(self, n_rows=None):
        self.n_rows = n_rows
        self._blocks = []

    def __enter__(self):
        block = _own_fit_block(self.n_rows)
        block.__enter__()
        self._blocks.append(block)

    def __exit__(self, *exc_info):
        return self._blocks.pop().__exit__(*exc_info)

    def __call__(self, function):
        n_rows = self.n_rows

        @transparent_wrapper
        @functools.wraps(function)
        def in_own_fit(*args, **kwargs):
            with _own_fit_block(n_rows):
                return function(*args, **kwargs)

        return in_own_fit

"""Members shared by the wrappers that build their library estimator themselves."""
import contextlib

from quorlin.utils._threads import library_threads_default



def estimator_params(self, deep=True):
    """Get parameters for this estimator.

    Parameters
    ----------
    deep : bool, default=True
        If True, will return the parameters for this estimator and
        contained subobjects that are estimators.

    Returns
    -------
    params : dict
        Parameter names mapped to their values.
    """
    return self.estimator.get_params(deep=deep)


def wrapper_doc(estimator_path, estimator_name):
    """Class documentation of a library-estimator wrapper."""
    return (
        "A lightweight wrapper of :class:`%s`.\n\n"
        "    Parameters\n"
        "    ----------\n"
        "    name : str, default=None\n"
        "        Identifier for the model instance.\n"
        "    *args\n"
        "        Variable length argument list passed to the underlying %s model.\n"
        "    **kwargs\n"
        "        Arbitrary keyword arguments passed to the underlying %s model.\n"
        % (estimator_path, estimator_name, estimator_name)
    )


class FreeCoreThreads:
    """Boosters fitted and scored on the cores other processes leave free, unless the user
    sets a thread count of the library's: the count the toolkit's own kernels take
    (``library_threads_default``)."""

    _threads_parameter = "n_jobs"
    # CatBoost takes no parameter change once fitted; its predictions keep their own default.
    _threads_when_scoring = True

    def _library_threads(self, scoring=True):
        if scoring and not self._threads_when_scoring:
            return contextlib.nullcontext()
        return library_threads_default(self.estimator, self._threads_parameter)

    def _fit_estimator(self, X, y, sample_weight, kwargs):
        with self._library_threads(scoring=False):
            super()._fit_estimator(X, y, sample_weight, kwargs)

    def _predict(self, X):
        with self._library_threads():
            return super()._predict(X)

    def _predict_proba(self, X):
        with self._library_threads():
            return super()._predict_proba(X)

    def _log_odds_function(self):
        log_odds = super()._log_odds_function()
        if log_odds is None:
            return None

        def on_free_cores(X):
            with self._library_threads():
                return log_odds(X)

        return on_free_cores

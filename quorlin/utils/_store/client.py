"""The toolkit's own client of its tracking store.

Its tracking and registry addresses and the default artefact root of the store's new experiments
are arguments of the client, never the tracking library's process-wide settings (its tracking
URI, active experiment or run, environment variables, module defaults), which belong to the user's
own MLflow session in the same process.

The tracking library keeps the database engines of its stores for the process, each with its pool
of connections: a child forked from the process starts with pools of its own for the stores that
the toolkit's clients use (``_fresh_pools_in_child``), never with a connection, or a transaction,
that the parent's threads hold. The parent's connections are left as they are.
"""
import os
import weakref

from mlflow import MlflowClient
from mlflow.tracking._tracking_service import utils as _tracking_utils
from mlflow.tracking._tracking_service.client import TrackingServiceClient


class _RootedTrackingService(TrackingServiceClient):
    """The tracking service of a store opened with the default artefact root ``artifact_root``.

    The library keeps one store object per address and root for the process: the toolkit's is
    apart from the one of the same address that the library's own client and fluent functions
    open (with the library's default root), so that neither changes the other's root.
    """

    def __init__(self, tracking_uri, artifact_root):
        # Before the base constructor, which opens the store.
        self._artifact_root = artifact_root
        super().__init__(tracking_uri)

    @property
    def store(self):
        return _tracking_utils._get_store(self.tracking_uri, self._artifact_root)


class StoreClient(MlflowClient):
    """An ``MlflowClient`` bound to the tracking address ``tracking_uri`` and the registry address
    ``registry_uri`` (by default the tracking address), whose store makes its new experiments
    under ``artifact_root``.

    The library's own constructor would first open the address's store with the library's
    default root (and create that folder, "./mlruns", in the working folder): this one opens only
    the store with the toolkit's root.
    """

    def __init__(self, tracking_uri, artifact_root, registry_uri=None):
        self._registry_uri = registry_uri or tracking_uri
        self._tracking_client = _RootedTrackingService(tracking_uri, artifact_root)
        _note_engine(self._tracking_client.store)

    def _get_registry_client(self):
        client = super()._get_registry_client()
        if not self.__dict__.get("_registry_engine_noted"):
            # The registry's store is built with its client, at the first request that needs it.
            _note_engine(client.store)
            self.__dict__["_registry_engine_noted"] = True
        return client

    @property
    def artifact_root(self):
        """The default artefact root of the store's new experiments."""
        return self._tracking_client._artifact_root

    def search_runs(self, experiment_ids, *args, **kwargs):
        """The library's search of runs, where an experiment that a read-only store does not hold
        (and cannot be given) stands as None (``open_experiment``): it holds no run, so it is left
        out of the search, and a search of no other finds nothing. Every listing of a suite, a
        zoo or a data set of such an experiment is empty, instead of the library's error for the
        missing identifier."""
        given = [experiment_ids] if experiment_ids is None or isinstance(experiment_ids, str) else experiment_ids
        held = [identifier for identifier in given if identifier is not None]
        if not held:
            from mlflow.store.entities.paged_list import PagedList

            return PagedList([], None)
        return super().search_runs(held, *args, **kwargs)


# The engines of the stores that the toolkit's clients use (held by the library's stores).
_ENGINES = weakref.WeakSet()


def _note_engine(store):
    engine = getattr(store, "engine", None)
    if engine is not None:
        _ENGINES.add(engine)


def _fresh_pools_in_child():
    """In a forked child: a new pool for each engine of the toolkit's stores. The inherited
    connections are dropped, not closed (``dispose(close=False)``): they are the parent's, which
    goes on using them."""
    for engine in list(_ENGINES):
        try:
            engine.dispose(close=False)
        except Exception:
            pass


os.register_at_fork(after_in_child=_fresh_pools_in_child)

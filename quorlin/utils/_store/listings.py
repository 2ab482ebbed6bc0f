"""The registry's listings: the versions of an entry, of a data set or of the whole store, kept while
the store is unchanged (``memo``); which versions are the toolkit's models; which entries are its
own, and which a registration of a kind may add a version to.
"""
from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils._store.home import _home_of, refuse_gone_store
from quorlin.utils._store.memo import registry_store, remembered
from quorlin.utils._store.searches import (_VERSION_PAGE, _entry, _filter_model_condition, _search_all, _search_models,
                                           _version_search, filter_literal, search_named)

# Version tag of a registered model's leaderboard scores, per registered data set version,
# kept by the model panels; the listings leave it out, it is no tag of the user's.
SCORES_TAG = "quorlin.leaderboard"

# Version tag of a model version that the toolkit registered, written with the version: the
# toolkit finds its own versions by it (and those registered before it, by their entry's kind),
# never by a tag such as "dataset" that a user's own versions may carry too. Listings leave it out.
MODEL_VERSION_TAG = "quorlin.model_version"

# Version tag of the modules (top-level names, comma-separated) that a registered model's file
# imports by name: a process that has not one of them cannot load the model, which the panels say
# where they list it without loading it. Listings leave it out.
MODEL_MODULES_TAG = "quorlin.model_modules"


def _search_versions(mlflow_client, name):
    return _remembered_versions(mlflow_client, "named", str(name), lambda: search_named(
        _version_search(mlflow_client), "name", name, lambda version: version.name))


def _remembered_versions(mlflow_client, listing, arguments, read):
    """``read()``, a listing of the registry's entries or versions, kept while the store is unchanged
    (``remembered``): the panels read the same listings at each opening. A store gone from its path
    is said so (``refuse_gone_store``), not listed from what the process still holds of it."""
    refuse_gone_store(_home_of(mlflow_client))
    return remembered([registry_store(mlflow_client)], listing, arguments, read)


def versions_named_(mlflow_client, name):
    """The versions of the registered entry ``name``, in the order of its listing (one search)."""
    return _search_versions(mlflow_client, name)


def _all_versions(mlflow_client, dataset=None):
    """Every registered version (of data sets and models alike), or those tagged with the data
    set ``dataset``, in the order of the tracking library's listing: one search, not one per name."""
    if dataset is None:
        return _remembered_versions(mlflow_client, "versions", None, lambda: _search_all(
            _version_search(mlflow_client), max_results=_VERSION_PAGE))
    text = str(dataset)
    literal = filter_literal(text)
    kwargs = {"max_results": _VERSION_PAGE}
    if literal is not None:
        kwargs["filter_string"] = "tags.dataset = " + literal
    return _remembered_versions(mlflow_client, "versions", text, lambda: [
        version for version in _search_all(_version_search(mlflow_client), **kwargs)
        if version.tags.get("dataset") == text])


def _model_names(mlflow_client, experiment_id=None):
    """The names of the registered models (of the experiment ``experiment_id``), in listing order."""
    return [model.name for model in _search_models(mlflow_client, _filter_model_condition(experiment_id))]


def _grouped(versions, names):
    """Name -> its versions among ``versions`` (listing order kept), for the names ``names`` in their order."""
    by_name = {name: [] for name in names}
    for version in versions:
        if version.name in by_name:
            by_name[version.name].append(version)
    return by_name


def _is_dataset_version(version):
    """Whether a listed version is one of a registered data set: a data set's versions carry its
    own name as "dataset" and its split counts, and a model never takes a data set's name."""
    tags = version.tags
    return tags.get("dataset") == version.name or ("data_splits" in tags and "splitted" in tags)


# Whether an unmarked model version (one registered before the mark, or a user's) is the
# toolkit's, per version as the process has found it: (tracking URI, name, version, creation time)
# -> bool. A version never moves to another entry, nor does an entry change its kind.
_UNMARKED_VERDICTS = {}


def _version_key(mlflow_client, version):
    return (getattr(mlflow_client, "tracking_uri", None), version.name, str(version.version),
            version.creation_timestamp)


def _own_model_versions(mlflow_client, versions):
    """The versions among ``versions`` that the toolkit registered as models: those that carry its
    mark (``MODEL_VERSION_TAG``), and unmarked ones (registered before the mark) of an entry of the
    toolkit's model kind. Never a version of a user's own entry, whatever its tags say.

    The entries of the model kind are searched (once) only when an unmarked version is listed that
    is not one of a data set (whose versions carry their own tags) and that this process has not
    judged before.
    """
    unmarked = [version for version in versions
                if MODEL_VERSION_TAG not in version.tags and not _is_dataset_version(version)]
    unjudged = [version for version in unmarked if _version_key(mlflow_client, version) not in _UNMARKED_VERDICTS]
    if unjudged:
        own_names = set(_model_names(mlflow_client))
        for version in unjudged:
            _UNMARKED_VERDICTS[_version_key(mlflow_client, version)] = version.name in own_names
    own_unmarked = {id(version) for version in unmarked if _UNMARKED_VERDICTS.get(_version_key(mlflow_client, version))}
    return [version for version in versions if MODEL_VERSION_TAG in version.tags or id(version) in own_unmarked]


def _model_versions(mlflow_client, versions):
    """Name -> the toolkit's model versions among ``versions`` (``_own_model_versions``), names in
    the order of the model listing (by name). The data sets' versions are told apart by their own
    tags: a search of the registered entries reads every entry's latest versions too."""
    versions = _own_model_versions(mlflow_client, versions)
    return _grouped(versions, sorted({version.name for version in versions}))


def model_versions_by_name_(mlflow_client):
    """Registered model name -> its versions (in the order of its listing), models in listing
    order: one search of the store, not one per model (the toolkit's models only)."""
    return _model_versions(mlflow_client, _all_versions(mlflow_client))


def model_versions_of_datasets_(mlflow_client, datasets):
    """``model_versions_by_name_`` of the versions tagged with one of the data sets ``datasets``:
    a search per data set, not of every version of the store, merged in the order of the store's
    listing (newest change first, then by name and version)."""
    versions = {}
    for dataset in sorted({str(dataset) for dataset in datasets}):
        for version in _all_versions(mlflow_client, dataset):
            versions[(version.name, str(version.version))] = version
    ordered = sorted(versions.values(), key=lambda version: (-(version.last_updated_timestamp or 0), version.name,
                                                            -int(version.version)))
    return _model_versions(mlflow_client, ordered)


def first_versions_of_dataset_(mlflow_client, dataset):
    """(name, version) of each registered model of the toolkit's that has a version trained on
    ``dataset``: its first such version as the listing of the name gives them, models in listing
    order.

    One search whatever the number of models in the store: the versions tagged with the data set.
    """
    grouped = _model_versions(mlflow_client, _all_versions(mlflow_client, dataset))
    return [(name, versions[0]) for name, versions in grouped.items() if versions]


# What a registered entry's "artifact_type" tag says when the toolkit made it, and what it holds.
_ENTRY_KINDS = {QUORLIN_DATASET_TAG: "data set", QUORLIN_MODEL_TAG: "model"}


def is_own_entry(entry):
    """Whether the toolkit made the registered entry ``entry`` (by its tag, never by its name)."""
    return entry.tags.get("artifact_type") in _ENTRY_KINDS


def entry_refusal(entry, kind):
    """Why a registration of the kind ``kind`` (an "artifact_type") may not add a version to the
    registered entry ``entry`` of its name, or None when it may (no entry, or one of that kind).

    An entry that the toolkit did not make (a user's, made with the tracking library's client)
    is refused as one of the toolkit's other kind is: its versions are its maker's.
    """
    if entry is None or entry.tags.get("artifact_type") == kind:
        return None
    registering = _ENTRY_KINDS[kind]
    other = _ENTRY_KINDS.get(entry.tags.get("artifact_type"))
    if other is not None:
        return ("The name '" + str(entry.name) + "' already belongs to a registered " + other + "; register the "
                + registering + " under another name.")
    return ("The name '" + str(entry.name) + "' already belongs to a registered model that quorlin did not make "
            "(one made with MLflow's own client, say), which gets no version of quorlin's; register the "
            + registering + " under another name.")


def model_has_version_(mlflow_client, name, dataset):
    """Whether the registered model ``name`` has a version trained on ``dataset`` (one search, and a
    look at the entry when it has: a user's own entry holds no model of the toolkit's)."""
    if not any(version.tags.get("dataset") == str(dataset) for version in _search_versions(mlflow_client, name)):
        return False
    entry = _entry(mlflow_client, name)
    return entry is not None and is_own_entry(entry)

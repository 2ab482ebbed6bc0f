"""Listings of registered data sets, models and tests, and deletion of models by data set.

Every function takes a tracking client already bound to the store. Searches go
through every result page; names enter filter strings only as literals of
``filter_literal``, and ``search_named`` matches the names that have none. The
deletions hold the store's lock from their scan to their last deletion, and take the links
to what they delete out of the dashboard's experiments in the same step.
"""
import contextlib
import copy
import os

import pandas as pd

from quorlin.utils._interrupts import ctrl_c_deferred
from quorlin.utils._store.staging_folders import STAGING_TAG, end_staging, new_staging_folder, note_deletion
from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils.helper import clear_mlflow_run_system_tag, convert_timestamp_to_datetime
from quorlin.utils.mlflow import (_home_of, client_lock, is_own_experiment, refuse_gone_store, remove_run_artifacts,
                                  run_artifacts_now)
from quorlin.utils._store.memo import registry_store, remembered

MODEL_COLUMNS = ["Name", "Latest Version"]
MODEL_VERSION_COLUMNS = ["Name", "Description", "Tags", "Version"]
DATA_COLUMNS = ["Name", "Latest Version", "Updated Time"]
DATA_VERSION_COLUMNS = ["Name", "Description", "Tags", "Version", "Updated Time"]
TEST_COLUMNS = ["Id", "Name", "Start Time", "Tags"]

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

# Run tag of a test registration that has not yet stored its artefact. The run is created
# with it and loses it once the artefact is in place, so listings and loads skip a run whose
# registration stopped half way.
INCOMPLETE_TAG = "quorlin.registration_incomplete"

# Run tag of a registered test result, set when the run is created: the suites list, load and
# delete only those runs, never a run that a user logged in the experiment.
TEST_RESULT_TAG = "quorlin.test_result"
_TEST_FILE_ENDING = ".json"


def is_test_result(run, mlflow_home):
    """Whether ``run`` is a test result that the toolkit registered completely (in the store of
    the home ``mlflow_home``): its tag says so, or, for one registered before the tag, the run
    holds the result's file, named after the run, among its artefacts."""
    tags = run.data.tags
    if INCOMPLETE_TAG in tags:
        return False
    if TEST_RESULT_TAG in tags:
        return True
    name = run.info.run_name
    if not name or os.path.basename(name) != name or name in (".", ".."):
        return False
    folder = run_artifacts_now(run, mlflow_home)
    return folder is not None and os.path.isfile(os.path.join(folder, name + _TEST_FILE_ENDING))


def filter_literal(value):
    """``value`` as one string literal of the tracking library's filter grammar, or None.

    The grammar has no escape character: a literal is the text between two quotes of a kind
    that it does not hold, and the parser takes a backslash in front of a quote for part of
    the text.  A value that holds both quote kinds or a backslash therefore has no literal;
    such a value is matched with ``search_named`` instead.
    """
    text = str(value)
    if "\\" in text:
        return None
    if "'" not in text:
        return "'" + text + "'"
    if '"' not in text:
        return '"' + text + '"'
    return None


def _search_all(search, *args, **kwargs):
    """Collect every page of a paged search of the tracking client."""
    results = []
    page_token = None
    while True:
        page = search(*args, page_token=page_token, **kwargs)
        results.extend(page)
        page_token = page.token
        if not page_token:
            return results


def search_named(search, field, name, name_of, *args, conditions=(), **kwargs):
    """Every result of a paged search of the tracking client whose name is exactly ``name``.

    Parameters
    ----------
    search : callable
        A paged search method of the client (``search_runs``, ``search_model_versions``...).
    field : str
        The filter field that holds the name ("name", "attributes.run_name").
    name : str
        The name looked for; it is compared exactly with ``name_of(result)``.
    name_of : callable
        The name of one result.
    *args
        Positional arguments of the search (the experiment identifiers of ``search_runs``).
    conditions : sequence of str
        Further filter conditions, joined with the name's by AND.
    **kwargs
        Further keyword arguments of the search.

    The name enters the filter as a literal when it has one; otherwise the search runs on
    the other conditions alone and the name is matched here.
    """
    text = str(name)
    clauses = list(conditions)
    literal = filter_literal(text)
    if literal is not None:
        clauses.append(field + " = " + literal)
    if clauses:
        kwargs["filter_string"] = " AND ".join(clauses)
    return [result for result in _search_all(search, *args, **kwargs) if name_of(result) == text]


def _filter_model_condition(experiment_id=None):
    condition = "tags.artifact_type = " + filter_literal(QUORLIN_MODEL_TAG)
    if experiment_id is None:
        return condition
    literal = filter_literal(experiment_id)
    if literal is None:
        raise ValueError("Invalid experiment_id " + repr(experiment_id) + ": it cannot appear in a filter.")
    return condition + " AND tags.experiment_id = " + literal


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


# The largest pages the tracking library serves: a store of hundreds of entries is read in one.
_MODEL_PAGE = 1000
_VERSION_PAGE = 10000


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



def _run_name(run):
    return run.info.run_name


def _sql_registry_store(mlflow_client):
    """(store, registry address) of the registry's database store behind ``mlflow_client``, or
    (None, None) when it has none (another kind of store, or a client that is no tracking client)."""
    from mlflow.store.model_registry.sqlalchemy_store import SqlAlchemyStore

    try:
        registry = mlflow_client._get_registry_client()
    except Exception:
        # The library's own search says what is wrong with the client.
        return None, None
    store = getattr(registry, "store", None)
    return (store, registry.registry_uri) if isinstance(store, SqlAlchemyStore) else (None, None)


def _loaded_entries(store, registry_uri, filter_string):
    """The registered entries that ``search_registered_models(filter_string)`` lists, in its order,
    read as the tracking library reads them but with their versions, the versions' tags and the
    aliases loaded in a few queries: the library's own search loads them one entry at a time
    (an N+1 of a request per entry and per latest version)."""
    import sqlalchemy.orm
    from mlflow.prompt.registry_utils import add_prompt_filter_string, is_prompt_supported_registry
    from mlflow.store.model_registry.dbmodels.models import SqlModelVersion, SqlRegisteredModel
    from mlflow.utils.search_utils import SearchModelUtils

    # As the library's client narrows its search (it leaves prompts out).
    if is_prompt_supported_registry(registry_uri):
        filter_string = add_prompt_filter_string(filter_string, False)
    query = store._get_search_registered_model_filter_query(
        SearchModelUtils.parse_search_filter(filter_string), store.engine.dialect.name)
    query = query.options(
        *store._get_eager_registered_model_query_options(),
        sqlalchemy.orm.selectinload(SqlRegisteredModel.model_versions).selectinload(SqlModelVersion.model_version_tags),
        sqlalchemy.orm.selectinload(SqlRegisteredModel.registered_model_aliases),
    ).order_by(*store._parse_search_registered_models_order_by(None))
    with store.ManagedSessionMaker() as session:
        return [entry.to_mlflow_entity() for entry in session.execute(query).scalars(SqlRegisteredModel).all()]


# The columns of a version, in the order of the arguments of the library's ``ModelVersion``
# (after them: its tags, its run link).
_VERSION_COLUMNS = ("name", "version", "creation_time", "last_updated_time", "description", "user_id",
                    "current_stage", "source", "run_id", "status", "status_message")


def _read_versions(store, filter_string):
    """The versions that the registry's database store ``store`` lists for ``search_model_versions(
    filter_string)``, in its order, read with their tags in two queries of plain rows (the library's
    own search builds an object of its database layer for every version and tag first, which costs
    most of a listing of hundreds of versions)."""
    import sqlalchemy
    from mlflow.entities.model_registry import ModelVersion, ModelVersionTag
    from mlflow.entities.model_registry.model_version_stages import STAGE_DELETED_INTERNAL
    from mlflow.store.model_registry.dbmodels.models import SqlModelVersion, SqlModelVersionTag
    from mlflow.utils.search_utils import SearchModelVersionUtils

    # The library's filter (prompts left out as it leaves them out), deleted versions left out and
    # its order, as its search has them.
    query = store._get_search_model_versions_filter_clauses(
        SearchModelVersionUtils.parse_search_filter(filter_string), store.engine.dialect.name).filter(
        SqlModelVersion.current_stage != STAGE_DELETED_INTERNAL)
    order = store._parse_search_model_versions_order_by(
        ["last_updated_timestamp DESC", "name ASC", "version_number DESC"])
    columns = [getattr(SqlModelVersion, column) for column in _VERSION_COLUMNS] + [SqlModelVersion.run_link]
    # The tags of the versions chosen, by their (name, version) pair: no index of the tags begins with
    # those, and a join on them lets SQLite scan every tag per version.
    tags = sqlalchemy.select(SqlModelVersionTag.name, SqlModelVersionTag.version, SqlModelVersionTag.key,
                             SqlModelVersionTag.value).where(sqlalchemy.tuple_(
                                 SqlModelVersionTag.name, SqlModelVersionTag.version).in_(
                                 query.with_only_columns(SqlModelVersion.name, SqlModelVersion.version)))
    with store.ManagedSessionMaker() as session:
        rows = session.execute(query.with_only_columns(*columns).order_by(*order)).all()
        tag_rows = session.execute(tags).all()
    tags_of = {}
    for name, version, key, value in tag_rows:
        tags_of.setdefault((name, version), []).append(ModelVersionTag(key, value))
    return [ModelVersion(*row[:-1], tags_of.get((row[0], row[1]), []), row[-1], []) for row in rows]


def _version_search(mlflow_client):
    """The client's ``search_model_versions``, or, for a registry in a SQLite database, a search of the
    same signature that reads the versions as ``_read_versions`` reads them, every one in one page."""
    from mlflow.store.entities.paged_list import PagedList

    store, _ = _sql_registry_store(mlflow_client)
    if store is None or store.engine.dialect.name != "sqlite":
        return mlflow_client.search_model_versions

    def search(filter_string=None, max_results=None, order_by=None, page_token=None):
        return PagedList(_read_versions(store, filter_string), None)

    return search


def _search_models(mlflow_client, filter_string):
    refuse_gone_store(_home_of(mlflow_client))
    store, registry_uri = _sql_registry_store(mlflow_client)
    if store is not None:
        return remembered([store], "entries", (registry_uri, filter_string),
                          lambda: _loaded_entries(store, registry_uri, filter_string))
    return _search_all(mlflow_client.search_registered_models, filter_string=filter_string, max_results=_MODEL_PAGE)


def _with_versions(models):
    """The registered entries that hold a version.

    A registration creates its entry just before the entry's first version; one that stopped
    in between leaves an entry without versions, which lists as nothing (its next
    registration adds the version to it).
    """
    return [model for model in models if model.latest_versions]


# Version tags that the toolkit keeps for itself: no listing shows them.
_OWN_VERSION_TAGS = (SCORES_TAG, MODEL_VERSION_TAG, MODEL_MODULES_TAG)


def _entity_dict(entity):
    entry = copy.deepcopy(dict(entity))
    if isinstance(entry.get("tags"), dict):
        for tag in _OWN_VERSION_TAGS:
            entry["tags"].pop(tag, None)
    return entry


def _user_tags(version):
    """A version's tags without those the toolkit keeps for itself (its kept scores, its mark)."""
    return {key: value for key, value in version.tags.items() if key not in _OWN_VERSION_TAGS}


def _list_models(mlflow_client, name=None, experiment_id=None, format="frame"):
    if name is None:
        models = _search_models(mlflow_client, _filter_model_condition(experiment_id))
        if format == "list":
            listing = []
            for model in models:
                entry = dict(model)
                entry["latest_versions"] = [dict(version) for version in model.latest_versions]
                listing.append(copy.deepcopy(entry))
            return listing
        rows = [[model.name, model.latest_versions[0].version] for model in _with_versions(models)]
        return pd.DataFrame(rows, columns=MODEL_COLUMNS)

    versions = _search_versions(mlflow_client, name)
    if format == "list":
        return [_entity_dict(version) for version in versions]
    rows = [[v.name, v.description, _user_tags(v), v.version] for v in versions]
    return pd.DataFrame(rows, columns=MODEL_VERSION_COLUMNS)


def _list_models_all(mlflow_client, experiment_id=None, format="frame"):
    # Two searches, not one per model: the models, then every version, sorted out by name.
    grouped = _grouped(_all_versions(mlflow_client), _model_names(mlflow_client, experiment_id))
    listing = []
    for versions in grouped.values():
        if format == "list":
            listing.extend(_entity_dict(version) for version in versions)
        else:
            rows = [[v.name, v.description, _user_tags(v), v.version] for v in versions]
            listing.append(pd.DataFrame(rows, columns=MODEL_VERSION_COLUMNS))
    return listing


def list_registered_models_(mlflow_client, name=None, experiment_id=None, format="frame", flat=False):
    """List registered models.

    Without a name: the model table of every experiment, or with ``flat`` the
    versions of each model of ``experiment_id`` (a list of tables, or one flat
    list with ``format="list"``). With a name: the versions of that name.
    """
    if name is None:
        if flat:
            return _list_models_all(mlflow_client, experiment_id=experiment_id, format=format)
        return _list_models(mlflow_client, format=format)
    return _list_models(mlflow_client, name=name, experiment_id=experiment_id, format=format)


def list_registered_data_(mlflow_client, name=None, newest_first=False):
    """The table of registered data sets, or of the versions of one name.

    ``newest_first`` orders the data sets by the time of their last update, newest first, to
    the millisecond the store keeps (the "Updated Time" shown has whole seconds, so several
    registrations of one second would tie there).
    """
    if name is None:
        models = _with_versions(_search_models(
            mlflow_client, "tags.artifact_type = " + filter_literal(QUORLIN_DATASET_TAG)))
        if newest_first:
            models = sorted(models, key=lambda m: -(m.last_updated_timestamp or 0))
        rows = [
            [m.name, m.latest_versions[0].version, convert_timestamp_to_datetime(m.last_updated_timestamp)]
            for m in models
        ]
        return pd.DataFrame(rows, columns=DATA_COLUMNS)
    rows = [
        [v.name, v.description, v.tags, v.version, convert_timestamp_to_datetime(v.last_updated_timestamp)]
        for v in _search_versions(mlflow_client, name)
    ]
    return pd.DataFrame(rows, columns=DATA_VERSION_COLUMNS)


def registered_data_starting_(mlflow_client, prefix):
    """The names of the registered data sets (those with a version) that start with ``prefix``: one
    search of those entries, not of them all (the filter narrows it, the names are compared here)."""
    condition = "tags.artifact_type = " + filter_literal(QUORLIN_DATASET_TAG)
    literal = filter_literal(str(prefix) + "%")
    if literal is not None:
        condition += " AND name LIKE " + literal
    return [model.name for model in _with_versions(_search_models(mlflow_client, condition))
            if model.name.startswith(prefix)]


def first_version_tags_(mlflow_client, names):
    """Name -> the tags of the first version that the listing of the name gives, for the registered
    data sets ``names`` (an empty dict for one without a version).

    One search of the data sets' versions, which every registration tags with the split counts,
    not one per name; a name it misses (registered without them) is searched on its own.
    """
    wanted = set(names)
    found = {}
    if not wanted:
        return found
    for version in _remembered_versions(mlflow_client, "data set versions", None, lambda: _search_all(
            _version_search(mlflow_client), filter_string="tags.data_splits LIKE '%'", max_results=_VERSION_PAGE)):
        if version.name in wanted and version.name not in found:
            found[version.name] = version.tags
    for name in names:
        if name not in found:
            versions = _search_versions(mlflow_client, name)
            found[name] = versions[0].tags if versions else {}
    return found


def list_registered_tests_(mlflow_client, name=None, experiment_id=None):
    """The table of registered test runs of an experiment, optionally of one run name."""
    if name is None:
        runs = _search_all(mlflow_client.search_runs, experiment_id)
    else:
        runs = search_named(mlflow_client.search_runs, "attributes.run_name", name, _run_name, experiment_id)
    home = _home_of(mlflow_client)
    runs = [r for r in runs if is_test_result(r, home)]
    rows = [
        [r.info.run_id, r.info.run_name, convert_timestamp_to_datetime(r.info.start_time),
         _without_mark(clear_mlflow_run_system_tag(r))]
        for r in runs
    ]
    return pd.DataFrame(rows, columns=TEST_COLUMNS)


def _without_mark(tags):
    tags.pop(TEST_RESULT_TAG, None)
    return tags


def is_gone(error):
    """Whether a tracking-store error says that the entry asked for does not exist."""
    from mlflow.protos.databricks_pb2 import RESOURCE_DOES_NOT_EXIST, ErrorCode

    return error.error_code == ErrorCode.Name(RESOURCE_DOES_NOT_EXIST)


def delete_registered_model_(mlflow_client, name, dataset, experiment_id=None):
    """Delete the versions of model ``name`` trained on ``dataset`` (and the model when none is
    left), and their links out of every experiment."""
    from quorlin.utils._store.tag_sets import model_link

    with client_lock(mlflow_client):
        # The one entry asked for, not the listing of them all: a registered model is an entry of
        # the toolkit's model kind that holds a version.
        entry = _entry(mlflow_client, name)
        if entry is None or entry.tags.get("artifact_type") != QUORLIN_MODEL_TAG or not entry.latest_versions:
            return
        versions = _search_versions(mlflow_client, name)
        pairs = [(version.version, version.run_id) for version in versions if version.tags["dataset"] == dataset]
        if not pairs:
            return
        # The links go first: a model left registered is one that the hub lists with its delete.
        steps = [("unlink", [model_link(dataset, name)], None)]
        steps += [("version", name, int(version), run_id) for version, run_id in pairs]
        if len(pairs) == len(versions):
            steps.append(("entry", name))
        delete_steps(mlflow_client, steps)


def _unless_gone(read, *args):
    """``read(*args)``, or None when the store says that what it reads is not there (any other
    error stands)."""
    from mlflow.exceptions import MlflowException

    try:
        return read(*args)
    except MlflowException as error:
        if is_gone(error):
            return None
        raise


def _entry(mlflow_client, name):
    """The registered entry ``name``, None when the store holds none of that name."""
    return _unless_gone(mlflow_client.get_registered_model, name)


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


def _made_by_a_user(mlflow_client, experiment_id):
    """The name of the experiment ``experiment_id`` when a user made it (not one that the
    toolkit keeps its registrations in), else None."""
    from mlflow.exceptions import MlflowException

    if experiment_id is None:
        return None
    try:
        experiment = mlflow_client.get_experiment(experiment_id)
    except MlflowException:
        return None
    return None if "register_purpose" in experiment.tags else experiment.name


def delete_related_models_(mlflow_client, dataset, experiment_id=None):
    """Delete every registered model version trained on a data set named ``dataset``, whichever
    experiment registered it: the models of the whole store (``experiment_id`` does not narrow
    it), and a model with it when none of its versions is left; the links to them go out of
    every experiment first.  Scans everything before changing anything, and reads only the
    versions tagged with that data set and the other versions of their models.

    Returns
    -------
    list of (str, int, tuple of str)
        The deleted versions in deletion order: the model's name, the version's number and the
        names of the experiments that a user made and that registered the model: those that
        linked it, else the one that its entry names when a user made it (empty when none).
    """
    from quorlin.utils._store.tag_sets import link_parts, model_link

    text = str(dataset)
    with client_lock(mlflow_client):
        all_pairs, whole_models, registered_from, runs = [], [], {}, {}
        for name in sorted({version.name for version in _all_versions(mlflow_client, text)}):
            entry = _entry(mlflow_client, name)
            if entry is None or entry.tags.get("artifact_type") != QUORLIN_MODEL_TAG:
                continue
            versions = _search_versions(mlflow_client, name)
            pairs = [(name, int(version.version)) for version in versions if version.tags.get("dataset") == text]
            if not pairs:
                continue
            runs.update(((name, int(version.version)), version.run_id) for version in versions)
            all_pairs.extend(pairs)
            if len(pairs) == len(versions):
                whole_models.append(name)
            registered_from[name] = entry.tags.get("experiment_id")
        steps = [("unlink", [model_link(text, name) for name in registered_from], None)] if registered_from else []
        steps += [("version", name, version, runs[name, version]) for name, version in all_pairs]
        steps += [("entry", name) for name in whole_models]
        linked_by = {}
        for experiment, held in delete_steps(mlflow_client, steps):
            for link in held:
                linked_by.setdefault(link_parts(link)[1], []).append(experiment.name)
        makers = {}
        for name, experiment in registered_from.items():
            named = linked_by.get(name) or [_made_by_a_user(mlflow_client, experiment)]
            makers[name] = tuple(sorted(maker for maker in named if maker is not None))
        return [(name, version, makers[name]) for name, version in all_pairs]


# The experiment tag of a dashboard experiment's links to the models it registered: a set of
# "<data set>:<model>" (its format is ``quorlin.utils._store.tag_sets``'s).
MODEL_LINKS_TAG = "models"


def unlink_models_(mlflow_client, links, experiment_ids=None):
    """Take the model links ``links`` out of the experiments ``experiment_ids`` (of every
    experiment of the toolkit's that keeps links, by default), holding the store's lock.

    Returns
    -------
    list of (Experiment, list of str)
        Each experiment that held any of them, as read before the change, with the links it held.
    """
    from mlflow.exceptions import MlflowException

    from quorlin.utils._store.tag_sets import set_members, set_writes

    wanted = set(links)
    if not wanted:
        return []
    changed = []
    with client_lock(mlflow_client):
        if experiment_ids is None:
            # The toolkit's experiments only: a tag of a user's own is the user's.
            experiments = [experiment for experiment in _search_all(mlflow_client.search_experiments)
                           if is_own_experiment(experiment)]
        else:
            experiments = []
            for experiment_id in experiment_ids:
                try:
                    experiments.append(mlflow_client.get_experiment(experiment_id))
                except MlflowException as error:
                    if not is_gone(error):
                        raise
        for experiment in experiments:
            # A deleted experiment takes no tag; it comes back cleared (``Experiment``).
            if experiment.lifecycle_stage != "active" or MODEL_LINKS_TAG not in experiment.tags:
                continue
            members = set_members(experiment.tags, MODEL_LINKS_TAG)
            held = [member for member in members if member in wanted]
            if not held:
                continue
            kept = ",".join(member for member in members if member not in wanted)
            for tag, piece in set_writes(experiment.tags, MODEL_LINKS_TAG, kept):
                mlflow_client.set_experiment_tag(experiment.experiment_id, tag, piece)
            changed.append((experiment, held))
    return changed


def model_has_version_(mlflow_client, name, dataset):
    """Whether the registered model ``name`` has a version trained on ``dataset`` (one search, and a
    look at the entry when it has: a user's own entry holds no model of the toolkit's)."""
    if not any(version.tags.get("dataset") == str(dataset) for version in _search_versions(mlflow_client, name)):
        return False
    entry = _entry(mlflow_client, name)
    return entry is not None and is_own_entry(entry)


def undo_registration_(mlflow_client, name, version, created_entry, run_id, created_run=True):
    """Takes back what a failed registration made, step by step and best effort: the error that
    stopped the registration is the one to report, and a step that fails does not keep the later
    ones from running.  A run that the registration created loses its artefacts too (a run id of
    None: it stopped before the run existed).  A Ctrl-C meanwhile is raised once it is done.

    Returns
    -------
    bool
        Whether every step went through (what is already gone counts as taken back); when not,
        the registration leaves its staging folder for the next clean-up.
    """
    from mlflow.exceptions import MlflowException

    from quorlin.utils._interrupts import ctrl_c_deferred

    steps = []
    if version is not None:
        steps.append(lambda: mlflow_client.delete_model_version(name=name, version=version.version))
    if created_entry:
        steps.append(lambda: mlflow_client.delete_registered_model(name=name))
    if created_run and run_id is not None:
        steps.append(lambda: remove_run_artifacts(mlflow_client.get_run(run_id), _home_of(mlflow_client)))
        steps.append(lambda: mlflow_client.set_terminated(run_id, status="FAILED"))
        steps.append(lambda: mlflow_client.delete_run(run_id))
    undone = True
    with ctrl_c_deferred():
        for step in steps:
            try:
                step()
            except MlflowException as error:
                undone = undone and is_gone(error)
            except Exception:
                undone = False
    return undone


@contextlib.contextmanager
def deleting(mlflow_client, steps=()):
    """The one way the toolkit deletes what it registered: the block runs holding the store's lock
    (``client_lock``) and a Ctrl-C, which is raised once the block is done, so that no deletion
    stops half way.  ``steps`` (``delete_steps``'s kinds) are those of the block that a killed
    process would leave half done: they are listed in a staging folder of this process for the
    block's time, and the store's next opening (or registration) finishes what a killed one left
    (``finish_deletion``), as the next registration does when the block fails.  The caller reads what it deletes
    before, so that a Ctrl-C is held only across the writes.
    """
    with client_lock(mlflow_client), ctrl_c_deferred():
        folder = None
        if steps:
            try:
                folder = new_staging_folder(mlflow_client)[0]
                note_deletion(folder, steps)
            except OSError:
                # No list (a staging path that is a file, a full disk): the deletion still runs.
                if folder is not None:
                    end_staging(folder)
                folder = None
        done = False
        try:
            yield
            done = True
        finally:
            if folder is not None:
                end_staging(folder, done)


def holds_runs_of_others_(mlflow_client, experiment_id, besides=()):
    """Whether the experiment holds runs besides the toolkit's unfinished registrations and the
    runs ``besides`` (those a deletion takes): a user's own, which deleting it would take."""
    besides = set(besides)
    runs = mlflow_client.search_runs([experiment_id], max_results=100 + len(besides))
    return any(INCOMPLETE_TAG not in run.data.tags and run.info.run_id not in besides for run in runs)


def _is_own_run(run, mlflow_home):
    """Whether the toolkit made the run ``run``: its mark says so (a registration's staging tag, a
    test result's tags), or it is a test result registered before the mark."""
    tags = run.data.tags
    return (STAGING_TAG in tags or TEST_RESULT_TAG in tags or INCOMPLETE_TAG in tags
            or is_test_result(run, mlflow_home))


def drop_own_run_(mlflow_client, run_id):
    """Delete the toolkit's run ``run_id`` with its artefacts, unless a registered version still
    names it; a run that is gone, or one that the toolkit did not make (a user's), is left."""
    from mlflow.exceptions import MlflowException

    if not run_id:
        return
    try:
        run = mlflow_client.get_run(run_id)
    except MlflowException as error:
        if is_gone(error):
            return
        raise
    home = _home_of(mlflow_client)
    if not _is_own_run(run, home):
        return
    if STAGING_TAG in run.data.tags and _search_all(mlflow_client.search_model_versions,
                                                         filter_string="run_id = '" + run.info.run_id + "'"):
        return
    remove_run_artifacts(run, home)
    if run.info.lifecycle_stage == "deleted":
        return
    if run.info.status == "RUNNING":
        mlflow_client.set_terminated(run.info.run_id, status="FAILED")
    mlflow_client.delete_run(run.info.run_id)


def _existing_experiment(mlflow_client, experiment_id):
    """The experiment ``experiment_id``, or None when the store no longer holds it."""
    return _unless_gone(mlflow_client.get_experiment, experiment_id)


def _set_tags(mlflow_client, experiment_id, writes):
    experiment = _existing_experiment(mlflow_client, experiment_id)
    # A deleted experiment takes no tag; it comes back cleared (``Experiment``).
    if experiment is None or experiment.lifecycle_stage != "active":
        return
    for tag, value in writes:
        mlflow_client.set_experiment_tag(experiment_id, tag, value)


def _delete_experiment(mlflow_client, experiment_id):
    experiment = _existing_experiment(mlflow_client, experiment_id)
    # Asked again when a killed deletion is finished: a user's run logged since keeps it.
    if experiment is not None and experiment.lifecycle_stage == "active" and not holds_runs_of_others_(mlflow_client, experiment_id):
        mlflow_client.delete_experiment(experiment_id)


def run_step(mlflow_client, step):
    """One step of a deletion other than a version's, an entry's or an unlink (``delete_steps``)."""
    if step[0] == "run":
        drop_own_run_(mlflow_client, step[1])
    elif step[0] == "tags":
        _set_tags(mlflow_client, step[1], step[2])
    elif step[0] == "experiment":
        _delete_experiment(mlflow_client, step[1])
    else:
        raise ValueError("Unknown deletion step " + repr(step[0]) + ".")


def delete_steps(mlflow_client, steps):
    """Run a deletion's steps, in order, with ``deleting``; what is already gone counts as
    deleted.  The steps: ``("unlink", links, experiment ids or None)`` takes the model links out of
    those experiments (of every experiment by default), ``("version", name, version, run id)``
    deletes a registered version and then its run with the run's artefacts (the toolkit's run:
    a user's is left), ``("entry", name)`` the registered entry, ``("run", run id)`` the
    toolkit's run with its artefacts, ``("tags", experiment id, [[tag, value], ...])`` writes an
    experiment's tags, ``("experiment", experiment id)`` deletes an experiment that holds no run
    of a user's.  Each step can be done again: a killed deletion is finished from its list.

    Returns
    -------
    list of (Experiment, list of str)
        What the unlinks took out (``unlink_models_``).
    """
    from mlflow.exceptions import MlflowException

    unlinked = []
    with deleting(mlflow_client, steps):
        for step in steps:
            try:
                if step[0] == "unlink":
                    unlinked.extend(unlink_models_(mlflow_client, step[1], step[2]))
                elif step[0] == "version":
                    try:
                        mlflow_client.delete_model_version(name=step[1], version=step[2])
                    except MlflowException as error:
                        if not is_gone(error):
                            raise
                    drop_own_run_(mlflow_client, step[3])
                elif step[0] == "entry":
                    mlflow_client.delete_registered_model(name=step[1])
                else:
                    run_step(mlflow_client, step)
            except MlflowException as error:
                if not is_gone(error):
                    raise
    return unlinked

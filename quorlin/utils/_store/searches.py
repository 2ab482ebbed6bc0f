"""How the store is searched: every result page, names in filter strings only as literals
(``filter_literal``; ``search_named`` matches the names that have none), the registry's database
read in a few queries instead of the library's query per entry and per version, and an entry asked
for by name.
"""
from quorlin.utils.constants import QUORLIN_MODEL_TAG
from quorlin.utils._store.home import _home_of, refuse_gone_store
from quorlin.utils._store.memo import remembered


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


# The largest pages the tracking library serves: a store of hundreds of entries is read in one.
_MODEL_PAGE = 1000
_VERSION_PAGE = 10000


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


def is_gone(error):
    """Whether a tracking-store error says that the entry asked for does not exist."""
    from mlflow.protos.databricks_pb2 import RESOURCE_DOES_NOT_EXIST, ErrorCode

    return error.error_code == ErrorCode.Name(RESOURCE_DOES_NOT_EXIST)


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

"""The toolkit's own experiments in the store, told from a user's by their tags, never by their name."""
from quorlin.utils._store.home import _home_of, client_lock, read_only_reason, refuse_read_only

# What the toolkit's experiments carry from their creation, and what tells them from a user's
# (made with the tracking library's own client): the registrations' mark, and the dashboard
# experiment's state tags.
_REGISTRY_TAG = "register_purpose"
_DASHBOARD_TAGS = ("md_datasets", "raw_dataset", "models")
# The experiment tag of one that the toolkit made under another name than it opens it by, since a
# user's experiment holds that name: the name it opens it by, which finds it.
OWN_EXPERIMENT_TAG = "quorlin.experiment"
# Experiments tried in turn for a name taken by a user's own.
_OTHER_NAMES = 100


def is_own_experiment(experiment):
    """Whether the toolkit made the experiment ``experiment`` (by its tags, never by its name)."""
    tags = experiment.tags
    return (OWN_EXPERIMENT_TAG in tags or _REGISTRY_TAG in tags
            or all(tag in tags for tag in _DASHBOARD_TAGS))


def _tagged_experiments(mlflow_client, name):
    """The experiments whose ``OWN_EXPERIMENT_TAG`` is ``name``, deleted ones too, every page."""
    from mlflow.entities import ViewType

    # A literal of the filter grammar, which has no escapes; other names are matched here.
    quoted = "'" + name + "'" if "'" not in name and "\\" not in name else None
    condition = "tags.`" + OWN_EXPERIMENT_TAG + "` " + ("LIKE '%'" if quoted is None else "= " + quoted)
    page_token = None
    while True:
        page = mlflow_client.search_experiments(view_type=ViewType.ALL, filter_string=condition,
                                                page_token=page_token)
        for experiment in page:
            if experiment.tags.get(OWN_EXPERIMENT_TAG) == name:
                yield experiment
        page_token = page.token
        if not page_token:
            return


def own_experiment(mlflow_client, experiment_name, tags):
    """The toolkit's experiment that it opens by the name ``experiment_name``, created with
    ``tags`` when there is none: as (Experiment, whether this call created it).

    The experiment of that name when the toolkit made it; else (a user made one of that name)
    the toolkit's experiment that its tag names so, or a new one under the first free name of
    "<name> (quorlin)", "<name> (quorlin 2)"...  One step for the processes sharing the store.
    """
    from mlflow.exceptions import MlflowException

    name = str(experiment_name)
    if read_only_reason(_home_of(mlflow_client)) is not None:
        # Nothing to take turns for: found as it is, or refused (a new one is a write).
        named = mlflow_client.get_experiment_by_name(name)
        if named is not None and is_own_experiment(named):
            return named, False
        for experiment in (_tagged_experiments(mlflow_client, name) if named is not None else ()):
            return experiment, False
        refuse_read_only(_home_of(mlflow_client), "make the experiment " + repr(name) + " in it")
    with client_lock(mlflow_client):
        named = mlflow_client.get_experiment_by_name(name)
        if named is not None and is_own_experiment(named):
            return named, False
        if named is not None:
            for experiment in _tagged_experiments(mlflow_client, name):
                return experiment, False
        candidates = [name] if named is None else []
        candidates += [name + " (quorlin" + ("" if n == 1 else " " + str(n)) + ")" for n in range(1, _OTHER_NAMES + 1)]
        for candidate in candidates:
            if candidate != name and mlflow_client.get_experiment_by_name(candidate) is not None:
                continue
            marked = dict(tags)
            if candidate != name:
                marked[OWN_EXPERIMENT_TAG] = name
            try:
                experiment_id = mlflow_client.create_experiment(candidate, tags=marked)
            except MlflowException as error:
                # Only a name taken meanwhile is a clash; any other error is the store's, as it is.
                if error.error_code != "RESOURCE_ALREADY_EXISTS":
                    raise
                if candidate == name and named is None:
                    # Made meanwhile through another store than this lock's: used when it is ours.
                    named = mlflow_client.get_experiment_by_name(name)
                    if named is not None and is_own_experiment(named):
                        return named, False
                continue
            return mlflow_client.get_experiment(experiment_id), True
    raise ValueError("Cannot open the experiment " + repr(name) + ": the store holds experiments of that "
                     "name and of " + str(_OTHER_NAMES) + " others after it that quorlin did not make.")

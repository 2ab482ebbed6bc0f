"""The message of a refusal, for tests that check what it names."""
import warnings

import pytest


def refused(call):
    """The message of the ValueError that ``call()`` raises, warnings aside."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as info:
            call()
    return str(info.value)


def store_state(client):
    """What the store holds that a registration, a deletion or a link can change: each experiment's
    tags, each live run (its experiment, status, tags, parameters and metric keys), each registered
    entry (its tags, description and versions with their runs and tags), and every file of the
    store's folders (artefacts and staging)."""
    import os

    from mlflow.entities import ViewType

    from quorlin.utils.mlflow import get_mlflow_home

    experiments = client.search_experiments(view_type=ViewType.ALL)
    runs = client.search_runs([e.experiment_id for e in experiments], run_view_type=ViewType.ACTIVE_ONLY,
                              max_results=50000)
    entries = {}
    for entry in client.search_registered_models():
        versions = client.search_model_versions("name = '" + entry.name.replace("'", "\\'") + "'")
        entries[entry.name] = (dict(entry.tags), entry.description,
                               sorted((int(v.version), v.run_id, sorted(v.tags.items())) for v in versions))
    home = get_mlflow_home()
    files = sorted(os.path.relpath(os.path.join(folder, name), home)
                   for part in ("mlruns", "staging")
                   for folder, _, names in os.walk(os.path.join(home, part)) for name in names)
    return {"experiments": {e.experiment_id: (e.name, e.lifecycle_stage, dict(e.tags)) for e in experiments},
            "runs": {r.info.run_id: (r.info.experiment_id, r.info.status, dict(r.data.tags), dict(r.data.params),
                                     sorted(r.data.metrics)) for r in runs},
            "entries": entries, "files": files}


def experiment_state(experiment):
    """What an ``Experiment`` object holds beside its tags: its working data set (the object and its
    name), the name it registered a data set under and its processed data set's name."""
    return {"ds": (id(experiment.ds), experiment.ds.name), "register_name": experiment.register_name,
            "md_data_name": getattr(experiment, "md_data_name", None)}

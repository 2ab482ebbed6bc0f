import pandas as pd
import pytest

from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils.helper import convert_timestamp_to_datetime
from quorlin.utils._store.client import StoreClient
from quorlin.utils.mlflow import open_store
from quorlin.utils.registry import (MODEL_VERSION_TAG, _filter_model_condition, _search_all,
                                    delete_registered_model_, delete_related_models_, filter_literal,
                                    first_versions_of_dataset_, list_registered_data_, list_registered_models_,
                                    list_registered_tests_, model_versions_by_name_, search_named, TEST_RESULT_TAG)

# What a suite's registration marks its result's run with.
RESULT = {TEST_RESULT_TAG: "True"}


def _client():
    return open_store()


def register_model(client, name, experiment_id, datasets):
    client.create_registered_model(name, tags={"artifact_type": QUORLIN_MODEL_TAG, "experiment_id": experiment_id})
    for dataset in datasets:
        client.create_model_version(name, "file:///nowhere", tags={"dataset": dataset}, description="d-" + dataset)


def register_data(client, name, n_versions=1):
    client.create_registered_model(name, tags={"artifact_type": QUORLIN_DATASET_TAG})
    for i in range(n_versions):
        client.create_model_version(name, "file:///nowhere", tags={"v": str(i)}, description="data " + str(i))


@pytest.fixture(scope="module")
def store(module_mlflow_home):
    client = _client()
    exp1 = client.create_experiment("zoo1")
    exp2 = client.create_experiment("zoo2")
    register_model(client, "m1", exp1, ["A", "B"])
    register_model(client, "m2", exp2, ["A"])
    register_data(client, "A", 2)
    register_data(client, "B")
    return client, exp1, exp2


@pytest.fixture
def empty_client(mlflow_home):
    return _client()


def test_empty_store_tables(empty_client):
    exp = empty_client.create_experiment("tests")
    assert list(list_registered_models_(empty_client).columns) == ["Name", "Latest Version"]
    assert list(list_registered_data_(empty_client).columns) == ["Name", "Latest Version", "Updated Time"]
    tests = list_registered_tests_(empty_client, experiment_id=exp)
    assert list(tests.columns) == ["Id", "Name", "Start Time", "Tags"] and tests.empty
    assert list_registered_models_(empty_client, flat=True, experiment_id=exp) == []
    delete_related_models_(empty_client, "A")


def test_filter_model_condition():
    assert _filter_model_condition() == "tags.artifact_type = 'quorlin_model'"
    assert _filter_model_condition("7") == "tags.artifact_type = 'quorlin_model' AND tags.experiment_id = '7'"


def test_model_table_ignores_experiment_without_flat(store):
    client, exp1, _ = store
    for kwargs in ({}, {"experiment_id": exp1}, {"format": "unknown"}):
        table = list_registered_models_(client, **kwargs)
        assert isinstance(table, pd.DataFrame) and list(table.index) == [0, 1]
        assert sorted(table["Name"]) == ["m1", "m2"]
        assert dict(zip(table["Name"], table["Latest Version"])) == {"m1": 2, "m2": 1}


def test_flat_listing(store):
    client, exp1, exp2 = store
    tables = list_registered_models_(client, experiment_id=exp1, flat=True)
    assert len(tables) == 1 and list(tables[0].columns) == ["Name", "Description", "Tags", "Version"]
    assert sorted(tables[0]["Version"]) == [1, 2]
    every = list_registered_models_(client, flat=True)
    assert sorted(t["Name"][0] for t in every) == ["m1", "m2"]
    flat_list = list_registered_models_(client, experiment_id=exp1, flat=True, format="list")
    assert isinstance(flat_list, list) and all(isinstance(d, dict) for d in flat_list)
    assert sorted((d["name"], d["version"], d["tags"]["dataset"]) for d in flat_list) == [
        ("m1", 1, "A"), ("m1", 2, "B")]


def test_list_form(store):
    client, _, _ = store
    models = list_registered_models_(client, format="list")
    m1 = next(d for d in models if d["name"] == "m1")
    assert m1["tags"]["artifact_type"] == QUORLIN_MODEL_TAG
    assert isinstance(m1["latest_versions"], list) and isinstance(m1["latest_versions"][0], dict)
    assert m1["latest_versions"][0]["version"] == 2
    m1["tags"]["x"] = 1  # a fresh copy: the next listing is unaffected
    again = next(d for d in list_registered_models_(client, format="list") if d["name"] == "m1")
    assert "x" not in again["tags"]


def test_version_table_ignores_experiment(store):
    client, _, exp2 = store
    table = list_registered_models_(client, name="m1", experiment_id=exp2)
    assert sorted(zip(table["Version"], table["Description"])) == [(1, "d-A"), (2, "d-B")]
    assert sorted(t["dataset"] for t in table["Tags"]) == ["A", "B"]


def test_data_tables(store):
    client, _, _ = store
    table = list_registered_data_(client)
    assert sorted(table["Name"]) == ["A", "B"]
    row = table[table["Name"] == "A"].iloc[0]
    assert row["Latest Version"] == 2
    updated = client.get_registered_model("A").last_updated_timestamp
    assert row["Updated Time"] == convert_timestamp_to_datetime(updated)
    versions = list_registered_data_(client, name="A")
    assert list(versions.columns) == ["Name", "Description", "Tags", "Version", "Updated Time"]
    assert sorted(versions["Description"]) == ["data 0", "data 1"]
    # The versions of a name are listed whatever its kind.
    assert sorted(list_registered_data_(client, name="m1")["Version"]) == [1, 2]


def test_test_table(store):
    client, exp1, _ = store
    run = client.create_run(exp1, run_name="report", tags={"kind": "diag", **RESULT})
    client.create_run(exp1, run_name="other", tags=RESULT)
    table = list_registered_tests_(client, name="report", experiment_id=exp1)
    assert table["Id"].tolist() == [run.info.run_id] and table["Name"].tolist() == ["report"]
    assert table["Start Time"][0] == convert_timestamp_to_datetime(run.info.start_time)
    assert table["Tags"][0] == {"kind": "diag"}
    assert sorted(list_registered_tests_(client, experiment_id=exp1)["Name"]) == ["other", "report"]
    assert list_registered_tests_(client, name="missing", experiment_id=exp1).empty


QUOTED_NAMES = ["it's", 'say "hi"', "both ' and \"", "x' OR name LIKE '%", "back\\slash", "trailing\\",
                "all ' \" \\' three"]


@pytest.mark.parametrize("value, literal", [
    ("plain", "'plain'"),
    ("it's", '"it\'s"'),
    ('say "hi"', "'say \"hi\"'"),
    ("both ' and \"", None),
    ("trailing\\", None),  # the parser would read the backslash and quote as one escape
    (12, "'12'"),
])
def test_filter_literal(value, literal):
    assert filter_literal(value) == literal


def test_search_named_matches_exactly_with_or_without_a_literal(empty_client):
    client = empty_client
    exp = client.create_experiment("named")
    for run_name in ("both ' \"", "both ' \" ", "other", "both ' \""):
        client.create_run(exp, run_name=run_name)
    found = search_named(client.search_runs, "attributes.run_name", "both ' \"", lambda run: run.info.run_name,
                         [exp], max_results=1)  # one result per page: every page is read
    assert [run.info.run_name for run in found] == ["both ' \"", "both ' \""]
    assert search_named(client.search_runs, "attributes.run_name", "other", lambda run: run.info.run_name,
                        [exp], conditions=["attributes.status = 'RUNNING'"])[0].info.run_name == "other"


@pytest.mark.parametrize("name", QUOTED_NAMES)
def test_quotes_in_names_stay_literal(empty_client, name):
    client = empty_client
    exp = client.create_experiment("e")
    register_model(client, name, exp, ["D"])
    register_model(client, "plain", exp, ["D"])
    register_data(client, name + "-data")
    table = list_registered_models_(client, name=name)
    assert table["Name"].tolist() == [name]
    assert list_registered_data_(client, name=name + "-data")["Name"].tolist() == [name + "-data"]
    client.create_run(exp, run_name=name, tags=RESULT)
    client.create_run(exp, run_name="plain", tags=RESULT)
    assert list_registered_tests_(client, name=name, experiment_id=exp)["Name"].tolist() == [name]
    delete_registered_model_(client, name, "D", exp)
    assert list_registered_models_(client)["Name"].tolist() == ["plain"]


def test_listings_go_through_every_page(empty_client):
    client = empty_client
    for i in range(105):  # the tracking library's first page holds 100 registered models
        client.create_registered_model("d%03d" % i, tags={"artifact_type": QUORLIN_DATASET_TAG})
        client.create_model_version("d%03d" % i, "file:///nowhere")
    assert len(list_registered_data_(client)) == 105
    exp = client.create_experiment("e")
    for i in range(5):
        client.create_run(exp, run_name="r%d" % i)
    runs = _search_all(client.search_runs, [exp], max_results=2)
    assert sorted(r.info.run_name for r in runs) == ["r%d" % i for i in range(5)]


def test_delete_registered_model(empty_client):
    client = empty_client
    exp = client.create_experiment("zoo")
    register_model(client, "m", exp, ["A", "B"])
    register_data(client, "A")
    delete_registered_model_(client, "A", "A", exp)  # a data set's name is not a model
    delete_registered_model_(client, "unknown", "A", exp)
    assert list_registered_data_(client)["Name"].tolist() == ["A"]
    delete_registered_model_(client, "m", "A", exp)
    table = list_registered_models_(client, name="m")
    assert table["Version"].tolist() == [2] and table["Tags"][0]["dataset"] == "B"
    delete_registered_model_(client, "m", "B", exp)
    assert list_registered_models_(client).empty
    assert list_registered_models_(client, name="m").empty


def test_deleting_a_model_reads_the_one_entry_not_the_listing(empty_client, monkeypatch):
    # The listing of every entry reads each one's latest versions, one request each: a delete in a
    # store of a thousand models paid that twice.
    client = empty_client
    exp = client.create_experiment("zoo")
    for index in range(3):
        register_model(client, "m%d" % index, exp, ["A"])
    listed = []
    search = client.search_registered_models
    monkeypatch.setattr(client, "search_registered_models", lambda *a, **k: listed.append(1) or search(*a, **k))
    delete_registered_model_(client, "m1", "A", exp)
    assert listed == []
    assert sorted(model.name for model in search()) == ["m0", "m2"]


def test_delete_related_models(empty_client):
    client = empty_client
    exp1 = client.create_experiment("zoo1")
    exp2 = client.create_experiment("zoo2")
    register_model(client, "m1", exp1, ["A", "B"])
    register_model(client, "m2", exp2, ["A"])
    register_model(client, "m3", exp1, ["C"])
    delete_related_models_(client, "Z", exp1)
    assert len(list_registered_models_(client)) == 3
    delete_related_models_(client, "A", exp1)  # models of every experiment count
    assert sorted(list_registered_models_(client)["Name"]) == ["m1", "m3"]
    assert list_registered_models_(client, name="m1")["Version"].tolist() == [2]


def test_a_version_that_names_no_data_set_is_trained_on_none(empty_client):
    client = empty_client
    exp = client.create_experiment("zoo")
    register_model(client, "m1", exp, ["A"])
    client.create_registered_model("m2", tags={"artifact_type": QUORLIN_MODEL_TAG, "experiment_id": exp})
    client.create_model_version("m2", "file:///nowhere")  # no dataset tag
    client.create_model_version("m2", "file:///nowhere", tags={"dataset": "A"})
    assert delete_related_models_(client, "A", exp) == [("m1", 1, ("zoo",)), ("m2", 2, ("zoo",))]
    assert list_registered_models_(client)["Name"].tolist() == ["m2"]
    assert list_registered_models_(client, name="m2")["Version"].tolist() == [1]


class _ClientRacedByAnother(StoreClient):
    """A client whose every deletion finds the entry just deleted by another writer (a process
    of an older version, which takes no store lock)."""

    def delete_model_version(self, name, version):
        _client().delete_model_version(name=name, version=version)
        super().delete_model_version(name=name, version=version)

    def delete_registered_model(self, name):
        _client().delete_registered_model(name=name)
        super().delete_registered_model(name=name)


def _raced():
    client = _client()
    return _ClientRacedByAnother(client.tracking_uri, client.artifact_root)


def test_clean_up_takes_entries_already_gone_as_deleted(empty_client):
    exp = empty_client.create_experiment("zoo")
    register_model(empty_client, "whole", exp, ["A", "A"])
    register_model(empty_client, "part", exp, ["A", "B"])
    delete_related_models_(_raced(), "A", exp)
    assert list_registered_models_(empty_client)["Name"].tolist() == ["part"]
    assert [v["tags"]["dataset"] for v in list_registered_models_(empty_client, name="part", format="list")] == ["B"]
    register_model(empty_client, "again", exp, ["A"])
    delete_registered_model_(_raced(), "again", "A", exp)
    assert list_registered_models_(empty_client)["Name"].tolist() == ["part"]


def test_the_toolkits_model_versions_are_found_by_its_mark_or_their_entry(empty_client):
    """A user's registered model whose version carries the toolkit's "dataset" tag is none of the
    toolkit's; a version registered before the mark is found by its entry, one after by the mark."""
    client = empty_client
    experiment_id = client.create_experiment("zoo")
    register_model(client, "older", experiment_id, ["A"])
    client.create_registered_model("marked", tags={"artifact_type": QUORLIN_MODEL_TAG, "experiment_id": experiment_id})
    client.create_model_version("marked", "file:///nowhere", tags={"dataset": "A", MODEL_VERSION_TAG: "True"})
    client.create_registered_model("users", tags={"owner": "analyst"})
    client.create_model_version("users", "file:///nowhere", tags={"dataset": "A"})
    register_data(client, "A")
    assert list(model_versions_by_name_(client)) == ["marked", "older"]
    assert [name for name, _ in first_versions_of_dataset_(client, "A")] == ["marked", "older"]
    # The mark is the toolkit's own: no listing shows it.
    assert list_registered_models_(client, name="marked")["Tags"].tolist() == [{"dataset": "A"}]
    assert list_registered_models_(client, name="marked", format="list")[0]["tags"] == {"dataset": "A"}


def _entry_as_listed(entry):
    listed = dict(entry)
    listed["latest_versions"] = [dict(version) for version in entry.latest_versions]
    listed["aliases"] = dict(entry.aliases)
    return listed


def _varied_store(client):
    """Models of one or two versions, data sets of one to three versions, an entry without versions, a
    user's entry, an alias, a version moved to a stage, a deleted version, tags set and removed later,
    and one of the library's prompts."""
    experiment_id = client.create_experiment("zoo")
    assert experiment_id == "1"
    for index in range(6):
        register_model(client, "m%d" % index, experiment_id, ["A", "B"][: 1 + index % 2])
        register_data(client, "d%d" % index, 1 + index % 3)
    client.create_registered_model("empty", tags={"artifact_type": QUORLIN_DATASET_TAG})
    client.create_registered_model("users", tags={"owner": "analyst"})
    client.create_model_version("users", "file:///nowhere", tags={"dataset": "A"})
    client.set_registered_model_alias("m1", "champion", "2")
    with pytest.warns(FutureWarning):  # stages are deprecated, but an entry lists its latest version per stage
        client.transition_model_version_stage("d2", "2", "Production")
    client.delete_model_version("d4", "2")
    client.set_registered_model_tag("d1", "note", "later")
    client.set_model_version_tag("m3", "1", "data_splits", "{'main': 3}")
    client.delete_model_version_tag("m5", "2", "dataset")
    client.register_prompt("prompt", "Hello {{name}}", tags={"dataset": "A"}, version_metadata={"dataset": "A"})


def _selects_of(client, action):
    """(what ``action()`` returns, the SELECT statements it sent to the registry's database)."""
    from sqlalchemy import event

    statements = []
    engine = client._get_registry_client().store.engine
    count = lambda conn, cursor, statement, *args: statements.append(statement)  # noqa: E731
    event.listen(engine, "before_cursor_execute", count)
    try:
        return action(), [statement for statement in statements if statement.startswith("SELECT")]
    finally:
        event.remove(engine, "before_cursor_execute", count)


@pytest.mark.parametrize("filter_string", [
    None, _filter_model_condition(), "tags.artifact_type = 'quorlin_model' AND tags.experiment_id = '1'",
    "tags.artifact_type = '" + QUORLIN_DATASET_TAG + "'",
    "tags.artifact_type = '" + QUORLIN_DATASET_TAG + "' AND name LIKE 'd%'", "name = 'nothing'"])
def test_the_entries_are_read_as_the_librarys_search_lists_them_in_a_few_queries(empty_client, filter_string):
    """The entries' search reads their latest versions, tags and aliases with the entries, not one
    entry at a time, and lists what the library's own search lists, in its order."""
    from quorlin.utils.registry import _search_models

    client = empty_client
    _varied_store(client)
    listed, selects = _selects_of(client, lambda: [_entry_as_listed(entry)
                                                   for entry in _search_models(client, filter_string)])
    # The library's search, a page of five at a time.
    searched = _search_all(client.search_registered_models, filter_string=filter_string, max_results=5)
    assert listed == [_entry_as_listed(entry) for entry in searched]
    assert listed or filter_string == "name = 'nothing'"
    # The entries, their tags, their versions, the versions' tags, the aliases: not one per entry.
    assert len(selects) <= 5


@pytest.mark.parametrize("filter_string", [
    None, "tags.dataset = 'A'", "tags.dataset = 'B' AND name = 'm1'", "tags.data_splits LIKE '%'",
    "name = 'd2'", "name LIKE 'd%'", "run_id = 'none'"])
def test_the_versions_are_read_as_the_librarys_search_lists_them(empty_client, filter_string):
    """The toolkit's read of the versions (plain rows, not the library's database objects) lists what
    the library's own search lists, in its order, with the same tags; the prompts and the deleted
    versions are left out as it leaves them out."""
    from quorlin.utils.registry import _version_search

    client = empty_client
    _varied_store(client)
    listed, selects = _selects_of(client, lambda: [dict(version) for version in _search_all(
        _version_search(client), filter_string=filter_string, max_results=5)])
    searched = [dict(version) for version in _search_all(client.search_model_versions,
                                                         filter_string=filter_string, max_results=5)]
    assert listed == searched
    assert listed or filter_string == "run_id = 'none'"
    assert "prompt" not in {version["name"] for version in listed} and len(selects) == 2

"""Listing, loading and deleting a data set's registered versions."""
import filecmp
import json
import os

import pandas as pd

from quorlin.data.meta_info import DataMetaInfo
from quorlin.data._dataset.records import _ARTIFACT_SUFFIXES, _TABLES_RECORD_TAG
from quorlin.data._dataset.checks import _check_register_name
from quorlin.data._dataset import columns as _columns
from quorlin.data._dataset import store as _store
from quorlin.data.utils import _csv_rows


_MSG_DAMAGED = (
    "The stored copy of the data set {name!r}, version {version}, is damaged: its tables {file!r} "
    "are not those that were registered, so nothing was loaded. Load another version "
    "(load_registered_data({name!r}, version=...)) or register the data set again from its "
    "source; the CSV files beside it keep the tables as text."
)


_MSG_MISSING = (
    "The stored copy of the data set {name!r}, version {version}, is missing: its files were looked for at "
    "{file!r}, which does not exist, so nothing was loaded. The store in {home!r} keeps its artefacts in its "
    "folder 'mlruns' (a store moved or copied to another folder takes that folder with it)."
)


def list_registered_data(ds, name=None):
    from quorlin.utils.registry import list_registered_data_

    return list_registered_data_(mlflow_client=ds.mlflow_client, name=name)


def _registered_version(ds, name, version):
    from mlflow.exceptions import MlflowException

    from quorlin.utils.registry import is_own_entry, search_named

    client = ds.mlflow_client
    entry = _store._registered_entry(ds, name)
    # A registered model that the toolkit did not make (a user's own) holds no data set.
    if entry is None or not is_own_entry(entry):
        from quorlin.utils.mlflow import _home_of, refuse_gone_store

        # Not a name missing from the store, but the store gone from its path: said so.
        refuse_gone_store(_home_of(client))
        raise ValueError("Cannot find registered dataset " + str(name) + ".")
    if version is None:
        versions = search_named(client.search_model_versions, "name", name, lambda entry: entry.name)
        if len(versions) == 0:
            raise IndexError("The registered dataset " + str(name) + " has no version.")
        return max(versions, key=lambda entry: int(entry.version))
    try:
        return client.get_model_version(name, str(version))
    except MlflowException:
        raise ValueError("Cannot find registered dataset version " + str(version) + ".") from None


def _stored_run(ds, run_id):
    """(local folder of a run's artefacts, the run's tags, the store's home): the folder in
    the home of the store that lists the run, wherever that home is now (a store moved or
    copied to another folder reads its own files); the tags are empty for a run that the
    store no longer knows."""
    from mlflow.exceptions import MlflowException

    from quorlin.utils.mlflow import ARTIFACT_FOLDER_NAME, _home_of, run_artifacts_now

    home = _home_of(ds.mlflow_client)
    artifact_root = os.path.join(home, ARTIFACT_FOLDER_NAME)
    try:
        run = ds.mlflow_client.get_run(run_id)
    except MlflowException:
        return os.path.join(artifact_root, str(ds.experiment_id), run_id, "artifacts"), {}, home
    folder = run_artifacts_now(run, home)
    if folder is None:
        folder = os.path.join(artifact_root, str(run.info.experiment_id), run_id, "artifacts")
    return folder, dict(run.data.tags), home


def _stored_tables(name, version, path, tags, home):
    """The layers of a registration's typed archive, checked against the run's record of it;
    None for a registration made before the archive existed.  A damaged or mismatched
    archive is refused with one message, whatever went wrong in it; a missing one with
    another, that says where it was looked for."""
    from quorlin.data._table_archive import DamagedArchive, read_archive

    text = tags.get(_TABLES_RECORD_TAG)
    if not os.path.exists(path):
        if text is None:
            return None
        from quorlin.utils.mlflow import refuse_gone_store

        refuse_gone_store(home)
        raise ValueError(_MSG_MISSING.format(name=str(name), version=version, file=str(path), home=home)) from None
    try:
        # Registrations made before the record existed are read without one.
        record = None if text is None else json.loads(text)
        if record is not None and not isinstance(record, dict):
            raise DamagedArchive("unreadable record")
        return read_archive(path, record)
    except (DamagedArchive, json.JSONDecodeError):
        raise ValueError(_MSG_DAMAGED.format(name=str(name), version=version, file=str(path))) from None


def _splits_of(stacked, label):
    """(split name, rows) of a stacked table, in order of first appearance."""
    for split in pd.unique(stacked[label]):
        yield split, stacked[stacked[label] == split]


def load_registered_data(ds, name, version=None):
    _columns._new_state(ds)
    _check_register_name(name, new=False)
    model_version = _registered_version(ds, name, version)
    run_id = model_version.run_id or str(model_version.source).rsplit("/", 1)[-1]
    folder, run_tags, home = _stored_run(ds, run_id)
    if not os.path.isdir(folder):
        from quorlin.utils.mlflow import refuse_gone_store

        # Not a copy missing from a store, but the store gone from its path: said so.
        refuse_gone_store(home)
        raise ValueError(_MSG_MISSING.format(name=str(name), version=model_version.version, file=folder,
                                             home=home))

    def artifact(kind):
        return os.path.join(folder, str(name) + _ARTIFACT_SUFFIXES[kind])

    def read_csv(kind, **kwargs):
        # The files hold each float's shortest exact text; the default parser can miss
        # the last digit, the round-trip one gives the very number back.
        return _csv_rows.read_csv(artifact(kind), kwargs=dict(kwargs, float_precision="round_trip"),
                                  label=repr(artifact(kind)))

    def stacked_table(kind, label):
        # The split names stay text, whatever they look like.
        return read_csv(kind, dtype={label: str})

    def copy_if_same(kind, read_kind, table):
        # A preprocessed file that is the raw file byte for byte needs no second parse.
        if table is None or not (os.path.samefile(artifact(read_kind), artifact(kind))
                                 or filecmp.cmp(artifact(read_kind), artifact(kind), shallow=False)):
            return None
        return table.copy(deep=True)

    # The typed archive holds every table as it was; stores written before it have only
    # the CSV files, which are read as before.
    archived = _stored_tables(name, model_version.version, artifact("tables"), run_tags, home)
    record = None
    if os.path.exists(artifact("meta")):
        record = DataMetaInfo.from_json(str(artifact("meta")))
        # The version number is the store's: a record written while another registration
        # of the name took the number it expected is set right here.
        if record.version != int(model_version.version):
            record.set_version(int(model_version.version))
    staged = ds._new_data_set(name=name, experiment_name=ds._DataSetBase__experiment_name)
    raw_table = raw_extra_table = None
    if archived is not None:
        if "raw" in archived:
            # The stored record describes the columns: none is built from the table to be replaced.
            # Copied, not taken as the load's own frame: taken, a million-row data set loaded back
            # with ten results beside it peaked 60 MB higher (measured).
            staged._set_raw_data(data=archived["raw"], meta_info=record)
        if "protected" in archived:
            staged.set_protected_data(data=archived["protected"])
        for split, rows in archived.get("raw_extra", {}).items():
            staged._set_raw_extra_data(name=split, data=rows)
        for split, rows in archived.get("protected_extra", {}).items():
            staged.set_protected_extra_data(name=split, data=rows)
    else:
        if os.path.exists(artifact("raw")):
            raw_table = read_csv("raw")
            staged._set_raw_data(data=raw_table, meta_info=record)
        if os.path.exists(artifact("protected")):
            staged.set_protected_data(data=read_csv("protected"))
        if os.path.exists(artifact("raw_extra")):
            label = staged._DataSetBase__extra_data_colname
            columns = list(staged._stored("raw").columns)
            raw_extra_table = stacked_table("raw_extra", label)
            for split, rows in _splits_of(raw_extra_table, label):
                staged._set_raw_extra_data(name=split, data=rows[columns])
        if os.path.exists(artifact("protected_extra")):
            label = staged._DataSetBase__extra_data_colname
            for split, rows in _splits_of(stacked_table("protected_extra", label), label):
                staged.set_protected_extra_data(name=split, data=rows.drop(columns=[label]))
    if record is not None:
        staged._set_meta_info(meta_info=record)
    if archived is not None and "data" in archived:
        staged._set_data(data=archived["data"])
    else:
        table = copy_if_same("data", "raw", raw_table)
        staged._set_data(data=read_csv("data") if table is None else table)
    if archived is not None:
        for split, rows in archived.get("extra", {}).items():
            staged._set_extra_data(name=split, data=rows)
    elif os.path.exists(artifact("extra")):
        label = staged._DataSetBase__extra_data_colname
        columns = list(staged._stored("data").columns)
        table = copy_if_same("extra", "raw_extra", raw_extra_table)
        if table is None:
            table = stacked_table("extra", label)
        for split, rows in _splits_of(table, label):
            staged._set_extra_data(name=split, data=rows[columns].reset_index(drop=True))

    # The pipeline hook replaces its state whole, so it is the last step that can fail.
    if os.path.exists(artifact("pipeline")):
        ds.load_preprocessing(str(artifact("pipeline")))

    ds._DataSetBase__raw_data = staged._DataSetBase__raw_data
    ds._DataSetBase__data = staged._DataSetBase__data
    ds._DataSetBase__protected_data = staged._DataSetBase__protected_data
    ds._DataSetBase__raw_extra_data = staged._DataSetBase__raw_extra_data
    ds._DataSetBase__extra_data = staged._DataSetBase__extra_data
    ds._DataSetBase__protected_extra_data = staged._DataSetBase__protected_extra_data
    if "_DataSetBase__meta_info" in vars(staged):
        ds._DataSetBase__meta_info = staged._DataSetBase__meta_info
    ds._DataSetBase__random_split = None
    ds._built_in_ = False
    ds._set_name(name=name)
    # What identifies the version in the store, beside its number (which a data set deleted and
    # registered again takes anew): panels that share the loaded copy compare it.
    ds._registered_run = run_id
    # What it was loaded as, and its state then: a model registered on it while it holds the same
    # state is scored on the very rows the panels load for that version.
    ds.__dict__["_loaded_registration"] = (str(name), int(model_version.version), model_version.run_id,
                                           ds._state_token)


def loaded_registration(ds):
    """(name, version, run id) of the registered version that ``ds`` was loaded as, when it holds
    what it held then (no change since), else None."""
    loaded = vars(ds).get("_loaded_registration")
    if loaded is None or not loaded[2] or loaded[3] != ds._state_token:
        return None
    return loaded[:3]


def deletion_steps(ds, name):
    """The deletion steps (``delete_steps``) of the registered data set ``name``: each version with
    its run and the run's files, then the entry.  Call it holding the store's lock.

    Refuses (``ValueError``) a name that the store does not hold, or an entry that the toolkit did
    not make."""
    from quorlin.utils.registry import is_own_entry, versions_named_

    _check_register_name(name, new=False)
    entry = _store._registered_entry(ds, name)
    if entry is None:
        raise ValueError("Cannot find registered dataset " + str(name) + ".")
    if not is_own_entry(entry):
        raise ValueError("Cannot delete the registered model '" + str(name) + "': quorlin did not make it (it "
                         "was made with MLflow's own client, say), so it is left as it is.")
    steps = [("version", str(name), int(version.version), version.run_id)
             for version in versions_named_(ds.mlflow_client, name)]
    return steps + [("entry", str(name))]


def delete_registered_data(ds, name):
    from quorlin.utils.mlflow import client_lock
    from quorlin.utils.registry import delete_steps

    with client_lock(ds.mlflow_client):
        delete_steps(ds.mlflow_client, deletion_steps(ds, name))


def registered_head(ds, name, split, count):
    """(data set, raw column labels) of the first ``count`` rows of the newest registered
    version of ``name``: the data set holds its stored record and those rows of the
    preprocessed table (and of the extra split ``split``), read without the other rows, so that
    its ``get_data(split)`` gives the first rows of the whole one. None where the rows cannot
    be read alone with the same values: a registration without its typed archive, a table not
    stored in Parquet, or a date column held as text, whose format its whole column decides."""
    from quorlin.data._table_archive import DamagedArchive, read_head
    from quorlin.data._dataset.records import _BUILT_IN_SPLITS
    from quorlin.utils.constants import DATE

    _check_register_name(name, new=False)
    model_version = _registered_version(ds, name, None)
    run_id = model_version.run_id or str(model_version.source).rsplit("/", 1)[-1]
    folder, run_tags, _ = _stored_run(ds, run_id)
    tables = os.path.join(folder, str(name) + _ARTIFACT_SUFFIXES["tables"])
    meta = os.path.join(folder, str(name) + _ARTIFACT_SUFFIXES["meta"])
    text = run_tags.get(_TABLES_RECORD_TAG)
    if text is None or not os.path.exists(tables) or not os.path.exists(meta):
        return None
    try:
        record = json.loads(text)
        wanted = [("data", None)] + ([] if split in _BUILT_IN_SPLITS else [("extra", str(split))])
        head = read_head(tables, record, wanted, count) if isinstance(record, dict) else None
    except (DamagedArchive, json.JSONDecodeError, ValueError):
        # The whole load says what is wrong with the stored copy.
        return None
    if head is None:
        return None
    staged = ds._new_data_set(name=name, experiment_name=ds._DataSetBase__experiment_name)
    staged._set_meta_info(meta_info=DataMetaInfo.from_json(str(meta)))
    staged._set_data(data=head[("data", None)])
    if split not in _BUILT_IN_SPLITS:
        staged._set_extra_data(name=str(split), data=head[("extra", str(split))])
    main = head[("data", None)]
    for position, feature_type in enumerate(staged.all_feature_types):
        if feature_type == DATE and not pd.api.types.is_datetime64_any_dtype(main.iloc[:, position].dtype):
            return None
    raw_columns = head["columns"].get("raw") or list(main.columns)
    return staged, raw_columns

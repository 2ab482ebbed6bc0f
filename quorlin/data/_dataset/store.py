"""Saving and registering a data set in the tracking store."""
import contextlib
import json
import os
import shutil

from lumaplot._whole_files import whole_file
from quorlin.utils._progress import progress_bar

from quorlin.utils.constants import QUORLIN_DATASET_TAG
from quorlin.utils.helper import NumpyEncoder
from quorlin.utils._warning import QuorlinWarning, warn
from quorlin.data._dataset.records import _ARTIFACT_SUFFIXES, _TABLES_RECORD_TAG
from quorlin.data._dataset.checks import _check_register_name
from quorlin.data._dataset import columns as _columns


_MSG_REGISTER_EXISTS = (
    'Register name is exist, set argument "override" to True to replace existing registered dataset'
)


def _register_exists_text(name, entry):
    """The refusal of a registration without ``override`` under the name of a registered data set:
    which name, what holds it, and what ``override`` does."""
    newest = max(int(version.version) for version in entry.latest_versions)
    return (_MSG_REGISTER_EXISTS + ": " + repr(str(name)) + " is the name of a registered data set (its newest "
            "version is " + str(newest) + "); ds.register(name=" + repr(str(name)) + ", override=True) registers "
            "this data set as its version " + str(newest + 1) + " (and deletes the registered models trained on "
            "the data set of that name), or give another name.")


# Seconds a registration runs before its progress bar shows.
_PROGRESS_DELAY = 3.0


# How a message names each layer of tables.
_LAYER_WORDS = {
    "raw": "the raw data", "protected": "the protected data", "raw_extra": "the raw data",
    "protected_extra": "the protected data", "data": "the preprocessed data", "extra": "the preprocessed data",
}


def _names_list(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def _version_list(numbers):
    numbers = [str(number) for number in sorted(numbers)]
    return ("version " if len(numbers) == 1 else "versions ") + _names_list(numbers)


def _deleted_models_notice(dataset, deleted):
    """What registering the data set ``dataset`` deleted, ``delete_related_models_``'s list of
    (model, version, experiments): the count, and each model's versions by the experiments
    that a user made and that registered it."""
    by_experiments = {}
    for model, version, experiments in deleted:
        by_experiments.setdefault(tuple(experiments), {}).setdefault(model, []).append(version)
    parts = []
    for experiments, models in by_experiments.items():
        if not experiments:
            where = "registered from no experiment"
        else:
            where = ("of the experiment" + ("" if len(experiments) == 1 else "s") + " "
                     + _names_list([repr(str(name)) for name in experiments]))
        named = [repr(str(model)) + " " + _version_list(versions) for model, versions in models.items()]
        parts.append(_names_list(named) + " " + where)
    count = len(deleted)
    return ("Registering the data set " + repr(str(dataset)) + " deleted " + str(count) + " registered model version"
            + ("" if count == 1 else "s") + " trained on a data set of that name, in every experiment of the store: "
            + "; ".join(parts) + ".")


def _same_tables(first, second):
    """Whether two layers are the very same frames (a frame, or a dictionary of frames)."""
    if isinstance(first, dict) and isinstance(second, dict):
        return list(first) == list(second) and all(first[key] is second[key] for key in first)
    return first is second


def _same_file(source, target, private):
    """``target`` holding what ``source`` holds: a second name of the file in a private folder
    (where nothing writes to either again), else a copy."""
    if private:
        try:
            os.link(source, target)
            return
        except OSError:
            pass
    with open(source, "rb") as kept, whole_file(target, "wb", sync=not private) as copy:
        shutil.copyfileobj(kept, copy)


def _init_mlflow_settings(ds):
    """Name the data set's experiment; the store opens at its first use (``_open_store_now``
    opens it at once)."""
    ds.mlflow_tag = QUORLIN_DATASET_TAG
    ds.experiment_name = ds._DataSetBase__experiment_name


def _get_mlflow_run_id_(ds):
    """A run of the data set's experiment: the first one listed, or a new one."""
    runs = ds.mlflow_client.search_runs([ds.experiment_id], max_results=1)
    if len(runs) > 0:
        return runs[0].info.run_id
    return ds.mlflow_client.create_run(ds.experiment_id).info.run_id


def save(ds, path_or_buf, run_id):
    _refuse_unencodable_texts(ds, "save the data set")
    _save_tables(ds, str(path_or_buf), run_id, lambda: None, private=False)


def _refuse_unencodable_texts(ds, action):
    """Refuse, before anything is written, a table whose CSV copy UTF-8 cannot encode."""
    from quorlin.data._csv_copy import surrogate_in, unencodable_text

    seen = []
    for layer, content in _table_layers(ds):
        if content is None or any(_same_tables(content, done) for done in seen):
            continue
        seen.append(content)
        tables = content.items() if isinstance(content, dict) else [(None, content)]
        for split, table in tables:
            where = _LAYER_WORDS[layer] + ("" if split is None else " of the extra split " + repr(split))
            char = None if split is None else surrogate_in(str(split))
            if char is not None:
                place = "the name of the extra split " + repr(split)
            else:
                problem = unencodable_text(table)
                if problem is None:
                    continue
                column, row, char = problem
                if row is None:
                    place = "the label of column " + repr(column) + " of " + where
                else:
                    place = "column " + repr(column) + " of " + where + " (row " + repr(row) + ")"
            raise ValueError(
                "Cannot " + action + ": " + place + " holds a text that UTF-8 cannot encode (the lone "
                "surrogate " + repr(char) + "), and the data set's CSV files are UTF-8. Nothing was "
                "written; replace the character (for example with "
                "text.encode('utf-8', 'replace').decode('utf-8')) and try again."
            )


def _table_layers(ds):
    """(layer, table or dictionary of tables, None when absent) in the order of the files."""
    return [
        ("raw", ds._DataSetBase__raw_data),
        ("protected", ds._DataSetBase__protected_data),
        ("raw_extra", ds._DataSetBase__raw_extra_data or None),
        ("protected_extra", ds._DataSetBase__protected_extra_data or None),
        ("data", ds._DataSetBase__data),
        ("extra", ds._DataSetBase__extra_data or None),
    ]


def _save_tables(ds, prefix, run_id, tick, private):
    """``save``, calling ``tick()`` once per file written.  With ``private``, the prefix
    lies in a temporary folder of the caller's own whose files nothing writes to again:
    the run keeps those very files (no bytes are copied where the store's folder allows),
    and a layer that is another layer's tables is a second name of that layer's file,
    so that the store holds each table once per format."""
    from concurrent.futures import ThreadPoolExecutor

    from quorlin.data._csv_copy import write_csv, write_stacked_csv
    from quorlin.data._table_archive import release_arrow_memory, write_archive
    from quorlin.utils.mlflow import local_artifact_folder, log_artifact, log_private_artifact

    layers = _table_layers(ds)
    archive_file = prefix + _ARTIFACT_SUFFIXES["tables"]
    written = []
    # The archive's columnar work leaves the interpreter free: the text is written meanwhile.
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="quorlin-archive") as pool:
        # A registration's own folder is not the user's: the store never waited for its disk.
        archive = pool.submit(write_archive, archive_file, dict(layers), sync=not private)
        for kind, content in layers:
            if content is None:
                continue
            file = prefix + _ARTIFACT_SUFFIXES[kind]
            # Until a pipeline runs, the preprocessed layers are the raw frames themselves:
            # their text is the same, so the file is not formatted again.
            same = next((done for layer, done, _ in written if _same_tables(layer, content)), None)
            if same is not None:
                _same_file(same, file, private)
            else:
                if isinstance(content, dict):
                    write_stacked_csv(content, ds._DataSetBase__extra_data_colname, file, sync=not private)
                else:
                    write_csv(content, file, sync=not private)
            written.append((content, file, same))
            tick()
        record = archive.result()
        tick()
    # Once the archive's thread is gone: the memory it kept for reuse is the pool's to give back.
    release_arrow_memory()
    folder = local_artifact_folder(ds.mlflow_client, run_id) if private else None
    for _, file, same in written + [(None, archive_file, None)]:
        if private:
            log_private_artifact(ds.mlflow_client, run_id, file, folder,
                                 same_as=None if same is None else os.path.basename(same))
        else:
            log_artifact(ds.mlflow_client, run_id, file)
    # Kept in the store's database, apart from the files it vouches for.
    ds.mlflow_client.set_tag(run_id, _TABLES_RECORD_TAG, json.dumps(record))


def save_meta_info(ds, path_or_buf, run_id):
    from quorlin.utils.mlflow import log_artifact

    log_artifact(ds.mlflow_client, run_id, _write_meta_info(ds, path_or_buf))


def _write_meta_info(ds, path_or_buf):
    prefix = "./" + str(ds._DataSetBase__name) if path_or_buf is None else str(path_or_buf)
    file = prefix + _ARTIFACT_SUFFIXES["meta"]
    # Encode first, so a value without a JSON form leaves no partial file behind.
    text = json.dumps(
        ds._DataSetBase__meta_info.to_dict(), cls=NumpyEncoder, separators=(", ", ": "), ensure_ascii=True
    )
    with whole_file(file) as handle:
        handle.write(text)
    return file


def _split_row_counts(ds):
    counts = {}
    for split in ds.get_data_list():
        if split in ("train", "test"):
            # The rows the split really holds, not the whole table.
            counts[split] = int(ds.get_active_sample_idx(split).shape[0])
        elif split == "main":
            counts[split] = int(ds._DataSetBase__data.shape[0])
        else:
            counts[split] = int(ds._DataSetBase__extra_data[split].shape[0])
    return counts


def _registered_entry(ds, name):
    from mlflow.exceptions import MlflowException

    try:
        return ds.mlflow_client.get_registered_model(name)
    except MlflowException:
        return None


def _import_what_the_writes_import():
    import importlib

    # The last two are what pyarrow and pandas import on a first conversion of a table.
    for module in ("pandas.io.formats.csvs", "pyarrow.pandas_compat", "pyarrow.parquet",
                   "quorlin.data._table_archive", "pyarrow.vendored.version",
                   "pandas.core.arrays.arrow.extension_types"):
        with contextlib.suppress(ImportError):
            importlib.import_module(module)


def register(ds, name=None, description=None, tags=None, override=False):
    from quorlin.utils._fit_rows import remember_split_rows
    from quorlin.utils._interrupts import ctrl_c_deferred
    from quorlin.utils._store.staging import (STAGING_TAG, clean_up_killed_registrations, create_entry, end_staging,
                                        new_staging_folder, note_deletion)
    from quorlin.utils._store.staging_folders import registration_writes
    from quorlin.utils.mlflow import client_lock, log_artifact_whole
    from quorlin.utils.registry import delete_related_models_, entry_refusal, undo_registration_

    _columns._new_state(ds)
    register_name = ds._DataSetBase__name if name is None else name
    _check_register_name(register_name)
    _refuse_unencodable_texts(ds, "register the data set " + repr(str(register_name)))
    description = "" if description is None else description
    client = ds.mlflow_client
    # What the writes import is imported before the store's lock is taken: a fork while this
    # thread imported would leave the child waiting on that import for good, holding the lock.
    _import_what_the_writes_import()
    # One step for other processes: from the look at the registered names to the last
    # clean-up, no other registration or deletion of the store runs in between.
    with client_lock(client), registration_writes(client, "the data set " + repr(str(register_name))):
        clean_up_killed_registrations(client)
        entry = _registered_entry(ds, register_name)
        # Registered: a data set's entry that holds a version (the one entry read, not the listing).
        if (not override and entry is not None and entry.latest_versions
                and entry.tags.get("artifact_type") == QUORLIN_DATASET_TAG):
            raise ValueError(_register_exists_text(register_name, entry))

        register_tags = {
            "splitted": bool(ds.is_splitted()),
            "dataset": register_name,
            "data_splits": _split_row_counts(ds),
        }
        if tags is not None:
            for key, value in tags.items():
                register_tags[key] = value

        deleted = []

        def delete_related():
            deleted.extend(delete_related_models_(
                mlflow_client=client, dataset=register_name, experiment_id=ds.experiment_id
            ))

        # The name of a registered model, the toolkit's or a user's own, is not free for a data
        # set: its versions would mix.
        refusal = entry_refusal(entry, ds.mlflow_tag)
        if refusal is not None:
            raise ValueError(refusal)

        # The files are staged in the store, in a folder named by this process, and the run
        # names that folder: a registration whose process is killed is cleaned up later.
        folder, staging = new_staging_folder(client)
        try:
            # A bar for the registrations that take a while (it shows after a few seconds):
            # one step per table file, the archive, the metadata and the pipeline.
            n_files = sum(content is not None for _, content in _table_layers(ds))
            progress = progress_bar(total=n_files + 3, desc="register " + str(register_name), unit="file",
                                    leave=True, delay=_PROGRESS_DELAY)
        except BaseException:
            end_staging(folder)
            raise
        run_id = None
        created_entry = False
        model_version = None
        undone = True
        meta_info = ds._DataSetBase__meta_info
        previous = (meta_info.description, meta_info.tags, meta_info.version)
        held = contextlib.ExitStack()
        registered = False
        try:
            # What the store made is known before a Ctrl-C is raised: the undo takes it back.
            with ctrl_c_deferred():
                run_id = client.create_run(ds.experiment_id, tags={STAGING_TAG: staging}).info.run_id
            # Every file is written before the entry and its version exist, so the store never
            # lists a version whose files are missing, whenever the process stops.  The JSON
            # record carries the version number, known only once the version exists: it is
            # written with the number the store gives next, and rewritten in the rare case
            # that another registration of this name took that number meanwhile.
            version = _next_version_number(ds, register_name)
            meta_info.set_description(description)
            meta_info.set_tags(register_tags)
            meta_info.set_version(version)
            prefix = folder + "/" + str(register_name)
            _save_tables(ds, prefix, run_id, progress.update, private=True)
            ds.save_meta_info(prefix, run_id=run_id)
            progress.update()
            ds.save_preprocessing(prefix, run_id=run_id)
            progress.update()
            with ctrl_c_deferred():
                created_entry = create_entry(client, folder, register_name, {"artifact_type": ds.mlflow_tag})
            # From the version to the deletions that it brings, a Ctrl-C waits until they are done,
            # and the staging folder names them until then: a data set registered anew never keeps
            # the models of the one it replaces.
            held.enter_context(ctrl_c_deferred())
            note_deletion(folder, [("related", register_name)])
            model_version = client.create_model_version(
                register_name,
                "runs:/" + run_id,
                run_id,
                description=description,
                tags={key: str(value) for key, value in register_tags.items()},
            )
            if int(model_version.version) != version:
                meta_info.set_version(int(model_version.version))
                log_artifact_whole(client, run_id, _write_meta_info(ds, prefix))
            # The run is the registration: it ends with it (else the store shows it running).
            client.set_terminated(run_id)
            registered = True
        except BaseException:
            meta_info.set_description(previous[0])
            meta_info.set_tags(previous[1])
            meta_info.set_version(previous[2])
            undone = undo_registration_(ds.mlflow_client, register_name, model_version, created_entry, run_id)
            raise
        finally:
            progress.close()
            if not registered:
                try:
                    end_staging(folder, undone)
                finally:
                    held.close()
        related_done = False
        try:
            with held:
                # Registered, the object is that data set, as one loaded by the name is: a model zoo
                # on it tags and checks its models against the registered version.
                ds._set_name(name=register_name)
                delete_related()
                related_done = True
        finally:
            end_staging(folder, related_done)
        if deleted:
            warn(_deleted_models_notice(register_name, deleted), QuorlinWarning, stacklevel=3)
        # What registering a model compares the rows it was fitted on with.
        remember_split_rows(client, run_id, ds, register_name, int(model_version.version))


def _next_version_number(ds, name):
    """The number the store gives the next version of ``name`` (1 for a new name)."""
    entry = _registered_entry(ds, name)
    if entry is None or not entry.latest_versions:
        return 1
    return max(int(version.version) for version in entry.latest_versions) + 1

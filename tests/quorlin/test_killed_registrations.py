"""A registration killed at any moment leaves the store listing only what loads whole, and
the next registration removes whatever it left behind.

A child process (``registration_child.py``) registers data sets, models and test results,
each registration in its own forked process that SIGKILLs itself at one moment: before
each call of the tracking client, half way through each file copy, or before each removal
of a folder (its staging folder, after the version exists). Those registrations do not
clean up, so that what each killed one leaves piles up; then registrations are killed at
the first moments of their clean-up of it. Everything that the store lists is loaded back
and compared with what was registered, and after one more registration no staging folder
and no artefact of a run that never became a registered entry is left, while a
registration that runs beside it (one that takes no lock, as on a system without file
locks) keeps its staged files and completes.
"""
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import registration_child

CHILD = Path(__file__).with_name("registration_child.py")


def _child_env(home, tmp):
    # Nothing of a registration may land in the temporary folder.
    return dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1", TMPDIR=str(tmp))


def run_child(kind, home, tmp):
    done = subprocess.run([sys.executable, str(CHILD), kind], env=_child_env(home, tmp), capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    # Every moment was reached: each child died by the signal, none finished or failed.
    assert {step[-1] for step in report["steps"]} == {"killed"}
    assert report["new"][0] >= 3 and report["new"][1] > 0 and report["new"][2] > 0
    # Kills before each rename of a record: between an entry's creation and the record that names it.
    assert kind == "test" or report["new"][3] >= 2
    # What the killed registrations left piled up before the clean-ups ran.
    assert report["left"] >= len(report["steps"]) // 2
    return report


def staging_folders(home):
    folder = home / "staging"
    return sorted(entry.name for entry in folder.iterdir()) if folder.is_dir() else []


def runs_with_artifacts(home):
    """The runs whose artefact folder holds anything, by run id."""
    return {run.name for run in (home / "mlruns").glob("*/*")
            if (run / "artifacts").is_dir() and any((run / "artifacts").iterdir())}


class Beside:
    """A registration in another process that stops before the store lists it, and goes on
    when told to."""

    def __init__(self, kind, home, tmp):
        self.ready, self.go = tmp / "beside-ready", tmp / "beside-go"
        self.process = subprocess.Popen([sys.executable, str(CHILD), kind, "beside", str(self.ready), str(self.go)],
                                        env=_child_env(home, tmp), cwd=str(CHILD.parent), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 300
        while not self.ready.exists():
            assert self.process.poll() is None, self.process.communicate()[1][-3000:]
            assert time.monotonic() < deadline
            time.sleep(0.02)

    def staging(self, home):
        own = [name for name in staging_folders(home) if name.startswith("%d-" % self.process.pid)]
        assert len(own) == 1, staging_folders(home)
        return home / "staging" / own[0]

    def finish(self):
        self.go.touch()
        _, error = self.process.communicate(timeout=300)
        assert self.process.returncode == 0, error[-3000:]


def runs_staged_in(client, staging_name):
    """The ids of the runs that name a staging folder (a data set's or model's, or a test's)."""
    from mlflow.entities import ViewType

    experiments = [experiment.experiment_id for experiment in client.search_experiments(view_type=ViewType.ALL)]
    runs = set()
    for key in ("quorlin.staging", "quorlin.registration_incomplete"):
        found = client.search_runs(experiments, "tags.`%s` = '%s'" % (key, staging_name), ViewType.ALL)
        runs |= {run.info.run_id for run in found}
    return runs


def register_once_more_beside(kind, home, tmp, client, kept_runs):
    """Start a registration beside, register once more (which cleans up), check what is left
    and let the registration beside complete.  ``kept_runs()`` gives the ids of the runs that
    the store lists."""
    beside = Beside(kind, home, tmp)
    staged = beside.staging(home)
    staged_files = sorted(entry.name for entry in staged.iterdir())
    assert staged_files
    beside_run = runs_staged_in(client, staged.name)
    assert len(beside_run) == 1
    # What killed registrations left: staging folders, and runs with artefacts but no entry.
    assert len(staging_folders(home)) > 2 and len(runs_with_artifacts(home) - kept_runs()) > 2
    build, register = getattr(registration_child, kind + "_objects")()
    register(build(), "once-more", True)
    # Only the registration beside has a staging folder, its files and its run as they were.
    assert staging_folders(home) == [staged.name]
    assert sorted(entry.name for entry in staged.iterdir()) == staged_files
    assert runs_with_artifacts(home) - kept_runs() == beside_run
    beside.finish()
    assert staging_folders(home) == []
    assert runs_with_artifacts(home) == kept_runs()
    assert sorted(tmp.iterdir()) == sorted([beside.ready, beside.go])


def version_runs(client):
    return {version.run_id for version in client.search_model_versions(max_results=10000)}


def unlisted_new_names(report, listed):
    return [step[3] for step in report["steps"] if step[0] == "new" and step[3] not in listed]


def no_empty_entry_but_the_users(report, client):
    """The clean-up left no entry without a version but those a user made."""
    users = {"user-whole"} | {step[3] for step in report["steps"] if step[0] == "user"}
    empty = {model.name for model in client.search_registered_models(max_results=1000) if not model.latest_versions}
    assert empty <= users, sorted(empty - users)


def users_entries_kept(report, client):
    """The entries that a user made with the tracking library's own client, under the names of the
    refused (and killed) registrations of the "user" scenario, are there after the clean-up, as the
    user made them, without a version; the names that hold a version (none), by name."""
    names = ["user-whole"] + [step[3] for step in report["steps"] if step[0] == "user"]
    assert len(names) >= 2
    with_versions = []
    for name in names:
        entry = client.get_registered_model(name)
        assert entry.description == registration_child.USERS_DESCRIPTION, name
        assert entry.tags == registration_child.USERS_TAGS, name
        if entry.latest_versions or client.search_model_versions("name = '" + name + "'"):
            with_versions.append(name)
    assert with_versions == []
    return with_versions


def test_killed_data_set_registrations(mlflow_home, tmp_path):
    from quorlin import DataSet

    tmp = tmp_path / "tmp"
    tmp.mkdir()
    report = run_child("dataset", mlflow_home, tmp)
    reader = DataSet(name="reader")
    client = reader.mlflow_client
    register_once_more_beside("dataset", mlflow_home, tmp, client, lambda: version_runs(client))
    no_empty_entry_but_the_users(report, client)
    # The runs of the listed versions all ended, those left running by a kill too.
    assert {client.get_run(run_id).info.status for run_id in version_runs(client)} == {"FINISHED"}
    listed = reader.list_registered_data()["Name"].tolist()
    assert "whole" in listed
    expected = registration_child.table()
    checked = 0
    for name in listed:
        versions = [int(v) for v in reader.list_registered_data(name)["Version"]]
        assert versions, name
        for version in versions + [None]:
            ds = DataSet(name="reader")
            ds.load_registered_data(name, version=version)
            pd.testing.assert_frame_equal(ds.raw_data, expected, check_exact=False)
            pd.testing.assert_frame_equal(ds.data, expected, check_exact=False)
            assert ds.version == (max(versions) if version is None else version)
            assert ds.target_feature_name == "y" and ds.is_splitted()
            assert ds.get_extra_data_list() == ["oot"]
            assert ds.protected_data.shape == (expected.shape[0], 1)
            checked += 1
    assert len(reader.list_registered_data("whole")) >= 2
    assert {"beside", "once-more"} <= set(listed)
    for name in users_entries_kept(report, client):
        ds = DataSet(name="reader")
        ds.load_registered_data(name)
        pd.testing.assert_frame_equal(ds.raw_data, expected, check_exact=False)
    # A new name whose registration was killed is free again, without "override".
    unlisted = unlisted_new_names(report, listed)
    assert unlisted
    build, register = registration_child.dataset_objects()
    for name in unlisted[-2:]:
        ds = build()
        register(ds, name, False)
        assert ds.version == 1
        ds.load_registered_data(name)
    assert checked > 0


def test_killed_model_registrations(mlflow_home, tmp_path):
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet, ModelZoo

    tmp = tmp_path / "tmp"
    tmp.mkdir()
    report = run_child("model", mlflow_home, tmp)
    ds = DataSet(name="ds")
    register_once_more_beside("model", mlflow_home, tmp, ds.mlflow_client, lambda: version_runs(ds.mlflow_client))
    no_empty_entry_but_the_users(report, ds.mlflow_client)
    frame = registration_child.table()
    ds.load_dataframe(frame)
    ds.set_target("y")
    zoo = ModelZoo(ds, experiment_name="zoo")
    X = frame[["a", "b", "c"]].to_numpy()
    reference = LinearRegression().fit(X, frame["y"].to_numpy()).predict(X)
    listed = zoo.list_registered_models()["Name"].tolist()
    assert "whole" in listed
    for name in listed:
        versions = [int(v) for v in zoo.list_registered_models(name)["Version"]]
        assert versions, name
        for version in versions + [None]:
            model = zoo.load_registered_model(name, version=version)
            prediction = model.predict(X)
            if version is None:
                assert model.name == name + "-" + str(max(versions))
            np.testing.assert_allclose(prediction, reference)
    assert len(zoo.list_registered_models("whole")) >= 2
    assert {"beside", "once-more"} <= set(listed)
    for name in users_entries_kept(report, ds.mlflow_client):
        np.testing.assert_allclose(zoo.load_registered_model(name).predict(X), reference)
    # The listings behind deletion by data set pass over entries left without a version.
    zoo.delete_registered_model("whole", "ds")
    assert "whole" not in zoo.list_registered_models()["Name"].tolist()
    assert unlisted_new_names(report, listed)


def test_killed_test_registrations(mlflow_home, tmp_path):
    from quorlin import TestSuite

    tmp = tmp_path / "tmp"
    tmp.mkdir()
    report = run_child("test", mlflow_home, tmp)
    suite = TestSuite(name="suite")
    register_once_more_beside("test", mlflow_home, tmp, suite.mlflow_client,
                              lambda: set(suite.list_registered_tests()["Id"]))
    listed = suite.list_registered_tests()
    # Only the registrations that ran to the end (those killed before removing their staging
    # folder among them): every other killed one stopped before its run lost the incomplete mark.
    completed = [step[3] for step in report["steps"] if step[1] == "remove"]
    assert sorted(listed["Name"].tolist()) == sorted(["beside", "once-more", "whole", "whole"] + completed)
    assert "whole" in completed
    listed = listed[listed["Name"] == "whole"]
    assert all("quorlin.registration_incomplete" not in tags for tags in listed["Tags"])
    for run_id in listed["Id"]:
        record = suite.load_registered_test("whole", run_id=run_id)
        assert record["key"] == "diagnose_accuracy_table"
        assert record["table"]["MSE"].tolist() == [0.5, 0.6]
    assert suite.load_registered_test("whole")["value"] == {"MSE": 0.5}
    assert len(suite.list_registered_tests("whole")) == 3


@pytest.mark.parametrize("make_name, reason", [
    (lambda: "a\x00b", "NUL or other control characters"),
    (lambda: "tab\there", "NUL or other control characters"),
    (lambda: "x" * 300, "too long for a file name"),
    (lambda: "é" * 130, "too long for a file name"),
])
def test_names_the_store_cannot_hold_are_refused_before_writing(mlflow_home, make_name, reason):
    from quorlin import DataSet, ModelZoo, TestSuite
    from quorlin.utils.results import ValidationResult

    name = make_name()
    build, _ = registration_child.dataset_objects()
    ds = build()
    client = ds.mlflow_client
    version_before = ds.version
    runs_before = len(client.search_runs([ds.experiment_id]))
    with pytest.raises(ValueError, match="^Invalid register name .*" + reason):
        ds.register(name=name)
    assert len(client.search_runs([ds.experiment_id])) == runs_before
    assert ds.list_registered_data()["Name"].tolist() == []
    assert ds.version == version_before

    zoo = ModelZoo(ds, experiment_name="zoo")
    from quorlin.models.wrappers.api import quorlin_sklearn_regressor
    from sklearn.linear_model import LinearRegression

    zoo.add_model(quorlin_sklearn_regressor("lin", LinearRegression()), name="lin")
    zoo.train("lin")  # an unfitted model is refused as such first
    with pytest.raises(ValueError, match="^Invalid register name .*" + reason):
        zoo.register("lin", register_name=name)
    assert len(client.search_runs([zoo.experiment_id])) == 0

    suite = TestSuite(name="suite")
    with pytest.raises(ValueError, match="^Invalid test name .*" + reason):
        suite.register(name, ValidationResult(key="k"))
    assert len(client.search_runs([suite.experiment_id])) == 0


def test_longest_name_that_fits_registers_and_loads(mlflow_home):
    from quorlin import DataSet

    build, _ = registration_child.dataset_objects()
    ds = build()
    # 255 bytes with the longest artefact ending, "-protected-extra-data.csv" (25 bytes).
    name = "n" * 230
    ds.register(name=name)
    loaded = DataSet(name="reader")
    loaded.load_registered_data(name)
    assert loaded.name == name and loaded.version == 1
    with pytest.raises(ValueError, match="too long for a file name: 256 bytes"):
        ds.register(name=name + "n")


def test_stored_names_with_control_characters_stay_reachable(mlflow_home, monkeypatch):
    from quorlin import DataSet
    from quorlin.data._dataset import store

    build, _ = registration_child.dataset_objects()
    ds = build()
    # A store written before such names were refused: its entries still load and delete.
    with monkeypatch.context() as patched:
        patched.setattr(store, "_check_register_name", lambda name, ending=None, new=True: None)
        ds.register(name="tab\tname")
    loaded = DataSet(name="reader")
    loaded.load_registered_data("tab\tname")
    assert loaded.name == "tab\tname"
    loaded.delete_registered_data("tab\tname")
    assert loaded.list_registered_data()["Name"].tolist() == []


def _ended_process_id():
    done = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    return int(done.stdout)


# The random part of a staging folder's name: 16 lower-case hexadecimal digits.
RANDOM = "0123456789abcdef"


@pytest.mark.parametrize("make_name, gone", [
    (lambda: "%d-%s-%s" % (os.getpid(), registration_child_start(), RANDOM), False),
    (lambda: "%d-%s-%s" % (os.getppid(), "0", RANDOM), False),
    (lambda: "%d-%s-%s" % (_ended_process_id(), "1", RANDOM), True),
    # The process id names another process now (or the machine was started again).
    (lambda: "%d-%d-%s" % (os.getpid(), int(registration_child_start()) + 1, RANDOM), True),
    (lambda: "notes", False),
    (lambda: "12-x-" + RANDOM, False),
    (lambda: "%d-1-%s-more" % (_ended_process_id(), RANDOM), False),
    # Names of a user's own that read as a process id and a start time: only a whole name that a
    # registration makes is one.
    (lambda: "%d-05-17" % _ended_process_id(), False),
    (lambda: "%d-1-abc" % _ended_process_id(), False),
    (lambda: "%d-1-%s" % (_ended_process_id(), RANDOM.upper()), False),
    (lambda: "%d-1-%s0" % (_ended_process_id(), RANDOM), False),
    (lambda: "%d-01-%s" % (_ended_process_id(), RANDOM), False),
    (lambda: "0%d-1-%s" % (_ended_process_id(), RANDOM), False),
    (lambda: "%d-\u0661-%s" % (_ended_process_id(), RANDOM), False),
    (lambda: "0-1-" + RANDOM, False),
], ids=["this process", "start unknown", "ended", "another process", "other name", "no start", "more parts",
        "a date", "a short random part", "upper-case hexadecimal", "a long random part", "a start with a leading zero",
        "a process id with a leading zero", "other digits than ASCII", "process 0"])
def test_a_staging_folder_is_taken_for_left_behind_only_when_its_process_is_gone(make_name, gone):
    from quorlin.utils._store.staging import _process_gone

    assert _process_gone(make_name()) is gone


def registration_child_start():
    with open("/proc/self/stat") as handle:
        return handle.read().rsplit(")", 1)[1].split()[19]


def test_what_older_registrations_left_is_left_alone(mlflow_home):
    """Runs without the staging tag (an older registration's, a user's own run), incomplete
    test runs of an older registration and folders that no process named stay as they are."""
    from mlflow.entities import ViewType

    from quorlin import TestSuite
    from quorlin.utils.results import ValidationResult

    build, register = registration_child.dataset_objects()
    ds = build()
    register(ds, "first", False)
    client = ds.mlflow_client
    untagged = client.create_run(ds.experiment_id).info.run_id
    client.log_text(untagged, "an older registration's table", "first-raw-data.csv")
    suite = TestSuite(name="suite")
    incomplete = client.create_run(suite.experiment_id, run_name="t",
                                   tags={"quorlin.registration_incomplete": "true"}).info.run_id
    client.log_text(incomplete, "{}", "t.json")
    # A user's folders, two of them named like dates: the second reads as process 2024 (or an
    # ended one) started at "05", with a random part "17".
    others = sorted(["notes", "2024-05-17", "%d-05-17" % _ended_process_id()])
    for name in others:
        (mlflow_home / "staging" / name).mkdir()
        (mlflow_home / "staging" / name / "kept.txt").write_text("kept")
    register(build(), "second", False)
    suite.register("u", ValidationResult(key="k"))
    assert staging_folders(mlflow_home) == others
    assert all((mlflow_home / "staging" / name / "kept.txt").read_text() == "kept" for name in others)
    assert {untagged, incomplete} <= runs_with_artifacts(mlflow_home)
    for run_id in (untagged, incomplete):
        assert client.get_run(run_id).info.lifecycle_stage == "active"
    assert len(client.search_runs([ds.experiment_id], run_view_type=ViewType.ALL)) == 3
    for name in ("first", "second"):
        loaded = build()
        loaded.load_registered_data(name)
        pd.testing.assert_frame_equal(loaded.raw_data, registration_child.table())


def test_a_staging_path_that_is_a_file_is_refused_in_words(mlflow_home):
    from quorlin import ModelZoo, TestSuite
    from quorlin.utils.results import ValidationResult
    from sklearn.linear_model import LinearRegression

    from quorlin.models.wrappers.api import quorlin_sklearn_regressor

    build, _ = registration_child.dataset_objects()
    ds = build()
    zoo = ModelZoo(ds, experiment_name="zoo")
    zoo.add_model(quorlin_sklearn_regressor("lin", LinearRegression()), name="lin")
    zoo.train("lin")  # an unfitted model is refused as such first
    suite = TestSuite(name="suite")
    staging = mlflow_home / "staging"
    staging.write_text("a user's file")
    message = ("^The tracking store's staging folder '" + re.escape(str(staging)) + "' is a file, not a folder: "
               "registrations write their files there before the store keeps them\\. Move or remove that file, and "
               "register again\\.$")
    client = ds.mlflow_client
    for register in (lambda: ds.register(name="data"), lambda: zoo.register("lin"),
                     lambda: suite.register("t", ValidationResult(key="k"))):
        with pytest.raises(FileExistsError, match=message):
            register()
    assert staging.read_text() == "a user's file"
    assert ds.list_registered_data()["Name"].tolist() == [] and zoo.list_registered_models().empty
    assert suite.list_registered_tests().empty
    for experiment in (ds.experiment_id, zoo.experiment_id, suite.experiment_id):
        assert client.search_runs([experiment]) == []


def test_killed_registrations_through_an_experiment_keep_every_link(mlflow_home, tmp_path):
    """Killed at each moment of a registration through an experiment whose first link tag is
    full: the links it had stay, and a version that the store lists is linked, so that the
    hub lists it with its delete.  A link whose version never came is read as gone, and the
    next registration takes it out, with an entry left without a version."""
    from quorlin.utils._store.tag_sets import set_members
    from quorlin.dashboard.panels.registry_panel import RegistryPanel

    tmp = tmp_path / "tmp"
    tmp.mkdir()
    done = subprocess.run([sys.executable, str(CHILD), "link"], env=_child_env(mlflow_home, tmp),
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr[-3000:]
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert {step[-1] for step in report["steps"]} == {"killed"} and len(report["steps"]) > 10
    hub = RegistryPanel()
    client = hub.mlflow_client
    earlier = set(set_members({"models": registration_child.full_first_tag()}, "models"))
    registered = {version.name for version in client.search_model_versions(max_results=10000)}
    outcomes = set()
    dead = []
    for label in [step[3] for step in report["steps"]] + ["whole"]:
        name = "m-" + label
        row = next(row for row in hub.exps if row["name"] == "link-" + label)
        links = set(set_members(client.get_experiment(row["id"]).tags, "models"))
        assert earlier <= links <= earlier | {"ds:" + name}, label
        hub._view_model_(row)
        listed = [item["Name"] for item in hub.models]
        if name in registered:
            # Linked, listed by the hub, and named by its delete account.
            assert "ds:" + name in links and listed == [name], label
            assert '"' + name + '"' in hub._what_an_experiment_delete_takes(row), label
        else:
            assert listed == [], label
            if "ds:" + name in links:
                # Gone, as the hub says (it names a few of the gone models and counts the others,
                # the earlier links' among them); its delete account keeps nothing of it.
                note = hub.exp_registry_widget.note
                gone = [link for link in links if link.split(":", 1)[1] not in registered]
                assert '"' + name + '"' in note or " and " + str(len(gone) - 3) + " more" in note, label
                assert ('"' + name + '" stays' not in hub._what_an_experiment_delete_takes(row)), label
                dead.append(label)
        outcomes.add(name in registered)
    # Kills before and after the version was made, and after the link was written.
    assert outcomes == {True, False} and dead
    assert [model.name for model in client.search_registered_models(max_results=1000) if not model.latest_versions]
    build, register = registration_child.dataset_objects()
    register(build(), "after", False)
    for label in [step[3] for step in report["steps"]] + ["whole"]:
        name = "m-" + label
        row = next(row for row in hub.exps if row["name"] == "link-" + label)
        links = set(set_members(client.get_experiment(row["id"]).tags, "models"))
        assert links == earlier | ({"ds:" + name} if name in registered else set()), label
    assert [model.name for model in client.search_registered_models(max_results=1000)
            if not model.latest_versions] == []
    assert staging_folders(mlflow_home) == []


KILLED_WRITING_SPLIT_ROWS = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import registration_child

def killed(file, **arrays):
    file.write(b"PK half an archive")
    file.flush()
    os.kill(os.getpid(), signal.SIGKILL)

np.savez = killed
build, register = registration_child.dataset_objects()
register(build(), "split-killed", False)
"""


def test_a_split_rows_file_that_a_kill_left_half_written_is_removed(mlflow_home, tmp_path):
    from quorlin.utils._store.staging import own_staging_name

    tmp = tmp_path / "tmp"
    tmp.mkdir()
    done = subprocess.run([sys.executable, "-c", KILLED_WRITING_SPLIT_ROWS, str(CHILD.parent)],
                          env=_child_env(mlflow_home, tmp), capture_output=True, text=True, timeout=300)
    assert done.returncode == -9, done.stderr[-3000:]
    folder = mlflow_home / "split-rows"
    left = sorted(entry.name for entry in folder.iterdir())
    assert len(left) == 1 and left[0].startswith(".staged-"), left
    # One that this process is writing, and a file of a user's, stay.
    own = ".staged-" + own_staging_name() + ".npz"
    for name in (own, ".staged-notes.npz"):
        (folder / name).write_bytes(b"kept")
    build, register = registration_child.dataset_objects()
    ds = build()
    register(ds, "after", False)
    run = ds.mlflow_client.get_model_version("after", "1").run_id
    assert sorted(entry.name for entry in folder.iterdir()) == sorted([own, ".staged-notes.npz", run + ".npz"])
    # The data set whose file was being written was registered before: it loads.
    loaded = build()
    loaded.load_registered_data("split-killed")
    pd.testing.assert_frame_equal(loaded.raw_data, registration_child.table())


def test_the_clean_up_takes_out_the_entry_and_links_a_killed_registration_named(mlflow_home):
    """What a killed registration's folder names goes when it is left without a version: an empty
    entry and the links to a model with no version on the link's data set; an entry or a link
    that has its version stays, and an experiment deleted or gone since is passed over.  An older
    registration named its entry before creating it: one of a user's (not of the toolkit's kind)
    stays, with its description and tags."""
    from quorlin.utils._store.tag_sets import set_members
    from quorlin.utils.constants import QUORLIN_MODEL_TAG

    build, register = registration_child.dataset_objects()
    ds = build()
    client = ds.mlflow_client
    user = client.create_experiment("user", tags={"models": "d:gone,d:kept,other:x"})
    deleted = client.create_experiment("deleted", tags={"models": "d:gone"})
    client.delete_experiment(deleted)
    for name, datasets in (("kept", ["d"]), ("empty", []), ("gone", ["elsewhere"])):
        client.create_registered_model(name, tags={"artifact_type": QUORLIN_MODEL_TAG})
        for dataset in datasets:
            client.create_model_version(name, "file:///nowhere", tags={"dataset": dataset})
    registration_child.users_entry("users")
    for entry, links, random in (("empty", [[user, "d:gone"], [deleted, "d:gone"], ["999999", "d:gone"]], RANDOM),
                                 ("kept", [[user, "d:kept"]], RANDOM[::-1]),
                                 ("users", [], "00112233445566ff")):
        folder = mlflow_home / "staging" / ("%d-1-%s" % (_ended_process_id(), random))
        folder.mkdir(parents=True)
        (folder / ".registration.json").write_text(json.dumps({"entry": entry, "links": links}))
    register(ds, "after", False)
    assert staging_folders(mlflow_home) == []
    assert set_members(client.get_experiment(user).tags, "models") == ["d:kept", "other:x"]
    assert client.get_experiment(deleted).tags["models"] == "d:gone"
    assert sorted(model.name for model in client.search_registered_models()) == ["after", "gone", "kept", "users"]
    users = client.get_registered_model("users")
    assert (users.description, users.tags) == (registration_child.USERS_DESCRIPTION, registration_child.USERS_TAGS)


def test_a_registration_that_could_not_take_back_its_entry_leaves_it_to_the_next_one(mlflow_home):
    """A registration of this process that ended without taking back what it made marks its
    folder so: the next registration takes out what it names while the process runs, and passes
    over the folder of a registration of this process that still runs."""
    from quorlin.utils._store.staging import create_entry, end_staging, new_staging_folder
    from quorlin.utils.constants import QUORLIN_MODEL_TAG

    build, register = registration_child.dataset_objects()
    ds = build()
    client = ds.mlflow_client
    registration_child.users_entry("users")
    ended, _ = new_staging_folder(client)
    assert create_entry(client, ended, "made", {"artifact_type": QUORLIN_MODEL_TAG})
    with pytest.raises(ValueError, match="'users' already belongs to a registered model that quorlin did not make"):
        create_entry(client, ended, "users", {"artifact_type": QUORLIN_MODEL_TAG})
    end_staging(ended, undone=False)
    running, _ = new_staging_folder(client)
    assert create_entry(client, running, "running", {"artifact_type": QUORLIN_MODEL_TAG})
    register(ds, "after", False)
    assert staging_folders(mlflow_home) == [os.path.basename(running)]
    assert sorted(model.name for model in client.search_registered_models()) == ["after", "running", "users"]
    end_staging(running)
    assert staging_folders(mlflow_home) == []

"""A tracking store moved or copied to another folder: everything loads from the folder it is in
now, a copy never reads nor writes the old folder's files, and a missing file is named where it
was looked for."""
import os
import re
import shutil

import numpy as np
import pandas as pd
import pytest

from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.models import QoDecisionTreeClassifier
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils._warning import QuorlinWarning
from quorlin.utils.results import ValidationResult


def table(seed=0, n=120):
    rng = np.random.RandomState(seed)
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n)})
    frame["y"] = (frame["x1"] - frame["x2"] + rng.normal(scale=0.5, size=n) > 0).astype(int)
    return frame


def split_dataset(name, seed=0):
    dataset = DataSet(name=name)
    dataset.load_dataframe(table(seed))
    dataset.set_target("y")
    dataset.set_random_split(test_ratio=0.5, random_state=0)
    return dataset


def leaderboard_models(experiment):
    board = ModelLeaderboardPanel(experiment)
    board.show_panel()
    return sorted(item["Model"] for item in board.leaderboard_out.items)


def files_under(folder):
    return {str(path.relative_to(folder)): path.read_bytes() for path in folder.rglob("*") if path.is_file()}


@pytest.fixture
def first_home(tmp_path, monkeypatch):
    """A store with a data set of an experiment, a model of it and a test result."""
    home = tmp_path / "first"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    experiment = Experiment("moving")
    experiment.data_load(split_dataset("moving_data"))
    zoo = ModelZoo(experiment.get_dataset(), experiment_name="moving_data:moving")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=2, random_state=0), name="tree")
    zoo.train("tree")
    experiment.register_model("tree", zoo)
    TestSuite(name="moving").register("result", ValidationResult("diagnose_accuracy_table", data="test"))
    assert leaderboard_models(experiment) == ["tree"]
    return home


def check_store_here(home, monkeypatch):
    """Everything loads in the store at ``home``, and what is registered there lands there."""
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    experiment = Experiment("moving")
    pd.testing.assert_frame_equal(experiment.ds.raw_data, table())
    loaded = DataSet()
    loaded.load_registered_data("moving_data")
    pd.testing.assert_frame_equal(loaded.raw_data, table())
    assert leaderboard_models(experiment) == ["tree"]
    zoo = ModelZoo(loaded, experiment_name="moving_data:moving")
    assert type(zoo.load_registered_model("tree")).__name__ == "QoDecisionTreeClassifier"
    assert TestSuite(name="moving").load_registered_test("result")["key"] == "diagnose_accuracy_table"
    # New versions of the data set and the model, in the experiments made before the move.
    dataset = split_dataset("moving_data", seed=1)
    with pytest.warns(QuorlinWarning, match="'tree' version 1 of the experiment 'moving'\\.$"):
        dataset.register(override=True)
    again = DataSet()
    again.load_registered_data("moving_data")
    assert again.version == 2
    pd.testing.assert_frame_equal(again.raw_data, table(1))
    zoo = ModelZoo(again, experiment_name="moving_data:moving")
    zoo.add_model(QoDecisionTreeClassifier(max_depth=3, random_state=0), name="deeper")
    zoo.train("deeper")
    experiment.register_model("deeper", zoo)
    assert leaderboard_models(experiment) == ["deeper"]
    run = loaded.mlflow_client.get_model_version("moving_data", "2").run_id
    assert list(home.glob("mlruns/*/" + run + "/artifacts/moving_data-tables.zip"))


def test_a_moved_store_loads_and_registers_in_its_new_folder(first_home, tmp_path, monkeypatch):
    moved = tmp_path / "moved"
    shutil.move(str(first_home), str(moved))
    check_store_here(moved, monkeypatch)
    # Nothing was read from, or written to, the folder the store left.
    assert not first_home.exists()


def test_a_copied_store_reads_its_own_files_while_the_old_folder_changes(first_home, tmp_path, monkeypatch):
    copy = tmp_path / "copy"
    shutil.copytree(first_home, copy)
    # The old folder stays, its artefacts changed: a copy that read them would find them damaged.
    for path in (first_home / "mlruns").rglob("*"):
        if path.is_file():
            path.write_bytes(b"changed")
    before = files_under(first_home)
    check_store_here(copy, monkeypatch)
    assert files_under(first_home) == before


@pytest.mark.parametrize("missing", ["folder", "archive"])
def test_a_missing_file_is_named_where_it_was_looked_for(first_home, tmp_path, monkeypatch, missing):
    copy = tmp_path / "copy"
    shutil.copytree(first_home, copy)
    monkeypatch.setenv("MLFLOW_HOME", str(copy))
    reader = DataSet()
    run = reader.mlflow_client.get_model_version("moving_data", "1").run_id
    (folder,) = copy.glob("mlruns/*/" + run + "/artifacts")
    looked_for = folder if missing == "folder" else folder / "moving_data-tables.zip"
    if missing == "folder":
        shutil.rmtree(folder)
    else:
        os.remove(looked_for)
    message = ("^The stored copy of the data set 'moving_data', version 1, is missing: its files were looked for "
               "at " + re.escape(repr(str(looked_for))) + ", which does not exist, so nothing was loaded. The store in "
               + re.escape(repr(str(copy))) + " keeps its artefacts in its folder 'mlruns'")
    with pytest.raises(ValueError, match=message):
        reader.load_registered_data("moving_data")
    assert reader.raw_data is None

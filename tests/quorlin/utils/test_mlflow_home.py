import os

import pytest
from mlflow import MlflowClient

import mlflow.tracking._tracking_service.utils as tracking_utils
from quorlin.utils.mlflow import clear_mlflow_home, get_mlflow_config, get_mlflow_home, open_store, set_mlflow_home

# The tracking library's own default artefact root, which the toolkit leaves as it is.
LIBRARY_DEFAULT_ROOT = tracking_utils.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH


@pytest.fixture
def user_home(tmp_path, monkeypatch):
    home = tmp_path / "user"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.delenv("MLFLOW_HOME", raising=False)
    return str(home)


def test_default_home_and_config(user_home):
    expected = user_home + "/quorlin_mlflow"
    assert get_mlflow_home() == expected and os.path.isdir(expected)
    assert get_mlflow_config() == (expected, "sqlite:///" + expected + "/quorlin.db", expected + "/mlruns")
    assert tracking_utils.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH == LIBRARY_DEFAULT_ROOT
    assert get_mlflow_home() == expected  # idempotent
    assert "MLFLOW_HOME" not in os.environ


@pytest.mark.parametrize("value, suffix", [("~/store", "/store"), ("~/store/", "/store/")])
def test_tilde_and_trailing_slash(user_home, monkeypatch, value, suffix):
    monkeypatch.setenv("MLFLOW_HOME", value)
    home, uri, folder = get_mlflow_config()
    assert home == user_home + suffix
    assert uri == "sqlite:///" + home + "/quorlin.db" and folder == home + "/mlruns"


def test_empty_home_is_not_replaced(monkeypatch):
    monkeypatch.setenv("MLFLOW_HOME", "")
    with pytest.raises(OSError):
        get_mlflow_home()


def test_relative_home_is_made_absolute(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("MLFLOW_HOME", "rel/home")
    home, uri, folder = get_mlflow_config()
    assert home == str(tmp_path) + "/rel/home" and os.path.isdir(home)
    assert folder == home + "/mlruns" and tracking_utils.DEFAULT_LOCAL_FILE_AND_ARTIFACT_PATH == LIBRARY_DEFAULT_ROOT


def test_set_mlflow_home(user_home, monkeypatch):
    set_mlflow_home()
    assert os.environ["MLFLOW_HOME"] == user_home + "/quorlin_mlflow" and os.path.isdir(user_home + "/quorlin_mlflow")
    set_mlflow_home("~/a/b")
    assert os.environ["MLFLOW_HOME"] == user_home + "/a/b" and os.path.isdir(user_home + "/a/b")
    assert get_mlflow_home() == user_home + "/a/b"
    monkeypatch.chdir(user_home)
    set_mlflow_home("rel")
    assert os.environ["MLFLOW_HOME"] == user_home + "/rel"


@pytest.mark.parametrize("users_client_first", [False, True])
def test_experiment_artifacts_land_in_home(mlflow_home, tmp_path, monkeypatch, users_client_first):
    """The toolkit's experiments keep their files in the home; one that a user makes in the same
    store with the library's own client keeps the library's default root (the working folder's),
    whichever of the two opened the store first in the process."""
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    home, uri, folder = get_mlflow_config()
    if users_client_first:
        users = MlflowClient(tracking_uri=uri)
    client = open_store()
    if not users_client_first:
        users = MlflowClient(tracking_uri=uri)
    exp_id = client.create_experiment("artefact_probe")
    assert client.get_experiment(exp_id).artifact_location == "file://" + folder + "/" + exp_id
    run = client.create_run(exp_id)
    assert os.path.isfile(home + "/quorlin.db")
    assert run.info.artifact_uri == "file://" + folder + "/" + exp_id + "/" + run.info.run_id + "/artifacts"
    mine = users.create_experiment("mine")
    assert users.get_experiment(mine).artifact_location == str(work / "mlruns" / mine)
    # A store that the toolkit builds keeps its default experiment's files in the home too.
    default_root = str(work / "mlruns" / "0") if users_client_first else "file://" + folder + "/0"
    assert client.get_experiment("0").artifact_location == default_root


def test_clear_mlflow_home(mlflow_home):
    # A home that does not exist yet is created and removed again.
    clear_mlflow_home()
    assert not mlflow_home.exists()
    get_mlflow_home()
    (mlflow_home / "mlruns" / "0").mkdir(parents=True)
    (mlflow_home / "quorlin.db").write_text("")
    clear_mlflow_home()
    assert not mlflow_home.exists()


@pytest.mark.parametrize("target, reason", [
    ("/", "it is the file-system root"),
    ("~", "it is the user's home folder"),
    ("other", "it holds neither quorlin.db nor mlruns"),
])
def test_clear_mlflow_home_refuses(user_home, monkeypatch, target, reason):
    other = os.path.join(user_home, "other")
    os.makedirs(other)
    open(os.path.join(other, "notes.txt"), "w").close()
    monkeypatch.setenv("MLFLOW_HOME", {"/": "/", "~": user_home, "other": other}[target])
    with pytest.raises(ValueError) as info:
        clear_mlflow_home()
    assert str(info.value) == "Refusing to clear the tracking home '" + os.environ["MLFLOW_HOME"] + "': " + reason + "."
    assert os.path.isfile(os.path.join(other, "notes.txt"))


_FIRST_DATASET = """
import os, sys, time
import quorlin, mlflow  # the slow imports before the start line
open(sys.argv[1] + ".ready", "w").close()
while not os.path.exists(sys.argv[2]):
    time.sleep(0.005)
from quorlin import DataSet
print(DataSet().experiment_id)
"""


def test_processes_opening_a_fresh_store_at_once_all_succeed(tmp_path):
    # Opened together, a fresh store's schema migrations ran over each other and processes died.
    import subprocess
    import sys
    import time

    home, go = tmp_path / "home", tmp_path / "go"
    env = dict(os.environ, MLFLOW_HOME=str(home), OMP_NUM_THREADS="1")
    procs = [subprocess.Popen([sys.executable, "-c", _FIRST_DATASET, str(tmp_path / str(k)), str(go)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for k in range(4)]
    try:
        deadline = time.time() + 120
        while not all((tmp_path / (str(k) + ".ready")).exists() for k in range(4)) and time.time() < deadline:
            if any(p.poll() is not None for p in procs):
                break
            time.sleep(0.01)
        go.touch()
        results = [p.communicate(timeout=180) + (p.returncode,) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
    assert [code for _, _, code in results] == [0] * 4, [err[-2000:] for _, err, code in results if code]
    # one experiment, created by one of them and found by the others
    assert len({out.strip() for out, _, _ in results}) == 1


def test_clear_mlflow_home_ignores_the_lock_file(mlflow_home):
    get_mlflow_home()
    (mlflow_home / "quorlin.db.lock").write_text("")
    clear_mlflow_home()
    assert not mlflow_home.exists()


@pytest.mark.parametrize("gone", ["renamed", "removed"])
def test_a_store_gone_from_its_path_is_said_gone_and_none_is_made_in_its_place(mlflow_home, gone):
    import shutil

    import pandas as pd

    from quorlin import DataSet
    from quorlin.utils.mlflow import StoreGoneError

    ds = DataSet(name="kd")
    ds.load_dataframe(pd.DataFrame({"a": [0.0, 1.0, 2.0, 3.0], "y": [0, 1, 0, 1]}))
    ds.set_target("y")
    ds.register(name="kd")
    kept = DataSet()
    kept.load_registered_data("kd")
    if gone == "renamed":
        os.rename(mlflow_home, str(mlflow_home) + "-moved")
    else:
        shutil.rmtree(mlflow_home)
    roads = {"listing of a data set that holds the store": kept.list_registered_data,
             "loading through it": lambda: kept.load_registered_data("kd"),
             "a new data set's listing": lambda: DataSet().list_registered_data(),
             "opening": open_store, "registration": lambda: ds.register(name="kd2")}
    for road, walk in roads.items():
        with pytest.raises(StoreGoneError) as said:
            walk()
        assert str(said.value).startswith("The store at '" + str(mlflow_home) + "' is gone from its path"), road
        assert not mlflow_home.exists(), road
    # Started anew on purpose: cleared, then opened.
    clear_mlflow_home()
    open_store()
    assert (mlflow_home / "quorlin.db").exists()

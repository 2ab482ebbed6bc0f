"""Shared fixtures: every test that touches the tracking store gets its own MLflow home."""
import os

import pytest


@pytest.fixture
def mlflow_home(tmp_path, monkeypatch):
    """A fresh, empty tracking home for one test."""
    home = tmp_path / "mlflow_home"
    monkeypatch.setenv("MLFLOW_HOME", str(home))
    return home


@pytest.fixture(scope="module")
def module_mlflow_home(tmp_path_factory):
    """One tracking home shared by the tests of a module (schema migrations take seconds)."""
    home = tmp_path_factory.mktemp("mlflow_home")
    old = os.environ.get("MLFLOW_HOME")
    os.environ["MLFLOW_HOME"] = str(home)
    yield home
    if old is None:
        os.environ.pop("MLFLOW_HOME", None)
    else:
        os.environ["MLFLOW_HOME"] = old

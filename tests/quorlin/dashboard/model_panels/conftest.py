"""An experiment for the model panels: a small regression data set as its raw data set and a
small classification data set, registered a second later, as its processed one (so it is the
newest and the panels open on it). One tracking store per test module."""
import pytest
from model_panel_helpers import register_newer, small_dataset

from quorlin.dashboard.experiment import Experiment


@pytest.fixture(scope="module")
def experiment(module_mlflow_home, screen_reported):
    """Experiment "panels": raw "Houses" (regression), processed "Credit" (classification),
    both split; the data-set select is unlocked."""
    experiment = Experiment("panels")
    small_dataset("houses").register(name="Houses")
    experiment.data_load("Houses")
    register_newer(small_dataset("credit"), "Credit")
    experiment.link_dataset("Credit", md=True)
    experiment.support_multiple_datasets()
    return experiment

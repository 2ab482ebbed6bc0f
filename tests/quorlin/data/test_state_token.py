"""The number a data set gives its state: every change gives a new one, reading keeps it."""
import numpy as np
import pandas as pd
import pytest

# A move of the target warns, naming the former target (tested with the roles); here it is a step.
pytestmark = pytest.mark.filterwarnings("ignore:.*is no longer the target:UserWarning")


def _frame(n=60, seed=0):
    rng = np.random.RandomState(seed)
    return pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n), "w": rng.uniform(1, 2, size=n),
                         "g": rng.randint(0, 2, size=n), "y": rng.normal(size=n)})


@pytest.fixture
def ds(module_mlflow_home):
    from quorlin import DataSet

    data = DataSet(name="numbered")
    data.load_dataframe(_frame())
    data.set_target("y")
    data.set_random_split(test_ratio=0.3, random_state=0)
    data.set_raw_extra_data("extra", _frame(n=20, seed=1))
    return data


def _preprocessed(ds):
    ds.scale_numerical(features=["x1"], method="minmax")
    ds.preprocess()


CHANGES = {
    "set_feature_type": lambda ds: ds.set_feature_type("g", "categorical"),
    "set_active_features": lambda ds: ds.set_active_features(["x1"]),
    "set_inactive_features": lambda ds: ds.set_inactive_features(["x2"]),
    "set_target": lambda ds: ds.set_target("x2"),
    "set_task_type": lambda ds: ds.set_task_type("Classification"),
    "set_sample_weight": lambda ds: ds.set_sample_weight("w"),
    "set_prediction": lambda ds: ds.set_prediction("x2"),
    "set_active_samples": lambda ds: ds.set_active_samples("train", [0, 1, 2]),
    "set_inactive_samples": lambda ds: ds.set_inactive_samples("main", [0]),
    "set_random_split": lambda ds: ds.set_random_split(test_ratio=0.3, random_state=0),
    "set_train_idx": lambda ds: ds.set_train_idx(ds.train_idx[:10]),
    "set_test_idx": lambda ds: ds.set_test_idx(ds.test_idx[:5]),
    "set_raw_extra_data": lambda ds: ds.set_raw_extra_data("more", _frame(n=5)),
    "delete_extra_data": lambda ds: ds.delete_extra_data("extra"),
    "set_protected_data": lambda ds: ds.set_protected_data(pd.DataFrame({"sex": np.arange(60) % 2})),
    "set_protected_extra_data": lambda ds: ds.set_protected_extra_data("extra", pd.DataFrame({"s": np.zeros(20)})),
    "preprocess": _preprocessed,
    "reset_preprocess": lambda ds: ds.reset_preprocess(),
    "load_dataframe": lambda ds: ds.load_dataframe(_frame(seed=3)),
    "register and load again": lambda ds: (ds.register(name="numbered_set", override=True),
                                           ds.load_registered_data("numbered_set")),
}


@pytest.mark.parametrize("change", list(CHANGES), ids=list(CHANGES))
def test_every_change_gives_a_new_number(ds, change):
    before = ds._state_token
    CHANGES[change](ds)
    assert ds._state_token != before


def test_reading_and_recording_steps_keep_the_number(ds):
    before = ds._state_token
    ds.get_X_y_data("test"), ds.get_data("extra"), ds.train_sample_weight, ds.summary(), ds.feature_names
    ds.scale_numerical(features=["x1"], method="minmax")  # recorded only: the data stay as they are
    assert ds._state_token == before

"""Fixtures of the data-set core tests: small tables and a data set with pipeline hooks."""
import dill
import numpy as np
import pandas as pd
import pytest

from quorlin.data.base import DataSetBase


class HookedDataSet(DataSetBase):
    """The core plus the three hooks that the public data set adds (a trivial pipeline state)."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.pipeline_state = {"raw_meta_info": None, "pending_steps": [], "executed_steps": []}
        self.preprocess_calls = 0

    def _preprocess_data(self):
        self.preprocess_calls += 1

    def save_preprocessing(self, path_or_buf, run_id):
        file = str(path_or_buf) + ".pkl"
        with open(file, "wb") as handle:
            dill.dump(self.pipeline_state, handle)
        self.mlflow_client.log_artifact(run_id, file)

    def load_preprocessing(self, path_or_buf):
        with open(path_or_buf, "rb") as handle:
            state = dill.load(handle)
        self.pipeline_state = state


@pytest.fixture(scope="session")
def hooked_cls():
    return HookedDataSet


def make_frame(n=40, seed=0):
    """Columns a (numerical), b (categorical), c (numerical), w (weights), y (numerical)."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "a": rng.normal(size=n),
        "b": rng.integers(0, 3, size=n),
        "c": rng.normal(size=n) * 10,
        "w": rng.uniform(0.5, 1.5, size=n),
        "y": rng.normal(size=n),
    })


@pytest.fixture
def frame():
    return make_frame()


@pytest.fixture
def loaded(frame):
    ds = HookedDataSet(name="toy")
    ds.load_dataframe(frame)
    return ds

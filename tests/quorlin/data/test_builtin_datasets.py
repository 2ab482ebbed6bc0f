import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import quorlin.data
from quorlin.data.meta_info import DataMetaInfo
from quorlin.data.utils.checks import check_type
from quorlin.data.utils.loading import BUILTIN_DATASETS, load_builtin_data

ROOT = Path(__file__).resolve().parents[3]
DATASET_DIR = Path(quorlin.data.__file__).parent / "dataset"
TASKS = {"BikeSharing": "Regression", "CaliforniaHousing": "Regression",
         "TaiwanCredit": "Classification", "SimuCredit": "Classification"}
# The categorical columns of each table (the others are numerical): their gaps lie in columns
# of many values, so no type depends on them.
CATEGORICAL = {"BikeSharing": ["season", "yr", "holiday", "workingday", "weathersit"],
               "TaiwanCredit": ["SEX", "EDUCATION", "MARRIAGE", "FLAG"],
               "SimuCredit": ["Gender", "Race", "Status"],
               "CaliforniaHousing": ["OceanProximity"]}


def test_names_in_order():
    assert BUILTIN_DATASETS == ["BikeSharing", "TaiwanCredit", "SimuCredit", "CaliforniaHousing"]


@pytest.mark.parametrize("name", BUILTIN_DATASETS)
def test_table_shape_types_and_target(name):
    df = load_builtin_data(name)
    path = DATASET_DIR / (name + ".csv")
    assert df.equals(pd.read_csv(path)) and path.stat().st_size < 3_000_000
    assert 2_000 <= len(df) <= 20_000 and list(df.index) == list(range(len(df)))
    types, mixed = check_type(df)
    assert mixed == {} and "categorical" in types[:-1] and "numerical" in types[:-1]
    assert types == ["categorical" if c in CATEGORICAL[name] else "numerical" for c in df.columns]
    meta = DataMetaInfo(name=name, feature_names=list(df.columns), feature_types=types)
    assert meta.target_feature_name == df.columns[-1] and meta.task_type == TASKS[name]
    assert df.iloc[:, -1].notna().all()
    if TASKS[name] == "Classification":
        assert sorted(df.iloc[:, -1].unique()) == [0, 1]
    n_missing = int(df.isna().sum().sum())
    assert 0 < n_missing < 0.01 * df.size


@pytest.mark.parametrize("name, meant", [("bikesharing", "BikeSharing"), (" BikeSharing", "BikeSharing"),
                                         ("BikeSharing.csv", "BikeSharing"), ("TaiwanCredit ", "TaiwanCredit"),
                                         ("CalforniaHousing", "CaliforniaHousing"), ("Iris", None), (None, None)])
def test_unknown_names_are_refused(name, meant):
    # Matched exactly, letter case included: the message names the name, the built-in ones and
    # the one probably meant.
    with pytest.raises(RuntimeError) as err:
        load_builtin_data(name)
    assert str(err.value) == (
        "The specified data does not exist. " + repr(name) + " is not a built-in data set: the built-in ones are "
        "'BikeSharing', 'TaiwanCredit', 'SimuCredit', 'CaliforniaHousing', spelt exactly so"
        + (" (did you mean " + repr(meant) + "?)" if meant else "")
        + ". A table of your own loads with load_csv or load_dataframe.")


def test_each_call_reads_a_new_frame():
    a, b = load_builtin_data("SimuCredit"), load_builtin_data("SimuCredit")
    assert a is not b and a.equals(b)
    a.iloc[0, 0] = -1
    assert not a.equals(b)


def test_generator_reproduces_the_shipped_tables(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "scripts" / "make_builtin_datasets.py"), "--out", str(tmp_path)],
                   check=True, capture_output=True)
    for name in BUILTIN_DATASETS:
        fresh, shipped = pd.read_csv(tmp_path / (name + ".csv")), load_builtin_data(name)
        # Tolerance: last-digit rounding of transcendental functions may differ between CPUs.
        pd.testing.assert_frame_equal(fresh, shipped, check_exact=False, rtol=1e-3)
        assert np.array_equal(fresh.isna().values, shipped.isna().values)

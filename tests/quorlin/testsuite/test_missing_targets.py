"""Rows whose target is missing are left out of every test that scores the model against the
target, with a warning that counts them: each test answers as it does on the same data set
with those rows made inactive, and the rows it reports by position are the split's."""
import warnings

import numpy as np
import pandas as pd
import pytest

N = 240
GROUPS = {"g": {"feature": "g", "protected": 1, "reference": 0}}


def frame(task, seed=0):
    rng = np.random.RandomState(seed)
    X = pd.DataFrame(rng.normal(size=(N, 3)), columns=["a", "b", "c"])
    signal = X["a"] - X["b"] + 0.5 * X["a"] * X["c"]
    y = (signal + rng.normal(scale=0.5, size=N) > 0).astype(float) if task == "Classification" else signal
    holes = rng.choice(N, 24, replace=False)
    return X.assign(y=np.where(np.isin(np.arange(N), holes), np.nan, y))


def data_set(name, table, task, twin):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(table)
    ds.set_task_type(task)
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    if twin:
        # The twin holds the same rows, those without a target switched off.
        missing = table["y"].isna().to_numpy()
        for split in ("train", "test"):
            raw = np.asarray(getattr(ds, "raw_" + split + "_idx"))
            ds.set_inactive_samples(split, np.flatnonzero(missing[raw]))
    return ds


@pytest.fixture(scope="module")
def pairs(module_mlflow_home):
    """By task: (suite on the data set with missing targets, suite on its twin, positions of the
    test rows with a target among the test split's rows)."""
    from quorlin import TestSuite
    from quorlin.models import QoLGBMClassifier, QoLGBMRegressor

    built = {}
    for task, make in (("Classification", QoLGBMClassifier), ("Regression", QoLGBMRegressor)):
        table = frame(task)
        holed = data_set("holed-" + task, table, task, twin=False)
        twin = data_set("twin-" + task, table, task, twin=True)
        model = make(n_estimators=20, max_depth=3, verbose=-1, n_jobs=1, random_state=0).fit(twin.train_x,
                                                                                           twin.train_y)
        kept = np.flatnonzero(table["y"].notna().to_numpy()[holed.test_idx])
        built[task] = TestSuite(holed, model, name="holed"), TestSuite(twin, model, name="twin"), kept
    return built


def data_infos(value):
    """Every data_info record of a result value, in a fixed order."""
    if isinstance(value, dict):
        if "sample_idx1" in value:
            return [value]
        return [info for key in sorted(value, key=str) for info in data_infos(value[key])]
    if isinstance(value, list):
        return [info for element in value for info in data_infos(element)]
    return []


def sample_ids(value):
    return [np.asarray(record["Sample_ID"]) for record in value] if isinstance(value, list) else []


CASES = [
    ("accuracy table", lambda ts: ts.diagnose_accuracy_table()),
    ("residual analysis", lambda ts: ts.diagnose_residual_analysis(features="a")),
    ("slicing accuracy", lambda ts: ts.diagnose_slicing_accuracy(features="a", bins=4)),
    ("slicing overfit", lambda ts: ts.diagnose_slicing_overfit(features="a", bins=4)),
    ("slicing reliability", lambda ts: ts.diagnose_slicing_reliability(features="a", bins=4)),
    ("slicing robustness", lambda ts: ts.diagnose_slicing_robustness(features="a", bins=4, n_repeats=2)),
    ("robustness", lambda ts: ts.diagnose_robustness(n_repeats=2, noise_levels=0.2)),
    ("reliability", lambda ts: ts.diagnose_reliability()),
    ("resilience", lambda ts: ts.diagnose_resilience(alphas=(0.2, 0.5))),
    ("residual cluster", lambda ts: ts.diagnose_residual_cluster(n_clusters=3, n_estimators=10)),
    ("weakness region", lambda ts: ts.diagnose_weakness_region(bins=3, min_count=5, geometry_num_trees=5,
                                                               mi_n_estimators=10)),
    ("permutation importance", lambda ts: ts.explain_pfi(n_repeats=2)),
]


@pytest.mark.parametrize("task", ["Classification", "Regression"])
@pytest.mark.parametrize("run", [case[1] for case in CASES], ids=[case[0] for case in CASES])
def test_rows_without_a_target_are_left_out_with_a_warning(pairs, task, run):
    holed, twin, kept = pairs[task]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = run(twin)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run(holed)
    texts = [str(w.message) for w in caught if "no target value (NaN)" in str(w.message)]
    assert texts and all("are left out of its scores" in text for text in texts)
    if result.table is not None:
        got, want = result.table, expected.table
        if isinstance(got, pd.DataFrame):
            numbers = got.select_dtypes("number").columns
            np.testing.assert_allclose(got[numbers].to_numpy(dtype=float), want[numbers].to_numpy(dtype=float),
                                       rtol=1e-9, atol=1e-12, equal_nan=True)
    elif result.key == "explain_pfi":
        np.testing.assert_allclose(result.value["Importance"], expected.value["Importance"], rtol=1e-9)
    # Positions name the rows of the split, those with a target among them.
    for got, want in zip(data_infos(result.value), data_infos(expected.value)):
        if got["dataset1"] == "test":
            np.testing.assert_array_equal(got["sample_idx1"], kept[np.asarray(want["sample_idx1"], dtype=int)])
            np.testing.assert_array_equal(got["sample_idx2"], kept[np.asarray(want["sample_idx2"], dtype=int)])
    for got, want in zip(sample_ids(result.value), sample_ids(expected.value)):
        np.testing.assert_array_equal(got, kept[want.astype(int)])


@pytest.mark.parametrize("metric, left_out", [("PR", True), ("AIR", False)])
def test_slicing_fairness_leaves_out_rows_only_for_the_measures_against_the_truth(pairs, metric, left_out):
    holed, _, kept = pairs["Classification"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = holed.diagnose_slicing_fairness(GROUPS, features="a", metric=metric, bins=3)
    warned = any("no target value (NaN)" in str(w.message) for w in caught)
    assert warned == left_out
    ids = np.concatenate([np.asarray(record["Sample_ID"]) for record in result.value["g"]])
    expected = kept if left_out else np.arange(len(holed.get_dataset().test_idx))
    np.testing.assert_array_equal(np.sort(ids), expected)

"""One seed, one answer: every public test of the suite that takes a seed, on both tasks, answers
the same bytes (its whole registered record: table, value, charts) in two fresh processes under
one seed. Each process runs every such test once and prints a digest per test; the two processes
run side by side, once for the module. The tests are enumerated from the suite's class, so that a
test given a seed later is walked too.

The data set is small but has enough features (14) that kernel SHAP samples its coalitions instead
of enumerating them all, and the explanation of given baseline rows draws too."""
import hashlib
import inspect
import json
import os
import subprocess
import sys
import warnings

import pytest

_PREFIXES = ("diagnose_", "explain_", "interpret_", "compare_")
N_FEATURES = 14
N = 160
# Lighter work than the defaults, and the settings under which a test draws (a sample smaller than
# the split, a perturbation, given baseline rows).
SETTINGS = {
    "explain_pfi": dict(n_repeats=2, sample_size=60),
    "explain_hstatistic": dict(features=("x0", "x1", "x2"), sample_size=60, grid_resolution=4),
    "explain_pdp": dict(features=("x0", "x1"), sample_size=60, grid_resolution=5),
    "explain_ale": dict(features=("x0", "x1"), sample_size=60, grid_resolution=5),
    "explain_shap": dict(baseline_sample_size=20),
    "diagnose_residual_analysis": dict(features="x0", sample_size=30),
    "diagnose_residual_cluster": dict(n_estimators=5, n_clusters=3, n_repeats=2, cluster_method="rf",
                                      sample_size=30),
    "compare_residual_cluster": dict(n_estimators=5, n_clusters=3, n_repeats=2, response_type="abs_residual_perturb"),
    "diagnose_weakness_region": dict(geometry_method="carf", geometry_n_estimators=5, mi_n_estimators=5,
                                     mi_n_splits=2, bins=2, min_count=5, top_n_features=2),
    "diagnose_robustness": dict(n_repeats=2), "compare_robustness": dict(n_repeats=2),
    "diagnose_slicing_robustness": dict(n_repeats=2, features="x0"),
    "compare_slicing_robustness": dict(n_repeats=2, features="x0"),
    "diagnose_slicing_reliability": dict(features="x0"), "compare_slicing_reliability": dict(features="x0"),
    "diagnose_resilience": dict(method="worst-cluster", n_clusters=3),
    "compare_resilience": dict(method="worst-cluster", n_clusters=3),
    "interpret_effects_moe_average": dict(features="x0", grid_size=5, sample_size=30),
}
# Further cells of a test under another setting that draws otherwise: (cell name, test, arguments).
EXTRA = [("explain_shap[baseline_sample_index]", "explain_shap", dict(baseline_sample_index=tuple(range(8)))),
         ("explain_shap[baseline_sample_size=None]", "explain_shap", dict(baseline_sample_size=None))]
# The interpretations answer on a model of their family.
_FAMILY = {"interpret_effects_moe_average": "moe"}


def _suite_key(test, task):
    return _FAMILY[test] + "-" + task if test in _FAMILY else task


def seeded_tests():
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    return sorted(name for name, method in inspect.getmembers(LocalTestSuite, inspect.isfunction)
                  if name.startswith(_PREFIXES) and "random_state" in inspect.signature(method).parameters)


_TASKS = ("Classification", "Regression")


def cells():
    made = [(test, test, task, SETTINGS.get(test, {})) for test in seeded_tests() for task in _TASKS]
    made += [(name, test, task, settings) for name, test, settings in EXTRA for task in _TASKS]
    return made


def _suites():
    import numpy as np
    import pandas as pd
    from sklearn.linear_model import LinearRegression, LogisticRegression

    import quorlin.models as models
    from quorlin import DataSet, TestSuite

    made = {}
    for task in ("Classification", "Regression"):
        rng = np.random.default_rng(0)
        frame = pd.DataFrame(rng.normal(size=(N, N_FEATURES)), columns=["x%d" % i for i in range(N_FEATURES)])
        signal = frame["x0"] + frame["x1"] - frame["x2"] + rng.normal(size=N)
        frame["y"] = (signal > 0).astype(int) if task == "Classification" else signal
        ds = DataSet(name="seeded-" + task)
        ds.load_dataframe(frame)
        ds.set_target("y")
        ds.set_task_type(task)
        ds.set_random_split(random_state=0)
        family = LogisticRegression if task == "Classification" else LinearRegression
        fitted = [family().fit(ds.train_x, ds.train_y), family(fit_intercept=False).fit(ds.train_x, ds.train_y)]
        for name, model in zip(("first", "second"), fitted):
            model.name = name
        made[task] = TestSuite(ds, fitted[0], models=fitted, name="seeded-" + task)
        mixture = models.QoMoEClassifier if task == "Classification" else models.QoMoERegressor
        moe = mixture(n_clusters=2, n_estimators=3, max_depth=2, n_jobs=1, random_state=0).fit(ds.train_x, ds.train_y)
        made["moe-" + task] = TestSuite(ds, moe, name="seeded-moe-" + task)
    return made


def _digests():
    """{cell: (digest of the record's bytes, whether NumPy's process-wide generator was left as
    it was)} of every cell, run in this process."""
    import numpy as np

    from quorlin.testsuite._test_registry import stored_record
    from quorlin.utils._record_json import record_bytes

    suites = _suites()
    digests = {}
    for name, test, task, settings in cells():
        suite = suites[_suite_key(test, task)]
        # Each test meets the process-wide generator as a fresh process does (seeded from the
        # system's entropy): a draw the test's seed does not make differs between the processes.
        np.random.seed()
        before = np.random.get_state()
        expected = np.random.random()
        np.random.set_state(before)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            result = getattr(suite, test)(random_state=0, **settings)
        kept = bool(np.random.random() == expected)
        digests[name + "-" + task] = (hashlib.sha256(bytes(record_bytes(stored_record(result)))).hexdigest(), kept)
    return digests


@pytest.fixture(scope="module")
def two_processes(tmp_path_factory):
    """The digests of two fresh processes, each running every cell (side by side)."""
    runs = []
    for place in range(2):
        home = tmp_path_factory.mktemp("seeded_home")
        env = dict(os.environ, MLFLOW_HOME=str(home))
        runs.append(subprocess.Popen([sys.executable, __file__], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True))
    outputs = []
    for run in runs:
        out, err = run.communicate(timeout=600)
        assert run.returncode == 0, err[-4000:]
        outputs.append(json.loads(out.strip().splitlines()[-1]))
    return outputs


CELLS = [(name, task) for name, _, task, _ in cells()]


@pytest.mark.parametrize("name, task", CELLS, ids=["%s-%s" % cell for cell in CELLS])
def test_one_seed_gives_the_same_bytes_in_two_fresh_processes(two_processes, name, task):
    first, second = (run[name + "-" + task][0] for run in two_processes)
    assert first == second


@pytest.mark.parametrize("name, task", CELLS, ids=["%s-%s" % cell for cell in CELLS])
def test_a_seeded_test_leaves_the_process_generator_as_it_was(two_processes, name, task):
    """The seed is the test's: NumPy's process-wide generator, which some libraries draw from, is
    seeded for the test alone and handed back as the user left it."""
    assert all(run[name + "-" + task][1] for run in two_processes)


if __name__ == "__main__":
    print(json.dumps(_digests()))

"""Every argument of every public test of the suite (enumerated from the class, so that a test or
an argument added later is walked too) at the edges of its domain: an empty sequence where one
element is needed, one feature where a pair is, a number where a column is named by its text, and
each bound, at it and beyond it. Beyond an edge, the test refuses in the toolkit's words, naming
the argument (or the value given), before any library fails; at an edge, it answers.

The table is keyed by the argument's name (with a few entries by test, where one name has another
domain there); an argument missing from it fails the table, so a new argument gets its edges."""
import inspect
import traceback
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from suite_roads import LIGHTER, PAIRED

N = 200
REFUSED, TAKEN = "refused", "taken"
_SEED_LIMIT = 2 ** 32 - 1
_COUNT = [(0, REFUSED), (-1, REFUSED), (True, REFUSED), (1, TAKEN)]
_SPLIT = [("nope", REFUSED)]
_CHOICE = [("nope", REFUSED)]
_RATE = [(0, REFUSED), (1, REFUSED), (float("nan"), REFUSED), (0.5, TAKEN)]
_SHARE = [(-0.01, REFUSED), (1.01, REFUSED), (0, TAKEN), (1, TAKEN)]
_SWITCH = [("no", REFUSED), (False, TAKEN)]

# The edges of each argument, by name: (value, outcome).
EDGES = {
    "dataset": _SPLIT, "train_dataset": _SPLIT, "test_dataset": _SPLIT, "baseline_dataset": _SPLIT,
    "metric": [("nope", REFUSED), ((), REFUSED)],
    "performance_metric": [("nope", REFUSED)],
    "random_state": [(-1, REFUSED), (_SEED_LIMIT + 1, REFUSED), (True, REFUSED), (0, TAKEN), (_SEED_LIMIT, TAKEN)],
    # Column arguments: none named, a number where a column is named by its text.
    "features": [((), REFUSED), (5, REFUSED), ((5,), REFUSED), ("a", TAKEN)],
    "feature": [(5, REFUSED), ((), REFUSED)],
    "perturb_features": [((), REFUSED), ([], REFUSED), (5, REFUSED), ("a", TAKEN)],
    "binning_features": [((), REFUSED), (5, REFUSED), (("a",), TAKEN)],
    "group_config": [({}, REFUSED)],
    "favorable_label": [(1, TAKEN)],
    # Counts: whole numbers of at least 1 (more than the rows are refused by the tests that cut rows).
    "n_repeats": _COUNT, "n_estimators": _COUNT, "top_n_features": _COUNT, "min_count": _COUNT,
    "geometry_n_estimators": _COUNT, "geometry_max_depth": _COUNT, "geometry_min_samples_leaf": _COUNT,
    "geometry_num_trees": _COUNT, "geometry_max_iters": _COUNT,
    "mi_n_estimators": _COUNT, "mi_min_samples_leaf": _COUNT,
    "mi_max_depth": [(-1, REFUSED), (True, REFUSED), (0, TAKEN)],
    "mi_n_splits": [(1, REFUSED), (0, REFUSED), (2, TAKEN)],
    "max_depth": _COUNT, "n_clusters": _COUNT, "bins": _COUNT,
    "grid_resolution": [(1, REFUSED), (0, REFUSED), (2, TAKEN)],
    "grid_size": _COUNT,
    "sample_size": [(0, REFUSED), (-1, REFUSED), (True, REFUSED), (None, TAKEN)],
    "baseline_sample_size": [(0, REFUSED), (1, TAKEN)],
    "sample_index": [("rows", REFUSED), ("-rows-1", REFUSED), ("rows-1", TAKEN), (0, TAKEN)],
    "baseline_sample_index": [((), REFUSED), ("train rows", REFUSED), ((0,), TAKEN)],
    # Rates strictly inside (0, 1), shares in [0, 1].
    "alpha": _RATE, "test_size": _RATE,
    "weak_fraction": _SHARE, "width_threshold": _SHARE,
    "threshold": [(float("nan"), REFUSED), (float("inf"), REFUSED), (None, TAKEN)],
    # Fractions of rows in (0, 1]; a fraction of 0 alone takes no row.
    "alphas": [((), REFUSED), ((1.2,), REFUSED), ((0.5, 1 + 1e-9), REFUSED), ((0,), REFUSED), ((1.0,), TAKEN)],
    "noise_levels": [((), REFUSED), (-0.1, REFUSED), ((0.1, float("nan")), REFUSED), (0, TAKEN)],
    "noise_level": [(-0.1, REFUSED), (float("inf"), REFUSED), (0, TAKEN)],
    "percentiles": [((1, 0), REFUSED), ((-0.1, 1), REFUSED), ((0, 1.1), REFUSED), ((0.5, 0.5), REFUSED),
                    ((0, 1), TAKEN)],
    "proba_cutoff": [((), REFUSED), ((1.2,), REFUSED), ((-0.1, 0.5), REFUSED), (0, REFUSED), ((0, 1), TAKEN)],
    "method": _CHOICE, "perturb_method": _CHOICE, "response_method": _CHOICE, "response_type": _CHOICE,
    "cluster_method": _CHOICE, "kmedoids_method": _CHOICE, "binning_method": _CHOICE, "geometry_method": _CHOICE,
    "centered": _SWITCH, "use_prediction": _SWITCH,
}

# Where one name has another domain in a test.
BY_TEST = {
    # An interaction is measured between two features: one has no pair.
    ("explain_hstatistic", "features"): [("a", REFUSED), (("a",), REFUSED), ((), REFUSED), ((5, "a"), REFUSED),
                                         (("a", "b"), TAKEN)],
    ("explain_hstatistic", "sample_size"): [(1, REFUSED), (0, REFUSED), (2, TAKEN)],
    # Accumulated local effects over one interval are a line between its two edges.
    ("explain_ale", "grid_resolution"): [(0, REFUSED), (True, REFUSED), (1, TAKEN)],
    # The robustness test's threshold is the share of rows reported as non-robust.
    ("diagnose_robustness", "threshold"): _SHARE,
    # Slicing robustness takes one noise level.
    ("diagnose_slicing_robustness", "noise_levels"): [((), REFUSED), (-0.1, REFUSED), (0, TAKEN)],
    ("compare_slicing_robustness", "noise_levels"): [((), REFUSED), (-0.1, REFUSED), (0, TAKEN)],
    # The residual analysis plots against any column; it needs one.
    ("diagnose_residual_analysis", "features"): [((), REFUSED), (5, REFUSED), ("a", TAKEN)],
    # Interpretations with a grid take one row at least; the fairness tests' thresholds are bounds of ratios.
    ("diagnose_fairness", "threshold"): [(-0.1, REFUSED), (float("nan"), REFUSED), (0, TAKEN), (None, TAKEN)],
    ("compare_fairness", "threshold"): [(-0.1, REFUSED), (float("nan"), REFUSED), (0, TAKEN), (None, TAKEN)],
}

# Arguments the table does not move, and why.
UNMOVED = {"xgb_kwargs": "passed to XGBoost as they are"}

# Arguments that a road reads only under another setting: the edge is taken with it.
WITH = {
    ("diagnose_residual_cluster", "n_repeats"): dict(response_type="abs_residual_perturb"),
    ("diagnose_residual_cluster", "perturb_features"): dict(response_type="abs_residual_perturb"),
    ("diagnose_residual_cluster", "perturb_method"): dict(response_type="abs_residual_perturb"),
    ("diagnose_residual_cluster", "noise_level"): dict(response_type="abs_residual_perturb"),
    ("diagnose_residual_cluster", "alpha"): dict(response_type="pi_width"),
    ("diagnose_residual_cluster", "kmedoids_method"): dict(cluster_method="rf"),
    ("diagnose_residual_cluster", "sample_size"): dict(cluster_method="rf"),
    ("diagnose_resilience", "n_clusters"): dict(method="worst-cluster"),
    ("diagnose_weakness_region", "geometry_n_estimators"): dict(geometry_method="carf"),
    ("diagnose_weakness_region", "geometry_max_depth"): dict(geometry_method="carf"),
    ("diagnose_weakness_region", "geometry_min_samples_leaf"): dict(geometry_method="carf"),
    ("diagnose_weakness_region", "geometry_num_trees"): dict(geometry_method="arf"),
    ("diagnose_weakness_region", "geometry_max_iters"): dict(geometry_method="arf"),
    ("diagnose_slicing_accuracy", "n_estimators"): dict(method="auto-xgb1"),
    ("diagnose_reliability", "max_depth"): dict(task="Regression"),
    ("diagnose_mitigate_unfair_thresholding", "performance_metric"): {},
}
for _test in ("compare_residual_cluster",):
    for (_name, _argument), _setting in list(WITH.items()):
        if _name == "diagnose_residual_cluster":
            WITH[(_test, _argument)] = _setting
for _test in ("compare_resilience",):
    WITH[(_test, "n_clusters")] = dict(method="worst-cluster")
for _test in ("diagnose_slicing_overfit", "diagnose_slicing_reliability", "diagnose_slicing_robustness",
              "diagnose_slicing_fairness", "compare_slicing_accuracy", "compare_slicing_overfit",
              "compare_slicing_reliability", "compare_slicing_robustness", "compare_slicing_fairness"):
    WITH[(_test, "n_estimators")] = dict(method="auto-xgb1")
for _test in ("diagnose_slicing_reliability", "compare_slicing_reliability", "compare_reliability"):
    WITH[(_test, "max_depth")] = dict(task="Regression")

# The interpretations by the model family that has them (a family's interpreter holds each).
FAMILIES = ("QoXGBClassifier", "QoLogisticRegression", "QoDecisionTreeClassifier", "QoReLUDNNClassifier",
            "QoMoEClassifier")
_FAMILY_SETTINGS = {
    "QoXGBClassifier": dict(n_estimators=3, max_depth=2, n_jobs=1, random_state=0),
    "QoLogisticRegression": {},
    "QoDecisionTreeClassifier": dict(max_depth=2, random_state=0),
    "QoReLUDNNClassifier": dict(hidden_layer_sizes=(4,), max_epochs=2, batch_size=50, random_state=0),
    "QoMoEClassifier": dict(n_clusters=2, calibration=False, n_estimators=3, max_depth=2, n_jobs=1),
}
_PREFIXES = ("diagnose_", "explain_", "interpret_", "compare_")


def _public_tests():
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    return {name: inspect.signature(method).parameters
            for name, method in inspect.getmembers(LocalTestSuite, inspect.isfunction) if name.startswith(_PREFIXES)}


def _arguments(parameters):
    return [key for key, parameter in parameters.items()
            if key != "self" and parameter.kind is not parameter.VAR_KEYWORD]


def _edges(test, argument):
    return BY_TEST.get((test, argument), EDGES.get(argument))


CELLS = [(test, argument, value, outcome) for test, parameters in sorted(_public_tests().items())
         for argument in _arguments(parameters) if argument not in UNMOVED
         for value, outcome in (_edges(test, argument) or [])]


def _data_set(task):
    from quorlin import DataSet

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({"a": rng.normal(size=N), "b": rng.normal(size=N), "c": rng.integers(0, 3, N)})
    signal = frame["a"] + frame["b"] + rng.normal(size=N)
    frame["y"] = (signal > 0).astype(int) if task == "Classification" else signal
    ds = DataSet(name="edges-" + task)
    ds.load_dataframe(frame)
    ds.set_target("y")
    ds.set_task_type(task)
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": np.arange(N) % 2}))
    return ds


@pytest.fixture(scope="module")
def suites(module_mlflow_home):
    """A suite per task of two plain models, and one per interpretable family."""
    from sklearn.linear_model import LinearRegression

    import quorlin.models as models
    from quorlin import TestSuite

    made = {}
    for task, family in (("Classification", LogisticRegression), ("Regression", LinearRegression)):
        ds = _data_set(task)
        fitted = []
        for name, settings in (("first", {}), ("second", {"fit_intercept": False})):
            model = family(**settings).fit(ds.train_x, ds.train_y)
            model.name = name
            fitted.append(model)
        made[task] = TestSuite(ds, fitted[0], models=fitted, name="edges-" + task)
    ds = _data_set("Classification")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for family in FAMILIES:
            model = getattr(models, family)(**_FAMILY_SETTINGS[family]).fit(ds.train_x, ds.train_y)
            made[family] = TestSuite(ds, model, name="edges-" + family)
    return made


def _interpreting_suite(suites, test):
    """The suite whose model holds the interpretation ``test`` (its defaults run there)."""
    cache = suites.setdefault("_interpreting", {})
    if test not in cache:
        for family in FAMILIES:
            suite = suites[family]
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                try:
                    getattr(suite, test)(**dict(_required(test, suite), **LIGHTER.get(test, {})))
                except Exception:
                    # Not this family's interpretation (or not at these settings): the next family.
                    continue
            cache[test] = suite
            break
        else:
            cache[test] = None
    return cache[test]


def _required(test, suite):
    parameters = _public_tests()[test]
    given = {"group_config": {"g": {"feature": "g", "protected": 0, "reference": 1}}, "features": "a"}
    if test in PAIRED:
        given["features"] = ("a", "b")
    if test == "interpret_llm_profile":
        given["feature"] = "a"
    arguments = {key: given[key] for key, parameter in parameters.items()
                 if key != "self" and parameter.default is inspect.Parameter.empty
                 and parameter.kind is not parameter.VAR_KEYWORD}
    if "features" in parameters and test == "interpret_effects_moe_average":
        arguments["features"] = "a"
    return arguments


def _value(value, suite, argument, arguments):
    """The edge as a value: row positions are counted on the split the test reads."""
    if not isinstance(value, str) or value not in ("rows", "-rows-1", "rows-1", "train rows"):
        return value
    ds = suite.get_dataset()
    rows = len(ds.train_y) if value == "train rows" else len(getattr(ds, arguments.get("dataset", "test") + "_y"))
    return {"rows": rows, "-rows-1": -rows - 1, "rows-1": rows - 1, "train rows": (rows,)}[value]


def test_every_argument_of_every_public_test_has_its_edges():
    missing = [(test, argument) for test, parameters in sorted(_public_tests().items())
               for argument in _arguments(parameters)
               if argument not in UNMOVED and not _edges(test, argument)]
    assert missing == []


@pytest.mark.parametrize("test, argument, value, outcome", CELLS,
                         ids=["%s-%s=%r-%s" % cell for cell in CELLS])
def test_each_argument_at_its_edges(suites, test, argument, value, outcome):
    from quorlin.testsuite.interpret.base import ModelNotInterpretable

    setting = dict(WITH.get((test, argument), {}))
    task = setting.pop("task", "Classification")
    if test.startswith("interpret_"):
        suite = _interpreting_suite(suites, test)
        assert suite is not None, test + ": no family of the table holds this interpretation"
    else:
        suite = suites[task]
    arguments = {**_required(test, suite), **LIGHTER.get(test, {}), **setting}
    if test.startswith("compare_slicing") or test.startswith("diagnose_slicing"):
        arguments.setdefault("features", "a")
    arguments[argument] = _value(value, suite, argument, arguments)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = getattr(suite, test)(**arguments)
        except ModelNotInterpretable:
            pytest.fail("%s: the family chosen holds no such interpretation" % test)
        except Exception as error:
            where = traceback.extract_tb(error.__traceback__)[-1].filename
            message = str(error)
            assert outcome == REFUSED, "%s(%s=%r) refused: %s: %s" % (test, argument, value, type(error).__name__,
                                                                     message)
            assert "/quorlin/" in where and "site-packages" not in where, (where, message)
            given = arguments[argument]
            assert argument in message or repr(given) in message or (isinstance(given, str) and given in message), \
                message
            return
    assert outcome == TAKEN, "%s(%s=%r) answered, with the table %r" % (test, argument, value,
                                                                       getattr(result, "table", None))
    assert result.key

"""Every argument of every public test of the suite (enumerated from the class, so that a test or
an argument added later is walked too) at the edges of its domain: an empty sequence where one
element is needed, one feature where a pair is, a number where a column is named by its text, and
each bound, at it and beyond it. Beyond an edge, the test refuses in the toolkit's words, naming
the argument (or the value given), before any library fails; at an edge, it answers.

The table is keyed by the argument's name (with a few entries by test, where one name has another
domain there); an argument missing from it fails the table, so a new argument gets its edges."""
import ast
import collections
import inspect
import re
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
    # A metric of the other task (the table's suites are of classification) is refused too.
    "metric": [("nope", REFUSED), ((), REFUSED), ("MSE", REFUSED)],
    "performance_metric": [("nope", REFUSED), ("MSE", REFUSED)],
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
    # A feature permuted over one row is that row again.
    ("explain_pfi", "sample_size"): [(1, REFUSED), (0, REFUSED), (True, REFUSED), (2, TAKEN), (None, TAKEN)],
    # Accumulated local effects over one interval are a line between its two edges.
    ("explain_ale", "grid_resolution"): [(0, REFUSED), (True, REFUSED), (1, TAKEN)],
    # The robustness test's threshold is the share of rows reported as non-robust.
    ("diagnose_robustness", "threshold"): _SHARE,
    # Slicing robustness takes one noise level.
    ("diagnose_slicing_robustness", "noise_levels"): [((), REFUSED), (-0.1, REFUSED), (0, TAKEN)],
    ("compare_slicing_robustness", "noise_levels"): [((), REFUSED), (-0.1, REFUSED), (0, TAKEN)],
    # The residual analysis plots against any column; it needs one.
    ("diagnose_residual_analysis", "features"): [((), REFUSED), (5, REFUSED), (("a", "a"), REFUSED), ("a", TAKEN)],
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


def _says_what_was_given(message, given):
    """Whether a refusal shows the value given: as written, as the tuple a sequence is read as, or
    the item of it that is refused."""
    from quorlin.utils.arg_valid import read_value

    read = read_value(given)
    shown = {repr(given), repr(read)} | ({given} if isinstance(given, str) else set())
    if isinstance(read, tuple):
        shown |= {repr(item) for item in read} | {str(item) for item in read}
    return any(text in message for text in shown)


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
            assert argument in message and _says_what_was_given(message, arguments[argument]), message
            return
    assert outcome == TAKEN, "%s(%s=%r) answered, with the table %r" % (test, argument, value,
                                                                       getattr(result, "table", None))
    assert result.key


# ---------------------------------------------------------------------- the forms users write
#
# Every argument of every public test in each form a user writes a value in, on both tasks: a
# sequence as a list, tuple, NumPy array, pandas Index or Series, or generator; a number, a
# switch or a name as a NumPy scalar; where one name is asked, a one-item list. A form that holds
# what the plain value holds answers as the plain value does (the same figures); the one-item
# list where one name is asked is refused in the toolkit's words. The plain value of an argument
# is its default, or the one of ``PLAIN`` where the default holds no form (None, a mapping).

FORMS = ("list", "tuple", "array", "Index", "Series", "Categorical", "generator", "dict keys", "dict values",
         "deque", "NumPy scalar", "one-item list", "mapping", "Mapping subclass", "KeysView subclass",
         "iterable of names")


class _Names(collections.abc.Mapping):
    """A mapping of a user's own, keyed by names."""

    def __init__(self, items):
        self._held = {item: index for index, item in enumerate(items)}

    def __getitem__(self, key):
        return self._held[key]

    def __iter__(self):
        return iter(self._held)

    def __len__(self):
        return len(self._held)


class _KeysOf(collections.abc.KeysView):
    """A keys view of a user's own."""


class _Iterable:
    """A user's collection that is iterable and nothing more (no sequence, no iterator)."""

    def __init__(self, items):
        self._items = list(items)

    def __iter__(self):
        return iter(self._items)


_SEQUENCE_FORMS = {
    "list": list,
    "tuple": lambda items: tuple(_numpy_item(item) for item in items),
    "array": np.array,
    "Index": pd.Index,
    "Series": pd.Series,
    "Categorical": pd.Categorical,
    "generator": lambda items: (item for item in items),
    # A dictionary's views hold its items in its order.
    "dict keys": lambda items: {item: index for index, item in enumerate(items)}.keys(),
    "dict values": lambda items: dict(enumerate(items)).values(),
    "deque": collections.deque,
}
# Where columns are named, a mapping is read by its keys (the names it is keyed by), in every test,
# and any iterable of names as its items.
_MAPPING_FORM = {
    "mapping": lambda items: {item: index for index, item in enumerate(items)},
    "Mapping subclass": _Names,
    "KeysView subclass": lambda items: _KeysOf(_Names(items)),
    "iterable of names": _Iterable,
}


def _numpy_item(value):
    """``value`` as the NumPy scalar of its kind (a float as a 32-bit one where that holds it
    exactly, so that the form is the very number)."""
    if isinstance(value, bool):
        return np.bool_(value)
    if isinstance(value, int):
        return np.int64(value)
    if isinstance(value, float):
        return np.float32(value) if float(np.float32(value)) == value else np.float64(value)
    if isinstance(value, str):
        return np.str_(value)
    return value


def _task_metric(classification, regression):
    return lambda task: classification if task == "Classification" else regression


# The plain value of the arguments whose default holds no form, by name (or by test and name); a
# callable takes the task.
PLAIN = {
    "features": ("a", "b"), "perturb_features": ("a", "b"), "binning_features": ("a", "b"), "feature": "a",
    "metric": _task_metric("ACC", "MAE"), "performance_metric": _task_metric("ACC", "MAE"),
    "threshold": 0.5, "alphas": (0.5, 1.0), "proba_cutoff": (0.25, 0.5, 0.75),
    "baseline_sample_index": (0, 1, 2, 3), "sample_size": 50,
}
PLAIN_BY_TEST = {
    ("diagnose_accuracy_table", "metric"): _task_metric(("AUC", "ACC"), ("MSE", "MAE")),
    ("compare_accuracy_table", "metric"): _task_metric(("AUC", "ACC"), ("MSE", "MAE")),
    ("diagnose_residual_analysis", "features"): "a",
    ("diagnose_robustness", "noise_levels"): (0.25, 0.5),
    ("compare_robustness", "noise_levels"): (0.25, 0.5),
    ("diagnose_mitigate_unfair_thresholding", "metric"): "PR",
    ("diagnose_slicing_reliability", "metric"): "coverage", ("compare_slicing_reliability", "metric"): "coverage",
    ("diagnose_fairness", "threshold"): 0.75, ("compare_fairness", "threshold"): 0.75,
}
for _test in ("diagnose_fairness", "compare_fairness", "diagnose_slicing_fairness", "compare_slicing_fairness",
              "diagnose_mitigate_unfair_binning"):
    PLAIN_BY_TEST[(_test, "metric")] = _task_metric("PR", "SMD")
# The comparisons of segments take one feature.
_ONE_FEATURE = tuple("compare_slicing_" + name for name in ("accuracy", "overfit", "reliability", "robustness",
                                                             "fairness"))
for _test in _ONE_FEATURE:
    PLAIN_BY_TEST[(_test, "features")] = "a"

# Arguments that take one name or a tuple of names (the others take one name alone, where a name
# is asked).
SEVERAL_NAMES = ("features", "perturb_features", "binning_features")
SEVERAL_NAMES_BY_TEST = {("diagnose_accuracy_table", "metric"), ("compare_accuracy_table", "metric")}
ONE_NAME_BY_TEST = {("diagnose_residual_analysis", "features")} | {(test, "features") for test in _ONE_FEATURE}
# Sequences of a fixed length (a pair), and those of pairs: no one-item list.
FIXED_LENGTH = {"percentiles"} | {(test, "features") for test in PAIRED}
# Arguments whose plain value has no form of its own, and why.
FORMLESS = {"group_config": "a mapping of groups, read by its keys", "xgb_kwargs": UNMOVED["xgb_kwargs"]}
# The interpretations answer on classification alone here (the families of the table are
# classifiers), as does the mitigation by thresholds (of two classes).
_CLASSIFICATION_ONLY = ("interpret_", "get_", "diagnose_mitigate_unfair_thresholding")


def _plain(test, argument, parameter, task):
    plain = PLAIN_BY_TEST.get((test, argument), PLAIN.get(argument))
    if plain is None:
        default = parameter.default
        plain = None if default is inspect.Parameter.empty or isinstance(default, dict) else default
    return plain(task) if callable(plain) else plain


def _kind(test, argument, plain):
    if isinstance(plain, bool):
        return "switch"
    if isinstance(plain, str):
        several = (argument in SEVERAL_NAMES or (test, argument) in SEVERAL_NAMES_BY_TEST) \
            and (test, argument) not in ONE_NAME_BY_TEST
        return "names" if several else "name"
    if isinstance(plain, tuple):
        return "names" if all(isinstance(item, str) for item in plain) else "numbers"
    if isinstance(plain, (int, float)):
        return "number"
    return None


_KEYED_FORMS = ("dict keys", "mapping", "Mapping subclass", "KeysView subclass")


def _forms(kind, plain, fixed_length=False, columns=False):
    """(form, value in that form, the plain value it holds, outcome) of an argument's plain value."""
    if kind in ("names", "numbers"):
        items = (plain,) if isinstance(plain, str) else plain
        forms = dict(_SEQUENCE_FORMS, **(_MAPPING_FORM if columns else {}))
        # A dictionary keyed by the items holds each once (1 and 1.0 are one key): no such form of them.
        distinct = len({item: None for item in items}) == len(items)
        cells = [(form, make(items), tuple(items), TAKEN) for form, make in forms.items()
                 if distinct or form not in _KEYED_FORMS]
        if isinstance(plain, str):
            cells.append(("NumPy scalar", np.str_(plain), plain, TAKEN))
        elif not fixed_length:
            cells.append(("one-item list", [items[0]], (items[0],), TAKEN))
        return cells
    if kind == "name":
        return [("NumPy scalar", np.str_(plain), plain, TAKEN), ("one-item list", [plain], plain, REFUSED)]
    return [("NumPy scalar", _numpy_item(plain), plain, TAKEN)]


def _form_tasks(test):
    return ("Classification",) if test.startswith(_CLASSIFICATION_ONLY) else ("Classification", "Regression")


FORM_CELLS = []
for _test, _parameters in sorted(_public_tests().items()):
    for _argument in _arguments(_parameters):
        if _argument in FORMLESS:
            continue
        for _task in _form_tasks(_test):
            _plain_value = _plain(_test, _argument, _parameters[_argument], _task)
            _fixed = _argument in FIXED_LENGTH or (_test, _argument) in FIXED_LENGTH
            for _form, _given, _holds, _outcome in _forms(_kind(_test, _argument, _plain_value), _plain_value,
                                                          _fixed, _argument in SEVERAL_NAMES
                                                          or (_test, _argument) in SEVERAL_NAMES_BY_TEST):
                FORM_CELLS.append((_test, _task, _argument, _form, _given, _holds, _outcome))


def test_every_argument_of_every_public_test_has_its_forms():
    kinds = {(test, argument): _kind(test, argument, _plain(test, argument, parameters[argument], "Classification"))
             for test, parameters in _public_tests().items() for argument in _arguments(parameters)
             if argument not in FORMLESS}
    assert [cell for cell, kind in sorted(kinds.items()) if kind is None] == []
    # Each form is walked by some argument.
    assert sorted({cell[3] for cell in FORM_CELLS}) == sorted(FORMS)


def _figures(result):
    """What a result answers, as text that tells apart any two figures."""
    table = getattr(result, "table", None)
    if isinstance(table, dict):
        return {key: _figures_of(value) for key, value in table.items()}
    return _figures_of(table)


def _figures_of(table):
    if isinstance(table, pd.DataFrame):
        return table.to_csv(float_format=repr)
    return repr(table)


def _form_suite(suites, test, task):
    if test.startswith("interpret_"):
        suite = _interpreting_suite(suites, test)
        assert suite is not None, test + ": no family of the table holds this interpretation"
        return suite
    return suites[task]


def _form_arguments(suite, test, argument):
    arguments = {**_required(test, suite), **LIGHTER.get(test, {})}
    setting = dict(WITH.get((test, argument), {}))
    setting.pop("task", None)
    arguments.update(setting)
    if test.startswith("compare_slicing") or test.startswith("diagnose_slicing"):
        arguments.setdefault("features", "a")
    return arguments


def run_form(suites, test, task, argument, given, holds):
    """(the answer to ``given``, the answer to the plain value ``holds``) of ``test``; the first
    is the error raised where the form is refused."""
    suite = _form_suite(suites, test, task)
    arguments = _form_arguments(suite, test, argument)
    method = getattr(suite, test)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plain = method(**dict(arguments, **{argument: holds}))
        try:
            answer = method(**dict(arguments, **{argument: given}))
        except Exception as error:
            return error, plain
    return answer, plain


@pytest.mark.parametrize("test, task, argument, form, given, holds, outcome", FORM_CELLS,
                         ids=["%s-%s-%s-%s" % cell[:4] for cell in FORM_CELLS])
def test_each_argument_in_each_form(suites, test, task, argument, form, given, holds, outcome):
    answer, plain = run_form(suites, test, task, argument, given, holds)
    if isinstance(answer, Exception):
        where = traceback.extract_tb(answer.__traceback__)[-1].filename
        message = str(answer)
        assert outcome == REFUSED, "%s(%s=%s) refused: %s: %s" % (test, argument, form, type(answer).__name__,
                                                                  message)
        assert "/quorlin/" in where and "site-packages" not in where, (where, message)
        assert argument in message and "give one name, such as " + repr(holds) in message, message
        return
    assert outcome == TAKEN, "%s(%s=%r) answered where one name is asked" % (test, argument, given)
    assert _figures(answer) == _figures(plain)


_COLUMN_ARGUMENTS = ("features", "perturb_features", "binning_features", "feature")
FORMLESS_CELLS = [(test, argument) for test, parameters in sorted(_public_tests().items())
                  for argument in _arguments(parameters) if argument in _COLUMN_ARGUMENTS]


@pytest.mark.parametrize("test, argument", FORMLESS_CELLS, ids=["%s-%s" % cell for cell in FORMLESS_CELLS])
def test_a_column_argument_in_no_form_of_names_is_refused_with_the_forms_it_takes(suites, test, argument):
    """An object that is no name nor any collection of names is refused by the door, naming the
    argument, what was given and the forms it takes (one name where one is asked)."""
    suite = _form_suite(suites, test, "Classification")
    arguments = {**_form_arguments(suite, test, argument), argument: object()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as refused:
            getattr(suite, test)(**arguments)
    message = str(refused.value)
    assert argument + "=<object object at " in message and "is an object, which names no column: give one name, " \
        "such as 'a'" in message, message
    assert ("several names" in message) == (argument != "feature"), message


ARITY_CELLS = [
    # A keys view of one name is one feature, and the example is a pair (before: "such as ('a',)").
    ({"a": 0}.keys(), "features=('a',) names one feature, and an interaction is measured between two features at "
                      "least: name two or more, such as ('a', 'b'), or give None for every pair"),
    ({"b": 0}.keys(), "features=('b',) names one feature, and an interaction is measured between two features at "
                      "least: name two or more, such as ('b', 'a'), or give None for every pair"),
]


@pytest.mark.parametrize("given, said", ARITY_CELLS, ids=[repr(list(cell[0])) for cell in ARITY_CELLS])
def test_a_refusal_counts_the_names_given_and_shows_the_arity_asked(suites, given, said):
    with pytest.raises(ValueError) as refused:
        suites["Regression"].explain_hstatistic(features=given)
    assert said in str(refused.value)


# ---------------------------------------------------------------------- arguments a method does not read

UNREAD = [(test, argument, value) for test, argument, value, outcome in CELLS
          if outcome == REFUSED and set(WITH.get((test, argument), {})) - {"task"}
          and not (isinstance(value, str) and "rows" in value)]


@pytest.mark.parametrize("test, argument, value", UNREAD, ids=["%s-%s=%r" % cell for cell in UNREAD])
def test_an_argument_the_method_does_not_read_is_checked_too(suites, test, argument, value):
    """Beyond its edge, an argument is refused under the test's default method as well, where that
    method does not read it (alpha=50 with response_type="abs_residual")."""
    suite = suites["Classification"]
    arguments = {**_required(test, suite), **LIGHTER.get(test, {})}
    if test.startswith("compare_slicing") or test.startswith("diagnose_slicing"):
        arguments.setdefault("features", "a")
    arguments[argument] = value
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises((ValueError, TypeError)) as refused:
            getattr(suite, test)(**arguments)
    where = traceback.extract_tb(refused.value.__traceback__)[-1].filename
    assert "/quorlin/" in where and "site-packages" not in where
    assert argument in str(refused.value)


# ---------------------------------------------------------------------- a metric of the other task

METRIC_CELLS = [(test, argument, task) for test, parameters in sorted(_public_tests().items())
                for argument in ("metric", "performance_metric") if argument in parameters
                for task in _form_tasks(test)]
_OTHER_METRIC = {"Classification": "MSE", "Regression": "AUC"}
# The tests whose ``metric`` is a measure of fairness or of reliability, not a score of the task.
_OTHER_MEASURES = ("fairness", "mitigate", "slicing_reliability")
_TASK_METRICS = {"Classification": "AUC, ACC, F1, LogLoss, Precision, Recall, Brier", "Regression": "MSE, MAE, R2"}


@pytest.mark.parametrize("test, argument, task", METRIC_CELLS, ids=["%s-%s-%s" % cell for cell in METRIC_CELLS])
def test_a_metric_of_the_other_task_is_refused(suites, test, argument, task):
    """A metric of the other task would score this task's targets under its name (1 - ACC as MSE):
    it is refused; where the test scores a metric of the task, the refusal lists them."""
    suite = _form_suite(suites, test, task)
    arguments = {**_form_arguments(suite, test, argument), argument: _OTHER_METRIC[task]}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as refused:
            getattr(suite, test)(**arguments)
    message = str(refused.value)
    assert argument in message or repr(_OTHER_METRIC[task]) in message, message
    if argument == "performance_metric" or not any(word in test for word in _OTHER_MEASURES):
        assert _TASK_METRICS[task] in message, message


# ---------------------------------------------------------------------- a split of no row

SPLIT_CELLS = [(test, argument) for test, parameters in sorted(_public_tests().items())
               for argument in _arguments(parameters) if argument.endswith("dataset")]


@pytest.fixture(scope="module")
def empty_split_suites(module_mlflow_home):
    """The suites of the table over a data set that holds an extra split of no row."""
    from quorlin import TestSuite

    made = {}
    for task in ("Classification", "Regression"):
        ds = _data_set(task)
        ds.set_raw_extra_data("empty", ds.raw_data.iloc[:0])
        model = (LogisticRegression() if task == "Classification" else _linear()).fit(ds.train_x, ds.train_y)
        model.name = "first"
        made[task] = TestSuite(ds, model, models=[model], name="empty-" + task)
    return made


def _linear():
    from sklearn.linear_model import LinearRegression

    return LinearRegression()


@pytest.mark.parametrize("test, argument", SPLIT_CELLS, ids=["%s-%s" % cell for cell in SPLIT_CELLS])
def test_a_split_of_no_row_is_refused_by_name(empty_split_suites, suites, test, argument):
    task = "Classification"
    suite = empty_split_suites[task]
    if test.startswith("interpret_"):
        family = _interpreting_suite(suites, test)
        model = family.get_model()
        from quorlin import TestSuite

        suite = TestSuite(suite.get_dataset(), model, name="empty-" + test)
    arguments = {**_form_arguments(suite, test, argument), argument: "empty"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError, match=argument + "='empty' names a split of no row"):
            getattr(suite, test)(**arguments)


NO_SPLIT_CELLS = [(test, argument, given) for test, argument in SPLIT_CELLS for given in ("None", "set")]


@pytest.mark.parametrize("test, argument, given", NO_SPLIT_CELLS, ids=["%s-%s-%s" % cell for cell in NO_SPLIT_CELLS])
def test_a_split_argument_that_names_no_split_is_refused_by_name(suites, test, argument, given):
    """None names no split: refused by the argument's name, listing the splits. A set of one name
    has no order to read it by: refused by name with the name to give."""
    suite = _form_suite(suites, test, "Classification")
    split = "train" if argument in ("train_dataset", "baseline_dataset") else "test"
    arguments = {**_form_arguments(suite, test, argument), argument: None if given == "None" else {split}}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as refused:
            getattr(suite, test)(**arguments)
    message = str(refused.value)
    if given == "None":
        assert message.startswith(argument + "=None names no split of the data set: its splits are 'main', 'train', "
                                  "'test'."), message
    else:
        assert message == (argument + " is a set, {" + repr(split) + "}, where one name is asked: give one name, such "
                           "as " + repr(split) + "."), message


# ---------------------------------------------------------------------- the forms read, not only their keys


def test_a_numpy_scalar_answers_as_the_number_it_holds_on_fresh_suites(module_mlflow_home):
    """np.float32(0.5) is 0.5: the figure is the plain value's, whichever is asked first (the
    reading is no matter of the memo's key)."""
    from sklearn.linear_model import LinearRegression

    from quorlin import TestSuite

    ds = _data_set("Regression")
    model = LinearRegression().fit(ds.train_x, ds.train_y)
    figures = []
    for alpha in (np.float32(0.5), 0.5):
        suite = TestSuite(ds, model, name="forms-fresh")
        figures.append(suite.diagnose_reliability(alpha=alpha, test_size=np.float32(0.5)).table.to_csv(
            float_format=repr))
    assert figures[0] == figures[1]


def test_the_dashboard_runs_tests_through_the_suite_alone():
    """Every dashboard panel runs a test by the suite's public method, whose door reads and checks
    what its form holds: no panel builds a test, an aggregator or a test's run itself."""
    import pathlib
    import re

    import quorlin.dashboard

    around = re.compile(r"from quorlin\.testsuite\.(diagnose|explain|compare|interpret)\b|"
                        r"\b(Diagnoser|Explainer|Comparer|Interpreter)\(")
    found = [str(path) for path in pathlib.Path(quorlin.dashboard.__file__).parent.rglob("*.py")
             if around.search(path.read_text(encoding="utf-8"))]
    assert found == []


# ---------------------------------------------------------------------- the values the documentation names
#
# Every value that a public test's docstring names for an argument (the choices of its type, such
# as {"uniform", "quantile"}; None where its type or text says None), those that the README and
# the docstrings' prose name, and every choice of the argument door's own domain of the argument
# (the test's, else the shared one: the fairness measures, the responses, the metrics of the
# registry), each a row of the table on both tasks. A value of the task answers, without a
# library's error and without a NaN in its table that no warning speaks of; a choice that the
# door gives the other task only is refused in the toolkit's words, naming the argument, the task
# and the choices it takes. The values are read from the docstrings and the door themselves, so
# that a value documented or a choice added later is walked too.

_PARAMETER_LINE = re.compile(r"^ {4,8}(\w+(?:, *\w+)*) *: *(.*)$")
_SECTION_ENDS = ("Returns", "Raises", "Examples", "Notes", "See Also", "Yields")


def documented_values(doc):
    """{argument: [values]} that a numpydoc docstring's Parameters name: the choices in braces of
    an argument's type, and None where its type or its text names None."""
    found, inside, current = {}, False, None
    for line in (doc or "").splitlines():
        text = line.strip()
        if text == "Parameters":
            inside = True
            continue
        if not inside or text.startswith("---"):
            continue
        if text in _SECTION_ENDS:
            break
        match = _PARAMETER_LINE.match(line)
        if match:
            current = [name.strip() for name in match.group(1).split(",")]
            type_text = match.group(2)
            choices = re.search(r"\{([^}]*)\}", type_text)
            values = [ast.literal_eval(item.strip()) for item in choices.group(1).split(",")] if choices else []
            if re.search(r"\bNone\b", re.sub(r"default=.*$", "", type_text)) or type_text.endswith("default=None"):
                values.append(None)
            for name in current:
                found[name] = values
        elif current and re.search(r"\bNone\b", text):
            for name in current:
                if None not in found[name]:
                    found[name].append(None)
    return found


def _test_type(test):
    """The test class that the public ``test`` runs through the door with its own domains; None
    for an interpretation, which the door checks by the shared domains alone."""
    import sys

    from quorlin.testsuite.compare.base import Comparer
    from quorlin.testsuite.diagnose.base import Diagnoser
    from quorlin.testsuite.explain.base import Explainer

    for aggregator in (Diagnoser, Explainer, Comparer):
        method = getattr(aggregator, test, None)
        if method is not None:
            name = re.search(r"self\._run\((\w+)", inspect.getsource(method)).group(1)
            return vars(sys.modules[aggregator.__module__])[name]
    return None


def door_choices(test, argument):
    """{task: the choices the door takes for ``argument`` of ``test`` on that task} where its
    domain there is one of choices (a tuple, the choices of each task, the metrics of a task);
    None for a domain of another kind (a count, a rate)."""
    from quorlin.testsuite import base
    from quorlin.utils import constants

    test_type = _test_type(test)
    domains = getattr(test_type, "argument_domains", {})
    domain = domains.get(argument)
    if domain is None and argument in ("metric", "performance_metric"):
        domain = base.TASK_METRIC
    if domain is None and (test_type is None or argument in base.named_arguments(test_type.run)):
        domain = base.DOMAINS.get(argument)
    if domain in (base.TASK_METRIC, base.TASK_METRICS):
        return {"Classification": constants.CLASSIFICATION_METRICS, "Regression": constants.REGRESSION_METRICS}
    return {task: tuple(base.choices_of(domain, task)) for task in ("Classification", "Regression")} \
        if base.choices_of(domain, "Regression") is not None else None


# Values named in the README and in the docstrings' prose, by test and argument.
PROSE_VALUES = {
    ("explain_shap", "baseline_sample_size"): [None],
    ("diagnose_residual_interpret", "alpha"): [0.0, 2.0],
    ("diagnose_residual_interpret", "interaction_constraints"): [[["a", "b"], ["c"]], [[0, 1], [2]], "[[0, 1], [2]]"],
    ("interpret_llm_profile", "feature"): [None],
}
# The setting a documented value goes with (a choice that reads another argument), by argument
# and value or by test, argument and value.
DOCUMENTED_WITH = {
    ("method", "precompute"): dict(bins={"a": [-1.0, 0.0, 1.0]}),
    ("binning_method", "precompute"): dict(bins={"a": [-1.0, 0.0, 1.0]}),
    ("diagnose_residual_analysis", "features", None): dict(use_prediction=True),
}


def _documented_cells():
    from quorlin.testsuite.local_testsuite import LocalTestSuite

    cells = []
    for test, parameters in sorted(_public_tests().items()):
        found = documented_values(getattr(LocalTestSuite, test).__doc__)
        for argument in _arguments(parameters) + [name for name in ("alpha", "interaction_constraints")
                                                  if (test, name) in PROSE_VALUES]:
            default = parameters[argument].default if argument in parameters else inspect.Parameter.empty
            door = door_choices(test, argument) if argument in parameters else None
            values = found.get(argument, []) + PROSE_VALUES.get((test, argument), []) + (
                list(dict.fromkeys(door["Classification"] + door["Regression"])) if door else [])
            seen = []
            for value in values:
                # The default answers in every other row already (unless the table sets another value
                # there for every row); a value required has none.
                if value in seen or (default is not inspect.Parameter.empty and value == default
                                     and type(value) is type(default) and argument not in LIGHTER.get(test, {})):
                    continue
                if value is None and default is inspect.Parameter.empty:
                    continue
                seen.append(value)
                cells.extend((test, task, argument, value) for task in _form_tasks(test))
    return cells


DOCUMENTED_CELLS = _documented_cells()


def _nan_columns(table):
    """The columns of a result's table (a frame, or a dictionary of frames) whose every figure is
    NaN: a measure that the task cannot take answers so (AIR of a regressor's values). A NaN
    among figures (a segment of one class has no AUC, a feature no interaction with itself) is
    the documented answer of that cell."""
    if isinstance(table, dict):
        return [(key,) + place for key, part in table.items() for place in _nan_columns(part)]
    if not isinstance(table, pd.DataFrame) or table.empty:
        return []
    numbers = table.select_dtypes("number")
    return [(column,) for column in numbers.columns if numbers[column].isna().all()]


def test_the_documented_table_walks_the_doors_choices_on_both_tasks():
    for test in ("diagnose_fairness", "compare_fairness", "diagnose_slicing_fairness", "compare_slicing_fairness",
                 "diagnose_mitigate_unfair_binning"):
        for metric in ("AIR", "PR", "RR", "SMD"):
            assert (test, "Regression", "metric", metric) in DOCUMENTED_CELLS, (test, metric)
    for test in ("explain_pdp", "explain_hstatistic", "explain_ale"):
        assert (test, "Regression", "response_method", "decision_function") in DOCUMENTED_CELLS, test


@pytest.mark.parametrize("test, task, argument, value", DOCUMENTED_CELLS,
                         ids=["%s-%s-%s=%r" % cell for cell in DOCUMENTED_CELLS])
def test_each_documented_value_answers_or_is_refused_for_the_task(suites, test, task, argument, value):
    from quorlin.utils._warning import QuorlinWarning

    # The settings are keyed by the names a choice holds.
    name = value if isinstance(value, str) else None
    suite = _form_suite(suites, test, task)
    setting = DOCUMENTED_WITH.get((test, argument, name), DOCUMENTED_WITH.get((argument, name), {}))
    arguments = {**_form_arguments(suite, test, argument), **setting, argument: value}
    door = door_choices(test, argument)
    refused = door is not None and value in door["Classification"] + door["Regression"] and value not in door[task]
    with warnings.catch_warnings(record=True) as heard:
        warnings.simplefilter("always")
        try:
            result = getattr(suite, test)(**arguments)
        except Exception as error:
            where = traceback.extract_tb(error.__traceback__)[-1].filename
            message = str(error)
            assert refused, "%s(%s=%r) on %s refused: %s: %s" % (test, argument, value, task, type(error).__name__,
                                                                message)
            assert "/quorlin/" in where and "site-packages" not in where, (where, message)
            assert argument in message and task.lower() in message, message
            assert all(choice in message for choice in door[task]), message
            return
    assert not refused, "%s(%s=%r) answered on %s, whose choices are %r" % (test, argument, value, task, door[task])
    assert result.key
    spoken = [str(warning.message) for warning in heard if issubclass(warning.category, QuorlinWarning)]
    nan = _nan_columns(result.table)
    assert not nan or spoken, "%s(%s=%r) on %s answers NaN alone in %r without a word" % (test, argument, value,
                                                                                          task, nan[:5])


# ---------------------------------------------------------------------- columns of several levels, unnamed data sets

LEVEL_CELLS = [
    ("explain_pdp", ("x", "c"), "('x', 'c')"),
    ("explain_ale", ("x", "c"), "('x', 'c')"),
    ("diagnose_residual_analysis", ("x", "c"), "('x', 'c')"),
    ("explain_pdp", [("x", "c"), ("x", "d")], ("('x', 'c')", "('x', 'd')")),
    ("explain_hstatistic", [("x", "c"), ("x", "d")], ("('x', 'c')", "('x', 'd')")),
    ("diagnose_slicing_accuracy", ("x", "c"), "('x', 'c')"),
]


@pytest.fixture(scope="module")
def levels_suite(module_mlflow_home):
    from sklearn.linear_model import LinearRegression

    from quorlin import DataSet, TestSuite

    rng = np.random.default_rng(0)
    frame = pd.DataFrame({("x", "c"): rng.normal(size=N), ("x", "d"): rng.normal(size=N)})
    frame[("y", "")] = frame[("x", "c")] - frame[("x", "d")] + rng.normal(size=N)
    ds = DataSet(name="levels")
    ds.load_dataframe(frame)
    ds.set_target("('y', '')")
    ds.set_task_type("Regression")
    ds.set_random_split(random_state=0)
    return TestSuite(ds, LinearRegression().fit(ds.train_x, ds.train_y), name="levels")


@pytest.mark.parametrize("test, given, names", LEVEL_CELLS, ids=["%s-%r" % cell[:2] for cell in LEVEL_CELLS])
def test_a_column_of_several_levels_is_named_by_its_levels(levels_suite, test, given, names):
    """A frame's column ('x', 'c') is held as the text "('x', 'c')": the tuple of its levels names
    it, as that text does (no level is a column of its own)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        by_levels = getattr(levels_suite, test)(features=given)
        by_text = getattr(levels_suite, test)(features=names)
    assert _figures(by_levels) == _figures(by_text)


def test_a_data_set_made_without_a_name_is_not_called_by_a_name(module_mlflow_home):
    """A data set made without a name holds a stand-in name the user never gave: no message names
    it so."""
    from quorlin import DataSet, TestSuite

    ds = DataSet()
    ds.load_dataframe(_data_set("Classification").raw_data)
    ds.set_target("y")
    ds.set_task_type("Classification")
    ds.set_random_split(random_state=0)
    ds.set_raw_extra_data("empty", ds.raw_data.iloc[:0])
    suite = TestSuite(ds, LogisticRegression().fit(ds.train_x, ds.train_y), name="unnamed")
    messages = []
    for call in (lambda: suite.diagnose_accuracy_table(metric="MSE"), lambda: suite.explain_pfi(dataset="empty")):
        with pytest.raises(ValueError) as refused:
            call()
        messages.append(str(refused.value))
    assert all("the data set " in message and "'dataset'" not in message for message in messages), messages

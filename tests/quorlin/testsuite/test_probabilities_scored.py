"""Class probabilities that are none (above 1, below 0, NaN, infinite) are refused on every road
that scores a classifier, naming the model and how many rows hold them: each public test of the
suite (enumerated from the class, so that a test added later is covered), the Leaderboard's
scores, the panels' check, and the model's own calibration, prediction sets and labels. One
column of probabilities is refused by its shape; true probabilities run everywhere."""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from panel_scoring import leaderboard, panel_check
from quorlin.testsuite.interpret.base import ModelNotInterpretable
from suite_roads import LIGHTER, road_arguments, suite_roads

N = 120
_RNG = np.random.default_rng(11)
X = _RNG.normal(size=(N, 2))
Y = (X[:, 0] + 0.5 * _RNG.normal(size=N) > 0).astype(int)
GROUP = _RNG.integers(0, 2, N)


def _positive(rows):
    return 1 / (1 + np.exp(-2 * np.asarray(rows, dtype=float)[:, 0]))


def _two(p):
    return np.column_stack([1 - p, p])


def _tensor(proba):
    import torch

    return torch.ones(1, dtype=torch.float32, requires_grad=True) * torch.as_tensor(proba, dtype=torch.float32)


def _with_nan(rows):
    proba = _two(_positive(rows))
    proba[::7] = np.nan
    return proba


def _with_inf(rows):
    proba = _two(_positive(rows))
    proba[::5, 1] = np.inf
    return proba


def _just_outside(rows):
    proba = _two(_positive(rows))
    proba[::4] = [-1e-07, 1 + 1e-07]
    return proba


# (prediction function, the words of its refusal; None: taken)
FUNCTIONS = {
    # Shown so that they are seen outside [0, 1].
    "just outside": (_just_outside, r"values outside \[0, 1\] in \d+ of \d+ rows \(from -1e-07 to 1\.0000001\)"),
    # Read as the numbers they hold: a frame labelled by the classes by its labels, one of positions
    # (pd.DataFrame of an array) by its positions.
    "a frame": (lambda rows: pd.DataFrame(_two(_positive(rows)), columns=[0, 1]), None),
    "a frame in another order": (lambda rows: pd.DataFrame(_two(_positive(rows))[:, ::-1], columns=[1, 0]), None),
    "a frame of positions": (lambda rows: pd.DataFrame(_two(_positive(rows))), None),
    # Labels that are not the classes say nothing of which column is which.
    "a frame of other labels": (lambda rows: pd.DataFrame(_two(_positive(rows)), columns=["no", "yes"]),
                                r"a data frame whose columns are labelled 'no', 'yes', which are not its classes "
                                r"\(0, 1\)"),
    "a list of rows": (lambda rows: _two(_positive(rows)).tolist(), None),
    # The forms NumPy and torch answer in: read as the arrays they hold.
    "a matrix": (lambda rows: np.matrix(_two(_positive(rows))), None),
    "a float32 tensor that requires grad": (lambda rows: _tensor(_two(_positive(rows))), None),
    "text": (lambda rows: _two(_positive(rows)).astype(str), r"'\d\.\d+'"),
    "above 1": (lambda rows: np.column_stack([1 - _positive(rows), 2 * _positive(rows)]),
                r"values outside \[0, 1\] in \d+ of \d+ rows \(from [\d.]+ to [\d.]+\)"),
    "below 0": (lambda rows: _two(_positive(rows) - 0.5),
                r"values outside \[0, 1\] in \d+ of \d+ rows \(from -[\d.]+ to [\d.]+\)"),
    "NaN": (_with_nan, r"missing values \(NaN\) in \d+ of \d+ rows"),
    "inf": (_with_inf, r"values outside \[0, 1\] in \d+ of \d+ rows \(from inf to inf\)"),
    "one column": (lambda rows: _positive(rows).reshape(-1, 1),
                   r"as an array of shape \(\d+, 1\), but it has 2 classes \(0, 1\): predict_proba \(or the function "
                   r"given for it\) must answer one row per row of X and one column per class"),
    "right": (lambda rows: _two(_positive(rows)), None),
}
ROADS = sorted({name for name, _ in suite_roads()})


def _refusal(function):
    return FUNCTIONS[function][1]


def _model(function, name):
    from quorlin.models import QoClassifier

    return QoClassifier(FUNCTIONS[function][0], name=name)


def _data_set():
    from quorlin import DataSet

    ds = DataSet(name="probabilities")
    ds.load_dataframe(pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "y": Y}))
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": GROUP}))
    return ds


@pytest.fixture(scope="module", params=list(FUNCTIONS))
def suite(request, module_mlflow_home):
    from quorlin import TestSuite

    ds = _data_set()
    model = _model(request.param, "scored")
    # A comparison's second model gives true probabilities: the first one's are refused.
    models = [model, _model("right", "true")]
    return TestSuite(ds, model, models=models, name="probabilities"), request.param


def _assert_refused(raised, function, name="scored"):
    words = _refusal(function)
    assert isinstance(raised, ValueError), repr(raised)
    if function == "one column":
        assert re.search(words, str(raised)), str(raised)
        return
    if function == "a frame of other labels":
        assert re.match(r"^The model %r gave class probabilities as " % name + words + r": the column of each class "
                        r"is read by its label", str(raised)), str(raised)
        return
    if function == "text":
        assert re.match(r"^The model %r gave class probabilities as text \(for example %s, .*\), not numbers: "
                        r"predict_proba \(or the function given for it\) must answer numbers between 0 and 1"
                        % (name, words), str(raised)), str(raised)
        return
    assert re.match(r"^The model %r gave class probabilities that cannot be scored: " % name + words
                    + r"\. A probability lies between 0 and 1", str(raised)), str(raised)


@pytest.mark.parametrize("name", ROADS)
def test_every_public_test_refuses_what_is_no_probability_by_the_model_and_its_rows(suite, name):
    suite, function = suite
    arguments = dict(road_arguments(name, None, "a"), **LIGHTER.get(name, {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            getattr(suite, name)(**arguments)
        except ModelNotInterpretable:
            return  # an interpretation the model has not, refused before it is asked
        except Exception as raised:
            if _refusal(function) is None:
                raise
            _assert_refused(raised, function)
        else:
            assert _refusal(function) is None, name + " scored probabilities that are none"


class PlainEstimator:
    """A user's own classifier, not put in a quorlin wrapper: its probabilities are those of a
    function of ``FUNCTIONS``."""

    classes_ = np.array([0, 1])

    def __init__(self, function):
        self.function = function

    def fit(self, X, y):
        return self

    def predict_proba(self, X):
        return FUNCTIONS[self.function][0](X)

    def predict(self, X):
        return np.argmax(np.asarray(self.predict_proba(X), dtype=float), axis=1)


# (function, the name the estimator is given; None: none, and the refusal names its class)
PLAIN = [("above 1", "scored"), ("NaN", None), ("text", "scored"), ("right", None), ("a frame", "scored"),
         ("a frame in another order", None), ("a frame of other labels", "scored")]


@pytest.fixture(scope="module", params=PLAIN, ids=lambda case: "%s, %s" % case)
def plain_suite(request, module_mlflow_home):
    from quorlin import TestSuite

    function, name = request.param
    model = PlainEstimator(function)
    if name is not None:
        model.name = name
    models = [model, _model("right", "true")]
    return TestSuite(_data_set(), model, models=models, name="probabilities"), function, name


@pytest.mark.parametrize("name", ROADS)
def test_a_plain_estimator_passes_the_same_door_on_every_public_test(plain_suite, name):
    suite, function, model_name = plain_suite
    arguments = dict(road_arguments(name, None, "a"), **LIGHTER.get(name, {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = getattr(suite, name)(**arguments)
        except ModelNotInterpretable:
            return
        except Exception as raised:
            if _refusal(function) is None:
                raise
            _assert_refused(raised, function, "PlainEstimator" if model_name is None else model_name)
            return
    assert _refusal(function) is None, name + " scored probabilities that are none"
    # Named as the user named it, else by its class.
    shown = result.model if isinstance(result.model, str) else result.model[0]
    assert shown == ("PlainEstimator" if model_name is None else model_name)
    assert suite.get_model() is suite.get_model() and isinstance(suite.get_model(), PlainEstimator)


def _calibrated(ds, model):
    return model.calibrate_proba(ds.test_x, ds.test_y)


def _prediction_sets(ds, model):
    model.calibrate_interval(ds.test_x, ds.test_y)


def _labels(ds, model):
    return model.predict(ds.test_x)


def _log_odds(ds, model):
    return model.decision_function(ds.test_x)


OTHER_ROADS = {"Leaderboard": leaderboard, "panels' check": panel_check, "calibrate_proba": _calibrated,
               "calibrate_interval": _prediction_sets, "predict": _labels, "decision_function": _log_odds}


@pytest.mark.parametrize("function", list(FUNCTIONS))
@pytest.mark.parametrize("road", list(OTHER_ROADS))
def test_the_boards_panels_and_the_models_own_calls_refuse_it_too(module_mlflow_home, road, function):
    ds = _data_set()
    model = _model(function, "scored")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if _refusal(function) is None:
            OTHER_ROADS[road](ds, model)
            return
        with pytest.raises(Exception) as raised:
            OTHER_ROADS[road](ds, model)
    # The panels show the model's own refusal as it stands.
    _assert_refused(raised.value, function)



def test_a_plain_estimator_of_no_known_kind_is_tested_as_the_task_asks_when_it_changes(module_mlflow_home):
    from quorlin import TestSuite

    ds = _data_set()
    ds.set_task_type("Regression")
    model = PlainEstimator("right")
    suite = TestSuite(ds, model, models=[model], name="probabilities")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert "MSE" in suite.diagnose_accuracy_table().table.columns
        assert "MSE" in suite.compare_accuracy_table().table.columns.get_level_values(-1)
        ds.set_task_type("Classification")
        assert "AUC" in suite.diagnose_accuracy_table().table.columns
        assert "AUC" in suite.compare_accuracy_table().table.columns.get_level_values(-1)


class LabelledFrames:
    """A user's own classifier of the classes ``classes`` whose probabilities are a data frame with
    its columns labelled by the classes in the order ``order`` (None: an array in the order of the
    classes)."""

    def __init__(self, classes, order):
        self.classes_ = np.array(classes, dtype=object if isinstance(classes[0], str) else None)
        self.order = order

    def fit(self, X, y):
        return self

    def predict_proba(self, X):
        if self.order is None:
            return _two(_positive(X))
        proba = pd.DataFrame(_two(_positive(X)), columns=list(self.classes_))
        return proba[list(self.order)]

    def predict(self, X):
        return self.classes_[(_positive(X) > 0.5).astype(int)]


@pytest.mark.parametrize("classes, order", [((0, 1), (1, 0)), (("no", "yes"), ("yes", "no")), ((0, 1), (0, 1))],
                         ids=["0/1 labelled 1, 0", "no/yes labelled yes, no", "0/1 labelled 0, 1"])
def test_a_frame_labelled_by_the_classes_is_read_by_its_labels(module_mlflow_home, classes, order):
    from quorlin import DataSet, TestSuite

    ds = DataSet(name="labelled")
    ds.load_dataframe(pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "y": np.asarray(classes, dtype=object)[Y]}))
    ds.set_random_split(random_state=0)
    model = LabelledFrames(classes, order)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        table = TestSuite(ds, model, name="probabilities").diagnose_accuracy_table().table
        expected = TestSuite(ds, LabelledFrames(classes, None), name="probabilities").diagnose_accuracy_table().table
    pd.testing.assert_frame_equal(table, expected)
    assert table.loc["test", "AUC"] > 0.8

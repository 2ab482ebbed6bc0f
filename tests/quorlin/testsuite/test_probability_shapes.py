"""The probability reader over every road that asks a classifier for its probabilities (each public
test of the suite, enumerated from the class, the Leaderboard and the panels' check), for a model of
the classes [0, 1] and one of the classes [1, 0], answering in every form a user's model may:

- an array, a frame of pandas' default columns (positions: the array it wraps), a frame labelled by
  the classes in their order or in the other: each is scored as the array is, the same figures;
- one column, three columns or one dimension: refused by the model's name and the shape it gave,
  before any score (three columns were scored on the second silently, the others failed inside a
  score).
"""
import json
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from panel_scoring import leaderboard, panel_check
from quorlin.exceptions import ModelNotSupported
from quorlin.testsuite._test_registry import stored_record
from quorlin.testsuite.interpret.base import ModelNotInterpretable
from quorlin.utils.helper import NumpyEncoder
from suite_roads import LIGHTER, road_arguments, suite_roads

N = 120
_RNG = np.random.default_rng(17)
X = _RNG.normal(size=(N, 2))
Y = (X[:, 0] + 0.5 * _RNG.normal(size=N) > 0).astype(int)
GROUP = _RNG.integers(0, 2, N)
ROADS = sorted({name for name, _ in suite_roads()})


def _in_class_order(rows, classes):
    """The probabilities of the labels 0 and 1, one column per class in the order of ``classes``."""
    p = 1 / (1 + np.exp(-2 * np.asarray(rows, dtype=float)[:, 0]))
    by_label = np.column_stack([1 - p, p])
    return by_label[:, list(classes)]


# How the model answers its probabilities (p: one column per class in the order of its classes).
READ = {
    "an array": lambda p, classes: p,
    "a frame of positions": lambda p, classes: pd.DataFrame(p),
    "a frame labelled in the classes' order": lambda p, classes: pd.DataFrame(p, columns=list(classes)),
    "a frame labelled in the other order": lambda p, classes: pd.DataFrame(p[:, ::-1], columns=list(classes)[::-1]),
}
# (answer, the shape the refusal names)
REFUSED = {
    "one column": (lambda p, classes: p[:, 1:], r"\(\d+, 1\)"),
    "three columns": (lambda p, classes: np.column_stack([0.9 * p, np.full(len(p), 0.1)]), r"\(\d+, 3\)"),
    "one dimension": (lambda p, classes: p[:, 1], r"\(\d+,\)"),
}
CLASSES = {"classes 0, 1": (0, 1), "classes 1, 0": (1, 0)}


class Answers:
    """A user's own classifier of the classes ``classes`` (in that order) answering its
    probabilities in the form ``form``."""

    def __init__(self, classes, form, name="answers"):
        self.classes_ = np.array(classes)
        self.form = form
        self.name = name

    def fit(self, X, y):
        return self

    def predict_proba(self, X):
        answer = READ.get(self.form) or REFUSED[self.form][0]
        return answer(_in_class_order(X, self.classes_), self.classes_)

    def predict(self, X):
        return self.classes_[np.argmax(_in_class_order(X, self.classes_), axis=1)]


def _refusal(classes):
    return (r"^The model 'answers' gave class probabilities as an array of shape %s, but it has 2 classes "
            r"\(%s\): predict_proba \(or the function given for it\) must answer one row per row of X and one "
            r"column per class, in the order of classes_" % ("%s", ", ".join(str(label) for label in classes)))


@pytest.fixture(scope="module")
def data_set(module_mlflow_home):
    from quorlin import DataSet

    ds = DataSet(name="shapes")
    ds.load_dataframe(pd.DataFrame({"a": X[:, 0], "b": X[:, 1], "y": Y}))
    ds.set_random_split(random_state=0)
    ds.set_protected_data(pd.DataFrame({"g": GROUP}))
    return ds


def _run(ds, classes, form, name):
    """The stored figures (value and table) of the road ``name`` for a model answering in ``form``;
    None when the model has no such interpretation."""
    from quorlin import TestSuite

    model = Answers(classes, form)
    # A comparison's second model answers an array: the first one's answer is what is read.
    suite = TestSuite(ds, model, models=[model, Answers(classes, "an array", "array")], name="shapes")
    arguments = dict(road_arguments(name, None, "a"), **LIGHTER.get(name, {}))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = getattr(suite, name)(**arguments)
        except (ModelNotInterpretable, ModelNotSupported):
            return None
    record = stored_record(result)
    return json.dumps([record["value"], record["table"]], cls=NumpyEncoder)


@pytest.mark.parametrize("order", list(CLASSES))
@pytest.mark.parametrize("name", ROADS)
def test_every_public_test_reads_each_form_as_the_array_and_refuses_other_shapes(data_set, name, order):
    classes = CLASSES[order]
    expected = _run(data_set, classes, "an array", name)
    if expected is None:
        return
    for form in READ:
        assert _run(data_set, classes, form, name) == expected, form
    for form, (_, shape) in REFUSED.items():
        with pytest.raises(ValueError, match=_refusal(classes) % shape):
            _run(data_set, classes, form, name)


@pytest.mark.parametrize("order", list(CLASSES))
@pytest.mark.parametrize("form", list(READ))
def test_a_frame_of_positions_is_scored_as_the_array_whatever_the_classes_order(data_set, order, form):
    from quorlin import TestSuite

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        table = TestSuite(data_set, Answers(CLASSES[order], form), name="shapes").diagnose_accuracy_table().table
    # The same answers as for the classes in the other order: AUC and LogLoss do not turn over.
    assert table.loc["test", "AUC"] > 0.8 and table.loc["test", "LogLoss"] < 0.6, table


OTHER_ROADS = {"Leaderboard": leaderboard, "panels' check": panel_check}


@pytest.mark.parametrize("order", list(CLASSES))
@pytest.mark.parametrize("road", list(OTHER_ROADS))
def test_the_leaderboard_and_the_panels_read_and_refuse_alike(data_set, road, order):
    from quorlin.models import QoSKLearnClassifier

    classes = CLASSES[order]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        answers = [OTHER_ROADS[road](data_set, QoSKLearnClassifier(Answers(classes, form), name="answers"))
                   for form in READ]
        for form, (_, shape) in REFUSED.items():
            with pytest.raises(ValueError) as raised:
                OTHER_ROADS[road](data_set, QoSKLearnClassifier(Answers(classes, form), name="answers"))
            assert re.match(_refusal(classes) % shape, str(raised.value)), str(raised.value)
    assert all(json.dumps(answer, cls=NumpyEncoder, default=str) == json.dumps(answers[0], cls=NumpyEncoder,
                                                                                default=str) for answer in answers)

import pytest

from quorlin.exceptions import InvalidArgument
from quorlin.utils.arg_valid import validate_features

NAMES = ["a", "b", "c"]


@pytest.mark.parametrize("features", [None, "a", (), ("a",), ("a", "b"), (("a",), ("b",), ("c",)), ("a", ("b",)),
                                      ("a", "b", ("c",))])
def test_accepted(features):
    assert validate_features(features, NAMES) is None


@pytest.mark.parametrize("features, names, message", [
    ("z", NAMES, "Feature 'z' is not in the provided feature_names list."),
    (("a", "b", "c"), NAMES, "features tuple must contain 1 or 2 elements."),
    (("a", "b", "c"), ["a", "b"], "Feature 'c' is not in the provided feature_names list."),
    ((("z",),), NAMES, "Feature 'z' is not in the provided feature_names list."),
    (["a"], NAMES, "features must be a string, tuple, or None."),
    (3, NAMES, "features must be a string, tuple, or None."),
    (("a", 3), NAMES, "Invalid type int in features tuple."),
    (("z", 3), NAMES, "Feature 'z' is not in the provided feature_names list."),
    ((("a", "b"),), NAMES, "Invalid element ('a', 'b') in features tuple. Elements must be strings or "
                           "single-element string tuples."),
    (((3,),), NAMES, "Invalid element (3,) in features tuple. Elements must be strings or single-element "
                     "string tuples."),
    (((),), NAMES, "Invalid element () in features tuple. Elements must be strings or single-element "
                   "string tuples."),
    (("a", "b", "c", ["x"]), NAMES, "Invalid type list in features tuple."),
])
def test_refused(features, names, message):
    with pytest.raises(InvalidArgument) as info:
        validate_features(features, names)
    assert str(info.value) == message


@pytest.mark.parametrize("value, refused", [(1e-9, False), (3, False), (0, True), (0.0, True), (-0.1, True),
                                            (float("nan"), True), (True, True), ("0.1", True)])
def test_a_positive_number(value, refused):
    from quorlin.utils.arg_valid import check_positive

    if not refused:
        assert check_positive(value, "Learning Rate") is None
        return
    with pytest.raises(ValueError) as info:
        check_positive(value, "Learning Rate")
    assert str(info.value) == "Learning Rate must be a number above 0; got " + repr(value) + "."

import datetime

import numpy as np
import pandas as pd
import pytest

from lumaplot.plot.charts.utils import (
    ColorSetter,
    StyleSetter,
    check_input,
    get_unique_label,
    initialize_label,
    initialize_opacity,
)
from lumaplot.plot.config import DEFAULT_QUALITATIVE_PALETTE as PALETTE


def test_check_input_shapes_and_passthrough():
    one = check_input([[1, 2]])
    assert isinstance(one, np.ndarray) and one.tolist() == [1, 2]
    a, b, c = check_input([[1, 2], pd.Series([3.0, 4.0]), None])
    assert c is None and b.tolist() == [3.0, 4.0]
    frame, tup = pd.DataFrame({"a": [1]}), (1, 2)
    assert check_input([frame, tup]) == [frame, tup] and check_input([frame, tup])[0] is frame
    flags = np.array([True, False])
    assert check_input([flags]) is flags
    assert check_input([]) == []


def test_check_input_dates_and_missing_texts():
    dates = check_input([[datetime.datetime(2024, 3, 1), datetime.datetime(2024, 3, 1, 13, 5, 9),
                          pd.NaT]])
    assert dates[0] == "2024-03-01" and dates[1] == "2024-03-01 13:05:09" and np.isnan(dates[2])
    texts = check_input([np.array(["a", None, "b"], dtype=object)])
    assert texts.dtype == object and texts[0] == "a" and np.isnan(texts[1])
    stamps = check_input([pd.Series([pd.Timestamp("2024-03-01"), pd.Timestamp("2024-03-02 01:00:00")])])
    assert stamps.tolist() == ["2024-03-01", "2024-03-02 01:00:00"]


@pytest.mark.parametrize("values", [np.array(["a", "", "nan", "2024-03-01"]), np.array([b"x", b"yy"])])
def test_check_input_fixed_width_texts_become_generic_objects(values):
    # Texts hold no dates: the same generic objects as through the date conversion.
    out = check_input([values])
    assert out.dtype == object and out.tolist() == values.tolist()
    assert [type(v) for v in out] == [type(v) for v in values.tolist()]


def test_initialize_label_and_opacity():
    labels, without = initialize_label([1, 2, 3], None)
    assert labels.tolist() == ["Serie 0"] * 3 and without
    labels, without = initialize_label([1, 2, 3], "A")
    assert labels.tolist() == ["A"] * 3 and not without
    assert initialize_label([1, 2, 3], [1, 2, 1])[0].tolist() == ["1", "2", "1"]
    assert initialize_opacity(range(4), None, 0.5).tolist() == [0.5] * 4
    ones = initialize_opacity(range(4), 1, 0.5)
    assert ones.dtype == float and ones.tolist() == [1.0] * 4
    per_point = [0.1, 0.2]
    assert initialize_opacity(range(2), per_point, 0.5) is per_point


def test_get_unique_label():
    labels = np.array(["b", "a", "b", "c"])
    assert get_unique_label(labels).tolist() == ["b", "a", "c"]
    assert get_unique_label(labels, ["c", "b", "a"]).tolist() == ["c", "b", "a"]
    assert get_unique_label(labels, ["a", "a", "b", "c"]).tolist() == ["a", "a", "b", "c"]
    for bad in (["a", "b"], ["a", "b", "c", "d"]):
        with pytest.raises(ValueError, match="^value of label_order should be match to label value$"):
            get_unique_label(labels, bad)


@pytest.mark.parametrize("labels", [
    np.array(["b", "b", "a", "a", "a", "c", "b", "a"]),  # runs, values coming back after others
    np.array(["x", "y", "x", "y", "z", "x"]),  # no two neighbours alike
    np.repeat(np.array(["Weak", "Rest"]), [5, 3]),  # the weakness region's two runs
    np.array(["only"]),
    np.array([], dtype=str),
    np.array(["b", "a", "b", "", "a"], dtype=object),  # texts as objects, one empty
])
def test_get_unique_label_is_the_order_of_first_appearance(labels):
    # The definition: each distinct label once, ordered by the first row that holds it.
    _, first = np.unique(labels, return_index=True)
    expected = labels[np.sort(first)]
    got = get_unique_label(labels)
    assert got.tolist() == expected.tolist() and got.dtype == labels.dtype


def test_color_setter():
    setter = ColorSetter(color=None, valid_length=3)
    assert [setter.get_color(i) for i in range(12)] == PALETTE + PALETTE[:2]
    assert setter.get_box_colors(1) == ("#ff7f0eb3", "#ff7f0e")
    one = ColorSetter(color="#2ca02c", valid_length=3)
    assert {one.get_color(i) for i in range(3)} == {"#2ca02c"}
    assert one.get_box_colors(1) == ("#2ca02cb3", "#2ca02c")
    assert ColorSetter(color="red", valid_length=1).get_box_colors(0) == ("#ff0000b3", "#ff0000")
    with pytest.raises(ValueError, match="^Color list length must match unique labels$"):
        ColorSetter(color=["#1f77b4", "#ff7f0e"], valid_length=3).get_color(0)
    assert ColorSetter(color=["#1f77b4", "#ff7f0e"], valid_length=2).get_color(0) == "#1f77b4"
    single = ColorSetter(color="#000000", valid_length=1, single_color=["r", "g", "b"])
    assert single.get_color(0, single_idx=2) == "b"
    assert ColorSetter(color="", valid_length=2).get_color(1) == PALETTE[1]


@pytest.mark.parametrize(
    "x, n, width, multiple, expected",
    [
        (np.array([1.0]), 3, None, "dodge", ("", "0", "30%", False, {})),
        (np.array([1.0]), 3, None, "layer", ("", "-100%", "100%", False, {"opacity": 0.8})),
        (np.array([1.0]), 3, None, "stack", ("total", "0", "100%", False, {})),
        (np.array(["a"]), 1, "50%", "layer", ("", "-100%", "50%", True, {})),
        (np.array(["a"]), 1, "50%", "dodge", ("", "0", "90%", True, {})),
        (np.array([1]), 7, None, "dodge", ("", "0", "12%", True, {})),
        (np.array([1]), 2, None, "other", ("", "0", "80%", True, {})),
    ],
)
def test_set_bar_style(x, n, width, multiple, expected):
    assert StyleSetter.set_bar_style(x, list(range(n)), width, multiple) == expected


def test_get_kde_style():
    assert StyleSetter.get_kde_style(True, ["a", "b"]) == {"opacity": 0.8}
    assert StyleSetter.get_kde_style(True, ["a"]) == {}
    assert StyleSetter.get_kde_style(False, ["a", "b"]) is None

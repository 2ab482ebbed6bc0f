import math
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from lumaplot.plot.src.component import Grid
from lumaplot.plot.utils import (
    auto_bound,
    auto_lim,
    auto_round,
    auto_round_num,
    auto_round_num_by_bound,
    calculate_gridrelated_margin,
    combine_axis,
    get_ax_grid_property,
    get_decimal_length,
    get_integer_length,
    get_itemheight,
    get_relative_left,
)

NAN = float("nan")


@pytest.mark.parametrize(
    "x, kwargs, expected",
    [
        ([1, 2, 3, 4, 5], {}, (0.6, 5.4)),
        ([100, 250, 980], {}, (12.0, 1068.0)),
        ([5, 5, 5], {}, (4.0, 6.0)),
        ([100, 100], {}, (90.0, 110.0)),
        ([0, 0], {}, (-0.1, 0.1)),
        ([0.3, 0.3], {}, (0.27, 0.33)),
        ([-0.4, -0.4], {}, (-0.44, -0.36)),
        ([3, 7, 9], {"from_zero": True}, (-0.9, 9.9)),
        ([-3, 12], {"from_zero": True}, (-4.5, 13.5)),
        ([-10, -2], {"from_zero": True}, (-10.8, -1.2)),
        ([12345.6, 12345.7], {"round_num": 0}, (12345.6, 12345.7)),
        ([NAN, 1, 3], {}, (0.8, 3.2)),
        ([0.00012, 0.00015], {"round_num": 4}, (0.000117, 0.000153)),
        (["a", "b"], {}, (None, None)),
        ((1, 2), {}, (None, None)),
        (1.5, {}, (None, None)),
        (np.array(["1", "3"]), {}, (0.8, 3.2)),
        (pd.Series([1.0, 2.0, 3.0, 4.0, 5.0]), {}, (0.6, 5.4)),
        (np.float64(5.0), {}, (4.0, 6.0)),
    ],
)
def test_auto_lim(x, kwargs, expected):
    assert auto_lim(x, **kwargs) == expected


def test_auto_lim_all_nan_and_empty():
    low, high = auto_lim([NAN, NAN])
    assert math.isnan(low) and math.isnan(high)
    low, high = auto_lim([NAN, NAN], from_zero=True)
    assert low == -0.1 and math.isnan(high)
    with pytest.raises(ValueError):
        auto_lim([])


def test_auto_lim_retry_stops_after_count_eleven():
    # A range far below any rounding step: the retry loop must stop, not spin.
    low, high = auto_lim([1.0, 1.0 + 1e-13], round_num=0)
    assert low == high == 1.0


def test_auto_round_scalars_and_texts():
    assert auto_round(0.0, 2) == 0.0
    assert auto_round(-0.000678, 2) == -0.00068
    assert auto_round(123.456, 2) == 123.46
    assert auto_round(9.996, 2) == 10.0
    assert auto_round(0.125, 2) == 0.12  # ties go to even
    assert auto_round("x", 2) == "x"
    assert auto_round(None, 2) is None
    assert math.isnan(auto_round(NAN, 2)) and auto_round(math.inf, 2) == math.inf


def test_auto_round_vector_works_on_a_copy():
    values = np.array([123.456, 0.0, 0.01234, -0.0])
    result = auto_round(values, 2)
    np.testing.assert_array_equal(result, [123.46, 0.0, 0.012, 0.0])
    np.testing.assert_array_equal(values, [123.456, 0.0, 0.01234, -0.0])
    assert result is not values
    np.testing.assert_array_equal(auto_round([1, 0, 250], 1), [1.0, 0.0, 250.0])
    np.testing.assert_array_equal(auto_round([NAN, 2.5], 0)[1:], [2.0])


@pytest.mark.parametrize("bad", [3, (1.0, 2.0), np.float32(1.5)])
def test_auto_round_rejects_other_kinds(bad):
    with pytest.raises(TypeError):
        auto_round(bad, 2)


@pytest.mark.parametrize(
    "bound, keep, expected",
    [(10, False, 1), (10.5, False, 0), (0, False, 4), (1, False, 1), (0.4, False, 1),
     (0.1, False, 2), (0.05, False, 2), (0.001, False, 4), (4e-06, False, 4), (4e-06, True, 6)],
)
def test_auto_round_num_by_bound(bound, keep, expected):
    assert auto_round_num_by_bound(bound, keep_original=keep) == expected


def test_auto_round_num_bound_and_digit_counts():
    assert auto_round_num([1e-05, 5e-05]) == 4
    assert auto_round_num([1e-05, 5e-05], keep_original=True) == 6
    assert auto_round_num(["a", "b"]) is None
    assert (auto_bound(123, 123), auto_bound(-50, -50), auto_bound(15, 15)) == (12, 5, 1)
    assert auto_bound(0.3, 0.3) == pytest.approx(0.03)
    with pytest.raises(ValueError):
        auto_round_num_by_bound(-1.0)
    assert [get_decimal_length(v) for v in (123.45, -12.5, 7, 1e-05, 1.5e-05)] == [2, 1, 0, 0, 5]
    assert [get_integer_length(v) for v in (123.45, -12.5, 7, 1e-05, 1.5e-05)] == [3, 2, 1, 4, 1]


def test_combine_axis_limits_and_keys():
    assert combine_axis([]) == {}
    assert combine_axis([{"axis_type": "value", "lim": (0.6, 5.4)}])["lim"] == (0.6, 5.4)
    merged = combine_axis([
        {"axis_type": "value", "lim": (-1.0, 11.0), "data": [0, 10]},
        {"axis_type": "value", "lim": (3.0, 27.0), "data": [5, 25], "axis_tick_align": True},
    ])
    assert merged == {"axis_type": "value", "lim": (-2.5, 27.5), "data": [5, 25],
                      "axis_tick_align": True}
    # One-sided limits contribute their side only.
    assert combine_axis([{"axis_type": "value", "lim": (None, 5)}])["lim"] == auto_lim([5], 4)
    assert combine_axis([{"axis_type": "value", "lim": (None, None)}]) == {
        "axis_type": "value", "lim": (None, None)}


def test_combine_axis_categories_and_ignored():
    a = {"axis_type": "category", "data": ["b", "a"]}
    b = {"axis_type": "category", "data": ["a", "c"]}
    assert combine_axis([a, b]) == {"axis_type": "category", "data": ["b", "a", "c"]}
    assert a == {"axis_type": "category", "data": ["b", "a"]}  # suggestions untouched
    value = {"axis_type": "value", "lim": (0.6, 5.4)}
    assert combine_axis([value, a]) == {"axis_type": "category", "lim": None, "data": ["b", "a"]}
    assert combine_axis([a, value]) == {"axis_type": "category", "data": ["b", "a"],
                                        "lim": (0.6, 5.4)}
    ignored = {"axis_type": "value", "lim": (100.0, 200.0), "ignored": True}
    assert combine_axis([ignored, value]) == {}
    merged = combine_axis([value, ignored, {"axis_type": "value", "lim": (-50.0, 50.0)}])
    assert merged == {"axis_type": "value", "lim": (0.6, 5.4)}
    assert combine_axis([{"axis_type": "category", "data": [1, "x"]}])["data"] == ["1", "x"]


def test_grid_property_and_relative_left():
    assert get_ax_grid_property({"left": "5%"}, "left") == "5%"
    assert get_ax_grid_property([{"left": "12.7%"}, {"left": "15%"}], "left") == "12%"
    assert get_ax_grid_property(Grid(left="10%"), "left") == "10%"
    # "auto" reads as 0, as the title placement reads it.
    assert get_ax_grid_property([{"left": "auto"}, {"left": "15%"}], "left") == "0%"
    with pytest.raises(ValueError):
        get_ax_grid_property({"left": "wide"}, "left")
    with pytest.raises(AttributeError):
        get_ax_grid_property({"left": 5}, "left")
    cases = [
        (("50%", "15%", "20%"), {}, "50.0%"),
        (("50%", "10%", "5%"), {}, "55.0%"),
        (("50%", "10%", "5%"), {"containlabel": False}, "52.5%"),
        (("50%", "auto", "5%"), {}, "50.0%"),
        (("25%", "10%", "10%"), {}, "33.75%"),
        (("33%", "15%", "15%"), {}, "41.45%"),
        (("50%", "10%", "10%"), {}, "52.5%"),
        (("auto", "10%", "10%"), {}, "52.5%"),
        (("0%", "10%", "10%"), {}, "15.0%"),
    ]
    for args, kwargs, expected in cases:
        assert get_relative_left(*args, **kwargs) == expected


def test_calculate_gridrelated_margin():
    def fig(grid):
        return SimpleNamespace(grid=grid)

    for grid in ({}, None, [Grid(), Grid()]):
        assert calculate_gridrelated_margin(fig(grid), "top") == "15%"
        assert calculate_gridrelated_margin(fig(grid), "top", title="t") == "16%"
    assert calculate_gridrelated_margin(object(), "top") == "15%"
    grids = [{"top": "10%"}, {"top": "8%"}]
    assert calculate_gridrelated_margin(fig(grids), "top") == "8%"
    assert calculate_gridrelated_margin(fig(grids), "top", title="t") == "9%"
    assert calculate_gridrelated_margin(fig(Grid(top="10%")), "top", title="t") == "11%"
    assert calculate_gridrelated_margin(fig(Grid(left="auto")), "left") == "auto"
    with pytest.raises(ValueError):
        calculate_gridrelated_margin(fig(Grid(left="auto")), "left", title="t")


def test_get_itemheight():
    assert get_itemheight(500) == 400.0
    assert get_itemheight(500, with_title=True) == 380.0
    assert get_itemheight(600, top="15%", bottom="5%") == 480.0
    assert get_itemheight(333) == 266.40000000000003
    assert get_itemheight(500, top=60, bottom=40) == 0.0
    assert get_itemheight(500, top=60, bottom=40, with_title=True) == -20.0
    with pytest.raises(ValueError):
        get_itemheight(500, top="12.7%")


@pytest.mark.parametrize("values", [
    [1.0, np.nan, 3.0], [2.0, -1.0], [-0.0, 0.0], [0.0, -0.0], [np.inf, -np.inf], [5e-324, -5e-324],
    [[1.0, 4.0], [np.nan, -2.0]],
])
def test_nan_extremes_are_those_of_nanmax_and_nanmin(values):
    from lumaplot.plot.utils import nan_extremes

    x = np.array(values)
    got = nan_extremes(x)
    assert [repr(v) for v in got] == [repr(np.nanmax(x)), repr(np.nanmin(x))]  # signed zeros included


def test_nan_extremes_of_missing_values_only_are_missing():
    from lumaplot.plot.utils import nan_extremes

    assert all(math.isnan(v) for v in nan_extremes(np.array([np.nan, np.nan])))

"""Chart functions given nothing to draw refuse it with a message naming the chart."""
import numpy as np
import pytest

import lumaplot as mc

NAN = float("nan")


@pytest.mark.parametrize("draw, message", [
    (lambda: mc.boxplot([]), r"^boxplot: there are no values to summarise \(x is empty\)\.$"),
    (lambda: mc.boxplot([], []), r"^boxplot: there are no values to summarise"),
    (lambda: mc.boxplot(np.array([]), label="a"), r"^boxplot: there are no values"),
    (lambda: mc.scatter3Dplot([], [], []),
     r"^scatter3Dplot: there are no points to draw \(x, y and z are empty\)\.$"),
    (lambda: mc.scatter3Dplot([], [], [], samples_color=[], show_label=True),
     r"^scatter3Dplot: there are no points"),
    (lambda: mc.kdeplot([NAN, NAN, NAN]),
     r"^kdeplot: there are no values to estimate a density from \(x is empty or all missing\)\.$"),
    (lambda: mc.kdeplot([]), r"^kdeplot: there are no values"),
    (lambda: mc.kdeplot([NAN, NAN], label=["a", "b"]), r"^kdeplot: there are no values"),
    (lambda: mc.histplot([NAN, NAN]),
     r"^histplot: there are no values to count \(x is empty or all missing\)\.$"),
    (lambda: mc.histplot([]), r"^histplot: there are no values to count"),
    (lambda: mc.histplot(np.full(4, NAN), label=list("abab"), stat="percent"),
     r"^histplot: there are no values to count"),
    (lambda: mc.heatmap(np.zeros((0, 3))),
     r"^heatmap: the matrix is empty, so there are no cells to draw\.$"),
    (lambda: mc.heatmap(np.zeros((0, 0)), map_min=0, map_max=1), r"^heatmap: the matrix is empty"),
    (lambda: mc.heatmap([[]]), r"^heatmap: the matrix is empty"),
])
def test_nothing_to_draw_is_refused_clearly(draw, message):
    with pytest.raises(ValueError, match=message):
        draw()


@pytest.mark.parametrize("draw", [
    # One real value among missing ones is still a chart.
    lambda: mc.histplot([NAN, 2.0, NAN]),
    lambda: mc.kdeplot([NAN, 1.0, 2.0, 4.0]),
    lambda: mc.heatmap(np.full((2, 2), NAN)),
    lambda: mc.scatter3Dplot([1.0], [2.0], [3.0]),
    lambda: mc.boxplot([0, 0], [NAN, NAN]),
])
def test_charts_with_a_row_still_draw(draw):
    assert draw().render()["series"]

"""A chart's toolbox stands aside in a card too narrow for it beside the title, and a heat map
grows until each row is as tall as its label."""
import pytest

from quorlin.dashboard._chart_fit import fit_to_card, narrowest_width
from quorlin.dashboard.panels._exploration import rows_figsize

TOOLBOX = {"show": True, "feature": {"dataZoom": {}, "restore": {}, "saveAsImage": {}}, "popup": True}


def chart(title, toolbox=TOOLBOX):
    return {"title": title, "toolbox": toolbox, "series": []}


@pytest.mark.parametrize("options, width", [
    # A centred title of 19 characters at 15 px: half of it and the five icons (zoom and its undo,
    # restore, save, pop-up) must fit in half the width.
    (chart({"text": "Correlation Heatmap", "left": "50%", "textStyle": {"fontSize": 15}}),
     int((19 * 15 * 0.62 / 2 + 5 * 23 + 12 + 10) / 0.5) + 1),
    # Titles over the right-hand plot of two are nearer the toolbox.
    (chart([{"text": "Left", "left": "25%"}, {"text": "Right plot", "left": "75%"}]),
     int((10 * 14 * 0.62 / 2 + 5 * 23 + 12 + 10) / 0.25) + 1),
    # A left-aligned title starts at its position.
    (chart({"text": "Leaderboard", "left": "5%", "textAlign": "left"}),
     int((11 * 14 * 0.62 + 5 * 23 + 12 + 10) / 0.95) + 1),
    # A tool that shows one icon per kind counts each kind.
    (chart({"text": "Leaderboard", "left": "5%", "textAlign": "left"},
           toolbox={"feature": {"magicType": {"type": ["line", "bar"]}, "saveAsImage": {}}}),
     int((11 * 14 * 0.62 + 3 * 23 + 12 + 10) / 0.95) + 1),
    # Nothing to collide with: no title, a title below the toolbox's line, a hidden toolbox.
    (chart({"text": ""}), 0),
    (chart({"text": "Low title", "top": 40}), 0),
    (chart({"text": "Shown"}, toolbox={"show": False}), 0),
    (chart(None), 0),
])
def test_narrowest_width(options, width):
    assert narrowest_width(options) == width


def test_fit_to_card_adds_its_media_rules_to_a_copy():
    options = chart({"text": "Accuracy Comparison", "left": "50%"})
    fitted = fit_to_card(options)
    assert "media" not in options and fitted["title"] is options["title"]
    rule, default = fitted["media"]
    assert rule == {"query": {"maxWidth": narrowest_width(options)},
                    "option": {"toolbox": {"orient": "vertical", "top": 30}}}
    # Without a query the rule holds at every other width: the toolbox lies as the chart gives it.
    assert default == {"option": {"toolbox": {"orient": "horizontal", "top": "auto"}}}
    plain = chart(None)
    assert fit_to_card(plain) is plain


class Panel:
    """The two sizes a panel gives a chart."""

    def flex_width(self, cols=1):
        return "99%"

    def flex_height(self, cols=1):
        return 400


@pytest.mark.parametrize("rows, grid, height", [
    (10, {"top": "10%", "bottom": "20%"}, 400),
    # 40 rows of 12-pixel labels with 6 pixels of air in 70% of the height.
    (40, {"top": "10%", "bottom": "20%"}, int(40 * 18 / 0.7) + 1),
    (40, [{"top": "15%", "bottom": "15%"}], int(40 * 18 / 0.7) + 1),
    (0, {"top": "10%", "bottom": "20%"}, 400),
])
def test_rows_figsize(rows, grid, height):
    options = {"yAxis": [{"data": ["f%d" % i for i in range(rows)], "axisLabel": {}}], "grid": grid}
    assert rows_figsize(Panel(), options, "grid") == {"width": "99%", "height": height}

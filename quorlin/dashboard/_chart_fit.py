"""Dashboard charts fitted to their cards.

A chart's width is its card's, known only in the page. Where a card is too narrow for the
title and the toolbox side by side, a media rule (evaluated by the chart on its own width,
again on every resize) stands the toolbox upright at the right edge, below the title's line;
a default rule lays it back as the chart gives it once the card is wide again (a chart keeps
what a rule set until another rule sets it anew). The page moves a legend or colour bar out
of the upright toolbox's way and ends the plot before it.
"""
import numbers

from lumaplot.render.utils import lumaplot_plot

# Title text is bold: about this share of the font size per character.
_CHAR_SHARE = 0.62
_TITLE_FONT = 14
# One toolbox icon and its gap, the box's own padding, and its distance from the right edge.
_ICON_WIDTH = 23
_TOOLBOX_PADDING = 12
_TOOLBOX_MARGIN = 10
# Titles placed lower than this stand below the toolbox's line.
_TOOLBOX_LINE = 30
_UPRIGHT_TOOLBOX = {"orient": "vertical", "top": _TOOLBOX_LINE}
# What the upright rule changes, with the chart library's defaults.
_GIVEN_TOOLBOX = {"orient": "horizontal", "top": "auto"}


def _fraction(position):
    """A horizontal position as a share of the width; None when it is not a plain share."""
    if isinstance(position, str) and position.endswith("%"):
        try:
            return float(position[:-1]) / 100
        except ValueError:
            return None
    return None


def _in_toolbox_line(title):
    top = title.get("top", "auto")
    if isinstance(top, numbers.Real) and not isinstance(top, bool):
        return top < _TOOLBOX_LINE
    if isinstance(top, str) and top.endswith("%"):
        try:
            # At the least height of a dashboard chart.
            return float(top[:-1]) * 3 < _TOOLBOX_LINE
        except ValueError:
            return True
    return True


# Tools that show one icon per kind (the chart library's default kinds when none are named);
# the zoom tool shows two, zoom and undo.
_KINDS_OF_TOOL = {"dataZoom": 2, "magicType": 4, "brush": 6}


def _icons(name, feature):
    if name not in _KINDS_OF_TOOL:
        return 1
    kinds = feature.get("type") if isinstance(feature, dict) else None
    return len(kinds) if isinstance(kinds, (list, tuple)) and name != "dataZoom" else _KINDS_OF_TOOL[name]


def _toolbox_width(toolbox):
    features = toolbox.get("feature") or {}
    icons = sum(_icons(name, feature) for name, feature in features.items()) + (1 if toolbox.get("popup") else 0)
    return max(icons, 1) * _ICON_WIDTH + _TOOLBOX_PADDING


def narrowest_width(options):
    """The chart width under which a title in the toolbox's line reaches the toolbox; 0 when none does."""
    toolbox = options.get("toolbox")
    titles = options.get("title")
    if not isinstance(toolbox, dict) or toolbox.get("show") is False or not titles:
        return 0
    tool = _toolbox_width(toolbox) + _TOOLBOX_MARGIN
    widest = 0.0
    for title in titles if isinstance(titles, list) else [titles]:
        if not isinstance(title, dict) or title.get("show") is False or not title.get("text"):
            continue
        if not _in_toolbox_line(title):
            continue
        style = title.get("textStyle") or {}
        font = style.get("fontSize") if isinstance(style.get("fontSize"), numbers.Real) else _TITLE_FONT
        text_width = len(str(title["text"])) * font * _CHAR_SHARE
        left = _fraction(title.get("left"))
        if left is None or left >= 1:
            left = 0.5
        if title.get("textAlign") == "left" and left != 0.5:
            # The title starts at ``left``.
            needed = (text_width + tool) / (1 - left)
        else:
            needed = (text_width / 2 + tool) / (1 - left)
        widest = max(widest, needed)
    return int(widest) + 1 if widest else 0


def fit_to_card(options):
    """A copy of ``options`` whose toolbox stands aside in cards too narrow for it beside the title."""
    width = narrowest_width(options)
    if not width:
        return options
    rule = {"query": {"maxWidth": width}, "option": {"toolbox": dict(_UPRIGHT_TOOLBOX)}}
    toolbox = options["toolbox"]
    given = {key: toolbox.get(key, default) for key, default in _GIVEN_TOOLBOX.items()}
    fitted = dict(options)
    fitted["media"] = list(options.get("media") or []) + [rule, {"option": {"toolbox": given}}]
    return fitted


def show_chart(options, **arguments):
    """Show (or, with ``return_html``, give the page of) a dashboard chart fitted to its card."""
    return lumaplot_plot(fit_to_card(options), **arguments)

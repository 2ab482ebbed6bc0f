"""Word cloud of weighted words, laid out by the page's word-cloud extension."""
from ..container import Figure
from ..src.series import WordcloudSeries

__all__ = ["wordcloud"]


def wordcloud(data, color=None, shape="circle", size_range=[20, 80], left="5%", top="5%",
              right="5%", bottom="5%"):
    """Draw weighted words inside an outline shape.

    Parameters
    ----------
    data : list of dict
        One item per word: "name" and its weight "value". The items are
        changed in place: "value" becomes a float and, with ``color``,
        "textStyle" becomes ``{"color": ...}``.
    color : list, optional
        Colour of each item, by position.
    shape : str
        Outline in which the words are placed.
    size_range : list of two numbers
        Smallest and largest font size.
    left, top, right, bottom : str
        Distances of the cloud from the chart edges.

    Returns
    -------
    Figure
    """
    items = []
    for i, item in enumerate(data):
        if color is not None:
            item["textStyle"] = {"color": color[i]}
        item["value"] = float(item["value"])
        items.append(item)
    series = WordcloudSeries(
        data=items, top=top, left=left, bottom=bottom, right=right, shape=shape,
        sizeRange=list(size_range),
        emphasis={"focus": "self", "textStyle": {"textShadowBlur": 10, "textShadowColor": "#333"}},
    )
    return Figure(series=[series])

"""What the exploration panels share: their sampling settings, the rule that turns those
settings into a sample size, and the sizing of a chart to the panel."""
from lumaplot.plot.utils import get_itemheight


def sampling_specs():
    """New "Sampling Method" and "Sampling Proportion" specifications (never shared)."""
    return {
        "sample_method": {"default": "Random", "type": str, "info": ["Random", "None"],
                          "label": "Sampling Method", "control": {"sample_size": ["Random"]}},
        "sample_size": {"default": "0.01", "type": float, "info": {"step": 0.01, "min": 0, "max": 1},
                        "label": "Sampling Proportion"},
    }


def sampling_arguments(settings, n_rows):
    """(sample_method, sample_size) of a tab's sampling settings.

    "Random" draws the proportion of the whole data table's ``n_rows`` rows, truncated
    toward zero, whatever split is charted; "None" keeps every row of the split.
    """
    method = settings["sample_method"]["output"]
    if method is None:
        return "random", None
    return str(method).lower(), int(n_rows * settings["sample_size"]["output"])


def panel_figsize(panel, cols=1):
    """The chart size of a cell of ``cols`` columns of the panel."""
    if cols == 1:
        return {"width": panel.flex_width(), "height": panel.flex_height()}
    return {"width": panel.flex_width(cols=cols), "height": panel.flex_height(cols=cols)}


def color_bar_height(panel, options, grid_key, with_title):
    """The colour bar's length that spans the plot band below the grid's top margin."""
    return get_itemheight(top=options[grid_key]["top"], bottom="20%", height=panel.flex_height(),
                          with_title=with_title)


def capture(output, draw):
    """Run ``draw()`` with its display going to ``output``; its result.

    In a notebook the output area shows an error raised inside and keeps it back: the result
    is then None, and the caller stops without storing anything. Elsewhere the error
    propagates.
    """
    result = None
    with output:
        result = draw()
    return result

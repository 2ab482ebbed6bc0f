"""lumaplot: interactive charts for notebooks, drawn with ECharts.

Chart functions return a ``Figure`` (or ``SubPlots``); ``render()`` gives the
chart option dictionary, ``show()`` and ``save()`` hand it to the page renderer.
"""
from .plot.charts.scatterplot import scatterplot
from .plot.charts.lineplot import lineplot
from .plot.charts.barplot import barplot
from .plot.charts.boxplot import boxplot
from .plot.charts.heatmapplot import heatmap
from .plot.charts.histogramplot import histplot
from .plot.charts.kdeplot import kdeplot
from .plot.charts.kde2Dplot import kde2Dplot
from .plot.charts.radarplot import radarplot
from .plot.charts.graphplot import graphplot
from .plot.charts.treeplot import treeplot
from .plot.charts.barstemplot import barstemplot
from .plot.charts.parallelplot import parallel
from .plot.charts.scatter3Dplot import scatter3Dplot
from .plot.charts.surface3Dplot import surface3Dplot
from .plot.charts.wordcloud import wordcloud
from .plot.charts.text import text
from .plot.charts.other_widget import colored_text
from .plot.charts.combination_charts.ridgeplot import ridgeplot
from .plot.container import Figure, SubPlots
from .render.local_server.utils import add_share_data
from .render.renderer import connect_server
from .render.utils import lumaplot_plot, lumaplot_save


def render_init():
    """Init empty lumaplot figure"""
    # The one page that reports the browser's screen to the local server: other charts call
    # their server only when they are used.
    figure = Figure(figsize=(0, 0))
    options = figure.render()
    options["report_screen"] = True
    figure.show(options)


__all__ = [
    "SubPlots",
    "scatterplot",
    "lineplot",
    "barplot",
    "boxplot",
    "Figure",
    "heatmap",
    "histplot",
    "kdeplot",
    "graphplot",
    "treeplot",
    "barstemplot",
    "parallel",
    "scatter3Dplot",
    "radarplot",
    "add_share_data",
    "wordcloud",
    "text",
    "connect_server",
    "colored_text",
    "lumaplot_plot",
    "surface3Dplot",
    "render_init",
    "ridgeplot",
    "kde2Dplot",
    "lumaplot_save",
]

__version__ = "0.1.1"

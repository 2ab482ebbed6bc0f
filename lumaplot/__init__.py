"""lumaplot: interactive charts for notebooks, drawn with ECharts.

Chart functions return a ``Figure`` (or ``SubPlots``); ``render()`` gives the
chart option dictionary, ``show()`` and ``save()`` hand it to the page renderer.
"""
from importlib import import_module
from importlib.util import find_spec


def _module_exists(name):
    # A missing module is skipped; an existing module that fails to import
    # raises its own error below.
    try:
        return find_spec(name) is not None
    except ModuleNotFoundError:
        return False


def _bind(module_name, *names):
    qualified = f"{__name__}.{module_name}"
    if not _module_exists(qualified):
        return
    module = import_module(qualified)
    for name in names:
        globals()[name] = getattr(module, name)


_bind("plot.charts.scatterplot", "scatterplot")
_bind("plot.charts.lineplot", "lineplot")
_bind("plot.charts.barplot", "barplot")
_bind("plot.charts.boxplot", "boxplot")
_bind("plot.charts.heatmapplot", "heatmap")
_bind("plot.charts.histogramplot", "histplot")
_bind("plot.charts.kdeplot", "kdeplot")
_bind("plot.charts.kde2Dplot", "kde2Dplot")
_bind("plot.charts.radarplot", "radarplot")
_bind("plot.charts.graphplot", "graphplot")
_bind("plot.charts.treeplot", "treeplot")
_bind("plot.charts.barstemplot", "barstemplot")
_bind("plot.charts.parallelplot", "parallel")
_bind("plot.charts.scatter3Dplot", "scatter3Dplot")
_bind("plot.charts.surface3Dplot", "surface3Dplot")
_bind("plot.charts.wordcloud", "wordcloud")
_bind("plot.charts.text", "text")
_bind("plot.charts.other_widget", "colored_text")
_bind("plot.charts.combination_charts.ridgeplot", "ridgeplot")

from .plot.container import Figure, SubPlots  # noqa: E402

_bind("render.local_server.utils", "add_share_data")
_bind("render.renderer", "connect_server")
_bind("render.utils", "lumaplot_plot", "lumaplot_save")


def render_init():
    """Init empty lumaplot figure"""
    Figure(figsize=(0, 0)).show()


_PUBLIC_NAMES = [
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
# Only names that are bound, so that a star import works while parts of the
# chart API are still missing.
__all__ = [name for name in _PUBLIC_NAMES if name in globals()]

__version__ = "0.1.1"

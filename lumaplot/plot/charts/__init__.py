"""Chart functions of lumaplot, each importable from the package by its name."""
from importlib import import_module as _import_module
from importlib.util import find_spec as _find_spec

from .barplot import barplot
from .scatterplot import scatterplot
from .lineplot import lineplot
from .boxplot import boxplot


def _optional(module, name):
    # Chart modules that have not landed yet are skipped; one that exists and
    # fails to import raises its own error.
    if _find_spec(f"{__name__}.{module}") is None:
        return
    globals()[name] = getattr(_import_module(f".{module}", __name__), name)


_optional("heatmapplot", "heatmap")
from .histogramplot import histplot  # noqa: E402
from .kdeplot import kdeplot  # noqa: E402
from .kde2Dplot import kde2Dplot  # noqa: E402
_optional("radarplot", "radarplot")
_optional("graphplot", "graphplot")
_optional("treeplot", "treeplot")
from .barstemplot import barstemplot  # noqa: E402
_optional("parallelplot", "parallel")
_optional("scatter3Dplot", "scatter3Dplot")
_optional("surface3Dplot", "surface3Dplot")
_optional("wordcloud", "wordcloud")
_optional("text", "text")
from .combination_charts.ridgeplot import ridgeplot  # noqa: E402
_optional("other_widget", "colored_text")

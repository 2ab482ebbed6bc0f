"""Option classes of the chart series."""
from .scatterseries import ScatterSeries
from .lineseries import LineSeries
from .barseries import BarSeries
from .heatmapseries import HeatmapSeries
from .boxseries import BoxSeries
from .treeseries import TreeSeries
from .graphseries import GraphSeries
from .scatter3dseries import Scatter3DSeries
from .line3dseries import Line3DSeries
from .wordcloudseries import WordcloudSeries
from .surface3dseries import Surface3DSeries
from .other_series import PictorialBarSeries
from .parallelseries import ParallelSeries

__all__ = [
    "ScatterSeries",
    "LineSeries",
    "BarSeries",
    "HeatmapSeries",
    "BoxSeries",
    "TreeSeries",
    "GraphSeries",
    "Scatter3DSeries",
    "Line3DSeries",
    "WordcloudSeries",
    "Surface3DSeries",
    "PictorialBarSeries",
    "ParallelSeries",
]

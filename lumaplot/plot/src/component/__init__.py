"""Option classes of the chart components."""
from .title import Title
from .style import SubTextStyle, TextStyle
from .legend import Legend
from .tooltip import Tooltip
from .toolbox import Toolbox
from .datazoom import DatazoomInside, DatazoomSlider
from .grid import Grid, Grid3D
from .figsize import Figsize
from .brush import Brush
from .visualmap import ContinuousVisualMap, PiecewiseVisualMap
from .animation import Animation
from .event import Event
from .axis import Axis

__all__ = [
    "Title",
    "TextStyle",
    "SubTextStyle",
    "Legend",
    "Grid",
    "Grid3D",
    "Figsize",
    "Brush",
    "Tooltip",
    "Toolbox",
    "DatazoomInside",
    "DatazoomSlider",
    "Animation",
    "Event",
    "Axis",
    "ContinuousVisualMap",
    "PiecewiseVisualMap",
]


def get_all_supported_components():
    """Names of the published component option classes, sorted."""
    return sorted(__all__)

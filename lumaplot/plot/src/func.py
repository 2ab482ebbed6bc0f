"""Builders behind the figure setters.

Each builder receives the figure as ``ax`` and creates or updates one
component object held in the figure's attributes. The common update rule:
arguments that are None count as not given; a figure without the component
gets a new one built from the given arguments, a figure with one gets the
given arguments written into it, so settings accumulate over calls.
"""
from .component import (
    Animation,
    Brush,
    ContinuousVisualMap,
    DatazoomInside,
    DatazoomSlider,
    Event,
    Grid,
    Grid3D,
    Legend,
    PiecewiseVisualMap,
    TextStyle,
    Title,
    Toolbox,
    Tooltip,
)
from .component.axis import (
    Axis,
    AxisLabel,
    AxisPointer,
    AxisTick,
    NameTextStyle,
    SplitArea,
    SplitLine,
)
from ..config import DEFAULT_SQUENCIAL_PALETTE, DEFAULT_TITLE_SIZE
from ..utils import auto_lim, calculate_gridrelated_margin

__all__ = [
    "title_",
    "legend_",
    "grid_",
    "axis_",
    "toolbox_",
    "tooltip_",
    "datazoom_",
    "brush_",
    "visualmap_",
    "animation_",
    "event_",
]

DEFAULT_TOOL_LIST = ("dataZoom", "dataView", "saveAsImage")


def _given(parameter_dict):
    """The entries that are not None, in order."""
    return {key: value for key, value in parameter_dict.items() if value is not None}


def _is_absent(component):
    return component is None or (isinstance(component, dict) and not component)


def _write(component, changed_parameter):
    """Write entries into an existing component, keeping the object.

    A keyword name that the component keeps under its option name (``min_``
    kept as ``min``) is translated through the component's rename table.
    """
    if isinstance(component, dict):
        component.update(changed_parameter)
        return
    table = getattr(component, "changed_name_key", None)
    attributes = vars(component)
    for key, value in changed_parameter.items():
        if key not in attributes and isinstance(table, dict) and key in table:
            key = table[key]
        setattr(component, key, value)


def _create_or_update(ax, attribute, cls, changed_parameter):
    current = getattr(ax, attribute, None)
    if _is_absent(current):
        setattr(ax, attribute, cls(**changed_parameter))
    else:
        _write(current, changed_parameter)


# ---------------------------------------------------------------------------
# Title
# ---------------------------------------------------------------------------
def _entry(value, index):
    # A single value (the setter's defaults are single texts) serves every title.
    return value[index] if isinstance(value, list) else value


def title_(ax=None, show=True, text=None, left="50%", right="auto", top="auto",
           bottom="auto", fontsize=DEFAULT_TITLE_SIZE, color=None, textAlign="auto"):
    """Create or change the figure's title; a list of texts gives one title per text."""
    if isinstance(text, list):
        # Build every title first so a short position list leaves the figure as it was.
        tmp_title = []
        for text_ind, single_text in enumerate(text):
            tmp_title.append(
                Title(
                    text=single_text,
                    left=_entry(left, text_ind),
                    top=_entry(top, text_ind),
                    right=_entry(right, text_ind),
                    bottom=_entry(bottom, text_ind),
                    textStyle=TextStyle(
                        fontSize=_entry(fontsize, text_ind), color=_entry(color, text_ind)
                    ),
                    textAlign=_entry(textAlign, text_ind),
                )
            )
        ax.title = tmp_title
        return

    # A title anchored anywhere but "center" is centred on its anchor line.
    if left != "center" and textAlign == "auto":
        textAlign = "center"
    parameter_dict = {
        "show": show,
        "text": text,
        "left": left,
        "top": top,
        "textAlign": textAlign,
        "right": right,
        "bottom": bottom,
    }
    changed_parameter = _given(parameter_dict)
    changed_parameter["textStyle"] = TextStyle(fontSize=fontsize, color=color)
    if _is_absent(ax.title) or not isinstance(ax.title, Title):
        # A list of titles (or a title in option form) is replaced by one title.
        ax.title = Title(**changed_parameter)
    else:
        _write(ax.title, changed_parameter)


# ---------------------------------------------------------------------------
# Legend
# ---------------------------------------------------------------------------
LOC_ERROR_MESSAGE = (
    "loc should in ['outer top left', 'outer top right', 'outer bottom left',\n"
    "                    'outer bottom right', 'outer top center', 'outer bottom center',\n"
    "                    'outer center left', 'outer left','outer center right', 'outer right',\n"
    "                    'top left', 'top right', 'bottom left', 'bottom right', 'top center',\n"
    "                    'bottom center', 'center left', 'left', 'center right', 'right', 'center']"
)


def _legend_sides(ax, loc, title):
    """(top, bottom, left, right) of a legend at the named location."""
    outer_margin = "4%" if title is not None else "1%"
    vertical_margin = "53%" if title is not None else "center"

    def grid(side):
        if side in ("top", "bottom"):
            return calculate_gridrelated_margin(ax, side, title=title)
        return calculate_gridrelated_margin(ax, side)

    if loc == "outer top left":
        return grid("top"), "auto", "1%", "auto"
    if loc == "outer top right":
        return grid("top"), "auto", "auto", "1%"
    if loc == "outer bottom left":
        return "auto", grid("bottom"), "1%", "auto"
    if loc == "outer bottom right":
        return "auto", grid("bottom"), "auto", "1%"
    if loc == "outer top center":
        return outer_margin, "auto", "center", "auto"
    if loc == "outer bottom center":
        return "auto", outer_margin, "center", "auto"
    if loc in ("outer center left", "outer left"):
        return vertical_margin, "auto", "1%", "auto"
    if loc in ("outer center right", "outer right"):
        return vertical_margin, "auto", "auto", "1%"
    if loc == "top left":
        return grid("top"), "auto", grid("left"), "auto"
    if loc == "top right":
        return grid("top"), "auto", "auto", grid("right")
    if loc == "bottom left":
        return "auto", grid("bottom"), grid("left"), "auto"
    if loc == "bottom right":
        return "auto", grid("bottom"), "auto", grid("right")
    if loc == "top center":
        return grid("top"), "auto", "center", "auto"
    if loc == "bottom center":
        return "auto", grid("bottom"), "center", "auto"
    if loc in ("center left", "left"):
        return vertical_margin, "auto", grid("left"), "auto"
    if loc in ("center right", "right"):
        return vertical_margin, "auto", "auto", grid("right")
    if loc == "center":
        return vertical_margin, "auto", "center", "auto"
    raise ValueError(LOC_ERROR_MESSAGE)


def _shifted(position):
    """Three percentage points nearer the edge, for a legend title; empty for "auto"."""
    if position == "auto":
        return []
    return [f"{int(position.split('%')[0]) - 3}%"]


def legend_(ax=None, show=True, data=None, loc="outer top left", top=None, bottom=None,
            left=None, right=None, width="auto", height="auto", orient="horizontal",
            unselected=None, legend_type="plain", text_width=None, tooltip_title=None,
            title=None):
    """Create or change the figure's legend, placed by ``loc`` or by explicit sides."""
    if any(side is not None for side in (top, bottom, left, right)):
        top = "auto" if top is None else top
        bottom = "auto" if bottom is None else bottom
        left = "auto" if left is None else left
        right = "auto" if right is None else right
    else:
        top, bottom, left, right = _legend_sides(ax, loc, title)

    if text_width is None:
        text_style = {"overflow": "truncate", "fontSize": 12, "color": "#747475"}
    else:
        text_style = {"overflow": "truncate", "width": text_width, "fontSize": 12,
                      "color": "#747475"}
    tooltip = None
    if tooltip_title is not None:
        tooltip = {"formatter": f"{tooltip_title}: {{a}}", "show": True}
    selected = {name: False for name in (unselected if unselected is not None else [])}

    if title is not None:
        top_list = _shifted(top)
        bottom_list = _shifted(bottom)
        ax.add_annotation(
            text_list=[title],
            left_list=[left],
            top_list=top_list,
            bottom_list=bottom_list,
            right_list=[right],
            fontsize=12,
        )

    parameter_dict = {
        "show": show,
        "data": data,
        "width": width,
        "height": height,
        "orient": orient,
        "top": top,
        "right": right,
        "bottom": bottom,
        "left": left,
        "textStyle": text_style,
        "tooltip": tooltip,
    }
    changed_parameter = _given(parameter_dict)
    changed_parameter["selected"] = selected
    changed_parameter["type_"] = legend_type
    if _is_absent(ax.legend):
        ax.legend = Legend(**changed_parameter)
    else:
        # The legend keeps its type under the option name, so an update must
        # write there for the new type to be emitted.
        changed_parameter["type"] = changed_parameter.pop("type_")
        _write(ax.legend, changed_parameter)


# ---------------------------------------------------------------------------
# Grid
# ---------------------------------------------------------------------------
_GRID_SIDES = ("left", "right", "top", "bottom")


def _percent_number(text):
    return float(text.split("%")[0])


def grid_(ax=None, show=True, left=None, top=None, right=None, bottom=None,
          containLabel=True, width=None, height=None, backgroundColor=None, viewControl=None):
    """Create or change the plotting grid: 2-D, 3-D, or every grid of a subplot layout."""
    parameter_dict = {
        "show": show,
        "left": left,
        "top": top,
        "right": right,
        "bottom": bottom,
        "width": width,
        "height": height,
        "containLabel": containLabel,
        "backgroundColor": backgroundColor,
        "viewControl": viewControl,
    }
    changed_parameter = _given(parameter_dict)
    grid = ax.grid
    if _is_absent(grid):
        if not changed_parameter:
            ax.grid = {}
        elif type(ax).__name__ == "Figure":
            changed_parameter.pop("viewControl", None)
            ax.grid = Grid(**changed_parameter)
        else:
            changed_parameter.pop("containLabel", None)
            ax.grid = Grid3D(**changed_parameter)
        return
    if not isinstance(grid, list):
        if isinstance(grid, Grid3D):
            # The 3-D box takes no label containment.
            changed_parameter.pop("containLabel", None)
        _write(grid, changed_parameter)
        return

    # Several grids: outer margins move, the margins between grids stay. Read
    # every grid before writing any.
    if not grid:
        return
    sides = {side: [_percent_number(one[side]) for one in grid] for side in _GRID_SIDES}
    smallest = {side: min(values) for side, values in sides.items()}
    for index, one in enumerate(grid):
        for key, value in changed_parameter.items():
            if key in sides:
                if sides[key][index] == smallest[key]:
                    one[key] = value
            else:
                one[key] = value


# ---------------------------------------------------------------------------
# Axes
# ---------------------------------------------------------------------------
_AXIS_ATTRIBUTES = {"x": "xAxis", "y": "yAxis", "z": "zAxis"}

_AXIS_DESCRIPTION_DEFAULTS = (
    ("axis_name", None),
    ("data", None),
    ("boundaryGap", None),
    ("show", True),
    ("fontsize", None),
    ("nameGap", None),
    ("axisLabel_overflow", "none"),
    ("axisLabel_width", None),
    ("splitArea_show", False),
    ("splitLine_show", True),
    ("axisTick_align", "none"),
    ("lim", None),
    ("dimension", "2d"),
)

_AXIS_PARAMETERS = (
    "show", "data", "type_", "position", "name_", "nameLocation", "nameTextStyle", "nameGap",
    "nameRotate", "inverse", "boundaryGap", "scale", "splitNumber", "minInterval",
    "maxInterval", "interval", "logBase", "silent", "triggerEvent", "zlevel", "z", "axisLine",
    "axisTick", "minorTick", "axisLabel", "splitLine", "minorSplitLine", "splitArea",
    "textStyle", "axisPointer", "dimension", "ignored",
)


def _label_end_flags(axis_type):
    # Value axes hide their first and last labels, which sit on the widened limits.
    if axis_type == "category":
        return True, None
    return False, False


def _check_axis_param(axis_dict):
    """Fill the missing keys of an axis description with their defaults, in place."""
    for key, default in _AXIS_DESCRIPTION_DEFAULTS:
        if key not in axis_dict:
            axis_dict[key] = default
    return axis_dict


def _axes_of(ax, axis_dim):
    return vars(ax).get(axis_dim)


def _axis_base(ax, axis_dim, ax_idx=None, show=None, data=None, type_=None, position=None,
               name_=None, nameLocation=None, nameTextStyle=None, nameGap=None, nameRotate=None,
               inverse=None, boundaryGap=None, lim=None, scale=None, splitNumber=None,
               minInterval=None, maxInterval=None, interval=None, logBase=None, silent=None,
               triggerEvent=None, zlevel=None, z=None, axisLine=None, axisTick=None,
               minorTick=None, axisLabel=None, splitLine=None, minorSplitLine=None,
               splitArea=None, textStyle=None, axisPointer=None, dimension=None, ignored=None):
    """Create or update the axis at ``ax_idx`` of one dimension and settle its range."""
    values = dict(locals())
    if ax_idx is None:
        ax_idx = 0
    if data is not None and not isinstance(data, list):
        data = data.tolist()
        values["data"] = data
    if axis_dim not in vars(ax):
        setattr(ax, axis_dim, None)
    axes = _axes_of(ax, axis_dim)

    if type_ == "category":
        min_, max_ = None, None
    elif lim is not None:
        min_, max_ = lim[0], lim[1]
    elif not axes or ax_idx >= len(axes):
        # A new axis takes its range from the data it is given.
        min_, max_ = auto_lim(data, round_num=4) if data is not None else (None, None)
    else:
        target = axes[ax_idx]
        min_ = getattr(target, "min_", None)
        max_ = getattr(target, "max_", None)

    parameters = {name: values[name] for name in _AXIS_PARAMETERS if values[name] is not None}
    parameters["min_"] = min_
    parameters["max_"] = max_

    if axes is None:
        setattr(ax, axis_dim, [Axis(**parameters)])
    elif ax_idx < len(axes):
        axes[ax_idx].set_params(**parameters)
    else:
        axes.append(Axis(**parameters))


def axis_(ax=None, axis_dim=None, show=True, axis_type=None, axis_name=None, data=None,
          fontsize=12, lim=None, boundaryGap=None, splitNumber=None, nameGap=None,
          axisLabel_overflow="none", axisLabel_width=None, inverse=None,
          axisLabel_interval=None, splitArea_show=False, nameLocation=None,
          axisLabel_rotate=None, splitLine_show=True, axisTick_align="none", axis_list=None,
          dimension="2d", ignored=False):
    """Configure the first axis of a dimension, or several axes from ``axis_list``."""
    if show:
        axis_line = {}
        parts_shown = True
    else:
        axis_line = {"lineStyle": {"opacity": 0}}
        parts_shown = False
        splitLine_show = False
    axis_pointer = {"show": False}

    if axis_dim in _AXIS_ATTRIBUTES:
        if axis_dim == "y" and nameGap is None:
            nameGap = "auto"
        axis_dim = _AXIS_ATTRIBUTES[axis_dim]

    if axis_list is not None:
        for index, description in enumerate(axis_list):
            show_min, show_max = _label_end_flags(description["axis_type"])
            _check_axis_param(description)
            _axis_base(
                ax,
                axis_dim,
                ax_idx=index,
                type_=description["axis_type"],
                name_=description["axis_name"],
                data=description["data"],
                boundaryGap=description["boundaryGap"],
                splitNumber=description["splitNumber"],
                show=description["show"],
                nameGap=description["nameGap"],
                nameLocation=description["nameLocation"],
                lim=description["lim"],
                dimension=description["dimension"],
                nameTextStyle=NameTextStyle(fontSize=description["fontsize"]),
                axisLabel=AxisLabel(
                    overflow=description["axisLabel_overflow"],
                    width=description["axisLabel_width"],
                    interval=description["axisLabel_interval"],
                    showMinLabel=show_min,
                    showMaxLabel=show_max,
                    rotate=axisLabel_rotate,
                ),
                splitArea=SplitArea(show=description["splitArea_show"]),
                splitLine=SplitLine(show=description["splitLine_show"]),
                axisTick=AxisTick(alignWithLabel=description["axisTick_align"]),
                ignored=ignored,
            )
        return

    axes = _axes_of(ax, axis_dim)
    if axis_type is None and axes and hasattr(axes[0], "type_"):
        axis_type = axes[0].type_
    show_min, show_max = _label_end_flags(axis_type)

    label = {
        "overflow": axisLabel_overflow,
        "width": axisLabel_width,
        "rotate": axisLabel_rotate,
        "interval": axisLabel_interval,
    }
    first_label = getattr(axes[0], "axisLabel", None) if axes else None
    if first_label is not None:
        for name, value in label.items():
            if value is None and hasattr(first_label, name):
                label[name] = getattr(first_label, name)

    _axis_base(
        ax,
        axis_dim,
        type_=axis_type,
        name_=axis_name,
        data=data,
        boundaryGap=boundaryGap,
        show=show,
        nameLocation=nameLocation,
        splitNumber=splitNumber,
        nameGap=nameGap,
        inverse=inverse,
        lim=lim,
        dimension=dimension,
        ignored=ignored,
        axisLine=axis_line,
        axisPointer=axis_pointer,
        nameTextStyle=NameTextStyle(fontSize=fontsize),
        axisLabel=AxisLabel(
            show=parts_shown,
            overflow=label["overflow"],
            width=label["width"],
            rotate=label["rotate"],
            interval=label["interval"],
            showMinLabel=show_min,
            showMaxLabel=show_max,
        ),
        splitArea=SplitArea(show=splitArea_show),
        splitLine=SplitLine(show=splitLine_show),
        axisTick=AxisTick(alignWithLabel=axisTick_align, show=parts_shown),
    )


# ---------------------------------------------------------------------------
# Toolbox, tooltip, data zoom
# ---------------------------------------------------------------------------
def _tool_feature(name):
    if name == "dataView":
        return {"readOnly": "false"}
    if name == "magicType":
        return {"type": ["line", "bar", "stack"]}
    return {}


def toolbox_(ax=None, show=True, orient="horizontal", right="1%", left="auto", top="auto",
             bottom="auto", itemSize=15, itemGap=8, tool_list=None, popup=True):
    """Create or change the toolbox; ``tool_list`` names the tools (data zoom, data view
    and image saving when None)."""
    if tool_list is None:
        tool_list = DEFAULT_TOOL_LIST
    parameter_dict = {
        "show": show,
        "orient": orient,
        "right": right,
        "left": left,
        "top": top,
        "bottom": bottom,
        "popup": popup,
        "itemSize": itemSize,
        "itemGap": itemGap,
    }
    changed_parameter = _given(parameter_dict)
    changed_parameter["feature"] = {name: _tool_feature(name) for name in tool_list}
    _create_or_update(ax, "toolbox", Toolbox, changed_parameter)


def tooltip_(ax=None, show=True, trigger="item", triggerOn="mousemove|click", type="shadow",
             formatter=None, precision=None, custom_tooltip=None, extraCssText=None):
    """Create or change the tooltip; every call installs a new axis pointer of ``type``."""
    parameter_dict = {
        "show": show,
        "trigger": trigger,
        "triggerOn": triggerOn,
        "precision": precision,
        "formatter": formatter,
        "custom_tooltip": custom_tooltip,
        "extraCssText": extraCssText,
    }
    changed_parameter = _given(parameter_dict)
    changed_parameter["axisPointer"] = AxisPointer(type_=type)
    _create_or_update(ax, "tooltip", Tooltip, changed_parameter)


def datazoom_(ax=None, show=True, horizontal_inside=True, vertical_inside=False,
              horizontal_slider=True, vertical_slider=False):
    """Replace the figure's data-zoom list."""
    zooms = [DatazoomInside(disabled=not horizontal_inside)]
    if horizontal_slider:
        zooms.append(DatazoomSlider(show=show))
    zooms.append(DatazoomInside(disabled=not vertical_inside, orient="vertical"))
    if vertical_slider:
        zooms.append(DatazoomSlider(show=show, orient="vertical", left="1%"))
    ax.dataZoom = zooms


# ---------------------------------------------------------------------------
# Brush
# ---------------------------------------------------------------------------
def brush_(ax=None, id_=None, toolbox=None, brushLink=None, seriesIndex=None, geoIndex=None,
           xAxisIndex=None, yAxisIndex=None, brushType=None, brushMode=None,
           transformable=None, brushStyle=None, throttleType=None, throttleDelay=None,
           removeOnClick=None, inBrush=None, outOfBrush=None, z=None):
    """Create or change the brush (area selection) component."""
    parameter_dict = {
        "id_": id_,
        "toolbox": toolbox,
        "brushLink": brushLink,
        "seriesIndex": seriesIndex,
        "geoIndex": geoIndex,
        "xAxisIndex": xAxisIndex,
        "yAxisIndex": yAxisIndex,
        "brushType": brushType,
        "brushMode": brushMode,
        "transformable": transformable,
        "brushStyle": brushStyle,
        "throttleType": throttleType,
        "throttleDelay": throttleDelay,
        "removeOnClick": removeOnClick,
        "inBrush": inBrush,
        "outOfBrush": outOfBrush,
        "z": z,
    }
    _create_or_update(ax, "brush", Brush, _given(parameter_dict))


# ---------------------------------------------------------------------------
# Visual map
# ---------------------------------------------------------------------------
def _visualmap_label_style():
    return {"fontSize": 12, "width": 35, "overflow": "none", "ellipsis": ".."}


def visualmap_(ax=None, show=True, type="continuous", color=None, min_=None, max_=None,
               splitNumber=None, height=None, width=None, range_=None, title=None, left=None,
               bottom=None, top=None, right=None, calculable=False, orient="vertical",
               dimension=None, precision=None):
    """Create or change the visual map; ``color`` None means the sequential palette."""
    if color is None:
        color = DEFAULT_SQUENCIAL_PALETTE
    if top == "auto":
        top = calculate_gridrelated_margin(ax, "top", title=title)
    if right == "auto" and left == "auto":
        right = "1%"

    if type == "continuous":
        cls = ContinuousVisualMap
        parameter_dict = {
            "show": show, "color": color, "min_": min_, "max_": max_, "range_": range_,
            "left": left, "bottom": bottom, "right": right, "top": top, "type_": type,
            "calculable": calculable, "orient": orient, "itemHeight": height,
            "itemWidth": width, "precision": precision, "dimension": dimension,
            "textStyle": _visualmap_label_style(),
        }
    else:
        cls = PiecewiseVisualMap
        parameter_dict = {
            "show": show, "color": color, "min_": min_, "max_": max_,
            "splitNumber": splitNumber, "left": left, "bottom": bottom, "right": right,
            "top": top, "type_": type, "orient": orient, "itemHeight": height,
            "itemWidth": width, "precision": precision, "dimension": dimension,
            "textStyle": _visualmap_label_style(),
        }
    if title is not None:
        parameter_dict["text"] = [title]
    _create_or_update(ax, "visualmap", cls, _given(parameter_dict))


# ---------------------------------------------------------------------------
# Animation and event
# ---------------------------------------------------------------------------
def animation_(ax=None, animation=True):
    """Switch the animation of every series and of the chart on or off."""
    for serie in ax.series:
        # Series in option form belong to the caller and are left as given.
        if not isinstance(serie, dict):
            serie.animation = animation
    _create_or_update(ax, "animation", Animation, _given({"animation": animation}))


def event_(ax=None, link_id=None, type_=None, task=None, plot_type=None, event_id=None):
    """Create or change the event record that the chart page reports back."""
    parameter_dict = {
        "type_": type_,
        "plot_type": plot_type,
        "link_id": link_id,
        "event_id": event_id,
        "task": task,
    }
    _create_or_update(ax, "event", Event, _given(parameter_dict))

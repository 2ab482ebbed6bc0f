"""Figure containers: the single chart, the subplot grid and the 3-D chart.

A figure holds component objects in its attributes; setters build and update
them, ``render`` turns the figure into the chart option dictionary that the
page renderer shows or saves.
"""
import uuid
from copy import deepcopy

import numpy as np

from .config import (
    DEFAULT_MARGIN_WIDTH,
    DEFAULT_QUALITATIVE_PALETTE,
    DEFAULT_RIGHT_MARGIN,
    DEFAULT_SQUENCIAL_PALETTE,
    DEFAULT_TITLE_SIZE,
)
from .src.component import Figsize
from .src.func import (
    _given,
    animation_,
    axis_,
    brush_,
    datazoom_,
    event_,
    grid_,
    legend_,
    title_,
    toolbox_,
    tooltip_,
    visualmap_,
)
from .utils import combine_axis, get_ax_grid_property, get_relative_left
from lumaplot._streams import say

__all__ = ["Figure", "SubPlots", "Figure3D", "grid_template"]

_BRUSH_BUTTONS = ("rect", "polygon", "keep", "clear")
_TOOL_LIST = ("dataZoom", "saveAsImage")
_TOOL_LIST_3D = ("dataView", "saveAsImage")


def _render_rule(component):
    """Plain option data of one figure attribute."""
    if component is None:
        return None
    if isinstance(component, str):
        return component
    if isinstance(component, dict):
        return component
    if isinstance(component, list):
        return [_render_rule(element) for element in component]
    if callable(getattr(component, "get_params", None)):
        return component.get_params()
    say("Wrong Input")
    return None


def _percent(value):
    return f"{value}%"


def _leading_number(text):
    return int(text.split("%")[0])


def _place_titles(options, grid_key):
    """Re-centre the titles over the grid band and put "auto" tops above the grid."""
    title = options["title"]
    if title is None:
        return
    titles = title if isinstance(title, list) else [title]
    grid = options[grid_key]
    grid_left = get_ax_grid_property(grid, "left")
    grid_right = get_ax_grid_property(grid, "right")
    if grid_left != grid_right:
        for one in titles:
            one["left"] = get_relative_left(
                left=one["left"], grid_left=grid_left, grid_right=grid_right
            )
    for one in titles:
        if one["top"] == "auto":
            grid_top = get_ax_grid_property(grid, "top")
            one["top"] = _percent(max(_leading_number(grid_top) - 5, 0))


def _place_visualmap(options, grid_key):
    visualmap = options["visualMap"]
    grid_right = get_ax_grid_property(options[grid_key], "right")
    visualmap["right"] = _percent(max(_leading_number(grid_right) - 10, 0))


def _get(serie, name):
    if isinstance(serie, dict):
        return serie.get(name)
    return getattr(serie, name, None)


def _set(serie, name, value):
    # Series may also be held in option form; they take the setting as a key.
    if isinstance(serie, dict):
        serie[name] = value
    else:
        setattr(serie, name, value)


# Attributes that hold a series' rows or an axis' values: the merges below never change them
# in place, so their copies share them (copying thousands of points per chart was most of the
# time of building a chart of several plots).
_PAYLOADS = ("data", "data_value", "x_value")


def _copy_components(components, holders):
    """Deep copy of ``components`` whose ``holders`` (series and axes) keep sharing their payloads.

    Everything a merge or a later setter changes (indices, tooltips, limits, titles, mark
    lines) is copied, so the figures given to the merge are left as they were.
    """
    memo = {}
    for holder in holders:
        if isinstance(holder, dict):
            continue
        attributes = vars(holder)
        for name in _PAYLOADS:
            payload = attributes.get(name)
            if isinstance(payload, list):
                memo[id(payload)] = payload
    return deepcopy(components, memo)


def _copy_plot_parts(plot, *parts):
    """``parts`` of a figure copied for a merge, its series' and axes' payloads shared."""
    holders = list(plot.series) + list(plot.xAxis or []) + list(plot.yAxis or [])
    return _copy_components(parts, holders)


# The note of a chart that draws a sample of its rows: small grey text in the chart's lower left
# corner. The page keeps the axis names and tick labels clear of it (by its name).
SAMPLE_NOTE = "lumaplot_sample_note"


def sample_note_text(shown, total):
    """The note of a chart that draws ``shown`` of its ``total`` rows."""
    return f"{int(shown):,} of {int(total):,} rows shown"


def _with_sample_note(graphic, note):
    """The rendered graphic component with the sample note added (the graphic unchanged without one)."""
    if note is None:
        return graphic
    element = {"type": "text", "id": SAMPLE_NOTE, "name": SAMPLE_NOTE, "left": 8, "bottom": 4, "silent": True,
               "z": 100, "style": {"text": sample_note_text(*note), "fill": "#747475", "font": "12px sans-serif"}}
    if graphic is None:
        return [element]
    return (list(graphic) if isinstance(graphic, list) else [graphic]) + [element]


def _axis_suggestions(series):
    """Every option-object series' axis suggestions, asked for once per series."""
    return [serie.get_axis() for serie in series if not isinstance(serie, dict)]


class Figure:
    """A single chart: series, axes and components, rendered to one option dictionary.

    ``color``, ``meta_info`` and ``style`` default to the qualitative palette,
    an empty dictionary and ``{"overflow": "auto"}``. The chart functions (``scatterplot``,
    ``barplot``, ...) make figures; their ``set_*`` methods change the components.

    Parameters
    ----------
    chart_id : str, optional
        The chart's identifier in its page.
    link_id : str, optional
        Charts of one link identifier react to each other's selections.
    title, grid, legend, yAxis, xAxis, parallelAxis, visualmap, toolbox, tooltip, brush, dataZoom, event, graphic, radar, animation : object, optional
        The chart's components as option objects (or dictionaries); the ``set_*`` methods make
        them.
    series : list, optional
        The series drawn.
    figsize : tuple of float, default=(8, 6)
        Width and height in inches (100 pixels each), or texts such as "100%".
    color : list of str, optional
        The series' colours.
    silent : bool, default=False
        Do not show the figure when it is a notebook cell's value.
    meta_info : dict, optional
        Extra information kept with the chart's options.
    auto_size : bool, default=True
        Resize the chart with its container.
    style : dict, optional
        CSS of the chart's element.
    """

    # Axes derived from the series when none is given, in the order they are set.
    _derived_axes = ("x", "y")

    def __init__(self, chart_id=None, link_id=None, title=None, grid=None, legend=None,
                 yAxis=None, xAxis=None, parallelAxis=None, series=None, visualmap=None,
                 toolbox=None, tooltip=None, brush=None, dataZoom=None, event=None,
                 graphic=None, radar=None, animation=None, figsize=(8, 6), color=None,
                 silent=False, meta_info=None, auto_size=True, style=None):
        self.chart_id = chart_id
        self.link_id = link_id
        self.figname = ""
        self.title = title
        self.grid = grid
        self.legend = legend
        self.yAxis = yAxis
        self.xAxis = xAxis
        self.parallelAxis = parallelAxis
        self.visualmap = visualmap
        self.toolbox = toolbox
        self.tooltip = tooltip
        self.brush = brush
        self.dataZoom = dataZoom
        self.event = event
        self.graphic = graphic
        self.radar = radar
        self.animation = animation
        self.figsize = Figsize(figsize[0], figsize[1])
        self.color = DEFAULT_QUALITATIVE_PALETTE if color is None else color
        self.silent = silent
        self.save_img = False
        self.meta_info = {} if meta_info is None else meta_info
        self.style = {"overflow": "auto"} if style is None else style
        self.auto_size = auto_size
        # (rows drawn, rows in all) when the chart draws a sample of its rows, else None.
        self.sample_note = None
        self.series = [] if series is None else series
        self.xaxis_ind = {position: 0 for position in range(len(self.series))}
        self.yaxis_ind = {position: 0 for position in range(len(self.series))}
        self._initialization()

    def __repr__(self):
        # A figure that is the value of a notebook cell shows itself.
        if not self.silent:
            self.show()
        return ""

    def show(self, options=None, return_html=False, silent=False):
        """Show the chart in the notebook; return the page when ``return_html``.

        Parameters
        ----------
        options : dict, optional
            Options to show instead of the figure's own (``render()``).
        return_html : bool, default=False
            Return the page's HTML instead of showing it.
        silent : bool, default=False
            Build the page without showing it.
        """
        from ..render.utils import lumaplot_plot

        if options is None:
            options = self.render()
        return lumaplot_plot(options, return_html=return_html, silent=silent)

    def save(self, options=None, file_name="lumaplot", format="png"):
        """Write the chart to ``file_name`` as an HTML page or a PNG image.

        Parameters
        ----------
        options : dict, optional
            Options to write instead of the figure's own (``render()``).
        file_name : str, default="lumaplot"
            The file's path, without its extension.
        format : str, default="png"
            "png" or "html".
        """
        from ..render.utils import lumaplot_save

        if options is None:
            options = self.render()
        lumaplot_save(options=options, file_name=file_name, format=format)

    def add(self, plot, serie_name=None, xaxis_idx=0, yaxis_idx=0):
        """Merge the series of another figure into this one, sharing or extending the axes.

        The other figure is left as it was: its series and axes are copied.

        Parameters
        ----------
        plot : Figure
            The figure whose series are added (of one y axis).
        serie_name : str, optional
            A name given to each added series.
        xaxis_idx, yaxis_idx : int, default=0
            The axes the added series are drawn on: an existing axis is widened to their range,
            a new position adds their axis.
        """
        if not isinstance(plot, Figure):
            raise ValueError("plot need to be Figure object")
        if len(plot.yAxis) > 1:
            raise ValueError("Not support add combine plot for now")
        series, plot_x_axes, plot_y_axes, visualmap = _copy_plot_parts(
            plot, plot.series, plot.xAxis, plot.yAxis, plot.visualmap
        )
        if visualmap is not None:
            self.visualmap = visualmap
        if plot.sample_note is not None:
            # A sampled plot keeps saying so in the chart it joins; the rows of two sampled
            # plots add up.
            mine = self.sample_note or (0, 0)
            self.sample_note = (mine[0] + plot.sample_note[0], mine[1] + plot.sample_note[1])
        yaxis_idx = self._merge_axis("yAxis", plot_y_axes, yaxis_idx)
        xaxis_idx = self._merge_axis("xAxis", plot_x_axes, xaxis_idx)

        count = len(self.series)
        for position, serie in enumerate(series):
            self.xaxis_ind[count + position] = xaxis_idx
            self.yaxis_ind[count + position] = yaxis_idx
            if serie_name is not None:
                _set(serie, "name", serie_name)
        self.series.extend(series)
        for position, serie in enumerate(self.series):
            _set(serie, "xAxisIndex", self.xaxis_ind[position])
            _set(serie, "yAxisIndex", self.yaxis_ind[position])
        self._initialization()

    def _merge_axis(self, attribute, plot_axes, axis_idx):
        """Widen, adopt or append the first axis of an added figure; the index it ends at."""
        axes = getattr(self, attribute)
        if axes is None:
            setattr(self, attribute, plot_axes)
            return axis_idx
        added = plot_axes[0]
        if axis_idx < len(axes):
            target = axes[axis_idx]
            if added.min_ is not None:
                target.min_ = added.min_ if target.min_ is None else min(target.min_, added.min_)
            if added.max_ is not None:
                target.max_ = added.max_ if target.max_ is None else max(target.max_, added.max_)
            return axis_idx
        axes.append(added)
        return len(axes) - 1

    def _initialization(self):
        """Derive axes from the series and apply the first series' suggestions and defaults."""
        if len(self.series) == 0:
            return
        suggestions = None
        for dim in self._derived_axes:
            if getattr(self, dim + "Axis") is None:
                if suggestions is None:
                    suggestions = _axis_suggestions(self.series)
                getattr(self, "set_%saxis" % dim)(**combine_axis([one[dim] for one in suggestions]))
        self._check_property(self.series[0].get_property())
        if self.figsize is None:
            self.figsize = Figsize()
        if self.toolbox is None:
            self.set_toolbox()
        if self.grid is None:
            self.set_grid()

    def _check_property(self, property):
        """Apply the grid, tooltip and visual-map suggestions of a series."""
        if property.grid is not None:
            self.set_grid(**property.grid)
        if property.tooltip is not None:
            self.set_tooltip(**property.tooltip)
        if property.visualmap is not None:
            self.set_visualmap(**property.visualmap)

    def render(self):
        """Return the chart option dictionary of the figure."""
        options = {
            "chart_id": _render_rule(self.chart_id),
            "link_id": _render_rule(self.link_id),
            "figname": _render_rule(self.figname),
            "title": _render_rule(self.title),
            "grid": _render_rule(self.grid),
            "legend": _render_rule(self.legend),
            "brush": _render_rule(self.brush),
            "yAxis": _render_rule(self.yAxis),
            "xAxis": _render_rule(self.xAxis),
            "parallelAxis": _render_rule(self.parallelAxis),
            "series": _render_rule(self.series),
            "visualMap": _render_rule(self.visualmap),
            "toolbox": _render_rule(self.toolbox),
            "tooltip": _render_rule(self.tooltip),
            "dataZoom": _render_rule(self.dataZoom),
            "event": _render_rule(self.event),
            "graphic": _with_sample_note(_render_rule(self.graphic), self.sample_note),
            "radar": _render_rule(self.radar),
            "figsize": _render_rule(self.figsize),
            "color": _render_rule(self.color),
            "save_img": self.save_img,
            "auto_size": self.auto_size,
            "style": _render_rule(self.style),
        }
        animation = _render_rule(self.animation)
        if animation is not None:
            options.update(animation)

        n_series = len(options["series"])
        n_colors = len(options["color"])
        if n_colors == 0:
            # No colours of its own: the default palette, long enough for every series.
            options["color"] = DEFAULT_QUALITATIVE_PALETTE * (
                n_series // len(DEFAULT_QUALITATIVE_PALETTE) + 1
            )
        elif n_series >= n_colors:
            options["color"] = DEFAULT_QUALITATIVE_PALETTE * (n_series // n_colors + 1)

        _place_titles(options, "grid")
        if options["visualMap"] is not None and options["visualMap"].get("right") == "auto":
            _place_visualmap(options, "grid")

        width = options["figsize"]["width"]
        height = options["figsize"]["height"]
        if options["yAxis"] is not None:
            for axis in options["yAxis"]:
                label = axis["axisLabel"]
                if label.get("width") is None:
                    if not isinstance(width, str):
                        label["width"] = width / 100 * 5
                    else:
                        grid = options["grid"]
                        first = grid[0] if isinstance(grid, list) else grid
                        contain = isinstance(first, dict) and bool(first.get("containLabel"))
                        label["width"] = 80 if contain else 60
        if options["xAxis"] is not None:
            for axis in options["xAxis"]:
                label = axis["axisLabel"]
                if label.get("width") is None:
                    rotate = label.get("rotate")
                    if rotate is None or rotate == 0:
                        label["width"] = None
                    else:
                        label["width"] = height / 100 * 8 if not isinstance(height, str) else 80
                # Short figures keep the axis name close to the axis.
                name_gap = axis["nameGap"]
                if (isinstance(height, int) and not isinstance(height, bool) and height < 400
                        and isinstance(name_gap, (int, float))):
                    axis["nameGap"] = min(20, name_gap)
        return options

    def set_figsize(self, figsize):
        """Set the figure size: numbers in inches, texts (percentages) as given.

        Parameters
        ----------
        figsize : tuple
            (width, height).
        """
        self.figsize = Figsize(figsize[0], figsize[1])

    def set_sample_note(self, shown=None, total=None):
        """Say on the chart that it draws ``shown`` of its ``total`` rows, as "n of N rows shown"
        in its lower left corner; no note when ``shown`` is None or not below ``total``.

        Parameters
        ----------
        shown : int, optional
            The rows drawn.
        total : int, optional
            The rows in all.
        """
        if shown is None or total is None or int(shown) >= int(total):
            self.sample_note = None
        else:
            self.sample_note = (int(shown), int(total))

    def set_animation(self, allow_animation=True):
        """Switch the chart's animation on or off.

        Parameters
        ----------
        allow_animation : bool, default=True
            Animate the chart as it draws.
        """
        animation_(self, allow_animation)

    def set_title(self, text=None, show=True, left="50%", right="auto", top="auto",
                  bottom="auto", fontsize=DEFAULT_TITLE_SIZE, color=None, text_align="auto"):
        """Set the title; a list of texts (with lists of positions) gives several titles.

        Parameters
        ----------
        text : str or list of str, optional
            The title, or several.
        show : bool, default=True
            Show the title.
        left, right, top, bottom : str or number, optional
            The title's position (pixels, or a text such as "50%" or "auto").
        fontsize : int, optional
            The font size in pixels.
        color : str, optional
            The text's colour.
        text_align : str, default="auto"
            "left", "center", "right" or "auto".
        """
        title_(ax=self, text=text, show=show, left=left, right=right, top=top, bottom=bottom,
               fontsize=fontsize, color=color, textAlign=text_align)

    def set_brush(self, toolbox=None, brush_type=None, brush_mode=None, brush_style=None,
                  remove_on_click=None, in_brush=None, out_of_brush=None):
        """Switch on area selection and add the brush tool to the toolbox.

        Parameters
        ----------
        toolbox : list of str, optional
            The brush buttons shown (by default the rectangle, polygon and clear buttons).
        brush_type : str, optional
            ECharts' brushType ("rect", "polygon", "lineX", "lineY").
        brush_mode : str, optional
            "single" or "multiple" selections.
        brush_style : dict, optional
            The selection's style (a thin black border by default).
        remove_on_click : bool, optional
            A click clears the selection.
        in_brush, out_of_brush : dict, optional
            The visual style of the items inside and outside the selection.
        """
        if toolbox is None:
            toolbox = list(_BRUSH_BUTTONS)
        if brush_style is None:
            brush_style = {"borderWidth": 1, "borderColor": "Black"}
        kept = _given({
            "toolbox": toolbox,
            "brushType": brush_type,
            "brushMode": brush_mode,
            "brushStyle": brush_style,
            "removeOnClick": remove_on_click,
            "inBrush": in_brush,
            "outOfBrush": out_of_brush,
        })
        if self.toolbox is not None:
            feature = {"brush": {}}
            feature.update(self.toolbox.feature)
            self.toolbox.feature = feature
        brush_(self, **kept)

    def set_legend(self, show=True, data=None, loc="outer top right", left=None, right=None,
                   top=None, bottom=None, width="auto", height="auto", orient="vertical",
                   unselected=None, legend_type="plain", text_width=None, tooltip_title=None,
                   title=None):
        """Set the legend; without explicit sides the grid first makes room on the legend's side.

        ``unselected`` None means every item starts shown.

        Parameters
        ----------
        show : bool, default=True
            Show the legend.
        data : list, optional
            The legend's items (by default the series' names).
        loc : str, default="outer top right"
            Where the legend goes: "top", "bottom", "left" or "right", inside the grid or
            "outer".
        left, right, top, bottom : str or number, optional
            An explicit position instead of ``loc``.
        width, height : str or number, default="auto"
            The legend's size.
        orient : str, default="vertical"
            "vertical" or "horizontal".
        unselected : list of str, optional
            Items that start hidden.
        legend_type : str, default="plain"
            "plain", or "scroll" for a legend that pages.
        text_width : int, optional
            Width of an item's text in pixels, longer texts cut with an ellipsis.
        tooltip_title : str, optional
            The title of the legend's tooltip.
        title : str, optional
            A title above the legend.
        """
        if top is None and bottom is None and left is None and right is None:
            margin = DEFAULT_RIGHT_MARGIN if "outer" in loc else DEFAULT_MARGIN_WIDTH
            if "left" in loc:
                self.set_grid(left=margin)
            elif "right" in loc:
                self.set_grid(right=margin)
            else:
                if "top" in loc:
                    self.set_grid(top=margin)
                if "bottom" in loc:
                    self.set_grid(bottom=margin)
        legend_(ax=self, show=show, data=data, loc=loc, left=left, right=right, top=top,
                bottom=bottom, width=width, height=height, orient=orient,
                unselected=unselected, legend_type=legend_type, text_width=text_width,
                tooltip_title=tooltip_title, title=title)

    def set_grid(self, show=True, left=None, top="10%", right="10%", bottom=None, width="auto",
                 height="auto", contain_label=True, background_color=None):
        """Set the plotting grid; left and bottom leave room for labels outside the grid.

        Parameters
        ----------
        show : bool, default=True
            Draw the grid's border.
        left, top, right, bottom : str or number, optional
            The grid's margins (left and bottom by default 5 %, or 10 % without ``contain_label``).
        width, height : str or number, default="auto"
            The grid's size.
        contain_label : bool, default=True
            The margins hold the axis labels.
        background_color : str, optional
            The grid's background.
        """
        default = "5%" if contain_label else "10%"
        if left is None:
            left = default
        if bottom is None:
            bottom = default
        grid_(ax=self, show=show, top=top, left=left, bottom=bottom, right=right,
              containLabel=contain_label, height=height, width=width,
              backgroundColor=background_color)

    def set_yaxis(self, show=True, axis_type=None, axis_name=None, data=None, fontsize=None,
                  lim=None, boundary_gap=None, inverse=None, name_location=None, name_gap=None,
                  axis_label_width=None, axis_label_overflow="none", axis_label_interval=None,
                  split_number=None, split_area_show=False, split_line_show=True,
                  axis_tick_align="none", axis_list=None, ignored=False):
        """Configure the y axis (or several y axes through ``axis_list``).

        Parameters
        ----------
        show : bool, default=True
            Show the axis.
        axis_type : str, optional
            "value", "category", "log" or "time".
        axis_name : str, optional
            The axis' name.
        data : list, optional
            The categories of a category axis.
        fontsize : int, optional
            The font size of the axis' name.
        lim : tuple, optional
            (min, max) of the axis.
        boundary_gap : bool or list, optional
            Space left at both ends of the axis.
        inverse : bool, optional
            Draw the axis upside down.
        name_location : str, optional
            "start", "middle" or "end".
        name_gap : number, optional
            Pixels between the name and the axis.
        axis_label_width : number, optional
            Width of a label in pixels.
        axis_label_overflow : str, default="none"
            "truncate" or "break" for labels wider than that.
        axis_label_interval : int or str, optional
            Labels shown every so many categories.
        split_number : int, optional
            The number of intervals of a value axis.
        split_area_show : bool, default=False
            Shade alternate intervals.
        split_line_show : bool, default=True
            Draw the grid lines.
        axis_tick_align : str, default="none"
            Align ticks with the labels ("align").
        axis_list : list of dict, optional
            Several axes, each a dictionary of these arguments.
        ignored : bool, default=False
            Leave the axis out of the options.
        """
        axis_(self, **_given({
            "axis_dim": "y",
            "show": show,
            "axis_type": axis_type,
            "axis_name": axis_name,
            "data": data,
            "fontsize": fontsize,
            "lim": lim,
            "boundaryGap": boundary_gap,
            "inverse": inverse,
            "nameGap": name_gap,
            "nameLocation": name_location,
            "axisLabel_interval": axis_label_interval,
            "axisLabel_width": axis_label_width,
            "axisLabel_overflow": axis_label_overflow,
            "splitNumber": split_number,
            "splitArea_show": split_area_show,
            "splitLine_show": split_line_show,
            "axisTick_align": axis_tick_align,
            "axis_list": axis_list,
            "ignored": ignored,
        }))

    def set_xaxis(self, show=True, axis_type=None, axis_name=None, data=None, fontsize=None,
                  lim=None, boundary_gap=None, name_gap=None, name_location=None,
                  axis_label_interval=None, axis_label_width=None, axis_label_overflow="none",
                  axis_label_rotate=None, split_number=None, split_area_show=False,
                  split_line_show=True, axis_tick_align="none", axis_list=None, ignored=False):
        """Configure the x axis (or several x axes through ``axis_list``).

        Parameters
        ----------
        show : bool, default=True
            Show the axis.
        axis_type : str, optional
            "value", "category", "log" or "time".
        axis_name : str, optional
            The axis' name.
        data : list, optional
            The categories of a category axis.
        fontsize : int, optional
            The font size of the axis' name.
        lim : tuple, optional
            (min, max) of the axis.
        boundary_gap : bool or list, optional
            Space left at both ends of the axis.
        name_gap : number, optional
            Pixels between the name and the axis.
        name_location : str, optional
            "start", "middle" or "end".
        axis_label_interval : int or str, optional
            Labels shown every so many categories.
        axis_label_width : number, optional
            Width of a label in pixels.
        axis_label_overflow : str, default="none"
            "truncate" or "break" for labels wider than that.
        axis_label_rotate : number, optional
            The labels' rotation in degrees.
        split_number : int, optional
            The number of intervals of a value axis.
        split_area_show : bool, default=False
            Shade alternate intervals.
        split_line_show : bool, default=True
            Draw the grid lines.
        axis_tick_align : str, default="none"
            Align ticks with the labels ("align").
        axis_list : list of dict, optional
            Several axes, each a dictionary of these arguments.
        ignored : bool, default=False
            Leave the axis out of the options.
        """
        axis_(self, **_given({
            "axis_dim": "x",
            "show": show,
            "axis_type": axis_type,
            "axis_name": axis_name,
            "data": data,
            "fontsize": fontsize,
            "lim": lim,
            "boundaryGap": boundary_gap,
            "nameGap": name_gap,
            "nameLocation": name_location,
            "axisLabel_interval": axis_label_interval,
            "axisLabel_width": axis_label_width,
            "axisLabel_overflow": axis_label_overflow,
            "axisLabel_rotate": axis_label_rotate,
            "splitNumber": split_number,
            "splitArea_show": split_area_show,
            "splitLine_show": split_line_show,
            "axisTick_align": axis_tick_align,
            "axis_list": axis_list,
            "ignored": ignored,
        }))

    def set_toolbox(self, show=True, orient="horizontal", left="auto", right="1%",
                    bottom="auto", top="auto", tool_list=None, item_size=15, item_gap=8,
                    popup=True):
        """Set the toolbox; ``tool_list`` None means data zoom and image saving.

        Parameters
        ----------
        show : bool, default=True
            Show the toolbox.
        orient : str, default="horizontal"
            "horizontal" or "vertical".
        left, right, bottom, top : str or number, optional
            The toolbox's position.
        tool_list : list of str, optional
            The tools shown.
        item_size : int, default=15
            A tool's icon size in pixels.
        item_gap : int, default=8
            Pixels between the icons.
        popup : bool, default=True
            Add the tool that opens the chart in a window of its own.
        """
        if tool_list is None:
            tool_list = list(_TOOL_LIST)
        toolbox_(ax=self, show=show, orient=orient, left=left, right=right, bottom=bottom,
                 top=top, tool_list=tool_list, itemSize=item_size, itemGap=item_gap,
                 popup=popup)

    def set_tooltip(self, show=True, trigger=None, trigger_on=None, type=None, formatter=None,
                    precision=None, custom_tooltip=None, extra_css_text=None):
        """Set the tooltip and its axis pointer ``type``.

        Parameters
        ----------
        show : bool, default=True
            Show tooltips.
        trigger : str, optional
            "item", "axis" or "none".
        trigger_on : str, optional
            "mousemove", "click" or both.
        type : str, optional
            The axis pointer: "line", "shadow", "cross" or "none".
        formatter : str, optional
            ECharts' formatter of the tooltip's text.
        precision : int, optional
            Decimals of the numbers shown.
        custom_tooltip : object, optional
            A tooltip made by the chart's own script.
        extra_css_text : str, optional
            CSS added to the tooltip's box.
        """
        tooltip_(ax=self, show=show, trigger=trigger, triggerOn=trigger_on, type=type,
                 formatter=formatter, precision=precision, custom_tooltip=custom_tooltip,
                 extraCssText=extra_css_text)

    def set_datazoom(self, show=True, horizontal_inside=True, vertical_inside=False,
                     horizontal_slider=True, vertical_slider=False):
        """Set the data-zoom controls.

        Parameters
        ----------
        show : bool, default=True
            Show the controls.
        horizontal_inside, vertical_inside : bool
            Zoom along the axis with the mouse wheel inside the grid.
        horizontal_slider, vertical_slider : bool
            A slider along the axis.
        """
        datazoom_(ax=self, show=show, horizontal_inside=horizontal_inside,
                  vertical_inside=vertical_inside, horizontal_slider=horizontal_slider,
                  vertical_slider=vertical_slider)

    def set_visualmap(self, type="continuous", color=None, map_min=None, map_max=None,
                      map_range=None, split_number=5, calculable=False, orient="vertical",
                      left="auto", bottom="auto", right="auto", top="auto", height=140,
                      width=20, title=None, dimension=None, precision=None):
        """Set the visual map; ``color`` None means the sequential palette.

        Parameters
        ----------
        type : str, default="continuous"
            "continuous" or "piecewise".
        color : list of str, optional
            The colours from the lowest value to the highest.
        map_min, map_max : number, optional
            The values the colours span.
        map_range : list, optional
            The range selected at first.
        split_number : int, default=5
            Pieces of a piecewise map.
        calculable : bool, default=False
            Show the handles that select a range.
        orient : str, default="vertical"
            "vertical" or "horizontal".
        left, bottom, right, top : str or number, optional
            The map's position.
        height, width : number
            The colour bar's size in pixels.
        title : str, optional
            A title above the colour bar.
        dimension : int, optional
            The data dimension that the colours encode.
        precision : int, optional
            Decimals of the numbers shown.
        """
        if color is None:
            color = DEFAULT_SQUENCIAL_PALETTE
        visualmap_(ax=self, **_given({
            "type": type,
            "color": color,
            "min_": map_min,
            "max_": map_max,
            "range_": map_range,
            "splitNumber": split_number,
            "calculable": calculable,
            "orient": orient,
            "left": left,
            "bottom": bottom,
            "right": right,
            "top": top,
            "height": height,
            "width": width,
            "title": title,
            "dimension": dimension,
            "precision": precision,
        }))

    def set_event(self, event_id=None, link_id=None, type_=None, task="singleselect",
                  plot_type=None, func=None, additional_info=None):
        """Report a page event back to ``func``; the callback is stored under ``event_id``.

        Without ``event_id`` a random identifier is drawn: the local server runs
        the stored callable for any request that names it, so it must not be
        guessable, and two events must never share one.

        Parameters
        ----------
        event_id : str, optional
            The identifier the callback is stored under.
        link_id : str, optional
            The link identifier of the charts the event reaches.
        type_ : str, optional
            The page event (ECharts' event name, such as "click" or "brushselected").
        task : str, default="singleselect"
            What the page does with the event.
        plot_type : str, optional
            The kind of chart, which decides what the page reports.
        func : callable, optional
            Called with what the page reports.
        additional_info : dict, optional
            More entries stored with the callback.
        """
        from ..render.local_server.utils import add_share_data

        if event_id is None:
            event_id = uuid.uuid4().hex
        if additional_info is None:
            additional_info = {}
        event_(ax=self, **_given({
            "type_": type_,
            "plot_type": plot_type,
            "task": task,
            "event_id": event_id,
            "link_id": link_id,
        }))
        record = {key: value for key, value in additional_info.items()
                  if key not in ("func", "link_id")}
        record["func"] = func
        record["link_id"] = link_id
        add_share_data(event_id, record)

    def set_radar(self, names):
        """Set the radar coordinate system with one indicator per name.

        Parameters
        ----------
        names : list of str
            The radar's indicators.
        """
        self.radar = {"indicator": [{"name": name} for name in names]}

    def _add_line(self, key, axes_attribute, value, series_ind, color, line_type, show_label,
                  silent):
        if series_ind is None:
            series_ind = 0
        if line_type is None:
            line_type = "solid"
        serie = self.series[series_ind]
        if serie.markLine is None:
            serie.markLine = {
                "symbolSize": 0,
                "silent": silent,
                "label": {"show": show_label},
                "data": [{key: value, "lineStyle": {"type": line_type, "color": color}}],
            }
        else:
            serie.markLine["data"].append(
                {"silent": silent, key: value, "lineStyle": {"type": line_type, "color": color}}
            )
        # Keep the line inside the visible range, with 1 % of its size to spare.
        axis = getattr(self, axes_attribute)[series_ind]
        low = value - 0.01 * value
        high = value + 0.01 * value
        if axis.min_ is None or axis.max_ is None:
            # An axis without numbers (no rows): the line alone gives its range.
            half = 0.01 * abs(value) or 0.5
            axis.min_, axis.max_ = value - half, value + half
            return
        axis.min_ = min(axis.min_, low, high)
        axis.max_ = max(axis.max_, low, high)

    def add_hline(self, y, series_ind=None, color=None, line_type=None, show_label=False,
                  silent=True):
        """Draw a horizontal reference line at ``y`` on series ``series_ind`` (0 when None).

        Parameters
        ----------
        y : float
            Where the line is drawn.
        series_ind : int, optional
            The series the line belongs to.
        color : str, optional
            The line's colour.
        line_type : str, optional
            "solid" (default), "dashed" or "dotted".
        show_label : bool, default=False
            Label the line with its value.
        silent : bool, default=True
            The line takes no mouse events.
        """
        self._add_line("yAxis", "yAxis", y, series_ind, color, line_type, show_label, silent)

    def add_vline(self, x, series_ind=None, color=None, line_type=None, show_label=False,
                  silent=True):
        """Draw a vertical reference line at ``x`` on series ``series_ind`` (0 when None).

        Parameters
        ----------
        x : float
            Where the line is drawn.
        series_ind : int, optional
            The series the line belongs to.
        color : str, optional
            The line's colour.
        line_type : str, optional
            "solid" (default), "dashed" or "dotted".
        show_label : bool, default=False
            Label the line with its value.
        silent : bool, default=True
            The line takes no mouse events.
        """
        self._add_line("xAxis", "xAxis", x, series_ind, color, line_type, show_label, silent)

    def add_annotation(self, text_list=None, left_list=None, top_list=None, right_list=None,
                       bottom_list=None, silent=True, fontsize=12):
        """Place text blocks on the chart, replacing earlier annotations.

        A position list whose length differs from ``text_list`` is read as all "auto".

        Parameters
        ----------
        text_list : list of str, optional
            The texts.
        left_list, top_list, right_list, bottom_list : list, optional
            Each text's position.
        silent : bool, default=True
            The texts take no mouse events.
        fontsize : int, default=12
            The font size in pixels.
        """
        text_list = [] if text_list is None else text_list
        count = len(text_list)
        positions = []
        for values in (left_list, top_list, right_list, bottom_list):
            values = [] if values is None else values
            positions.append(values if len(values) == count else ["auto"] * count)
        lefts, tops, rights, bottoms = positions
        groups = []
        for index, text in enumerate(text_list):
            groups.append({
                "type": "group",
                "left": lefts[index],
                "top": tops[index],
                "right": rights[index],
                "bottom": bottoms[index],
                "silent": silent,
                "children": [{
                    "type": "text",
                    "z": 100,
                    "style": {
                        "fill": "#333",
                        "width": 220,
                        "overflow": "break",
                        "text": text,
                        "font": f"{fontsize}px Microsoft YaHei",
                    },
                }],
            })
        self.graphic = groups


def _span_key(span):
    return f"{span[0]}-{span[1]}"


def _shared_limits(axes):
    mins = [axis.min_ for axis in axes if axis.min_ is not None and not _is_null(axis.min_)]
    maxs = [axis.max_ for axis in axes if axis.max_ is not None and not _is_null(axis.max_)]
    share_min = np.min(mins).item() if mins else None
    share_max = np.max(maxs).item() if maxs else None
    return share_min, share_max


def _is_null(value):
    return isinstance(value, str) and value == "null"


def _share(axes, all_axes):
    """Give value axes one range and category axes the first merged axis's categories."""
    share_min, share_max = _shared_limits(axes)
    for axis in axes:
        if axis.type_ == "value":
            axis.min_ = share_min
            axis.max_ = share_max
        elif axis.type_ == "category":
            axis.data = all_axes[0].data


def _hide_ticks(axis):
    if getattr(axis, "axisTick", None) is not None:
        axis.axisTick.show = False
    if getattr(axis, "axisLabel", None) is not None:
        axis.axisLabel.show = False


class SubPlots(Figure):
    """Several plots laid out on a grid of cells, merged into one figure.

    ``subplots_grid`` is [columns, rows] of cell units; each entry of
    ``subplots_position`` is [[c0, c1], [r0, r1]], the plot's span in those
    units. The given figures are not changed: the merge works on copies (which share the
    series' rows and the axes' values, since nothing changes those in place).

    Parameters
    ----------
    plots : list of Figure, optional
        The plots, one per cell span.
    subplots_grid : list of int, optional
        [columns, rows] of the grid (by default one column, a row per plot).
    subplots_position : list, optional
        Each plot's span (by default one row each).
    sharex, sharey : bool or str, optional
        Share the axes' range: "row" within each row of plots, "col" within each column, any
        other true value across all plots.
    chart_id, link_id : str, optional
        As for ``Figure``.
    figsize : tuple of float, default=(6, 8)
        Width and height in inches.
    silent : bool, default=False
        Do not show the figure when it is a notebook cell's value.
    auto_size : bool, default=True
        Resize the chart with its container.
    """

    def __init__(self, plots=None, subplots_grid=None, subplots_position=None, sharex=None,
                 sharey=None, chart_id=None, link_id=None, figsize=(6, 8), silent=False,
                 auto_size=True):
        super().__init__(chart_id=chart_id, link_id=link_id, figsize=figsize, silent=silent,
                         auto_size=auto_size, color=DEFAULT_QUALITATIVE_PALETTE)
        plots = [] if plots is None else plots
        if subplots_grid is None:
            subplots_grid = [1, len(plots)]
        if subplots_position is None:
            subplots_position = [[[0, 1], [i, i + 1]] for i in range(len(plots))]

        new_series, new_x_axis, new_y_axis, new_grid, new_title = [], [], [], [], []
        if plots:
            self._merge_plots(plots, subplots_grid, subplots_position, new_series, new_x_axis,
                              new_y_axis, new_grid, new_title)
            row_dict, col_dict = self._groups(subplots_position)
            self._share_axes(sharex, new_x_axis, row_dict, col_dict, "x")
            self._share_axes(sharey, new_y_axis, row_dict, col_dict, "y")

        self.xAxis = new_x_axis
        self.yAxis = new_y_axis
        self.series = new_series
        self.grid = new_grid
        if new_title:
            self.title = new_title[0] if len(new_title) == 1 else new_title
        if self.toolbox is None:
            self.set_toolbox()

    def _merge_plots(self, plots, subplots_grid, subplots_position, new_series, new_x_axis,
                     new_y_axis, new_grid, new_title):
        width_row = 80 / subplots_grid[1]
        width_col = 80 / subplots_grid[0]
        x_idx_count = -1
        y_idx_count = -1
        for i, plot in enumerate(plots):
            (c0, c1), (r0, r1) = subplots_position[i]
            top = r0 * width_row + 10
            bottom = (100 - r1 * width_row) - 10
            left = c0 * width_col + 10
            right = (100 - c1 * width_col) - 10
            x_idx_change = {}
            y_idx_change = {}
            is_radar = False
            is_tree = False

            if isinstance(plot, Figure):
                series, x_axes, y_axes, title, visualmap, radar, tooltip = _copy_plot_parts(
                    plot, plot.series, plot.xAxis, plot.yAxis, plot.title, plot.visualmap,
                    plot.radar, plot.tooltip,
                )
                first_type = _get(series[0], "type")
                if first_type == "radar":
                    self.radar = radar
                    is_radar = True
                if first_type == "tree":
                    is_tree = True
                if visualmap is not None:
                    self.visualmap = visualmap
                if tooltip is not None:
                    self.tooltip = {}
                    for serie in series:
                        _set(serie, "tooltip", tooltip)
                if title is not None:
                    for one in title if isinstance(title, list) else [title]:
                        # Centred over its cell, just above it.
                        one.left = _percent((100 - (left + right)) / 2 + left)
                        one.top = _percent(top - 5)
                        new_title.append(one)
            else:
                series = _copy_components(plot, plot)
                suggestion = series[0].get_axis()
                self.set_xaxis(**suggestion["x"])
                self.set_yaxis(**suggestion["y"])
                x_axes = deepcopy(self.xAxis)
                y_axes = deepcopy(self.yAxis)

            for k, axis in enumerate(x_axes):
                x_idx_count += 1
                x_idx_change[k] = x_idx_count
                axis.gridIndex = i
                new_x_axis.append(axis)
            for k, axis in enumerate(y_axes):
                y_idx_count += 1
                y_idx_change[k] = y_idx_count
                axis.gridIndex = i
                new_y_axis.append(axis)

            for serie in series:
                x_index = _get(serie, "xAxisIndex")
                _set(serie, "xAxisIndex",
                     x_idx_change[x_index] if x_index in x_idx_change else x_idx_count)
                y_index = _get(serie, "yAxisIndex")
                _set(serie, "yAxisIndex",
                     y_idx_change[y_index] if y_index in y_idx_change else y_idx_count)
                if is_tree:
                    _set(serie, "top", _percent(top))
                    _set(serie, "bottom", _percent(bottom))
                    _set(serie, "left", _percent(left))
                    _set(serie, "right", _percent(right))
                new_series.append(serie)

            if is_radar:
                cell_width = (100 - right) - left
                cell_height = (100 - bottom) - top
                self.radar["radius"] = _percent(min(cell_width, cell_height))
                self.radar["center"] = [_percent(left + cell_width / 2),
                                        _percent(top + cell_height / 2)]
            new_grid.append({"top": _percent(top), "bottom": _percent(bottom),
                             "left": _percent(left), "right": _percent(right)})

    @staticmethod
    def _groups(subplots_position):
        """Plots with identical row spans and with identical column spans."""
        row_dict = {}
        col_dict = {}
        for ind, ((c0, c1), (r0, r1)) in enumerate(subplots_position):
            col_key = _span_key((c0, c1))
            if col_key not in col_dict:
                col_dict[col_key] = {"idx": [ind], "last": ind, "last_row": r0}
            else:
                group = col_dict[col_key]
                group["idx"].append(ind)
                if r0 > group["last_row"]:
                    group["last"] = ind
                    group["last_row"] = r0
            row_key = _span_key((r0, r1))
            if row_key not in row_dict:
                row_dict[row_key] = {"idx": [ind], "first": ind, "first_col": c0}
            else:
                group = row_dict[row_key]
                group["idx"].append(ind)
                if c0 < group["first_col"]:
                    group["first"] = ind
                    group["first_col"] = c0
        return row_dict, col_dict

    @staticmethod
    def _share_axes(mode, axes, row_dict, col_dict, dim):
        if isinstance(mode, str) and mode == "row":
            groups, keep = row_dict, "first"
        elif isinstance(mode, str) and mode == "col":
            groups, keep = col_dict, "last"
        elif mode:
            _share(axes, axes)
            return
        else:
            return
        hides = (dim == "x" and keep == "last") or (dim == "y" and keep == "first")
        for group in groups.values():
            members = [ind for ind in group["idx"] if ind < len(axes)]
            _share([axes[ind] for ind in members], axes)
            if hides:
                for ind in members:
                    if ind != group[keep]:
                        _hide_ticks(axes[ind])


def grid_template(subplots, cols=2, sharex=False, sharey=False, figsize=None):
    """Place figures row by row on ``cols`` columns and return the ``SubPlots``."""
    row = (len(subplots) - 1) // cols + 1
    if figsize is None:
        figsize = (12, row * 9 / 2)
    grid = [3 * cols, 4 * row]
    positions = []
    for k in range(len(subplots)):
        r, c = k // cols, k % cols
        positions.append([[3 * c, 3 * c + 2], [4 * r, 4 * r + 3]])
    return SubPlots(subplots, subplots_grid=grid, subplots_position=positions,
                    figsize=figsize, sharex=sharex, sharey=sharey)


def _config_default_names(component, figure):
    # A graphic element with a "config" of axis controls shows the axis names.
    config = component.get("config")
    if not isinstance(config, dict):
        return
    for key, axes in (("xAxis3D", figure.xAxis), ("yAxis3D", figure.yAxis),
                      ("zAxis3D", figure.zAxis)):
        if key in config and axes:
            name = getattr(axes[0], "name_", "")
            if name != "":
                config[key]["default"] = name


def _render_rule_3d(component, figure):
    if isinstance(component, dict):
        if "config" in component:
            _config_default_names(component, figure)
        return component
    if isinstance(component, list):
        return [_render_rule_3d(element, figure) for element in component]
    return _render_rule(component)


class Figure3D(Figure):
    """A 3-D chart: three axes and a 3-D grid box with its view control."""

    _derived_axes = ("x", "y", "z")

    def __init__(self, chart_id=None, link_id=None, title=None, grid=None, legend=None,
                 yAxis=None, xAxis=None, zAxis=None, series=None, visualmap=None, toolbox=None,
                 tooltip=None, brush=None, dataZoom=None, event=None, graphic=None, radar=None,
                 figsize=(8, 6), color=None, silent=False, meta_info=None, auto_size=True,
                 style=None):
        # Set before the base construction, whose last step derives the z axis.
        self.zAxis = zAxis
        super().__init__(chart_id=chart_id, link_id=link_id, title=title, grid=grid,
                         legend=legend, yAxis=yAxis, xAxis=xAxis, series=series,
                         visualmap=visualmap, toolbox=toolbox, tooltip=tooltip, brush=brush,
                         dataZoom=dataZoom, event=event, graphic=graphic, color=color,
                         radar=radar, figsize=figsize, silent=silent, meta_info=meta_info,
                         style=style, auto_size=auto_size)

    def render(self):
        """Return the 3-D chart option dictionary of the figure."""
        rule = _render_rule_3d
        options = {
            "chart_id": rule(self.chart_id, self),
            "link_id": rule(self.link_id, self),
            "figname": rule(self.figname, self),
            "title": rule(self.title, self),
            "grid3D": rule(self.grid, self),
            "legend": rule(self.legend, self),
            "xAxis3D": rule(self.xAxis, self),
            "yAxis3D": rule(self.yAxis, self),
            "zAxis3D": rule(self.zAxis, self),
            "brush": rule(self.brush, self),
            "series": rule(self.series, self),
            "visualMap": rule(self.visualmap, self),
            "toolbox": rule(self.toolbox, self),
            "tooltip": rule(self.tooltip, self),
            "dataZoom": rule(self.dataZoom, self),
            "radar": rule(self.radar, self),
            "event": rule(self.event, self),
            "graphic": _with_sample_note(rule(self.graphic, self), self.sample_note),
            "figsize": rule(self.figsize, self),
            "color": rule(self.color, self),
            "save_img": self.save_img,
            "auto_size": self.auto_size,
            "style": rule(self.style, self),
        }
        _place_titles(options, "grid3D")
        if options["visualMap"] is not None and options["visualMap"]["left"] == "auto":
            _place_visualmap(options, "grid3D")
        return options

    def _set_axis(self, parameters):
        axis_(self, dimension="3d", **_given(parameters))

    def set_zaxis(self, show=True, axis_type=None, axis_name=None, data=None, fontsize=12,
                  lim=None, boundary_gap=None, name_gap=None, axis_label_width=None,
                  axis_label_overflow="none", axis_label_rotate=None, split_number=3,
                  split_area_show=False, split_line_show=True, axis_tick_align="none",
                  axis_list=None, ignored=False):
        """Configure the z axis."""
        self._set_axis({
            "axis_dim": "z", "show": show, "axis_type": axis_type, "axis_name": axis_name,
            "data": data, "fontsize": fontsize, "lim": lim, "boundaryGap": boundary_gap,
            "nameGap": name_gap, "axisLabel_width": axis_label_width,
            "axisLabel_overflow": axis_label_overflow, "axisLabel_rotate": axis_label_rotate,
            "splitNumber": split_number, "splitArea_show": split_area_show,
            "splitLine_show": split_line_show, "axisTick_align": axis_tick_align,
            "axis_list": axis_list, "ignored": ignored,
        })

    def set_yaxis(self, show=True, axis_type=None, axis_name=None, data=None, fontsize=12,
                  lim=None, boundary_gap=None, inverse=None, name_gap=None,
                  axis_label_width=None, axis_label_overflow="none", axis_label_interval=None,
                  split_number=3, split_area_show=False, split_line_show=True,
                  axis_tick_align="none", axis_list=None, ignored=False):
        """Configure the y axis of the 3-D box."""
        self._set_axis({
            "axis_dim": "y", "show": show, "axis_type": axis_type, "axis_name": axis_name,
            "data": data, "fontsize": fontsize, "lim": lim, "boundaryGap": boundary_gap,
            "inverse": inverse, "nameGap": name_gap, "axisLabel_width": axis_label_width,
            "axisLabel_overflow": axis_label_overflow,
            "axisLabel_interval": axis_label_interval, "splitNumber": split_number,
            "splitArea_show": split_area_show, "splitLine_show": split_line_show,
            "axisTick_align": axis_tick_align, "axis_list": axis_list, "ignored": ignored,
        })

    def set_xaxis(self, show=True, axis_type=None, axis_name=None, data=None, fontsize=12,
                  lim=None, boundary_gap=None, name_gap=None, axis_label_width=None,
                  axis_label_overflow="none", axis_label_interval=None, axis_label_rotate=None,
                  split_number=3, split_area_show=False, split_line_show=True,
                  axis_tick_align="none", axis_list=None, ignored=False):
        """Configure the x axis of the 3-D box."""
        self._set_axis({
            "axis_dim": "x", "show": show, "axis_type": axis_type, "axis_name": axis_name,
            "data": data, "fontsize": fontsize, "lim": lim, "boundaryGap": boundary_gap,
            "nameGap": name_gap, "axisLabel_width": axis_label_width,
            "axisLabel_overflow": axis_label_overflow,
            "axisLabel_interval": axis_label_interval, "axisLabel_rotate": axis_label_rotate,
            "splitNumber": split_number, "splitArea_show": split_area_show,
            "splitLine_show": split_line_show, "axisTick_align": axis_tick_align,
            "axis_list": axis_list, "ignored": ignored,
        })

    def set_grid(self, show=True, left="5%", top="10%", right="5%", bottom="5%", width="auto",
                 height="auto", background_color=None, alpha=45, beta=45, distance=250):
        """Set the 3-D box position and its view angles and distance."""
        grid_(ax=self, show=show, top=top, left=left, bottom=bottom, right=right,
              height=height, width=width, backgroundColor=background_color,
              viewControl={"alpha": alpha, "beta": beta, "maxAlpha": 360,
                           "distance": distance})

    def set_toolbox(self, show=True, orient="horizontal", right="1%", top="auto",
                    tool_list=None, popup=True):
        """Set the toolbox; ``tool_list`` None means data view and image saving."""
        if tool_list is None:
            tool_list = list(_TOOL_LIST_3D)
        toolbox_(ax=self, show=show, orient=orient, right=right, top=top,
                 tool_list=tool_list, popup=popup)

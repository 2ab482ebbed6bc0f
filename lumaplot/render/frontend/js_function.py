"""Which page hooks a chart option asks for, written as page-script statements."""

from .html_template import js_string_literal


def scientific_notation():
    return "option = support_scientific_notation(option=option);"


def custom_scatter_size():
    return "option = custom_scatter_size(option=option);"


def show_scatter_label():
    return "option = show_scatter_label(option=option);"


def custom_axis_label():
    return "option = custom_axis_label(option=option);"


def brush_event():
    return "option = support_brush_event(option=option);"


def click_event():
    return "option = support_click_event(option=option);"


def hide_min_max_axis_label():
    return "option = hide_min_max_axis_label(option=option);"


def auto_component_size():
    return "option = auto_component_size(option=option);"


def get_size():
    return "getScreenSize(option=option);"


def save_img():
    return ("lumaplot_export_progress(option, 'chart set');"
            "myChart.on('finished', function() {save_img(echarts_instance=myChart, option=option)});")


def custom_tooltip(dimension):
    return "option = custom_tooltip(option=option, dimension=" + str(int(dimension)) + ");"


def auto_axis_namegap(auto_axis_list, axis_type):
    positions = "[" + ", ".join(str(int(position)) for position in auto_axis_list) + "]"
    return (
        "auto_axis_namegap(echarts_instance=myChart, auto_axis_list=" + positions
        + ", axis_type=" + js_string_literal(axis_type, quote='"') + ");"
    )


def popup(height, width, inner_html):
    return (
        "option = support_popup(option=option, height=" + js_string_literal(height, quote='"')
        + ", width=" + js_string_literal(width, quote='"')
        + ", inner_html=`" + inner_html + "`);"
    )


def get_general_functions(data):
    """The general statements, in their fixed slot order."""
    options = data["options"]
    slots = dict.fromkeys(
        ["scientific_notation", "event", "tooltip", "scatter_size", "show_scatter_label",
         "custom_axis_label", "auto_component_size", "hide_min_max_axis_label"],
        "",
    )
    slots["get_screen_size"] = get_size()
    if options["auto_size"]:
        slots["auto_component_size"] = auto_component_size()
    if "yAxis3D" not in options:
        if options["yAxis"] is not None:
            slots["scientific_notation"] = scientific_notation()
            slots["custom_axis_label"] = custom_axis_label()
    else:
        slots["hide_min_max_axis_label"] = hide_min_max_axis_label()
    if options["event"] is not None:
        slots["event"] = brush_event() if options["event"]["type_"] == "brushselected" else click_event()
    if options["series"]:
        series_type = options["series"][0]["type"]
        if series_type == "scatter":
            slots["scatter_size"] = custom_scatter_size()
            slots["show_scatter_label"] = show_scatter_label()
            slots["tooltip"] = custom_tooltip(2)
        elif series_type in ("scatter3D", "surface"):
            slots["tooltip"] = custom_tooltip(3)
        else:
            slots["tooltip"] = custom_tooltip(2)
    return "".join(slots.values())


def get_end_functions(data):
    """Statements that run once the chart instance holds its option."""
    options = data["options"]
    slots = {"auto_axis_namegap": "", "save_img": ""}
    if "yAxis3D" not in options:
        axis_type = "2d"
        candidates = options["yAxis"] if options.get("yAxis") is not None else None
    else:
        axis_type = "3d"
        candidates = options["yAxis3D"]
    positions = []
    for position, axis in enumerate(candidates or []):
        if axis.get("nameGap") == "auto" and axis.get("nameLocation") == "center":
            positions.append(position)
    if positions:
        slots["auto_axis_namegap"] = auto_axis_namegap(positions, axis_type)
    if options["save_img"]:
        slots["save_img"] = save_img()
    return "".join(slots.values())


def _popup_size(options):
    height, width = options["figsize"]["height"], options["figsize"]["width"]
    if "%" in str(height) or "%" in str(width):
        height, width = "600px", "800px"
    height, width = str(height), str(width)
    if "px" not in height:
        height += "px"
    if "px" not in width:
        width += "px"
    return height, width


def get_js_functions(data, plugin, inner_html, port=5001):
    """The main page's fragment: hook scripts, pop-up statement, general statements."""
    options = data["options"]
    if options is not None:
        options["port"] = str(port)
    general = get_general_functions(data)
    height, width = _popup_size(options)
    popup_statement = ""
    if options["toolbox"] is not None and options["toolbox"]["popup"]:
        popup_statement = popup(height, width, inner_html)
    return plugin + popup_statement + general


def get_inner_js_functions(data, plugin, port=5001):
    """The pop-up page's fragment: its hook scripts, then the general statements."""
    general = get_general_functions(data)
    options = data["options"]
    if options is not None:
        options["port"] = str(port)
    return plugin + general

import pytest

from lumaplot.render.frontend import js_function as jf


def plain(**changes):
    options = {"yAxis": None, "auto_size": False, "event": None, "series": [], "save_img": False,
               "toolbox": None, "figsize": {"height": 400, "width": 600}}
    options.update(changes)
    return {"options": options}


CALL = {
    "sci": "option = support_scientific_notation(option=option);",
    "click": "option = support_click_event(option=option);",
    "brush": "option = support_brush_event(option=option);",
    "tip2": "option = custom_tooltip(option=option, dimension=2);",
    "tip3": "option = custom_tooltip(option=option, dimension=3);",
    "size": "option = custom_scatter_size(option=option);",
    "label": "option = show_scatter_label(option=option);",
    "axis": "option = custom_axis_label(option=option);",
    "auto": "option = auto_component_size(option=option);",
    "minmax": "option = hide_min_max_axis_label(option=option);",
    "screen": "getScreenSize(option=option);",
}


@pytest.mark.parametrize(
    "changes, expected",
    [
        ({}, ["screen"]),
        ({"series": [{"type": "scatter"}, {"type": "bar"}], "auto_size": True, "yAxis": [{}]},
         ["sci", "tip2", "size", "label", "axis", "auto", "screen"]),
        ({"yAxis3D": [{}], "series": [{"type": "surface"}]}, ["tip3", "minmax", "screen"]),
        ({"yAxis3D": None, "series": [{"type": "scatter3D"}], "yAxis": [{}]}, ["tip3", "minmax", "screen"]),
        ({"event": {"type_": "click"}, "series": [{"type": "line"}]}, ["click", "tip2", "screen"]),
        ({"event": {"type_": "dblclick"}}, ["click", "screen"]),
        ({"event": {"type_": "brushselected"}}, ["brush", "screen"]),
    ],
)
def test_general_statements_in_slot_order(changes, expected):
    assert jf.get_general_functions(plain(**changes)) == "".join(CALL[name] for name in expected)


def test_end_statements():
    axes = [{"nameGap": "auto", "nameLocation": "center"}, {"nameGap": 30, "nameLocation": "center"},
            {"nameGap": "auto", "nameLocation": "end"}, {"nameGap": "auto", "nameLocation": "center"}]
    assert jf.get_end_functions(plain()) == ""
    assert jf.get_end_functions(plain(yAxis=axes)) == (
        'auto_axis_namegap(echarts_instance=myChart, auto_axis_list=[0, 3], axis_type="2d");')
    three_d = plain(yAxis3D=[{"nameGap": 30}, {"nameGap": "auto", "nameLocation": "center"}], save_img=True)
    assert jf.get_end_functions(three_d) == (
        'auto_axis_namegap(echarts_instance=myChart, auto_axis_list=[1], axis_type="3d");'
        "lumaplot_export_progress(option, 'chart set');"
        "myChart.on('finished', function() {save_img(echarts_instance=myChart, option=option)});")


@pytest.mark.parametrize(
    "height, width, expected",
    [("80%", 700, ("600px", "800px")), (500, 700, ("500px", "700px")), ("500px", 700, ("500px", "700px"))],
)
def test_popup_statement_and_size(height, width, expected):
    data = plain(toolbox={"popup": True}, figsize={"height": height, "width": width})
    fragment = jf.get_js_functions(data, plugin="PLUGIN;", inner_html="<p>inner</p>", port=5003)
    assert fragment == (
        f'PLUGIN;option = support_popup(option=option, height="{expected[0]}", width="{expected[1]}", '
        "inner_html=`<p>inner</p>`);" + CALL["screen"])
    assert data["options"]["port"] == "5003"


def test_no_popup_and_default_port():
    data = plain(toolbox={"popup": False})
    assert jf.get_js_functions(data, plugin="P", inner_html="x") == "P" + CALL["screen"]
    assert data["options"]["port"] == "5001"
    inner = plain(toolbox={"popup": True})
    assert jf.get_inner_js_functions(inner, plugin="Q") == "Q" + CALL["screen"]
    assert inner["options"]["port"] == "5001"


def test_popup_size_is_a_string_literal():
    # A size text that tries to close the string is kept inside it.
    data = plain(toolbox={"popup": True}, figsize={"height": '1px");alert(1);//', "width": 10})
    fragment = jf.get_js_functions(data, plugin="", inner_html="")
    assert 'height="1px\\");alert(1);//"' in fragment


def test_missing_key_fails():
    data = plain()
    del data["options"]["auto_size"]
    with pytest.raises(KeyError):
        jf.get_general_functions(data)

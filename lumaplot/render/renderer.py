"""Turns one chart option dictionary into a standalone page, shown or returned."""

import copy
import importlib
import json
import time
from pathlib import Path

import numpy as np

from .frontend.html_template import escaped_html_template, html_template
from .frontend.js_function import get_end_functions, get_inner_js_functions, get_js_functions

connected = False
loaded = False
port = None
# The local server's per-process token; pages carry it so that the server accepts their calls.
token = None

_HERE = Path(__file__).resolve().parent
_JS_DIR = _HERE / "frontend" / "dist" / "js"
_CSS_DIR = _HERE / "frontend" / "dist" / "css"


def _read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def load_js(inner_html=False):
    """The hook scripts of the main page, or of the pop-up page when ``inner_html`` is true."""
    plugin = _read_text(_JS_DIR / ("echarts_inner_plugin.js" if inner_html else "echarts_plugin.js"))
    general = _read_text(_JS_DIR / "echarts_general_plugin.js")
    utils = _read_text(_JS_DIR / "utils.js")
    return utils + general + plugin


def load_css(inner_html=False):
    """The pop-up page's style sheet; None for the main page."""
    if inner_html:
        return _read_text(_CSS_DIR / "inner_html.css")
    return None


def connect_server(routers=[]):
    """Make sure the process's local server runs, and return it."""
    global port, token
    base = importlib.import_module("lumaplot.render.local_server.base")
    server = base.LocalServer()
    for router in routers:
        server.add_router(router)
    server.run()
    port = server.port
    token = server.token
    return server


def _generate_chart_id():
    return str(time.time()) + str(np.random.rand())[:6]


def _page_safe_json(options):
    text = json.dumps(options)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _template_literal_json(page_safe_text):
    # Read back once by the main page's template literal, this gives the page-safe text again.
    return page_safe_text.replace("`", "\\u0060").replace("$", "\\u0024").replace("\\", "\\\\")


def _select_main_plugin(return_html, platform):
    """The main page's hook scripts: every page carries its own.

    A notebook output must draw on its own: the output that first defined the scripts may be
    cleared, re-run or missing from a reopened notebook. The scripts only define functions and
    guard their one listener, so a document that holds several outputs defines them harmlessly
    again. ``loaded`` still records that the process has built a notebook page.
    """
    global loaded
    if platform == "jupyter" and not return_html:
        loaded = True
    return load_js()


def render_component(data, return_html=False, silent=False, save_fig_path=None, platform="jupyter"):
    """Build the main page with its pop-up page; show it and/or return it."""
    options = data["options"]
    height = options["figsize"]["height"]
    width = options["figsize"]["width"]
    overflow = options["style"]["overflow"]
    new_div_id = options["chart_id"]
    html_id = options["link_id"]

    used_data = copy.deepcopy(data)
    used_options = used_data["options"]
    if new_div_id is None:
        new_div_id = _generate_chart_id()
        used_options["chart_id"] = new_div_id
    if save_fig_path is not None:
        used_options["toolbox"]["show"] = False
        used_options["save_img"] = True
        used_options["figname"] = save_fig_path
    used_options["token"] = token

    js_plugin = _select_main_plugin(return_html, platform)
    js_inner_plugin = load_js(inner_html=True)
    inner_css = load_css(inner_html=True)

    end_functions = get_end_functions(data=used_data)
    js_inner_functions = get_inner_js_functions(data=used_data, plugin=js_inner_plugin, port=port)
    js_inner_html = escaped_html_template(
        new_div_id=new_div_id,
        option=_template_literal_json(_page_safe_json(used_options)),
        js_functions=js_inner_functions,
        css=inner_css,
        port=port,
        platform=platform,
    )
    js_functions = get_js_functions(data=used_data, plugin=js_plugin, inner_html=js_inner_html, port=port)
    js_html = html_template(
        new_div_id=new_div_id,
        html_id=html_id,
        height=height,
        width=width,
        overflow=overflow,
        end_functions=end_functions,
        option=_page_safe_json(used_options),
        js_functions=js_functions,
        platform=platform,
        js_load=return_html,
    )
    if not silent:
        from IPython.display import HTML, display

        display(HTML(js_html))
    if return_html:
        return js_html
    return None


def renderer(data, return_html=False, silent=False, save_fig_path=None, platform="jupyter"):
    """Render one chart; the first render of the process starts the local server."""
    global connected
    if not connected:
        connect_server()
        connected = True
    return render_component(data, return_html=return_html, silent=silent,
                            save_fig_path=save_fig_path, platform=platform)

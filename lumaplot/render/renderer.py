"""Turns one chart option dictionary into a standalone page, shown or returned."""

import copy
import importlib
import json
import sys
import time
from pathlib import Path

import numpy as np

from .frontend.html_template import chart_libraries, escaped_html_template, html_template
from .frontend.js_function import get_end_functions, get_inner_js_functions, get_js_functions

connected = False
loaded = False
port = None
# The local server's per-process token; pages carry it so that the server accepts their calls.
token = None

# What a front end that shows no HTML (or strips an untrusted notebook's charts) shows instead.
TRUST_NOTE = (
    "Interactive lumaplot charts. They draw only in a trusted notebook: if none shows, trust the "
    "notebook (jupyter trust NOTEBOOK in a terminal, or Trust Notebook in JupyterLab's command "
    "palette; File > Trust Notebook in the classic notebook) and open it again."
)
_CHART_HTML = None

_HERE = Path(__file__).resolve().parent
_JS_DIR = _HERE / "frontend" / "dist" / "js"
_CSS_DIR = _HERE / "frontend" / "dist" / "css"


def _read_text(path):
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def _lean(script):
    """``script`` without its comment lines and indentation: pages carry the code, not its notes.

    The hook files hold no template or multi-line string literal, so no line break or leading
    blank belongs to a string.
    """
    lines = (line.strip() for line in script.splitlines())
    return "".join(line + "\n" for line in lines if line and not line.startswith("//"))


def load_js(inner_html=False, gl=False):
    """The hook scripts of the main page, or of the pop-up page when ``inner_html`` is true; the
    main page of a chart drawn with ECharts-GL (``gl``) also gets that chart's own hooks."""
    plugin = _read_text(_JS_DIR / ("echarts_inner_plugin.js" if inner_html else "echarts_plugin.js"))
    general = _read_text(_JS_DIR / "echarts_general_plugin.js")
    utils = _read_text(_JS_DIR / "utils.js")
    scripts = _lean(utils) + _lean(general)
    if not inner_html:
        # The main page is shown in the notebook's page, whose theme its chart follows; the
        # pop-up page is a window of its own.
        scripts += _lean(_read_text(_JS_DIR / "echarts_theme.js"))
    scripts += _lean(plugin)
    if gl and not inner_html:
        scripts += _lean(_read_text(_JS_DIR / "echarts_gl_plugin.js"))
    return scripts


def load_css(inner_html=False):
    """The pop-up page's style sheet; None for the main page."""
    if inner_html:
        return _read_text(_CSS_DIR / "inner_html.css")
    return None


def connect_server(routers=[]):
    """Make sure the process's local server runs, and return it.

    Parameters
    ----------
    routers : list, optional
        Routers of the web framework added to the server before it starts.

    Returns
    -------
    LocalServer
        The running server (its ``port`` and ``token``).
    """
    global port, token
    from ._interrupts import ctrl_c_deferred

    # The first call imports the web framework, whose validators are built through native
    # callbacks that would lose a Ctrl-C: it is raised once the server runs.
    with ctrl_c_deferred():
        base = importlib.import_module("lumaplot.render.local_server.base")
        server = base.LocalServer()
        for router in routers:
            server.add_router(router)
        server.run()
    port = server.port
    token = server.token
    return server


def chart_html(text, elsewhere=None):
    """An IPython ``HTML`` object of chart pages whose plain-text form is ``TRUST_NOTE``.

    Outside a notebook front end (a terminal prompt echoes the object) that note would speak of
    a notebook there is not: the plain-text form is then ``elsewhere``, where given.
    """
    global _CHART_HTML
    if _CHART_HTML is None:
        # IPython is loaded by the first chart shown, not by importing the package.
        from IPython.display import HTML

        class ChartHTML(HTML):
            """HTML of chart pages; its plain-text form says how to make them draw."""

            elsewhere = None

            def __repr__(self):
                if self.elsewhere is not None and not in_front_end():
                    return self.elsewhere
                return TRUST_NOTE

        _CHART_HTML = ChartHTML
    page = _CHART_HTML(text)
    page.elsewhere = elsewhere
    return page


def _generate_chart_id():
    return str(time.time()) + str(np.random.rand())[:6]


def _page_safe_json(options):
    text = json.dumps(options)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def _template_literal_json(page_safe_text):
    # Read back once by the main page's template literal, this gives the page-safe text again.
    return page_safe_text.replace("`", "\\u0060").replace("$", "\\u0024").replace("\\", "\\\\")


def _select_main_plugin(return_html, platform, gl=False):
    """The main page's hook scripts: every page carries its own.

    A notebook output must draw on its own: the output that first defined the scripts may be
    cleared, re-run or missing from a reopened notebook. The scripts only define functions and
    guard their one listener, so a document that holds several outputs defines them harmlessly
    again. ``loaded`` still records that the process has built a notebook page.
    """
    global loaded
    if platform == "jupyter" and not return_html:
        loaded = True
    return load_js(gl=gl)


def render_component(data, return_html=False, silent=False, save_fig_path=None, platform="jupyter"):
    """Build the main page with its pop-up page; show it (in a notebook front end) and/or return it."""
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

    libraries = chart_libraries(used_options)
    js_plugin = _select_main_plugin(return_html, platform, gl="echarts-gl" in libraries)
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
        libraries=libraries,
        token=token,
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
        libraries=libraries,
    )
    # Outside a notebook front end (a plain script) a display would only print the page's
    # plain-text form, the trust note, which speaks of a notebook there is not.
    if not silent and in_front_end():
        from IPython.display import display

        display(chart_html(js_html))
    if return_html:
        return js_html
    return None


# Reports the browser's screen to the local server under "screen_size", as a chart page's hook
# does, without drawing a chart: no library, no page, one request.
_SCREEN_PROBE = """<script type="text/javascript">
(function () {
  if (typeof fetch !== 'function') { return; }
  var body = JSON.stringify({event_id: 'screen_size', token: %(token)s,
                             js_func_input: {height: window.screen.height, width: window.screen.width}});
  fetch('http://127.0.0.1:%(port)d/function/js_result_save?token=' + encodeURIComponent(%(token)s),
        {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: body})
    .catch(function () {});
})();
</script>"""


def in_front_end():
    """Whether a notebook front end shows this process's outputs (an IPython kernel runs it).

    A plain Python script or a terminal IPython has none: no page there runs a script, and
    what is displayed is printed as text.
    """
    if "IPython" not in sys.modules:
        return False
    from IPython import get_ipython

    return getattr(get_ipython(), "kernel", None) is not None


def show_screen_probe():
    """Show, in the current notebook output, a script that reports the browser's screen size to
    the local server, which keeps it under "screen_size"; it draws nothing. Starts the server
    first, as the first render does.

    Outside a notebook front end nothing is shown: the script would be printed, token and all,
    and nothing would run it.

    Returns the display's handle (None where the display gives none, or nothing is shown), for
    ``withdraw_screen_probe`` once the size has been read.
    """
    global connected
    if not connected:
        connect_server()
        connected = True
    if not in_front_end():
        return None
    from IPython.display import display

    script = _SCREEN_PROBE % {"token": json.dumps(token), "port": int(port)}
    # An empty plain-text form: a front end without HTML shows nothing for it.
    return display({"text/html": script, "text/plain": ""}, raw=True, display_id=True)


def withdraw_screen_probe(handle, keep=None):
    """Replace a shown screen probe by an empty output, or by the HTML ``keep`` (a style sheet a
    page needs, with an empty plain-text form), so that the probe's place serves once more rather
    than leaving an output of its own: a saved notebook keeps no script that calls a server which
    is gone once the notebook is reopened.

    Returns whether a probe was replaced (False when ``handle`` is None).
    """
    if handle is None:
        return False
    handle.update({"text/plain": ""} if keep is None else {"text/html": keep, "text/plain": ""}, raw=True)
    return True


def renderer(data, return_html=False, silent=False, save_fig_path=None, platform="jupyter"):
    """Render one chart; the first render of the process starts the local server."""
    global connected
    if not connected:
        connect_server()
        connected = True
    return render_component(data, return_html=return_html, silent=silent,
                            save_fig_path=save_fig_path, platform=platform)

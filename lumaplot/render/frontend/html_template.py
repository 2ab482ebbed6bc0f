"""The two page templates of a chart: the main page and its escaped pop-up page.

Whether pages load the chart libraries from the public content-delivery network or carry
the local copies is decided once, when this module is first loaded.
"""

import html
from pathlib import Path

import requests

PRIMARY_CDN_HOST = "cdnjs.cloudflare.com"
SECONDARY_CDN_HOST = "cdn.jsdelivr.net"
LOCAL_HOST_URL = "http://127.0.0.1:"

_DIST_JS = Path(__file__).resolve().parent / "dist" / "js"

# (network address, local server route, local copy, subresource-integrity hash of the
# published file at that address), in the order every page loads them.
LIBRARIES = (
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/echarts/5.5.0/echarts.min.js",
        "/resources/echarts_js",
        "echarts.min.js",
        "sha384-o5uz97et3bErHvpKfD4Jz4n0JfhJDWABFuF4NP+iEEDxE1VwMWJ19QGR0lqFZnr6",
    ),
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/echarts-gl/2.0.8/echarts-gl.min.js",
        "/resources/echarts_gl_js",
        "echarts-gl.min.js",
        "sha384-+oyoLxIbTXr6D1knGx5nrCVGFD2VcfNwha4XFzapxPPebT7P8lTsR5N+VodN+e5f",
    ),
    (
        f"https://{PRIMARY_CDN_HOST}/ajax/libs/dat-gui/0.7.9/dat.gui.min.js",
        "/resources/dat_js",
        "dat.gui.min.js",
        "sha384-zOgzwcqJCw3LA7qLVjBW4y516VfyarJSUKMvU8tvMGZ+aAsDwtKnXHGLVU37VYcp",
    ),
    (
        f"https://{SECONDARY_CDN_HOST}/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js",
        "/resources/echarts_wc_js",
        "echarts-wordcloud.min.js",
        "sha384-U1KEY0DDCF4Dq6Yx1J+EZ5Hnj8X5bMn52OAcJB8C4OiAWeU4iJhJ/Tv5KhTqu8zZ",
    ),
)

# Characters that must not reach a page script literally inside a string literal.
_JS_STRING_ESCAPES = {i: "\\u%04x" % i for i in range(0x20)}
_JS_STRING_ESCAPES.update(
    {
        ord("\\"): "\\\\",
        ord("'"): "\\'",
        ord('"'): '\\"',
        ord("`"): "\\u0060",
        ord("<"): "\\u003c",
        ord(">"): "\\u003e",
        ord("&"): "\\u0026",
        0x2028: "\\u2028",
        0x2029: "\\u2029",
    }
)


def js_string_literal(value, quote="'"):
    """``value`` as a JavaScript string literal that is safe inside a script element."""
    return quote + str(value).translate(_JS_STRING_ESCAPES) + quote


def escape_for_template_literal(text):
    """Escape text so that a JavaScript template literal reads it back unchanged."""
    return text.replace("\\", "\\\\").replace("`", "\\`").replace("$", "\\$")


def is_network_available():
    """True when the ECharts script answers with status 200 on the content-delivery network."""
    try:
        answer = requests.get(LIBRARIES[0][0], timeout=3)
        return answer.status_code == 200
    except Exception:
        return False


network_available = is_network_available()


def get_trusted_html_for_vulcanized_js():
    """The four local library copies: their paths and their texts without line feeds."""
    paths = [str(_DIST_JS / library[2]) for library in LIBRARIES]
    texts = []
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            texts.append(handle.read().replace("\n", ""))
    return paths, texts


def _network_scripts(closing):
    return "".join(
        f'<script type="text/javascript" src="{address}" integrity="{digest}" crossorigin="anonymous">{closing}'
        for address, _route, _copy, digest in LIBRARIES
    )


def _main_library_block():
    if network_available:
        return _network_scripts("</script>")
    _paths, texts = get_trusted_html_for_vulcanized_js()
    return "".join(f'<script type="text/javascript">{text}</script>' for text in texts)


def _popup_library_block(port):
    if network_available:
        return _network_scripts("<\\/script>")
    return "".join(
        f'<script type="text/javascript" src="{LOCAL_HOST_URL}{int(port)}{route}"><\\/script>'
        for _address, route, _copy, _digest in LIBRARIES
    )


def _chart_creation():
    return (
        "var myChart = echarts.init(dom, null, {\n"
        "  renderer: 'canvas',\n"
        "  useDirtyRect: false\n"
        "});\n"
        "var app = {};\n"
        "var option;\n"
    )


def get_html_prefix(new_div_id, html_id, height, width, overflow="auto", platform="jupyter", js_load=False):
    """Head of the main page, up to the opening of its chart script."""
    parts = [
        "<!DOCTYPE html>\n",
        '<html lang="en" style="height: 100%">\n',
        '<head>\n<meta charset="utf-8">\n</head>\n',
        '<body style="height: 100%; margin: 0">\n',
        _main_library_block(),
        "\n",
    ]
    if html_id is None:
        style = f"height: {height}; width: {width}; overflow: {overflow}"
        parts.append(f'<div id="{html.escape(str(new_div_id))}" style="{html.escape(style)}"></div>\n')
        target_id = new_div_id
    else:
        target_id = html_id
    parts += [
        '<script type="text/javascript">\n',
        f"var dom = document.getElementById({js_string_literal(target_id)});\n",
        'dom.innerHTML = ""\n',
        "dom.setAttribute('_echarts_instance_', '')\n",
        _chart_creation(),
    ]
    return "".join(parts)


def get_html_suffix(end_functions=None):
    """Tail of the main page, from the guarded set-option call to the closing html tag."""
    parts = ["\nif (option && typeof option === 'object') {\n", "  myChart.setOption(option);\n", "}\n"]
    if end_functions is not None:
        parts.append(end_functions)
    parts.append("\n</script>\n</body>\n</html>\n")
    return "".join(parts)


def _with_unit(size):
    text = str(size)
    return text if ("%" in text or "px" in text) else text + "px"


def html_template(new_div_id, html_id, height, width, overflow, option, js_functions, end_functions,
                  css=None, platform="jupyter", js_load=False):
    """The whole main page of one chart."""
    prefix = get_html_prefix(new_div_id, html_id, _with_unit(height), _with_unit(width), overflow,
                             platform=platform, js_load=js_load)
    suffix = get_html_suffix(end_functions)
    page = prefix + "option = " + option + ";\n" + js_functions + suffix
    if css is not None:
        page += "<style>" + css + "</style>"
    return page


def get_escaped_html_prefix(new_div_id, height, width, port=5001, platform="jupyter"):
    """Head of the pop-up page, written to travel inside the main page's template literal."""
    style = f"height: {height}; width: {width}"
    div = f'<div id="{html.escape(str(new_div_id))}" style="{html.escape(style)}"></div>\n'
    lookup = f"var dom = document.getElementById({js_string_literal(new_div_id)});\n"
    return "".join(
        [
            '<html lang="en" style="height: 100%; text-align: -webkit-center; align-content: center">\n',
            "<title>LumaPlot</title>\n",
            '<head>\n<meta charset="utf-8">\n</head>\n',
            '<body style="height: 100%; margin: 0">\n',
            _popup_library_block(port),
            "\n",
            escape_for_template_literal(div),
            '<script type="text/javascript">\n',
            escape_for_template_literal(lookup),
            _chart_creation(),
        ]
    )


def get_escaped_html_suffix():
    """Fixed tail of the pop-up page."""
    return (
        "\nmyChart.setOption(option);\n"
        "window.addEventListener('resize', function () {\n"
        "  myChart.resize();\n"
        "  var option_copy = JSON.parse(JSON.stringify(option));\n"
        "  option_copy['figsize']['height'] = myChart.getHeight();\n"
        "  option_copy['figsize']['width'] = myChart.getWidth();\n"
        "  myChart.setOption(option_copy);\n"
        "});\n"
        "<\\/script>\n</body>\n</html>\n"
    )


def escaped_html_template(new_div_id, option, js_functions, css=None, port=5001, platform="jupyter"):
    """The whole pop-up page of one chart, in escaped form."""
    page = (
        get_escaped_html_prefix(new_div_id, "90%", "90%", port=port, platform=platform)
        + "option = " + option + ";\n"
        + js_functions
        + get_escaped_html_suffix()
    )
    if css is not None:
        page += "<style>" + css + "<\\/style>"
    return page

"""The two page templates of a chart: the main page and its escaped pop-up page.

Whether pages load the chart libraries from the public content-delivery network or carry
the local copies is decided once per process, when the first page is built: importing the package
contacts no host, and a process that builds no page never asks. A page loads only the libraries
its chart uses (``chart_libraries``).

Without the network a main page carries its libraries compressed (gzip, in base85 digits) in data
blocks; a small loader unpacks them with the browser's ``DecompressionStream`` and then runs the
chart's script, which waits in a script element of its own type until then. A library that the
window has run already for an earlier page, from the same blocks, is not run again, nor one that
another page is unpacking (pages that start together await that one copy): the pages of a
notebook draw with one copy of each library instead of one each. A page shown in a frame may leave
its blocks to the element that holds the frame (``share_inline_libraries``): several charts of one
notebook output then carry each library once, and the output still draws on its own after a
reopen, without network or server.
"""

import base64
import gzip
import html
import os
import re
import threading
import urllib.parse
from pathlib import Path

from ._libraries import LIBRARIES, LOCAL_HOST_URL, PRIMARY_CDN_HOST, SECONDARY_CDN_HOST  # noqa: F401

_DIST_JS = Path(__file__).resolve().parent / "dist" / "js"

# Names under which pages ask for the libraries, in table order.
LIBRARY_NAMES = ("echarts", "echarts-gl", "dat.gui", "echarts-wordcloud")

# What makes a chart need ECharts-GL: its 3-D or WebGL components and series types.
_GL_COMPONENTS = ("grid3D", "xAxis3D", "yAxis3D", "zAxis3D", "globe", "geo3D", "mapbox3D")
_GL_SERIES = frozenset(
    ["scatter3D", "bar3D", "line3D", "lines3D", "map3D", "surface", "polygons3D",
     "scatterGL", "graphGL", "flowGL", "linesGL"]
)
_WORDCLOUD_SERIES = frozenset(["wordCloud"])

# The type of the script element in which a local-mode chart script waits for its libraries.
DEFERRED_CHART_TYPE = "text/x-lumaplot-chart"
_INLINE_ENCODING = "gzip-base85"
_DEFERRED_START = f'<script type="{DEFERRED_CHART_TYPE}" '
# The 85 digits of packed text: those of Python's base85 with ",", "." and ":" in place of "&",
# "<" and ">", so that packed text needs no escaping in HTML, in an attribute or in JSON.
_B85_DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+-;<=>?@^_`{|}~"
_DIGITS = _B85_DIGITS.replace("&", ",").replace("<", ".").replace(">", ":")
_TO_DIGITS = str.maketrans(_B85_DIGITS, _DIGITS)
_INLINE_BLOCK = re.compile(
    r'<script type="text/plain" data-lumaplot-library="([a-z.-]+)" data-encoding="gzip-base85">'
    r"[^<]*</script>"
)

# Unpacks the inline libraries of its page (or of the element that holds the page's frame), runs
# them in table order and then the chart script. Chart scripts that a front end runs through
# some other path than in place (no current script) are taken in document order. A library that
# the window has run already, or is unpacking now, from the same packed text and for the chart
# library that is still the window's, is not run again (``ran``): the pages of a notebook draw
# with one copy. A copy run for every page kept code of its own in the page, compiled and
# optimized anew as its charts ran, and a tab that draws its chart anew at each showing ran one
# more. The window's entry of a library is made as its unpack starts, not once it has run: the
# outputs of a reopened notebook start together, before any unpack is done, and each would run a
# copy of its own. A library other than ECharts extends the ECharts it ran after, and runs again
# with a new ECharts. Libraries run in the document's head, which stays on the page whichever
# output started them (one cleared meanwhile would leave them unrun).
_LOADER = """(function () {
  var me = document.currentScript;
  var chart = me ? me.previousElementSibling : null;
  if (!chart || chart.getAttribute('type') !== '%(deferred)s' || chart.hasAttribute('data-lumaplot-ran')) {
    chart = document.querySelector('script[type="%(deferred)s"]:not([data-lumaplot-ran])');
  }
  if (!chart) { return; }
  chart.setAttribute('data-lumaplot-ran', '');
  var host = chart.parentNode;
  function say(text) {
    var note = document.createElement('p');
    note.style.cssText = 'color: #b00020; font: 13px sans-serif; margin: 8px;';
    note.textContent = 'lumaplot: ' + text;
    host.insertBefore(note, chart);
  }
  function run(text) {
    var script = document.createElement('script');
    script.text = text;
    host.insertBefore(script, chart);
  }
  function block_in(parent, name) {
    var children = parent ? parent.children : [];
    for (var i = 0; i < children.length; i++) {
      if (children[i].getAttribute('data-lumaplot-library') === name) { return children[i]; }
    }
    return null;
  }
  function find(name) {
    var found = block_in(host, name);
    if (!found) {
      try {
        found = block_in(window.frameElement && window.frameElement.parentNode, name);
      } catch (error) {
        found = null;  // a frame of another origin
      }
    }
    return found;
  }
  var digits = '%(digits)s';
  var value_of = {};
  for (var d = 0; d < digits.length; d++) { value_of[digits.charAt(d)] = d; }
  function decode(text) {
    var rest = text.length %% 5;
    var bytes = new Uint8Array(Math.floor(text.length / 5) * 4 + (rest ? rest - 1 : 0));
    var at = 0;
    for (var start = 0; start < text.length; start += 5) {
      var value = 0;
      for (var k = 0; k < 5; k++) {
        var digit = start + k < text.length ? value_of[text.charAt(start + k)] : 84;
        if (digit === undefined) { throw new Error('packed text holds a stray character'); }
        value = value * 85 + digit;
      }
      // A short last group stands for fewer bytes: the length above stops it.
      for (var shift = 24; shift >= 0 && at < bytes.length; shift -= 8) {
        bytes[at++] = (value >>> shift) & 255;
      }
    }
    return bytes;
  }
  function unpack(block) {
    return new Promise(function (resolve) {  // a stray character rejects it too
      var bytes = decode(block.textContent);
      var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
      resolve(new Response(stream).text());
    });
  }
  var names = (chart.getAttribute('data-libraries') || '').split(' ').filter(Boolean);
  var packed = chart.getAttribute('data-encoding') === '%(encoding)s';
  if (typeof DecompressionStream === 'undefined') {
    say('this browser cannot unpack the chart library (it has no DecompressionStream); ' +
        'open the page in a current browser.');
    return;
  }
  var blocks = names.map(find);
  var missing = names.filter(function (name, i) { return !blocks[i]; });
  if (missing.length) {
    say('the chart library ' + missing.join(', ') + ' is missing from this output.');
    return;
  }
  // Not the map that loaders of earlier releases kept (``__lumaplot_ran``), whose entries were made
  // once a library had run: in a notebook holding outputs of both, each reads only its own.
  var ran = window.__lumaplot_libraries = window.__lumaplot_libraries || {};
  function run_library(text) {
    var script = document.createElement('script');
    var head = document.head || document.documentElement;
    script.text = text;
    head.appendChild(script);  // an inline script runs as it is inserted
    head.removeChild(script);
  }
  var ready = names.map(function (name, i) {
    var text = blocks[i].textContent, was = ran[name];
    var on = name === 'echarts' ? null : (ran.echarts || null);
    if (was && was.t === text && was.on === on && (!was.done || was.e === window.echarts)) {
      return was.ready;
    }
    var entry = ran[name] = {t: text, on: on, done: false};
    entry.ready = Promise.all([unpack(blocks[i]), on && on.ready]).then(function (parts) {
      run_library(parts[0]);
      entry.e = window.echarts;
      entry.done = true;
    }, function (error) {
      if (ran[name] === entry) { delete ran[name]; }  // the next page tries again
      throw error;
    });
    return entry.ready;
  });
  var script = packed ? unpack(chart) : Promise.resolve(chart.textContent);
  Promise.all(ready.concat([script])).then(function (texts) {
    run(texts.pop());
  }).catch(function (error) { say('the chart could not be unpacked: ' + error); });
})();""" % {"deferred": DEFERRED_CHART_TYPE, "encoding": _INLINE_ENCODING, "digits": _DIGITS}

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
        import requests

        answer = requests.get(LIBRARIES[0][0], timeout=3)
        return answer.status_code == 200
    except Exception:
        return False


# Whether pages load their libraries from the network: None until the first page asks
# (``uses_network``), then the probe's answer for the rest of the process.
network_available = None
_probe_lock = threading.Lock()


def uses_network():
    """Whether pages load their libraries from the network; the first call probes, once."""
    global network_available
    if network_available is None:
        with _probe_lock:
            if network_available is None:
                network_available = is_network_available()
    return network_available


def chart_libraries(options):
    """Names of the libraries that the chart option dictionary ``options`` uses, in table order.

    ECharts always; ECharts-GL for 3-D and WebGL components and series; the word-cloud library
    for word-cloud series. dat.gui serves no chart of this package.
    """
    options = options or {}
    names = ["echarts"]
    series = options.get("series") or []
    if isinstance(series, dict):
        series = [series]
    types = {entry.get("type") for entry in series if isinstance(entry, dict)}
    if any(options.get(key) for key in _GL_COMPONENTS) or types & _GL_SERIES:
        names.append("echarts-gl")
    if types & _WORDCLOUD_SERIES:
        names.append("echarts-wordcloud")
    return names


def _chosen(libraries):
    """(name, library table row) of each library that ``libraries`` names (None: all four), in
    table order."""
    if libraries is not None:
        unknown = [name for name in libraries if name not in LIBRARY_NAMES]
        if unknown:
            raise ValueError("Unknown chart libraries %r; the known ones are %s."
                             % (unknown, ", ".join(LIBRARY_NAMES)))
    return [(name, row) for name, row in zip(LIBRARY_NAMES, LIBRARIES) if libraries is None or name in libraries]


_PACKED = {}


def _pack(data):
    """``data`` (bytes) compressed with gzip and written in the 85 digits of ``_DIGITS``; no time
    stamp, so the same bytes always give the same text."""
    return base64.b85encode(gzip.compress(data, compresslevel=9, mtime=0)).decode("ascii").translate(_TO_DIGITS)


def _packed_library(file_name):
    """The local copy ``file_name``, packed (``_pack``); packed again when the file changes."""
    path = _DIST_JS / file_name
    stat = os.stat(path)
    key = (str(path), stat.st_mtime_ns, stat.st_size)
    packed = _PACKED.get(file_name)
    if packed is None or packed[0] != key:
        with open(path, "rb") as handle:
            data = handle.read()
        packed = _PACKED[file_name] = (key, _pack(data))
    return packed[1]


def _inline_blocks(libraries):
    return "".join(
        f'<script type="text/plain" data-lumaplot-library="{name}" data-encoding="{_INLINE_ENCODING}">'
        f"{_packed_library(copy)}</script>"
        for name, (_address, _route, copy, _digest) in _chosen(libraries)
    )


def pack_chart_script(page):
    """The main page ``page`` with its waiting chart script packed (``_pack``).

    The loader unpacks it before running it, so the page draws as before; it is smaller, and
    holds no quotes or markup to escape when it travels in a frame's ``srcdoc``. Pages of
    network mode, whose chart script runs at once, and packed pages come back unchanged.
    """
    start = page.find(_DEFERRED_START)
    if start < 0:
        return page
    body_start = page.index(">", start) + 1
    if "data-encoding=" in page[start:body_start]:
        return page
    # The first closing script tag ends the chart script: its text holds none (the option
    # text escapes "<", the pop-up page writes its closing tags escaped).
    body_end = page.index("</script>", body_start)
    tag = page[start:body_start - 1] + f' data-encoding="{_INLINE_ENCODING}">'
    return page[:start] + tag + _pack(page[body_start:body_end].encode("utf-8")) + page[body_end:]


def share_inline_libraries(pages):
    """Take the inline library blocks out of main pages that are shown in frames.

    Returns the blocks, each library once and in table order, and the pages without them. The
    caller places the blocks in the element that holds the pages' frames, where each page's
    loader finds them. Pages of network mode carry no blocks and come back unchanged.
    """
    found = {}
    stripped = []
    for page in pages:
        for match in _INLINE_BLOCK.finditer(page):
            found.setdefault(match.group(1), match.group(0))
        stripped.append(_INLINE_BLOCK.sub("", page))
    blocks = "".join(found[name] for name in LIBRARY_NAMES if name in found)
    return blocks, stripped


def get_trusted_html_for_vulcanized_js():
    """The four local library copies: their paths and their texts without line feeds."""
    paths = [str(_DIST_JS / library[2]) for library in LIBRARIES]
    texts = []
    for path in paths:
        with open(path, encoding="utf-8") as handle:
            texts.append(handle.read().replace("\n", ""))
    return paths, texts


def _network_scripts(closing, libraries=None):
    return "".join(
        f'<script type="text/javascript" src="{address}" integrity="{digest}" crossorigin="anonymous">{closing}'
        for _name, (address, _route, _copy, digest) in _chosen(libraries)
    )


def _main_library_block(libraries=None):
    if uses_network():
        return _network_scripts("</script>", libraries)
    return _inline_blocks(libraries)


def _chart_script_start(libraries=None):
    """The start tag of the main page's chart script: without the network it waits for the loader."""
    if uses_network():
        return '<script type="text/javascript">\n'
    names = " ".join(name for name, _row in _chosen(libraries))
    return f'<script type="{DEFERRED_CHART_TYPE}" data-libraries="{names}">\n'


def _popup_library_block(port, libraries=None, token=None):
    if uses_network():
        return _network_scripts("<\\/script>", libraries)
    # With the page's token in the address, the server neither sheds these requests nor takes their
    # place for others' under a flood.
    signed = "" if token is None else "?token=" + html.escape(urllib.parse.quote(str(token), safe=""))
    return "".join(
        f'<script type="text/javascript" src="{LOCAL_HOST_URL}{int(port)}{route}{signed}"><\\/script>'
        for _name, (_address, route, _copy, _digest) in _chosen(libraries)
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


def get_html_prefix(new_div_id, html_id, height, width, overflow="auto", platform="jupyter", js_load=False,
                    libraries=None):
    """Head of the main page, up to the opening of its chart script.

    ``libraries`` names the chart libraries the page loads (``chart_libraries``); None loads all four.
    """
    parts = [
        "<!DOCTYPE html>\n",
        '<html lang="en" style="height: 100%">\n',
        '<head>\n<meta charset="utf-8">\n</head>\n',
        '<body style="height: 100%; margin: 0">\n',
        _main_library_block(libraries),
        "\n",
    ]
    if html_id is None:
        style = f"height: {height}; width: {width}; overflow: {overflow}"
        parts.append(f'<div id="{html.escape(str(new_div_id))}" style="{html.escape(style)}"></div>\n')
        target_id = new_div_id
    else:
        target_id = html_id
    target = js_string_literal(target_id)
    parts += [
        _chart_script_start(libraries),
        # The element of the id nearest to this script (the hook scripts further down this very
        # script define the function): a page shown in several views (a notebook's second view, an
        # output's own view) holds its elements once per view under the same ids, and by id alone
        # every view's script would draw on the first view's element and leave its own empty.
        f"var dom = lumaplot_nearest_element(document.currentScript, {target});\n",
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
    parts.append("\n</script>\n")
    if not uses_network():
        parts.append('<script type="text/javascript">' + _LOADER + "</script>\n")
    parts.append("</body>\n</html>\n")
    return "".join(parts)


def _with_unit(size):
    text = str(size)
    return text if ("%" in text or "px" in text) else text + "px"


def html_template(new_div_id, html_id, height, width, overflow, option, js_functions, end_functions,
                  css=None, platform="jupyter", js_load=False, libraries=None):
    """The whole main page of one chart; ``libraries`` as in ``get_html_prefix``."""
    prefix = get_html_prefix(new_div_id, html_id, _with_unit(height), _with_unit(width), overflow,
                             platform=platform, js_load=js_load, libraries=libraries)
    suffix = get_html_suffix(end_functions)
    page = prefix + "option = " + option + ";\n" + js_functions + suffix
    if css is not None:
        page += "<style>" + css + "</style>"
    return page


def get_escaped_html_prefix(new_div_id, height, width, port=5001, platform="jupyter", libraries=None, token=None):
    """Head of the pop-up page, written to travel inside the main page's template literal;
    ``libraries`` as in ``get_html_prefix``, ``token`` the server's (in the libraries' addresses)."""
    style = f"height: {height}; width: {width}"
    div = f'<div id="{html.escape(str(new_div_id))}" style="{html.escape(style)}"></div>\n'
    lookup = f"var dom = document.getElementById({js_string_literal(new_div_id)});\n"
    return "".join(
        [
            '<html lang="en" style="height: 100%; text-align: -webkit-center; align-content: center">\n',
            "<title>LumaPlot</title>\n",
            '<head>\n<meta charset="utf-8">\n</head>\n',
            '<body style="height: 100%; margin: 0">\n',
            _popup_library_block(port, libraries, token),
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


def escaped_html_template(new_div_id, option, js_functions, css=None, port=5001, platform="jupyter",
                          libraries=None, token=None):
    """The whole pop-up page of one chart, in escaped form; ``libraries`` and ``token`` as in
    ``get_escaped_html_prefix``."""
    page = (
        get_escaped_html_prefix(new_div_id, "90%", "90%", port=port, platform=platform, libraries=libraries,
                                token=token)
        + "option = " + option + ";\n"
        + js_functions
        + get_escaped_html_suffix()
    )
    if css is not None:
        page += "<style>" + css + "<\\/style>"
    return page

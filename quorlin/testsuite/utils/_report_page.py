"""The HTML report page of a test suite's registered results."""
import functools
import html
import importlib.resources
import json
import re

from lumaplot.render.frontend._libraries import LIBRARIES as _CHART_LIBRARIES

# The ECharts the chart pages load, at the same address and version, so that a report draws
# its charts as the pages do, online and offline alike. With its subresource-integrity hash of
# the published file: a changed file on the network is refused and the page falls back to its
# own copy (the same file).
ECHARTS_URL, _, _, ECHARTS_INTEGRITY = _CHART_LIBRARIES[0]
# The chart package's own copy, which its chart pages carry when offline.
_LOCAL_ECHARTS = ("render", "frontend", "dist", "js", "echarts.min.js")

# The page head, then the chart package's copy of ECharts, then _HEAD.
_LIBRARY = """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Quorlin Report</title>
<script src="%s" integrity="%s" crossorigin="anonymous"></script>
<script type="text/javascript">
// A report opened without network (mailed, or on a locked-down machine) still
// draws its charts: the library's own copy runs when the network gave none.
if (typeof echarts === "undefined") {
""" % (ECHARTS_URL, ECHARTS_INTEGRITY)

_HEAD = """
}
</script>
</head>
<style>
body { padding: 20px; }
.container { display: flex; }
.item-left { flex: 1 1 10%; font-size: 13px; font-family: arial, sans-serif; }
.item-right { flex: 1 1 90%; font-size: 13px; font-family: arial, sans-serif; }
table { font-size: 13px; font-family: arial, sans-serif; border-collapse: collapse; width: 100%; margin-bottom: 20px; }
td, th { border: 1px solid #dddddd; text-align: left; padding: 8px; }
tr:hover { background-color: #dddddd; }
.plot-section { display: flex; flex-wrap: wrap; }
</style>
<body>
<h2>Report: """

# Everything taken from results is put into the page as text nodes, never as markup.
_MIDDLE = """</h2>
<hr>
<section id="tests"></section>
<script type="text/javascript">
function textElement(tag, text) {
  var element = document.createElement(tag);
  element.textContent = text;
  return element;
}
function setup(idx, data) {
  var div = document.createElement("div");
  div.appendChild(textElement("h3", data["name"]));
  [["Data:", data["data"]], ["Model:", data["model"]], ["Inputs:", data["inputs"]]].forEach(function (row) {
    var container = document.createElement("div");
    container.className = "container";
    var left = textElement("div", row[0]);
    left.className = "item-left";
    var right = textElement("div", row[1]);
    right.className = "item-right";
    container.appendChild(left);
    container.appendChild(right);
    div.appendChild(container);
  });
  div.appendChild(document.createElement("br"));
  var tables = document.createElement("section");
  tables.id = "tables-" + idx;
  div.appendChild(tables);
  div.appendChild(document.createElement("br"));
  var plots = document.createElement("section");
  plots.id = "plots-" + idx;
  plots.className = "plot-section";
  div.appendChild(plots);
  document.getElementById("tests").appendChild(div);
}
function createChart(id, option) {
  var element = document.getElementById(id);
  // Without the chart library (no network, say) the tables must still show.
  if (typeof echarts === "undefined") {
    element.appendChild(textElement("p", "Chart not drawn: the ECharts library could not be loaded."));
    return;
  }
  var chart = echarts.init(element);
  chart.setOption(option);
}
function cellText(value) {
  return value === null || value === undefined ? "" : String(value);
}
function createTable(data, ele) {
  var table = document.createElement("table");
  var header = document.createElement("tr");
  header.appendChild(document.createElement("th"));
  data["columns"].forEach(function (column) { header.appendChild(textElement("th", cellText(column))); });
  table.appendChild(header);
  data["data"].forEach(function (values, i) {
    var row = document.createElement("tr");
    values.forEach(function (value, j) {
      if (j === 0) { row.appendChild(textElement("td", cellText(data["index"][i]))); }
      row.appendChild(textElement("td", cellText(value)));
    });
    table.appendChild(row);
  });
  document.getElementById(ele).appendChild(table);
}
var results = """

_TAIL = """;
results.forEach(function (result, i) {
  setup(i, result);
  var plots = JSON.parse(result["plots"]);
  if (plots.length > 0) {
    plots.forEach(function (option, j) {
      var box = document.createElement("div");
      box.id = "plot-" + i + "-" + j;
      box.setAttribute("style", "width: 600px; height:500px;");
      document.getElementById("plots-" + i).appendChild(box);
      createChart(box.id, option);
    });
  }
  JSON.parse(result["tables"]).forEach(function (table) { createTable(table, "tables-" + i); });
});
</script>
</body>
</html>
"""

# Characters that could end the script element, open an HTML comment or end a
# JavaScript line inside a string; escaped in JSON they mean the same text.
_SCRIPT_ESCAPES = {
    "<": "\\u003c",
    ">": "\\u003e",
    "&": "\\u0026",
    "\u2028": "\\u2028",
    "\u2029": "\\u2029",
}


def script_json(value):
    """JSON text of ``value`` that is safe to place inside a ``<script>`` element."""
    text = json.dumps(value, allow_nan=False)
    for char, escape in _SCRIPT_ESCAPES.items():
        text = text.replace(char, escape)
    return text


@functools.lru_cache(maxsize=1)
def _local_echarts():
    """The chart package's copy of ECharts, made safe to sit inside a script element."""
    text = importlib.resources.files("lumaplot").joinpath(*_LOCAL_ECHARTS).read_text(encoding="utf-8")
    # "</script" or "<!--" would end or confuse the element; inside the library's
    # string and pattern literals "<\/" and "<\!" read the same.
    return re.sub(r"<(/script|!--)", lambda m: "<\\" + m.group(1), text, flags=re.IGNORECASE)


def create_html_reprt(exp_name, data):
    """Return the report page for the heading ``exp_name`` and the report entries ``data``.

    ``data`` is a list of entries, each a dictionary of texts with the keys
    "name", "data", "model", "inputs", "tables" and "plots" (the last two JSON
    texts). The heading is HTML-escaped and the entries are embedded as script-safe
    JSON, so no text of a result can add markup or script to the page.
    """
    return (_LIBRARY + _local_echarts() + _HEAD + html.escape(str(exp_name)) + _MIDDLE
            + script_json(list(data)) + _TAIL)

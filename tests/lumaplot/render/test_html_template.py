import base64
import gzip
import http.server
import re
import socket
import threading

import pytest

from lumaplot.render.frontend import html_template as ht


@pytest.fixture
def status_server():
    """A loopback HTTP server answering every GET with the status set on it."""

    class Handler(http.server.BaseHTTPRequestHandler):
        status = 200

        def do_GET(self):
            self.send_response(Handler.status)
            self.end_headers()
            self.wfile.write(b"x")

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server, Handler
    server.shutdown()


def _probe_at(monkeypatch, url):
    first = (url,) + ht.LIBRARIES[0][1:]
    monkeypatch.setattr(ht, "LIBRARIES", (first,) + ht.LIBRARIES[1:])
    return ht.is_network_available()


@pytest.mark.parametrize("status, expected", [(200, True), (404, False), (500, False)])
def test_probe_status(monkeypatch, status_server, status, expected):
    server, handler = status_server
    handler.status = status
    assert _probe_at(monkeypatch, f"http://127.0.0.1:{server.server_port}/echarts.min.js") is expected


def test_probe_without_answer_times_out_as_unreachable(monkeypatch):
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(1)
    try:
        assert _probe_at(monkeypatch, f"http://127.0.0.1:{silent.getsockname()[1]}/x.js") is False
    finally:
        silent.close()


def test_this_machine_is_offline():
    assert ht.uses_network() is False


def unpack(text):
    """The bytes that a page's loader gets from packed text."""
    digits = text.translate(str.maketrans(ht._DIGITS, ht._B85_DIGITS))
    return gzip.decompress(base64.b85decode(digits))


def inline_blocks(page):
    return re.findall(r'<script type="text/plain" data-lumaplot-library="([a-z.-]+)" '
                      r'data-encoding="gzip-base85">([^<]*)</script>', page)


def test_local_copies_are_read_in_table_order():
    paths, texts = ht.get_trusted_html_for_vulcanized_js()
    assert [p.rsplit("/", 1)[1] for p in paths] == [
        "echarts.min.js", "echarts-gl.min.js", "dat.gui.min.js", "echarts-wordcloud.min.js"]
    assert all("\n" not in text for text in texts)


@pytest.mark.parametrize("libraries, expected", [
    (None, ["echarts", "echarts-gl", "dat.gui", "echarts-wordcloud"]),
    (["echarts"], ["echarts"]),
    (["echarts-wordcloud", "echarts"], ["echarts", "echarts-wordcloud"]),
])
def test_local_page_carries_the_asked_libraries_packed(libraries, expected):
    page = ht.html_template("c1", None, 400, 600, "auto", "{}", "JS;", None, libraries=libraries)
    blocks = inline_blocks(page)
    assert [name for name, _ in blocks] == expected
    files = dict(zip(ht.LIBRARY_NAMES, (row[2] for row in ht.LIBRARIES)))
    for name, text in blocks:
        assert unpack(text) == (ht._DIST_JS / files[name]).read_bytes()
    # The chart script waits for the loader, which follows it.
    start = f'<script type="text/x-lumaplot-chart" data-libraries="{" ".join(expected)}">'
    assert page.count(start) == 1 and page.count("text/x-lumaplot-chart") == 3  # the tag, the loader twice
    chart_end = page.index("</script>", page.index(start))
    assert page.index("option = {};") < page.index("JS;") < chart_end < page.index("var me = document.currentScript")
    assert "DecompressionStream('gzip')" in page and re.search(r"</(script|style)", ht._LOADER) is None


def test_popup_page_loads_only_the_asked_libraries():
    page = ht.escaped_html_template("c1", "{}", "", port=5123, libraries=["echarts", "echarts-gl"])
    assert re.findall(r"/resources/(\w+)", page) == ["echarts_js", "echarts_gl_js"]


@pytest.mark.parametrize("options, expected", [
    ({"series": [{"type": "bar"}]}, ["echarts"]),
    ({"series": []}, ["echarts"]),
    ({"series": None}, ["echarts"]),
    ({"series": [{"type": "line"}, {"type": "scatter3D"}]}, ["echarts", "echarts-gl"]),
    ({"series": [{"type": "surface"}], "grid3D": {}}, ["echarts", "echarts-gl"]),
    ({"series": [], "xAxis3D": [{"type": "value"}]}, ["echarts", "echarts-gl"]),
    ({"series": [], "grid3D": None}, ["echarts"]),
    ({"series": [{"type": "wordCloud"}]}, ["echarts", "echarts-wordcloud"]),
    ({"series": {"type": "scatterGL"}}, ["echarts", "echarts-gl"]),
])
def test_chart_libraries(options, expected):
    assert ht.chart_libraries(options) == expected


def test_unknown_library_is_refused():
    with pytest.raises(ValueError, match="Unknown chart libraries \\['plotly'\\]"):
        ht.html_template("c", None, 1, 1, "auto", "{}", "", None, libraries=["plotly"])


def test_pages_in_frames_share_their_libraries():
    bar = ht.html_template("a", None, 1, 1, "auto", "{}", "", None, libraries=["echarts"])
    cube = ht.html_template("b", None, 1, 1, "auto", "{}", "", None, libraries=["echarts", "echarts-gl"])
    blocks, (lean_bar, lean_cube) = ht.share_inline_libraries([bar, cube])
    assert [name for name, _ in inline_blocks(blocks)] == ["echarts", "echarts-gl"]
    assert inline_blocks(lean_bar) == [] and inline_blocks(lean_cube) == []
    echarts_block = blocks[:blocks.index("</script>") + len("</script>")]
    assert echarts_block in bar and lean_bar == bar.replace(echarts_block, "")
    assert 'data-libraries="echarts echarts-gl"' in lean_cube


def test_packed_chart_script_unpacks_to_the_script():
    page = ht.html_template("c1", None, 1, 1, "auto", '{"a": "\\u003c/script\\u003e"}', "JS;", "END();",
                            libraries=["echarts"])
    packed = ht.pack_chart_script(page)
    start = '<script type="text/x-lumaplot-chart" data-libraries="echarts">'
    body = page[page.index(start) + len(start):page.index("</script>", page.index(start))]
    tag = '<script type="text/x-lumaplot-chart" data-libraries="echarts" data-encoding="gzip-base85">'
    packed_body = packed[packed.index(tag) + len(tag):packed.index("</script>", packed.index(tag))]
    assert unpack(packed_body).decode("utf-8") == body
    assert re.fullmatch(r"[^\"'&<>\\\s]+", packed_body)
    assert packed.replace(tag + packed_body, start + body) == page
    assert ht.pack_chart_script(packed) == packed  # already packed: nothing waits in plain text


def test_main_page_creates_or_reuses_the_element():
    own = ht.html_template("c1", None, 400, "50%", "hidden", "{}", "JS;", None)
    assert own.count('<div id="c1" style="height: 400px; width: 50%; overflow: hidden"></div>') == 1
    assert "lumaplot_nearest_element(document.currentScript, 'c1');" in own
    linked = ht.html_template("c1", "target", "400px", 600, "auto", "{}", "JS;", None)
    assert "<div id=\"c1\"" not in linked
    assert "lumaplot_nearest_element(document.currentScript, 'target');" in linked
    assert 'dom.innerHTML = ""' in linked and "dom.setAttribute('_echarts_instance_', '')" in linked
    assert linked.index("option = {};") < linked.index("JS;") < linked.index("myChart.setOption(option);")


def test_identifiers_are_encoded():
    page = ht.html_template("x'); alert(1); ('</script>", None, 400, 600, "auto", "{}", "", None)
    assert "lumaplot_nearest_element(document.currentScript, 'x\\'); alert(1); (\\'\\u003c/script\\u003e');" in page
    assert '<div id="x&#x27;); alert(1); (&#x27;&lt;/script&gt;"' in page


def test_suffix_and_css():
    assert ht.html_template("c", None, 1, 1, "auto", "{}", "", None) == ht.html_template(
        "c", None, 1, 1, "auto", "{}", "", "")
    with_end = ht.html_template("c", None, 1, 1, "auto", "{}", "", "END();")
    assert with_end.index("myChart.setOption(option);") < with_end.index("END();") < with_end.index("</html>")
    assert ht.html_template("c", None, 1, 1, "auto", "{}", "", None).rstrip().endswith("</html>")
    assert ht.html_template("c", None, 1, 1, "auto", "{}", "", None, css="p{}").endswith("</html>\n<style>p{}</style>")


def test_popup_page_is_escaped():
    page = ht.escaped_html_template("c1", "{}", "JS;", css="p{}")
    assert "<!DOCTYPE" not in page
    assert re.search(r"</(script|style)", page, re.IGNORECASE) is None
    assert '<div id="c1" style="height: 90%; width: 90%"></div>' in page
    assert page.index("<title>LumaPlot</title>") < page.index("<head>")
    for route in ("echarts_js", "echarts_gl_js", "dat_js", "echarts_wc_js"):
        assert f'src="http://127.0.0.1:5001/resources/{route}"><\\/script>' in page
    assert "http://127.0.0.1:5123/resources/echarts_js" in ht.escaped_html_template("c", "{}", "", port=5123)
    assert page.endswith("</html>\n<style>p{}<\\/style>")


def test_popup_identifier_survives_the_template_literal():
    page = ht.get_escaped_html_prefix("a`${x}\\", "90%", "90%")
    assert "getElementById('a\\\\u0060\\${x}\\\\\\\\');" in page


def test_network_pages_pin_integrity(monkeypatch):
    monkeypatch.setattr(ht, "network_available", True)
    main = ht.html_template("c", None, 1, 1, "auto", "{}", "", None)
    popup = ht.escaped_html_template("c", "{}", "")
    for address, _route, _copy, digest in ht.LIBRARIES:
        assert f'src="{address}" integrity="{digest}" crossorigin="anonymous"></script>' in main
        assert f'src="{address}" integrity="{digest}" crossorigin="anonymous"><\\/script>' in popup
    assert "127.0.0.1" not in popup
    # The chart script runs at once after its libraries: no loader, nothing packed.
    lean = ht.html_template("c", None, 1, 1, "auto", "{}", "", None, libraries=["echarts"])
    assert lean.count("<script type=\"text/javascript\" src=") == 1 and "x-lumaplot-chart" not in lean
    assert ht.pack_chart_script(lean) == lean and ht.share_inline_libraries([lean]) == ("", [lean])

import json
import re

import IPython.display
import numpy as np
import pytest

from lumaplot.render import renderer


@pytest.fixture
def shown(monkeypatch):
    """Pages handed to the notebook display, in order, in a notebook kernel."""
    pages = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: pages.append(obj.data))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    return pages


def main_option(page):
    return json.loads(re.search(r"\noption = (.*?);\n", page).group(1))


def popup_literal(page):
    """The pop-up page as written between the backticks of the main page's script."""
    return re.search(r"inner_html=`(.*?)`\);", page, re.DOTALL).group(1)


def render(options, **kwargs):
    return renderer.renderer({"options": options}, return_html=True, silent=True, **kwargs)


def test_generated_chart_id(bar_options):
    options = bar_options(chart_id=None)
    np.random.seed(0)
    page = render(options)
    chart_id = main_option(page)["chart_id"]
    assert re.fullmatch(r"[0-9.e+-]+0\.5488", chart_id)
    assert f'<div id="{chart_id}"' in page and f'<div id="{chart_id}"' in popup_literal(page)
    assert options["chart_id"] is None


def test_options_of_both_pages_and_callers_dict(bar_options):
    options = bar_options()
    page = render(options, save_fig_path="out/c.png")
    written = main_option(page)
    assert written["toolbox"]["show"] is False and written["save_img"] is True and written["figname"] == "out/c.png"
    assert written["port"] == str(renderer.port) and written["token"] == renderer.token
    assert written["chart_id"] == "chart1" and "document.getElementById('chart1');" in page
    assert options == bar_options()
    # The pop-up page carries the same option object once its template literal is read.
    assert '\\\\"save_img\\\\": true' not in popup_literal(page)
    assert '"save_img": true' in popup_literal(page) and '"figname": "out/c.png"' in popup_literal(page)
    assert "myChart.on('finished'" in page and "getScreenSize(option=option);" in page


def test_hook_scripts_on_notebook_pages(bar_options, shown, monkeypatch):
    monkeypatch.setattr(renderer, "loaded", False)
    has_hooks = "function support_popup("
    for _ in range(2):
        assert renderer.renderer({"options": bar_options()}) is None
    # Every notebook output carries the hook scripts, so each draws on its own.
    assert [has_hooks in page for page in shown] == [True, True]
    assert has_hooks in render(bar_options())
    assert has_hooks in renderer.renderer({"options": bar_options()}, platform="colab", return_html=True)
    # Every pop-up page carries its own hooks.
    assert "function getScreenSize(" in popup_literal(shown[1])


def test_shown_page_says_in_plain_text_how_to_make_it_draw(bar_options, monkeypatch):
    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    renderer.renderer({"options": bar_options()})
    (page,) = shown
    assert isinstance(page, IPython.display.HTML) and repr(page) == renderer.TRUST_NOTE
    assert "jupyter trust NOTEBOOK" in renderer.TRUST_NOTE and page.data.startswith("<!DOCTYPE html>")


def test_a_plain_script_shows_and_prints_nothing(bar_options, monkeypatch, capsys):
    # No front end: a display would only print the trust note, which speaks of a notebook.
    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj))
    assert renderer.in_front_end() is False
    assert renderer.renderer({"options": bar_options()}) is None
    assert renderer.renderer({"options": bar_options()}, return_html=True).startswith("<!DOCTYPE html>")
    assert shown == [] and capsys.readouterr().out == ""


def test_silent_page_records_a_notebook_page(bar_options, shown, monkeypatch):
    monkeypatch.setattr(renderer, "loaded", False)
    assert renderer.renderer({"options": bar_options()}, silent=True) is None
    assert shown == [] and renderer.loaded is True


def test_server_started_once_and_retried_after_failure(bar_options, monkeypatch):
    calls = []

    def failing_once(routers=[]):
        calls.append("try")
        if len(calls) == 1:
            raise RuntimeError("no port")

    monkeypatch.setattr(renderer, "connected", False)
    monkeypatch.setattr(renderer, "connect_server", failing_once)
    with pytest.raises(RuntimeError):
        render(bar_options())
    assert renderer.connected is False
    render(bar_options())
    render(bar_options())
    assert calls == ["try", "try"] and renderer.connected is True


def test_newline_and_nan(bar_options):
    page = render(bar_options(title={"text": "two\nlines", "x": float("nan")}))
    assert '"text": "two\\nlines", "x": NaN' in page
    assert '"text": "two\\\\nlines", "x": NaN' in popup_literal(page)


def test_hostile_label_cannot_leave_the_script(bar_options):
    label = '</script><img src=x onerror=alert(1)>`${alert(2)}"\\'
    page = render(bar_options(xAxis=[{"type": "category", "data": [label]}]))
    assert "<img src=x" not in page
    assert main_option(page)["xAxis"][0]["data"] == [label]
    literal = popup_literal(page)
    assert "`" not in literal and "${" not in literal and "</script" not in literal.lower()


@pytest.mark.parametrize("changes, error", [
    ({"link_id": "drop"}, KeyError), ({"style": {}}, KeyError), ({"toolbox": None, "save": True}, TypeError),
    ({"series": [{"type": "bar", "data": np.arange(3)}]}, TypeError)])
def test_render_failures(bar_options, changes, error):
    changes = dict(changes)
    options = bar_options(**{k: v for k, v in changes.items() if k not in ("link_id", "save")})
    if changes.get("link_id") == "drop":
        del options["link_id"]
    with pytest.raises(error):
        render(options, save_fig_path="x.png" if changes.get("save") else None)


def test_load_js_and_css():
    main, inner = renderer.load_js(), renderer.load_js(inner_html=True)
    assert main.startswith(renderer._lean(renderer._read_text(renderer._JS_DIR / "utils.js")))
    assert main.endswith(renderer._lean(renderer._read_text(renderer._JS_DIR / "echarts_plugin.js")))
    assert inner.endswith(renderer._lean(renderer._read_text(renderer._JS_DIR / "echarts_inner_plugin.js")))
    # Pages carry the code without its comment lines and indentation.
    assert all(line and line == line.strip() and not line.startswith("//") for line in main.splitlines())
    assert "function lumaplot_follow_size(chart) {" in main
    # The main page, shown in the notebook's page, follows its theme; the pop-up window does not.
    theme = renderer._lean(renderer._read_text(renderer._JS_DIR / "echarts_theme.js"))
    assert theme in main and "lumaplot_follow_theme" not in inner
    # A 3-D chart's page alone carries the hooks of 3-D charts.
    gl = renderer._lean(renderer._read_text(renderer._JS_DIR / "echarts_gl_plugin.js"))
    assert gl not in main and renderer.load_js(gl=True) == main + gl
    assert renderer.load_js(inner_html=True, gl=True) == inner
    assert renderer.load_css() is None and "body" in renderer.load_css(inner_html=True)


def test_hook_files_can_travel_in_a_template_literal():
    texts = [renderer._read_text(renderer._JS_DIR / name) for name in
             ("utils.js", "echarts_general_plugin.js", "echarts_plugin.js", "echarts_inner_plugin.js",
              "echarts_gl_plugin.js", "echarts_theme.js")]
    texts.append(renderer.load_css(inner_html=True))
    for text in texts:
        assert not re.search(r"`|\\|\$\{|</|<!--", text)


def test_import_starts_nothing():
    import subprocess
    import sys

    code = ("import sys, threading, lumaplot.render.utils;"
            "print(threading.active_count(), 'lumaplot.render.local_server.base' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["1", "False"]

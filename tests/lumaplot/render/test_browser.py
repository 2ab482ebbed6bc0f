"""Chart pages in a real headless Chromium: drawing, the pop-up page and a click callback."""

import pytest

from lumaplot.render.local_server.utils import add_share_data
from lumaplot.render.utils import lumaplot_plot, lumaplot_save
from page_helpers import COUNT_PAINTED, DRAWN_AT, script_errors, serving, wait_for


def painted_canvas(driver):
    canvas = wait_for(lambda: driver.find_elements("tag name", "canvas"))
    assert canvas, "no canvas drawn"
    return wait_for(lambda: driver.execute_script(COUNT_PAINTED, canvas[0]) > 1000)


@pytest.fixture(scope="module")
def page_server(tmp_path_factory):
    """Serves a folder over loopback HTTP, as a local notebook server would serve its pages."""
    folder = tmp_path_factory.mktemp("pages")
    with serving(folder) as url:
        yield folder, url


HOSTILE = '</script><img src=x onerror="window.hacked=1">`${window.hacked=2}"\\'


def test_saved_page_draws_and_its_popup_draws_too(browser, bar_options, tmp_path):
    lumaplot_save(bar_options(xAxis=[{"type": "category", "data": ["a", HOSTILE, "c"]}]),
                  file_name=str(tmp_path / "bar"), format="html")
    browser.get((tmp_path / "bar.html").as_uri())
    assert painted_canvas(browser)
    assert script_errors(browser) == []
    assert browser.execute_script("return [window.hacked, document.images.length]") == [None, 0]
    assert browser.execute_script("return option.xAxis[0].data[1]") == HOSTILE

    main_window = browser.current_window_handle
    browser.execute_script("option.toolbox.feature.myPopup.onclick()")
    wait_for(lambda: len(browser.window_handles) == 2)
    popup = [handle for handle in browser.window_handles if handle != main_window][0]
    browser.switch_to.window(popup)
    try:
        # The pop-up loads the libraries from the local server's routes.
        assert painted_canvas(browser)
        assert browser.execute_script("return option.xAxis[0].data[1]") == HOSTILE
        assert browser.execute_script("return [window.hacked, document.images.length]") == [None, 0]
        assert browser.title == "LumaPlot"
    finally:
        browser.close()
        browser.switch_to.window(main_window)


def test_click_runs_the_python_callback(browser, bar_options, page_server):
    folder, base_url = page_server
    received = []

    def on_click(js_input, record):
        received.append((js_input, record.get("extra")))
        return "<b>clicked " + str(js_input["name"]) + "</b>"

    add_share_data("click-event", {"extra": 7, "func": on_click, "link_id": "answer-box"})
    options = bar_options(event={"type_": "click", "task": "singleselect", "event_id": "click-event"})
    (folder / "click.html").write_text(lumaplot_plot(options, return_html=True, silent=True), encoding="utf-8")
    browser.get(base_url + "/click.html")
    assert painted_canvas(browser)
    browser.execute_script("var box = document.createElement('div'); box.id = 'answer-box';"
                           "document.body.appendChild(box);")
    x, y = browser.execute_script("return myChart.convertToPixel({seriesIndex: 0}, ['b', 1.5])")
    # The click waits for the bar itself under the point, not only for a painted canvas.
    assert wait_for(lambda: browser.execute_script(DRAWN_AT, x, y)), "the bar never reached the point clicked"
    canvas = browser.find_element("tag name", "canvas")
    size = canvas.size
    from selenium.webdriver.common.action_chains import ActionChains

    ActionChains(browser).move_to_element_with_offset(
        canvas, int(x - size["width"] / 2), int(y - size["height"] / 2)).click().perform()
    answer = wait_for(lambda: browser.execute_script("return document.getElementById('answer-box').innerHTML"))
    assert answer == "<b>clicked b</b>"
    assert received[0][0]["name"] == "b" and received[0][0]["value"] == 3 and received[0][1] == 7
    assert script_errors(browser) == []


def test_screen_probe_reports_the_screen_without_a_chart(browser, page_server, monkeypatch):
    import IPython.display

    from lumaplot.render import renderer
    from lumaplot.render.local_server.utils import get_resource

    folder, base_url = page_server
    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda bundle, **how: shown.append(bundle))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)  # as in a notebook kernel
    renderer.show_screen_probe()
    (bundle,) = shown
    add_share_data("screen_size", {"height": -1, "width": -1})
    (folder / "probe.html").write_text("<!DOCTYPE html><html><body>" + bundle["text/html"] + "</body></html>",
                                       encoding="utf-8")
    browser.get(base_url + "/probe.html")
    screen = browser.execute_script("return {height: window.screen.height, width: window.screen.width};")
    assert wait_for(lambda: get_resource("screen_size") == screen)
    assert browser.find_elements("tag name", "canvas") == []
    assert browser.execute_script("return typeof echarts") == "undefined"
    assert script_errors(browser) == []


def test_empty_chart_of_render_init_reports_the_screen(browser, page_server, monkeypatch):
    # The one chart page that reports the screen: other pages call their server only when used.
    import IPython.display

    import lumaplot
    from lumaplot.render import renderer
    from lumaplot.render.local_server.utils import get_resource

    folder, base_url = page_server
    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda page, **how: shown.append(page))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)  # as in a notebook kernel
    lumaplot.render_init()
    (page,) = shown
    add_share_data("screen_size", {"height": -1, "width": -1})
    (folder / "init.html").write_text(page.data, encoding="utf-8")
    browser.get(base_url + "/init.html")
    screen = browser.execute_script("return {height: window.screen.height, width: window.screen.width};")
    assert wait_for(lambda: get_resource("screen_size") == screen)
    assert script_errors(browser) == []


# A notebook's page as JupyterLab fills it: each output's HTML set into an element of its own,
# and its scripts made anew, in order, so that they run. The library copies that the window runs
# are recorded as they are set (the chart library is the global ``echarts``).
SHOWN_AS_OUTPUTS = """
window.__copies = [];
Object.defineProperty(window, 'echarts', {configurable: true,
  get: function () { return window.__copy; },
  set: function (value) { window.__copy = value; window.__copies.push(value); }});
window.show_output = function (page) {
  var output = document.createElement('div');
  output.innerHTML = page;
  document.body.appendChild(output);
  Array.prototype.forEach.call(output.querySelectorAll('script'), function (old) {
    var script = document.createElement('script');
    Array.prototype.forEach.call(old.attributes, function (a) { script.setAttribute(a.name, a.value); });
    script.text = old.text;
    old.parentNode.replaceChild(script, old);
  });
  return output;
};
"""


def test_the_pages_of_a_notebook_draw_with_one_copy_of_the_chart_library(browser, bar_options, tmp_path):
    pages = [lumaplot_plot(bar_options(title={"text": title}), return_html=True, silent=True)
             for title in ("first", "second")]
    (tmp_path / "outputs.html").write_text("<!DOCTYPE html><html><body></body></html>", encoding="utf-8")
    browser.get((tmp_path / "outputs.html").as_uri())
    browser.execute_script(SHOWN_AS_OUTPUTS)
    drawn = ("return Array.prototype.map.call(document.querySelectorAll('[_echarts_instance_]'), function (el) {"
             "  var chart = window.echarts && window.echarts.getInstanceByDom(el);"
             "  return chart && el.querySelector('canvas') ? chart.getOption().title[0].text : null; });")
    browser.execute_script("show_output(arguments[0]);", pages[0])
    assert wait_for(lambda: browser.execute_script(drawn) == ["first"])
    # A second output, and the first one shown again in place of the old (a tab that redraws its
    # chart): each draws with the copy that the window ran for the first.
    browser.execute_script("show_output(arguments[0]);", pages[1])
    assert wait_for(lambda: browser.execute_script(drawn) == ["first", "second"])
    browser.execute_script("var old = document.body.firstElementChild; window.echarts.getInstanceByDom("
                           "old.querySelector('[_echarts_instance_]')).dispose(); old.remove();"
                           "show_output(arguments[0]);", pages[0])
    assert wait_for(lambda: browser.execute_script(drawn) == ["second", "first"])
    assert browser.execute_script("return window.__copies.length") == 1
    # A window whose chart library is another copy than the one run (another page's) runs the
    # library again for the next output.
    browser.execute_script("window.echarts = Object.assign({}, window.echarts); show_output(arguments[0]);", pages[1])
    assert wait_for(lambda: browser.execute_script("return window.__copies.length") == 3)
    assert script_errors(browser) == []

import copy
import os

import pytest
from IPython.display import HTML
from page_checks import SERIES_DRAWN, wait_for

import lumaplot
from quorlin.utils.results import ValidationResult, _wrap_in_iframe


def chart(i, **extra):
    base = {"chart_id": "c%s" % i, "link_id": None, "toolbox": {"show": True}, "series": [{"type": "line"}],
            "yAxis": [{"type": "value"}], "figsize": {"width": 1, "height": 1}}
    base.update(extra)
    return base


def walk(options):
    return list(ValidationResult._flatten_options(options))


# ---------------------------------------------------------------- record and names


def _cyclic_dict():
    value = {"a": {"b": 1}}
    value["a"]["c"] = value
    return value


def _cyclic_list():
    rows = [[1.0, 2.0]]
    rows.append(rows)
    return {"a": rows}


def _deep(empty, depth=10_000):
    top = inner = empty()
    for _ in range(depth):
        child = empty()
        if isinstance(inner, dict):
            inner["a"] = child
        else:
            inner.append(child)
        inner = child
    return {"a": top}


@pytest.mark.parametrize("value, said", [
    (_cyclic_dict(), r"value\['a'\]\['c'\] is the dictionary value itself, so it contains itself"),
    (_cyclic_list(), r"value\['a'\]\[1\] is the list value\['a'\] itself, so it contains itself"),
    (_deep(dict), r"value\['a'\]\['a'\]\['a'\]\['a'\]\.\.\. \(\d+ levels\) \.\.\.\['a'\]\['a'\] lies deeper than 200 levels"),
    (_deep(list), r"value\['a'\]\[0\]\[0\]\[0\]\.\.\. \(\d+ levels\) \.\.\.\[0\]\[0\] lies deeper than 200 levels"),
], ids=["cyclic dict", "cyclic list", "dict 10,000 deep", "list 10,000 deep"])
def test_a_value_that_holds_itself_or_nests_without_end_is_refused_naming_the_result(value, said):
    with pytest.raises(ValueError, match=r"^The result 'k' cannot hold its value: " + said):
        ValidationResult("k", value=value)

def test_constructor_stores_arguments_unchanged():
    table, value = object(), {"a": 1}
    r = ValidationResult("k", "ds", ["m1", "m2"], {"x": 1}, value, table, len, None)
    assert (r.key, r.data, r.model, r.inputs, r.value, r.table, r.func, r.options) == (
        "k", "ds", ["m1", "m2"], {"x": 1}, value, table, len, None)
    assert r.value is value and r.table is table
    assert ValidationResult("k").options is None


def test_walk_of_none_single_and_empty():
    c = chart(1)
    assert walk(None) == [(None, None)]
    assert walk(c) == [(None, c)] and walk({}) == []
    assert list(ValidationResult._flatten_options(c, parent_key="p")) == [(None, c)]
    assert ValidationResult("k").get_figure_names() == []
    assert ValidationResult("k", options=c).get_figure_names() == [None]
    assert ValidationResult("k", options={}).get_figure_names() == []


@pytest.mark.parametrize("options, names", [
    ({"a": chart(1), "b": None, "g": {"x": chart(2), "y": {"z": chart(3)}}}, ["a", ("g", "x"), ("g", "y", "z")]),
    ({("roc_auc", "train"): chart(1), ("roc_auc", "test"): chart(2)}, [("roc_auc", "train"), ("roc_auc", "test")]),
    ({5: {"a": chart(1)}, 2.5: {"b": chart(2)}, True: {"c": chart(3)}}, [(5, "a"), (2.5, "b"), (True, "c")]),
    ({"g": {("a", "b"): chart(1)}}, [("g", ("a", "b"))]),
    ({("a", "b"): {"c": chart(1)}}, [("a", "b", "c")]),
    ({frozenset("a"): {"x": chart(1), "y": {"z": chart(2)}}, "k": chart(3)}, ["k"]),
    ({"g": {}, "h": {"x": None}}, []),
    ({3: chart(1)}, [3]),
])
def test_figure_names(options, names):
    before = copy.deepcopy(options)
    assert ValidationResult("k", options=options).get_figure_names() == names
    assert options == before


def test_walk_outside_data_model_fails():
    with pytest.raises((TypeError, AttributeError)):
        ValidationResult("k", options={"a": 3}).get_figure_names()
    with pytest.raises((TypeError, AttributeError)):
        ValidationResult("k", options={"a": ["x"]}).get_figure_names()


# ---------------------------------------------------------------- isolating frame

def test_frame_sizes_and_template():
    page = "<html><body>x</body></html>"
    framed = _wrap_in_iframe(page, 600, 600)
    assert framed == ('<iframe srcdoc="&lt;html&gt;&lt;body&gt;x&lt;/body&gt;&lt;/html&gt;'
                      '&lt;style&gt;body &gt; div { max-width: 100%; }&lt;/style&gt;" style="width:100%;'
                      'max-width:640px;height:660px;border:none;overflow:hidden;margin:0.5em 0;" loading="lazy">'
                      'This chart draws only in a trusted notebook: trust it (jupyter trust NOTEBOOK in a '
                      "terminal, or Trust Notebook in JupyterLab's command palette) and open it again.</iframe>")


@pytest.mark.parametrize("value", ["  \n <IFRAME src='x'></IFRAME>", "no markup here", None, 42, b"<b>"])
def test_frame_leaves_unchanged(value):
    assert _wrap_in_iframe(value, 600, 600) is value


def test_frame_escapes_once():
    framed = _wrap_in_iframe("<p a=\"1\" b='2'>&amp; & <iframe></p>", 100, 50)
    assert framed.startswith('<iframe srcdoc="&lt;p a=&quot;1&quot; b=&#x27;2&#x27;&gt;&amp;amp; &amp; '
                             '&lt;iframe&gt;&lt;/p&gt;&lt;style&gt;')
    assert 'style="width:100%;max-width:140px;height:110px;' in framed


# ---------------------------------------------------------------- plot (renderer stand-in records the calls)

@pytest.fixture
def rendered(monkeypatch):
    calls = []

    def fake_plot(options, return_html=False, silent=False, save_fig_path=None):
        calls.append((copy.deepcopy(options), return_html, silent))
        return "<div>%s</div>" % options["chart_id"]

    monkeypatch.setattr(lumaplot, "lumaplot_plot", fake_plot)
    return calls


@pytest.fixture
def saved(monkeypatch):
    calls = []

    def fake_save(options, file_name="lumaplot", format="png"):
        calls.append((file_name, format, copy.deepcopy(options)))

    monkeypatch.setattr(lumaplot, "lumaplot_save", fake_save)
    return calls


def bar_chart(i, categories):
    return chart(i, series=[{"type": "line"}, {"type": "bar"}],
                 yAxis=[{"type": "category", "data": list(categories)}, {"type": "value", "data": [1, 2, 3]}])


def test_plot_without_options_or_with_empty_group(rendered):
    assert ValidationResult("k").plot(display=True) is None
    empty = ValidationResult("k", options={}).plot()
    assert isinstance(empty, HTML) and (empty.data or "") == "" and rendered == []


def test_plot_sizes_frames_and_keeps_options(rendered):
    options = {"a": chart(1), "b": chart(2, link_id="L")}
    stored = copy.deepcopy(options)
    r = ValidationResult("k", options=options)
    out = r.plot()
    assert [c[0]["figsize"] for c in rendered] == [{"width": 600, "height": 600}] * 2
    assert all(c[1:] == (True, True) for c in rendered)
    assert all("popup" not in c[0]["toolbox"] for c in rendered)
    assert out.data == ('<div class="lumaplot-output">' + _wrap_in_iframe("<div>c1</div>", 600, 600, charts=2)
                        + "<div>c2</div></div>")
    assert "max-width:640px;height:660px" in out.data
    r.plot(figsize=(3, 4), popup=False)
    assert rendered[2][0]["figsize"] == {"width": 300, "height": 400}
    assert rendered[2][0]["toolbox"]["popup"] is False
    assert r.options == stored


@pytest.mark.parametrize("names, subject", [("a", "This chart draws"), ("abc", "These charts draw"),
                                            ("abcdef", "These charts draw")])
def test_plot_holds_the_trust_note_once_per_output(rendered, names, subject):
    # The note speaks of the output's charts: one chart, or all of them.
    out = ValidationResult("k", options={name: chart(i) for i, name in enumerate(names)}).plot()
    assert out.data.count("<iframe") == len(names)
    assert out.data.count("draw only in a trusted notebook" if len(names) > 1 else "draws only in a trusted") == 1
    first = out.data.split("</iframe>")[0]
    assert subject + " only in a trusted notebook" in first
    assert all("trusted notebook" not in rest for rest in out.data.split("</iframe>")[1:])


@pytest.mark.parametrize("categories, n_bars, kept", [
    (list("abcdefghijkl"), 5, list("hijkl")),
    (list("abc"), 5, list("abc")),
    (list("abc"), 0, []),
])
def test_plot_bar_limit(rendered, categories, n_bars, kept):
    r = ValidationResult("k", options={"bars": bar_chart(1, categories), "lines": chart(2)})
    r.plot(n_bars=n_bars)
    bars, lines = rendered[0][0], rendered[1][0]
    assert bars["yAxis"][0]["data"] == kept and bars["yAxis"][1]["data"] == [1, 2, 3]
    assert lines["yAxis"] == [{"type": "value"}]
    assert r.options["bars"]["yAxis"][0]["data"] == categories


def test_bar_plot_setting_in_place():
    c = bar_chart(1, "abcd")
    assert ValidationResult._bar_plot_setting(c, 2) is c and c["yAxis"][0]["data"] == ["c", "d"]


def test_plot_chooses_by_name(rendered):
    options = {"a": chart(1), "g": {"x": chart(2), "y": chart(3)}, ("roc", "train"): chart(4),
               ("t", "u"): {"c": chart(5)}}
    r = ValidationResult("k", options=options)
    ids = lambda: [c[0]["chart_id"] for c in rendered]
    r.plot(name="a")
    r.plot(name=["g", "x"])
    r.plot(name=("g", "y"))
    r.plot(name=("roc", "train"))
    r.plot(name="g")
    assert ids() == ["c1", "c2", "c3", "c4", "c2", "c3"]
    for fig_name in r.get_figure_names()[:-1]:
        rendered.clear()
        r.plot(name=fig_name)
        assert len(rendered) == 1
    with pytest.raises(KeyError):
        r.plot(name=("t", "u", "c"))  # a tuple key's member is not reachable by its figure name
    with pytest.raises(KeyError):
        r.plot(name=["g", "missing"])
    for bad in ("missing", 7, {"a": 1}):
        with pytest.raises(ValueError) as info:
            r.plot(name=bad)
        assert str(info.value) == "Invalid name; call result.get_figure_names() to get the feasible names."


@pytest.mark.parametrize("name, expected", [
    ([("roc_auc", "train"), ("roc_auc", "test")], ["images/acc-roc_auc-train", "images/acc-roc_auc-test"]),
    ([("g", "x"), "summary", ("g", "x")], ["images/acc-g-x", "images/acc-summary"]),
    (["g", "x"], ["images/acc"]),  # a path of keys, as before
])
def test_plot_save_takes_a_list_of_figure_names(saved, name, expected):
    options = {("roc_auc", "train"): chart(1), ("roc_auc", "test"): chart(2), "summary": chart(3), "g": {"x": chart(4)}}
    result = ValidationResult("acc", options=options)
    assert all(each in result.get_figure_names() for each in name) or name == ["g", "x"]
    result.plot_save(name=name, format="html")
    assert [f for f, _, _ in saved] == expected


@pytest.mark.parametrize("name, why", [
    ([("roc_auc", "train"), "nope"], "'nope' is not a figure name"),
    (["g", "y"], "'y' is not a key of the group ('g',)"),
    (("t", "u", "c"), "'t' is not a key of the options"),
])
def test_a_list_or_tuple_name_that_leads_nowhere_is_refused_naming_what_is_missing(saved, rendered, name, why):
    options = {("roc_auc", "train"): chart(1), "g": {"x": chart(2)}, ("t", "u"): {"c": chart(3)}}
    result = ValidationResult("acc", options=options)
    for operation in (result.plot, result.plot_save):
        with pytest.raises(KeyError) as refused:
            operation(name=name)
        # A plain KeyError, as the look-up's own: the user sees no private class as its type.
        assert type(refused.value) is KeyError
        text = refused.value.args[0]
        assert text.startswith(f"name {name!r} is neither ") and why in text
        assert text.endswith("The figure names are ('roc_auc', 'train'), ('g', 'x'), ('t', 'u', 'c') "
                             "(result.get_figure_names()).")
    assert saved == [] and rendered == []


def test_plot_shows_integer_keys(rendered, recwarn):
    ValidationResult("k", options={3: chart(1)}).plot()
    assert len(rendered) == 1
    # An output of framed pages alone is no page for IPython's IFrame: IPython does not say it is.
    assert [str(w.message) for w in recwarn if "IFrame" in str(w.message)] == []


# ---------------------------------------------------------------- plot_save naming

def test_plot_save_defaults(saved):
    assert ValidationResult("k").plot_save() is None and saved == []
    ValidationResult("data_drift", options=chart(1)).plot_save()
    assert [(f, fmt) for f, fmt, _ in saved] == [("images/data_drift", "png")]
    assert saved[0][2]["figsize"] == {"width": 600, "height": 600}


@pytest.mark.parametrize("file_name, name, expected", [
    (None, None, ["images/acc-roc_auc-train", "images/acc-roc_auc-test", "images/acc-summary"]),
    ("out/acc", ("roc_auc", "train"), ["out/acc"]),
    ("report", None, ["report-roc_auc-train", "report-roc_auc-test", "report-summary"]),
    ("a/b/report", "summary", ["a/b/report"]),
    ("a/b/", "summary", ["a/b/"]),
])
def test_plot_save_file_names(saved, file_name, name, expected):
    options = {("roc_auc", "train"): chart(1), ("roc_auc", "test"): chart(2), "summary": chart(3)}
    ValidationResult("acc", options=options).plot_save(name=name, file_name=file_name, format="html",
                                                       figsize=(2, 3))
    assert [f for f, _, _ in saved] == expected
    assert all(fmt == "html" and o["figsize"] == {"width": 200, "height": 300} for _, fmt, o in saved)


@pytest.mark.parametrize("file_name, error, message", [
    ("", ValueError, "^file_name is empty: give a path prefix such as 'images/acc' \\(its folder part and the "
                     "files' base name\\), or None for that default\\.$"),
    (3, TypeError, "^file_name must be text, a path prefix such as 'images/acc', or None for that default; got 3\\.$"),
], ids=["empty", "a number"])
def test_plot_save_refuses_a_file_name_that_names_no_files_before_saving_any(saved, file_name, error, message):
    options = {("roc_auc", "train"): chart(1), "summary": chart(3)}
    with pytest.raises(error, match=message):
        ValidationResult("acc", options=options).plot_save(file_name=file_name, format="html")
    assert saved == []


def test_plot_save_takes_a_path_as_its_file_name(saved):
    import pathlib

    ValidationResult("acc", options=chart(1)).plot_save(file_name=pathlib.Path("out") / "acc", format="html")
    assert [f for f, _, _ in saved] == ["out/acc"]


def test_plot_save_group_names_and_bad_keys(saved):
    r = ValidationResult("k", options={"g": {"x": chart(1)}, 3: chart(2), "z": chart(3)})
    with pytest.raises(ValueError) as info:
        r.plot_save()
    assert str(info.value) == "Invalid key type"
    assert [f for f, _, _ in saved] == ["images/k-g-x"]  # charts before the bad key were handed on
    with pytest.raises(TypeError):
        ValidationResult("k", options={(1, 2): chart(1)}).plot_save()


# ---------------------------------------------------------------- end to end with the chart package

def test_plot_and_save_end_to_end(tmp_path):
    figure = lumaplot.Figure(figsize=(3, 3)).render()
    r = ValidationResult("e2e", options={"first": figure, "second": copy.deepcopy(figure)})
    out = r.plot(figsize=(2, 2))
    assert isinstance(out, HTML) and out.data.count("<iframe srcdoc=") == 2
    assert "max-width:240px;height:260px" in out.data
    r.plot_save(file_name=str(tmp_path / "pages" / "res"), format="html")
    assert sorted(os.listdir(tmp_path / "pages")) == ["res-first.html", "res-second.html"]
    assert (tmp_path / "pages" / "res-first.html").read_text(encoding="utf-8").lstrip().startswith("<")
    with pytest.raises(ValueError):
        r.plot_save(file_name=str(tmp_path / "x"), format="jpg")


# ---------------------------------------------------------------- file names from figure names

HOSTILE_NAMES = ["x/../../../NAME", "</script>", "a\x00b", "tab\tname", "c:\\windows", 'q"uote|pipe?*',
                 "a/b", "a_b", "a\\b", "..", "é" * 300, "\ud800lone", "Age group (%)", "名前"]


def test_figure_names_become_one_safe_component(saved):
    options = {name: chart(i) for i, name in enumerate(HOSTILE_NAMES)}
    options[("g/..", "x")] = chart(99)
    ValidationResult("k", options=options).plot_save(file_name="out/res", format="html")
    files = [f for f, _, _ in saved]
    assert len(files) == len(set(files)) == len(options)
    for file in files:
        stem = file[len("out/"):]
        assert file.startswith("out/res-") and "/" not in stem and "\\" not in stem
        assert not any(ord(c) < 32 for c in stem)
        assert len((stem + ".html").encode("utf-8")) <= 255
    by_name = dict(zip(list(options), files))
    # Safe names are kept as they are; changed ones carry a hash of the original name.
    for name in ("a_b", "..", "Age group (%)", "名前"):
        assert by_name[name] == "out/res-" + name
    assert by_name["a/b"].startswith("out/res-a_b-") and len(by_name["a/b"]) == len("out/res-a_b-") + 8
    assert by_name["</script>"].startswith("out/res-__script_-")


def test_hostile_figure_names_save_inside_the_folder(tmp_path):
    figure = lumaplot.Figure(figsize=(2, 2)).render()
    options = {name: copy.deepcopy(figure) for name in HOSTILE_NAMES}
    root = tmp_path / "a" / "b"
    root.mkdir(parents=True)
    ValidationResult("res", options=options).plot_save(file_name=str(root / "out" / "res"), format="html")
    written = [os.path.relpath(os.path.join(folder, f), tmp_path)
               for folder, _, files in os.walk(tmp_path) for f in files]
    assert len(written) == len(HOSTILE_NAMES)
    assert all(path.startswith(os.path.join("a", "b", "out", "res-")) for path in written)


# ---------------------------------------------------------------- notebook outputs of real charts

def real_charts():
    import numpy as np
    from lumaplot.plot.charts import barplot, lineplot, scatter3Dplot, wordcloud

    return {
        "bar": barplot(["a", "b", "c"], [3, 1, 2]).render(),
        "line": lineplot([1, 2, 3, 4], [2, 5, 4, 6]).render(),
        "cube": scatter3Dplot(np.arange(5.0), np.arange(5.0) ** 2, np.arange(5.0)).render(),
        "words": wordcloud([{"name": w, "value": v} for w, v in [("alpha", 3), ("beta", 2), ("gamma", 1)]]).render(),
    }


@pytest.fixture
def offline(monkeypatch):
    # Pages built as without the network: each output carries the libraries it needs.
    from lumaplot.render.frontend import html_template

    monkeypatch.setattr(html_template, "network_available", False)


def library_blocks(text):
    import re

    return re.findall(r'data-lumaplot-library="([a-z.-]+)"', text)


def test_chart_output_bytes_and_libraries(offline):
    charts = real_charts()
    one = ValidationResult("k", options={"bar": charts["bar"]}).plot().data
    two = ValidationResult("k", options={"bar": charts["bar"], "line": charts["line"]}).plot().data
    # ECharts packed is about 416 kB; a chart page adds some 32 kB, with its loader (which has pages
    # that start together await one copy of each library), its pop-up page and hook scripts (it
    # was 2 MB with the four libraries inlined whole, escaped in the frame).
    assert len(one) < 452_000 and len(two) - len(one) < 33_000
    assert library_blocks(one) == library_blocks(two) == ["echarts"]
    every = ValidationResult("k", options=charts).plot().data
    assert library_blocks(every) == ["echarts", "echarts-gl", "echarts-wordcloud"]
    assert every.count("<iframe srcdoc=") == 4 and "dat.gui" not in every


def test_plot_with_display_shows_the_charts_once_and_returns_none(offline, monkeypatch):
    import IPython.display

    from lumaplot.render import renderer

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj))
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    result = ValidationResult("k", options={"bar": real_charts()["bar"]})
    assert result.plot(display=True) is None
    (output,) = shown
    assert isinstance(output, HTML) and output.data.count("<iframe srcdoc=") == 1
    # What a front end without HTML, or with an untrusted notebook, shows instead.
    assert "trusted notebook" in repr(output) and "jupyter trust NOTEBOOK" in repr(output)
    assert "Trust Notebook" in output.data.split("</iframe>")[0].rsplit('loading="lazy">', 1)[1]



def test_outside_a_notebook_display_says_where_the_charts_can_go(offline, monkeypatch, capsys):
    import IPython.display

    shown = []
    monkeypatch.setattr(IPython.display, "display", lambda obj: shown.append(obj))
    charts = real_charts()
    assert ValidationResult("k", options={"bar": charts["bar"]}).plot(display=True) is None
    assert ValidationResult("two", options={"a": charts["bar"], "b": charts["bar"]}).plot(display=True) is None
    said = capsys.readouterr().out.splitlines()
    assert shown == [] and "trust" not in " ".join(said)
    assert said == ["The chart of 'k' draws in a notebook; here, plot_save(format=\"html\") (or \"png\") writes it "
                    "to files under images/.",
                    "The charts of 'two' draw in a notebook; here, plot_save(format=\"html\") (or \"png\") "
                    "writes them to files under images/."]


def test_charts_echoed_at_a_terminal_prompt_point_at_plot_save(offline, monkeypatch):
    from lumaplot.render import renderer

    charts = real_charts()
    output = ValidationResult("two", options={"a": charts["bar"], "b": charts["bar"]}).plot()
    assert repr(output) == ("The charts of 'two' draw in a notebook; here, plot_save(format=\"html\") (or \"png\") "
                            "writes them to files under images/.")
    # In a notebook front end the plain-text form is what an untrusted notebook shows.
    monkeypatch.setattr(renderer, "in_front_end", lambda: True)
    assert repr(output) == renderer.TRUST_NOTE


def test_a_result_at_a_prompt_shows_its_key_and_what_it_holds():
    import pandas as pd

    charts = real_charts()
    result = ValidationResult("diagnose_x", data="tab", model="m", value={"AUC": 0.7},
                              table=pd.DataFrame({"AUC": [0.7], "ACC": [0.6]}), options={"roc": charts["bar"]})
    assert repr(result).splitlines() == [
        "ValidationResult(key='diagnose_x', data='tab', model='m')",
        "  table: 1 rows x 2 columns (AUC, ACC)",
        "  value: a dict of 1 entries (AUC)",
        "  figures: 1 (roc); plot() shows it, plot_save() writes it"]
    assert repr(ValidationResult("k")) == "ValidationResult(key='k')"


# Per frame of the document: null until its chart exists; then what ``seriesDrawn`` reports.
FRAMES_DRAWN = SERIES_DRAWN + """
return Array.prototype.map.call(document.getElementsByTagName('iframe'), function (frame) {
  var win = frame.contentWindow;
  var dom = win.document.querySelector('[_echarts_instance_]');
  var chart = win.echarts && dom ? win.echarts.getInstanceByDom(dom) : null;
  return chart ? seriesDrawn(chart) : null;
});
"""


def test_output_of_several_charts_draws_offline_from_one_copy_of_each_library(offline, browser, tmp_path):
    out = ValidationResult("k", options=real_charts()).plot()
    page = tmp_path / "output.html"
    page.write_text('<!DOCTYPE html><html><head><meta charset="utf-8"></head><body>' + out.data + "</body></html>",
                    encoding="utf-8")
    browser.set_network_conditions(offline=True, latency=0, download_throughput=0, upload_throughput=0)
    try:
        for _ in range(2):  # opened, then opened again
            browser.get(page.as_uri())
            for frame in browser.find_elements("tag name", "iframe"):
                browser.execute_script("arguments[0].scrollIntoView();", frame)

            def drawn():
                frames = browser.execute_script(FRAMES_DRAWN)
                return frames if all(frames) and frames[0][0][2] == 3 else None

            bar, line, cube, words = _wait_for(drawn)
            assert bar[0][:3] == ["bar", 3, 3] and line[0][:2] == ["line", 4] and line[0][3] > 0
            # A 3-D series is known only with ECharts-GL loaded (it draws on its own layer).
            assert cube[0][:2] == ["scatter3D", 5] and words[0][:3] == ["wordCloud", 3, 3]
            errors = [entry["message"] for entry in browser.get_log("browser")
                      if entry["level"] == "SEVERE" and entry.get("source") == "javascript"]
            assert errors == []
    finally:
        browser.delete_network_conditions()


def _wait_for(condition, timeout=30):
    value = wait_for(condition, timeout)
    assert value, "the charts of the output were not all drawn"
    return value


def test_per_row_figures_are_held_as_arrays_and_handed_out_as_their_lists():
    import json

    import numpy as np

    from quorlin.utils.results import RowList, ValidationResult

    scores = np.array([0.5, 1.25, -0.0])
    rows = np.array([4, 1, 7], dtype=np.int64)
    value = {0.1: {"score": {"Pred 0": RowList(scores)}, "data_info": {"sample_idx1": RowList(rows), "name1": "a"}},
             "plain": [1, 2]}
    result = ValidationResult(key="k", value=value)
    assert "a dict of 2 entries" in repr(result)
    assert isinstance(result._held_value()[0.1]["score"]["Pred 0"], RowList)  # the repr read nothing
    handed = result.value
    assert handed is result.value  # made once
    assert handed[0.1]["score"]["Pred 0"] == scores.tolist() and type(handed[0.1]["score"]["Pred 0"][0]) is float
    assert handed[0.1]["data_info"] == {"sample_idx1": [4, 1, 7], "name1": "a"}
    assert type(handed[0.1]["data_info"]["sample_idx1"][0]) is int and handed["plain"] == [1, 2]
    json.dumps(handed)
    result.value = {"x": RowList(rows)}
    assert result.value == {"x": [4, 1, 7]}


def test_a_copy_shares_what_the_result_holds_and_a_pickle_keeps_what_pickle_alone_cannot():
    import pickle
    import threading

    import numpy as np

    from quorlin.utils.results import RowList

    rows = np.arange(5.0)
    # A value holds what a record can be written of: the lock stands in the call's inputs.
    result = ValidationResult("k", value={"rows": RowList(rows)}, inputs={"lock": threading.Lock()},
                              func=lambda values: values * 2)
    shallow = copy.copy(result)
    assert shallow._held_value()["rows"].array is rows and shallow.func is result.func
    deep = copy.deepcopy(ValidationResult("k", value={"rows": RowList(rows)}))
    assert deep._held_value()["rows"].array is not rows
    loaded = pickle.loads(pickle.dumps(result))
    assert loaded.value["rows"] == [0.0, 1.0, 2.0, 3.0, 4.0]
    assert not loaded.inputs["lock"].locked() and loaded.func(3) == 6

"""Building blocks of the panel tests: small split data sets and fitted models, registered for an
experiment as the data and model panels would register them."""
import numpy as np
import pandas as pd
from page_checks import wait_for

SCREEN = {"height": 800, "width": 1000}


def frame(n=240, seed=0, classification=False):
    """Two numerical features, one categorical feature and a target ``y``."""
    rng = np.random.RandomState(seed)
    data = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.normal(size=n), "c": rng.randint(0, 3, n)})
    signal = 1.5 * data["x1"] - data["x2"] + 0.5 * data["c"]
    if classification:
        data["y"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-signal))).astype(int)
    else:
        data["y"] = signal + rng.normal(scale=0.3, size=n)
    return data


def split_dataset(name, classification=False, seed=0, n=240):
    from quorlin import DataSet

    ds = DataSet(name=name)
    ds.load_dataframe(frame(n=n, seed=seed, classification=classification))
    ds.set_target("y")
    ds.set_feature_type("c", "categorical")
    ds.set_random_split(test_ratio=0.5, random_state=0)
    return ds


def register_dataset(experiment, ds, processed=False):
    """Register ``ds`` under its name and link it as the raw (or a processed) data set."""
    ds.register(name=ds.name)
    experiment.link_dataset(ds.name, md=processed)


def register_models(experiment, ds, models):
    """Fit each model of ``models`` (name -> model) on the train split and register it for ``ds``."""
    from quorlin.models.local_model_zoo import LocalModelZoo

    zoo = LocalModelZoo(ds, experiment_name=ds.name + ":" + experiment.name)
    for name, model in models.items():
        model.fit(np.asarray(ds.train_x), np.asarray(ds.train_y))
        zoo.add_model(model, name=name, replace=True)
        experiment.register_model(name, zoo)
    return zoo


def main_area(panel):
    """What the panel's content slot shows."""
    return panel.whole_panel.children[1].children[0].children


class RunningLine:
    """What a panel's running card says while its runs go on, heard as each text is set."""

    def __init__(self, panel):
        self.texts, self.shares = [], []
        circle, label = panel.circular_progress.children[0], panel.circular_progress.children[-1]
        label.observe(lambda change: self.texts.append("".join(map(str, change["new"]))), names="children")
        circle.observe(lambda change: self.shares.append(change["new"]), names="value")

    def steps(self):
        """The steps named while work was under way ("Running: key... model 2 of 3 (33%)")."""
        return [text.split("... ", 1)[1].rsplit(" (", 1)[0] for text in self.texts if text.endswith("%)")]

    def parts(self):
        """The outermost steps named, each once, in their order."""
        return list(dict.fromkeys(step.split(", ")[0] for step in self.steps()))


def alert_texts(panel):
    return [alert.children[0] for alert in main_area(panel)]


def register_button(panel):
    """The "Register" button of the panel's registry dialog (the drawer's last widget)."""
    dialog = panel.whole_panel.children[0].children[-1].children[0].children[0]
    return dialog.children[0].children[1].children[1]


def snackbar(panel):
    """The dialog's "TestSuite Registered" message."""
    from quorlin.dashboard.panels.component import registration_message

    return registration_message(panel.whole_panel.children[0].children[-1].children[0].children[0])


def open_tab(panel, index):
    """The user picks tab ``index`` in the navigator's tab list."""
    panel.selected_item.v_model = index
    panel.selected_item.fire_event("change", index)


def open_every_tab(panel):
    """The user looks at every tab once (each runs when it is first opened), then at the first."""
    for index in list(range(1, len(panel.switch_dict))) + [0]:
        open_tab(panel, index)


def change(panel, tab, key, value):
    """The user sets the tab's setting ``key`` to ``value`` (a text, as the page sends it)."""
    from quorlin.dashboard.custom_widgets import QuorlinNumberField

    widget = panel.param_widgets_dict[tab][key]
    widget.v_model = value
    if isinstance(widget, QuorlinNumberField):
        widget.vue_change_func(value)
    else:
        widget.fire_event("change", value)


def choose(select, value):
    """The user picks ``value`` in a select."""
    select.v_model = value
    select.fire_event("change", value)


def latest(panel, tab):
    return panel.switch_dict[tab]["latest_result"]


def forget_registered(experiment):
    """Delete every test result registered for the experiment."""
    for _, row in experiment.fs.list_registered_tests().iterrows():
        experiment.fs.delete_registed_test(name=row["Name"], run_id=row["Id"])


def registered(experiment):
    listing = experiment.list_testsuite()
    return sorted(listing["Name"].tolist()) if len(listing) else []


def click(event_id, selected):
    """A click on the bar ``selected`` of the chart whose event is ``event_id``, as the local
    server hands it on: the stored callback's answer (the page HTML or a text)."""
    from lumaplot.render.local_server.local_endpoints.js2py import js_call_python_function

    return js_call_python_function({"event_id": event_id, "js_func_input": {"selected": selected, "name": selected}})


def served_page(folder, name, html):
    """Writes the page and serves ``folder`` over loopback HTTP; gives (url, server)."""
    import functools
    import http.server
    import threading

    (folder / name).write_text(html, encoding="utf-8")
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(folder))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/%s" % (server.server_port, name), server


def linked_page(link_id, figsize, *charts):
    """The HTML of a placeholder of ``figsize`` (hundreds of pixels) for the linked chart
    ``link_id``, then of each chart's options."""
    import lumaplot as mc

    return "".join([mc.Figure(chart_id=link_id, figsize=figsize).show(return_html=True, silent=True)]
                   + [mc.lumaplot_plot(chart, return_html=True, silent=True) for chart in charts])


def linked_chart_drawn(browser, link_id):
    """Wait until the page's charts are up and the placeholder ``link_id`` holds a drawn chart."""
    return wait_for(lambda: browser.execute_script(
        "return typeof myChart !== 'undefined' && "
        "document.getElementById(arguments[0]).querySelectorAll('canvas').length > 0;", link_id))


def click_bar(browser, point):
    """Clicks the page's last chart at ``point``, in the coordinates of its first series."""
    from selenium.webdriver.common.action_chains import ActionChains

    x, y = browser.execute_script("return myChart.convertToPixel({seriesIndex: 0}, arguments[0])", point)
    # What is clicked is waited for: the bar drawn under the point (it grows in after the page draws).
    assert wait_for(lambda: browser.execute_script(
        "var found = myChart.getZr().handler.findHover(arguments[0], arguments[1]);"
        "return !!(found && found.target);", x, y)), "no bar is drawn at " + str(point)
    canvas = browser.execute_script("return myChart.getDom().querySelector('canvas')")
    size = canvas.size
    ActionChains(browser).move_to_element_with_offset(
        canvas, int(x - size["width"] / 2), int(y - size["height"] / 2)).click().perform()


def drawn_title(browser, element_id):
    """The title and the x-axis name of the chart drawn into the element, or None while there is none."""
    try:
        return browser.execute_script(
            "var chart = echarts.getInstanceByDom(document.getElementById(arguments[0]));"
            "if (!chart) { return null; } var option = chart.getOption();"
            "return [option.title[0].text, option.xAxis[0].name || ''];", element_id)
    except Exception:
        return None


def listed_loads(monkeypatch):
    """The names of the registered versions that panels load from now on, in order."""
    from quorlin.models.local_model_zoo import LocalModelZoo

    loads = []
    load = LocalModelZoo._load_listed_version
    monkeypatch.setattr(LocalModelZoo, "_load_listed_version", lambda zoo, version: loads.append(version.name)
                        or load(zoo, version))
    return loads

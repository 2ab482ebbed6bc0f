"""Every widget a panel makes in the kernel stays in the page's memory until it is closed: over
passes through the tabs of the panels, the kernel holds as many widgets after each pass as
after the first; every widget the panel shows or keeps to show again is open, and no open widget
names a closed one (a page reloaded gets the open widgets back, and one naming a widget that is
gone is not drawn)."""
import ipywidgets
import pytest
from ipyvue.ForceLoad import ForceLoad
from ipywidgets.widgets.widget import _instances
from dashboard_store import open_every_tab
from test_own_data_set_road import own_dataset, train_and_register

from quorlin.dashboard.custom_widgets.container import _reached, _widgets_in
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import (DataProcessingPanel, DataSummaryPanel, EDA2DPanel, EDAMultivariatePanel,
                                      ExplainabilityPanel, FairnessPanel, ModelComparePanel, ModelLeaderboardPanel,
                                      ModelTestPanel, ModelTunePanel, ModelZooPanel, Scatter3DPanel,
                                      WeaknessSlicingPanel)
from quorlin.dashboard.panels.registry_panel import RegistryPanel

PANELS = [DataProcessingPanel, DataSummaryPanel, EDA2DPanel, Scatter3DPanel, EDAMultivariatePanel, ModelComparePanel,
          ExplainabilityPanel, WeaknessSlicingPanel, ModelZooPanel, ModelTestPanel, ModelLeaderboardPanel]


@pytest.fixture(scope="module")
def experiment(module_mlflow_home, screen_reported):
    experiment = Experiment("closed-widgets")
    ds = own_dataset()
    experiment.data_load(ds, register_name="own")
    train_and_register(experiment, ds)
    return experiment


def _closed_in_open_widgets():
    """(widget, trait, closed widget) for each open widget of the kernel whose state names a
    closed one: a page reloaded gets the open widgets' states back, and one naming a widget that
    is gone is not drawn."""
    found = []
    for widget in list(_instances.values()):
        for name in widget.keys:
            for held in _widgets_in(getattr(widget, name, None)):
                if held.comm is None:
                    found.append((type(widget).__name__, name, type(held).__name__))
    return found


def _open_widgets(panel):
    """The widgets the panel shows or keeps, each still open (a closed one has no channel)."""
    kept = _reached([panel.whole_panel] + [widget for entry in panel.switch_dict.values()
                                           for widget in _widgets_in(entry.get("output_area"))])
    return [widget for widget in kept.values() if widget.comm is None]


# The Tune panel lays its tab out anew at each run, and the fairness panel makes its refusals'
# alerts anew at each click: those still stay open (the widget library keeps a widget until it
# is closed, and no door yet tells which of them no view shows).
def _opener(panel):
    # A panel without a tab list runs its one tab again (as its selects and buttons do).
    return open_every_tab if panel.selected_item is not None else (lambda panel: panel.tab_runs.switch_tab_general(0))


@pytest.mark.parametrize("panel_class", PANELS)
def test_passes_through_the_tabs_leave_no_widget_behind(experiment, panel_class):
    panel = panel_class(experiment)
    panel.show_panel()
    opened = _opener(panel)
    opened(panel)
    counts = []
    for _ in range(3):
        opened(panel)
        counts.append(len(_instances))
        assert _open_widgets(panel) == []
        assert _closed_in_open_widgets() == []
    assert counts == [counts[0]] * 3, counts
    # What a tab shows after the passes is its own, open, content.
    shown = list(panel._main_area().children)
    assert shown and all(isinstance(widget, ipywidgets.Widget) and widget.comm is not None for widget in shown)


def test_a_muted_call_leaves_no_widget_behind():
    from quorlin.dashboard._display import muted

    before = len(_instances)
    for _ in range(3):
        with muted():
            print("the tracking library's words")
    with pytest.raises(ValueError, match="inside"):
        with muted():
            raise ValueError("raised inside")
    assert len(_instances) == before


def _unique(widgets):
    return [widget for at, widget in enumerate(widgets) if all(widget is not other for other in widgets[:at])]


@pytest.mark.parametrize("panel_class", PANELS + [FairnessPanel, ModelTunePanel, lambda experiment: RegistryPanel()])
def test_the_page_keeps_drawn_what_a_panel_shows_again_and_only_that(experiment, panel_class):
    """The content area keeps drawn the running card and each tab's kept layout, the drawer's
    settings area each tab's fields (each shown again at its tab's opening, never drawn anew):
    every one open, and none that the panel dropped."""
    panel = panel_class(experiment)
    panel.show_panel()
    area = panel._main_area()
    settings = panel.whole_panel.children[0].children[panel.param_loc] if panel.param_dict else None
    for _ in range(2):
        _opener(panel)(panel)
        entries = panel.switch_dict.values()
        layouts = [widget for entry in entries for widget in _widgets_in(entry.get("output_area"))]
        assert area.pages == _unique([panel._running_card] + layouts)
        assert all(page.comm is not None for page in area.pages)
        assert any(child is page for child in area.children for page in area.pages)
        # A widget in two pages would be drawn twice, and everything shown in it twice over (the
        # widget library's loader, one for every widget, draws nothing).
        held = [widget for page in area.pages for widget in _reached([page]).values()
                if not isinstance(widget, ForceLoad)]
        assert [widget for at, widget in enumerate(held) if widget in held[:at]] == []
        if settings is not None:
            fields = [widget for entry in entries for widget in entry.get("setting_widgets", [])]
            assert settings.pages == _unique(fields)
            assert all(any(child is page for page in settings.pages) for child in settings.children)
            assert all(page.comm is not None for page in settings.pages)

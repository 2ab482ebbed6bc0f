"""Every widget a panel makes in the kernel stays in the page's memory until it is closed: over
passes through the tabs of the panels, the kernel holds as many widgets after each pass as
after the first; every widget the panel shows or keeps to show again is open, and no open widget
names a closed one (a page reloaded gets the open widgets back, and one naming a widget that is
gone is not drawn)."""
import ipywidgets
import pytest
from ipywidgets.widgets.widget import _instances
from dashboard_store import open_every_tab
from test_own_data_set_road import own_dataset, train_and_register

from quorlin.dashboard.custom_widgets.container import _reached, _widgets_in
from quorlin.dashboard.experiment import Experiment
from quorlin.dashboard.panels import (DataProcessingPanel, DataSummaryPanel, EDA2DPanel, EDAMultivariatePanel,
                                      ExplainabilityPanel, ModelComparePanel, ModelLeaderboardPanel, ModelTestPanel,
                                      ModelZooPanel, Scatter3DPanel, WeaknessSlicingPanel)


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
@pytest.mark.parametrize("panel_class", [
    DataProcessingPanel, DataSummaryPanel, EDA2DPanel, Scatter3DPanel, EDAMultivariatePanel, ModelComparePanel,
    ExplainabilityPanel, WeaknessSlicingPanel, ModelZooPanel, ModelTestPanel, ModelLeaderboardPanel])
def test_passes_through_the_tabs_leave_no_widget_behind(experiment, panel_class):
    panel = panel_class(experiment)
    panel.show_panel()
    # A panel without a tab list runs its one tab again (as its selects and buttons do).
    opened = open_every_tab if panel.selected_item is not None else (lambda panel: panel.switch_tab_general(0))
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

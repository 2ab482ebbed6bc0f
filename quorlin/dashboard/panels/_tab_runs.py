"""Running a panel's tabs: the guard of every action (it reads the store first, shows what the
action met, and shows an error in the panel rather than in the widget library's log), the
running card and its progress, the busy and error alerts and the notices of an action, and a
tab's pages, run once and kept, shown when its tab is on the page.

Owns: whether an action runs, the error alert and the notices of the last action, the tabs
shown since the panel last ran them all, and the running card's text.
May call: the panel's tabs (``switch_dict``, ``selected_item``, ``page_tab``, ``_current_tab_key``,
``_on_page``), its content area (``_main_area``), running card (``circular_progress``,
``_running_card``) and hook ``refresh_model_list``; ``store_follow`` to follow the store at
each action, ``choices`` for the alerts that stop a tab and what left a choice, and
``settings_form`` for a tab's fields and their refusals.
"""
import functools

import ipyvuetify as v
import numpy as np

from quorlin.dashboard.panels._version_identity import _model_version_moved, _registered_again
from quorlin.utils._progress import reporting_progress


class TabRuns:
    """How ``panel`` runs its tabs and its actions."""

    def __init__(self, panel):
        self.panel = panel
        # Whether a guarded action runs: an action that another one runs (a select's change that
        # the panel fires while it follows the store) reads nothing again.
        self._acting = False
        self._error_alert = None
        # Alerts about the last action shown outside the content area: the next action removes them.
        self._notices = []
        # The notices said above the content area during the last action: they stay above it when
        # a tab's output takes the area.
        self._said = []
        # The tabs shown since the panel last ran them all: only their results are registered, not
        # those of tabs that only ran silently when the panel opened.
        self._seen_tabs = set()

    def was_seen(self, tab_key):
        """Whether the tab ``tab_key`` was shown since the panel last ran its tabs."""
        return tab_key in self._seen_tabs

    def forget_seen(self):
        """Forget which tabs were shown (the panel runs its tabs anew)."""
        self._seen_tabs = set()

    def guard(self, handler, busy=False):
        """``handler`` as a widget event handler whose error the panel shows (``show_error``)
        instead of leaving it to the widget library's log, with the running card never ending.

        With ``busy`` the running card stands in the content area while the handler works (a
        selector's change reloads data or models and reruns tabs); what the area showed comes
        back unless the handler put something else there.
        """

        @functools.wraps(handler)
        def guarded(*args, **kwargs):
            if self._acting:
                # Inside another action, which read the store and says what it found.
                return handler(*args, **kwargs)
            self._acting = True
            try:
                # What the last action was told is past: this one may well succeed.
                self.clear_alerts()
                # A data set deleted (or an experiment reset) elsewhere leaves nothing to act on.
                gone = self.panel.store_follow.dataset_gone()
                if gone is not None:
                    if self.panel.whole_panel is None:
                        raise ValueError(gone)
                    self.panel._main_area().children = [v.Alert(children=[gone], type="error", dense=True)]
                    return None
                # The data set registered again since the last action: the panel follows it, and
                # the models chosen before stay chosen (those deleted with the old version said).
                held = self.panel.store_follow.held_choices(args)
                moved = self.panel.store_follow.follow_registered_version()
                lost = [] if moved is None else self.panel.store_follow.keep_held_choices(held, args)
                # Models deleted, registered or registered again since the last action: the lists
                # follow the store, and the choices that the action does not change follow it too.
                self.panel.choices.start_action(lost)
                gone_names = self.panel.refresh_model_list()
                rerun = self.panel.choices.drop_gone_choices()
                followed = self.panel.store_follow.follow_store_changes(args, gone_names, rerun)
                shown = self._show_busy() if busy else None
                with reporting_progress(self.hear_progress):
                    result = handler(*args, **kwargs)
                if shown is not None and self.is_running_card(self.panel._main_area().children):
                    self.panel._main_area().children = shown
                if (self.panel.whole_panel is not None and self.panel.switch_dict
                        and not self.panel._main_area().children):
                    # The tab shown holds a refused text, whose alert this action took away: said again.
                    self.panel.settings_form.check_refused(self.panel._current_tab_key())
                dropped = self.panel.choices.dropped()
                if dropped and self.panel.whole_panel is not None:
                    self.panel.choices.say_dropped(dropped)
                if self.panel.whole_panel is not None:
                    for name in reversed(followed):
                        moved_from = self.panel.choices.versions_moved()[name]
                        self.say_first(_model_version_moved(name, self.panel.ds.name, *moved_from))
                if moved is not None and self.panel.whole_panel is not None:
                    self.say_first(_registered_again(self.panel.ds.name, *moved))
                self.panel.store_follow.note_read_version()
                return result
            except Exception as error:
                if self.panel.whole_panel is None:
                    raise
                self.show_error(error)
            finally:
                self._acting = False
            return None

        return guarded

    def _show_busy(self):
        """Show the running card of the current tab; what the content area showed before (None
        when the panel has no frame or no tabs yet)."""
        if self.panel.whole_panel is None or self.panel.circular_progress is None or not self.panel.switch_dict:
            return None
        shown = list(self.panel._main_area().children)
        self.show_running(self.panel._current_tab_key())
        return shown

    def keep_notice(self, alert, container=None, placed=False):
        """Show ``alert`` at the end of ``container``'s children (or note an alert the caller shows
        elsewhere) until the next action of the panel starts; ``placed`` when the caller put it in
        ``container`` already (it is taken out of it then, not only hidden)."""
        if container is not None and not placed:
            container.children = list(container.children) + [alert]
        self._notices.append((container, alert))

    def say_first(self, text):
        """Show ``text`` as a notice above what the content area shows, until the next action."""
        alert = v.Alert(children=[text], type="info", dense=True, dismissible=True)
        area = self.panel._main_area()
        area.children = [alert] + [child for child in area.children if child is not alert]
        self.keep_notice(alert)
        self._said.append(alert)

    def clear_alerts(self):
        """Take away the error alert of the content area and the notices of the last action."""
        if self.panel.whole_panel is not None and self._error_alert is not None:
            area = self.panel._main_area()
            kept = [child for child in area.children if child is not self._error_alert]
            if len(kept) != len(area.children):
                area.children = kept
        self._error_alert = None
        for container, alert in self._notices:
            if container is None:
                alert.v_model = False
            else:
                container.children = [child for child in container.children if child is not alert]
        self._notices = []
        self._said = []
        self.panel.store_follow.clear_opening()

    def show_error(self, error):
        """Show ``error`` as a dismissible error alert above what the content area showed; a running
        card gives way to the current tab's output, so the panel stays usable."""
        message = str(error) or type(error).__name__
        alert = v.Alert(children=[message], type="error", dense=True, dismissible=True)
        shown = [child for child in self.panel._main_area().children if child is not self._error_alert]
        if self.is_running_card(shown) and self.panel.switch_dict:
            shown = list(self.panel.switch_dict[self.panel._current_tab_key()]["output_area"])
        self._error_alert = alert
        self.panel._main_area().children = [alert] + shown

    def is_running_card(self, children):
        return (len(children) == 1 and isinstance(children[0], v.Card)
                and list(children[0].children or []) == [self.panel.circular_progress])

    def show_running(self, panel_key):
        self._running_text = "Running: " + str(panel_key) + "..."
        circle = self.panel.circular_progress.children[0]
        circle.indeterminate, circle.value = True, 0
        self.panel.circular_progress.children[-1].children = [self._running_text]
        self.panel._main_area().children = [self.panel._running_card]

    def hear_progress(self, done, total, steps=()):
        """Show on the running card, while it is on screen, what the work reports: the step it is
        at ("model 2 of 3, feature 7 of 23") and the share of it done, as a script's progress
        bars show them."""
        if self.panel.circular_progress is None or not self.is_running_card(list(self.panel._main_area().children)):
            return
        percent = max(0, min(100, int(100 * done / total)))
        line = getattr(self, "_running_text", "Running: ...") + " "
        # Once all is done no step is at work.
        line += (", ".join(steps) + " (" + str(percent) + "%)") if steps and done < total else str(percent) + "%"
        circle = self.panel.circular_progress.children[0]
        label = self.panel.circular_progress.children[-1]
        if circle.indeterminate or circle.value != percent:
            circle.indeterminate, circle.value = False, percent
        if list(label.children or []) != [line]:
            label.children = [line]

    def initialize_panel(self, initial_tab_idx=None):
        """Forget what every tab drew and run the tab shown (the first one, or the current one
        when the panel runs again); each other tab runs when it is opened."""
        try:
            self._run_shown_tab(initial_tab_idx)
        finally:
            self.panel.store_follow.show_opening_notice()

    def _run_shown_tab(self, initial_tab_idx):
        for key in self.panel.switch_dict:
            self.panel.switch_dict[key]["output_area"] = []
        self._seen_tabs = set()
        errors = self.panel.choices.get_loading_error()
        if errors:
            self.panel._main_area().children = errors
            return
        current = 0
        if initial_tab_idx is None and self.panel.selected_item is not None:
            # The tab the page shows, which its list's own value may not have told yet.
            value = self.panel.selected_item.v_model if self.panel.page_tab is None else self.panel.page_tab
            if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
                current = int(value)
        # Only the tab on screen is scored now: on a large table each tab takes its own while,
        # and a tab run ahead would keep the user waiting for figures not asked for. Another
        # tab runs behind its running card when it is opened, and says its own error there.
        if self.panel.selected_item is not None:
            self.panel.selected_item.v_model = current
        self.switch_tab_general(current)

    def build_tab(self, key, make_cells, update):
        """Lay out tab ``key`` once: a row of the cells ``make_cells()`` gives, drawn by ``update()``
        before it is kept."""
        if self.panel.switch_dict[key]["output_area"]:
            # The kept layout stands; no card is made for it again: JupyterLab keeps in the page a
            # part of every widget made, even once it is closed.
            return
        row = v.Row(children=make_cells())
        update()
        self.panel.switch_dict[key]["output_area"] = [row]

    def switch_tab_general(self, tab_idx, silent=False):
        """Run tab ``tab_idx`` behind the running card, then show its settings and its output;
        with no data set or no model chosen, the alerts that say so instead."""
        errors = self.panel.choices.selection_errors()
        if errors:
            if not silent:
                self.panel._main_area().children = errors
            return
        if tab_idx == {}:
            tab_idx = 0
        panel_key = list(self.panel.switch_dict.keys())[tab_idx]
        if not silent:
            # The tab asked for is the one to show, until the page tells of another; its fields
            # show while it runs, and after a refusal, so that they can be mended.
            self.panel.page_tab = list(self.panel.switch_dict).index(panel_key)
            if self.panel.param_dict != {}:
                self.panel.settings_form.switch_param_widgets(panel_key)
        self.show_running(panel_key)
        try:
            # A field whose text its setting refused refuses it again, whatever the tab drew before.
            self.panel.settings_form.check_refused(panel_key)
            with reporting_progress(self.hear_progress):
                self.panel.switch_dict[panel_key]["panel_func"]()
        except Exception:
            # A tab that failed is run again when it is next opened, and says its error again:
            # a layout kept from the failed run would show an empty tab without a word.
            self.panel.switch_dict[panel_key]["output_area"] = []
            if silent or self.panel._on_page(panel_key):
                raise
            return
        if silent:
            return
        self._seen_tabs.add(panel_key)
        if not self.panel._on_page(panel_key):
            # The page shows another tab now: the result waits in its own layout until its tab opens.
            return
        said = [alert for alert in reversed(self._said) if alert.v_model is not False]
        self.panel._main_area().children = said + list(self.panel.switch_dict[panel_key]["output_area"])

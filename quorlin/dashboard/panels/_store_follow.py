"""A panel following the store: the registered version of the data set it read, a newer one
registered elsewhere (followed, and said at the opening or after the action), the data set gone
or unlinked from the experiment, the model choices kept or run again once the store changed under
them, and the reading of the store when a model select opens.

Owns: the version the panel read last, and the opening's notice and its alert.
May call: the panel's hooks (``load_experiment_data``, ``follow_choices``, ``opening_errors``)
and its content area (``_main_area``), the panel's selects (it fires their change, as the user's
choice would); ``choices.experiment_tags``, ``choices.shown_model_selects`` and
``choices.versions_moved``; ``tab_runs.guard`` for the handler of a select's opening.
"""
import ipyvuetify as v

from quorlin.dashboard._display import muted
from quorlin.dashboard.custom_widgets import QuorlinMultiSelect
from quorlin.dashboard.panels._version_identity import (
    _held_version,
    _is_registered,
    _newest_version,
    _registered_again,
    _same_version,
)
from quorlin.utils._store.tag_sets import set_members
from quorlin.utils.constants import QUORLIN_DATASET_TAG


def quiet_registry():
    """Keep what the tracking library prints out of the notebook (in a never-shown output area).

    An error inside is raised after the capture: in a notebook the output area would otherwise
    swallow it and the panel would go on with stale lists.
    """
    return muted()


# The keys that step a closed single select to its next or previous item.
_STEP_KEYS = {"ArrowDown": 1, "ArrowUp": -1}

# What to do once a panel's data set is gone: the panel cannot choose another one by itself.
_START_AGAIN = ("Load a data set into the experiment (exp.data_load(ds, register_name=..., override=True)), "
                "register its models (exp.register_model), then run this panel's cell again.")


def _what_to_do(experiment, held):
    """What to do once a panel's data set is gone, by what the experiment still holds: ``held`` is
    (name, number of models registered for it) of each of its data sets still registered."""
    if not held:
        return _START_AGAIN
    parts = ["'" + str(name) + "' (" + ("no model" if count == 0 else "%d model%s" % (count, "" if count == 1 else "s"))
             + ")" for name, count in held]
    listed = parts[0] if len(parts) == 1 else ", ".join(parts[:-1]) + " and " + parts[-1]
    return ("The experiment '" + str(experiment) + "' still holds the data set" + ("s " if len(parts) > 1 else " ")
            + listed + ": run this panel's cell again to open " + ("it" if len(parts) == 1 else "them")
            + " with its models.")


def _dataset_gone(dataset, experiment, reset, held=()):
    text = ("The data set '" + str(dataset) + "' is no longer registered: it was deleted (in the registry hub, "
            "another notebook or a cell)")
    if reset:
        text += ", and the experiment '" + str(experiment) + "' was reset with it"
    return (text + ". Nothing is tested or drawn on it any more, and its models are no longer listed. "
            + _what_to_do(experiment, held))


def _dataset_unlinked(dataset, experiment, held=()):
    return ("The experiment '" + str(experiment) + "' no longer holds the data set '" + str(dataset) + "': it was "
            "reset, or given another data set, since this panel opened (in the registry hub, another notebook or "
            "a cell). Nothing is tested or drawn on it any more. " + _what_to_do(experiment, held))


class StoreFollow:
    """How ``panel`` follows what the store changes under it."""

    def __init__(self, panel):
        self.panel = panel
        # (name, version) of the registered data set the panel read last: an action that finds a
        # newer version registered follows it.
        self._read_version = None
        # What the panel says at its opening when it shows a newer version than the experiment
        # object held, and the alert that says it, until the first action.
        self._opening_notice = None
        self._opening_alert = None

    def note_read_version(self):
        ds = self.panel.ds
        self._read_version = (None if ds is None or ds._stored("data") is None
                              else (str(ds.name),) + _held_version(ds))

    def follow_registered_version(self):
        """Follow the newest registered version of the panel's data set when another one was
        registered since the panel read it (a second notebook, a script): the data set is loaded
        again and the panel runs as when its data set is chosen anew (its models listed and
        loaded again, its tabs run on the new rows). (shown, newest) versions then; None when the
        panel reads the newest already."""
        ds = self.panel.ds
        read = self._read_version
        # A panel with a copy of its own (Data Processing starts each run from the registered
        # version) and the hub follow nothing.
        if (ds is None or ds is not self.panel.experiment.ds or ds._stored("data") is None or read is None
                or read[0] != str(ds.name) or self.panel.experiment.name == QUORLIN_DATASET_TAG):
            return None
        with quiet_registry():
            newest = _newest_version(ds.mlflow_client, read[0])
        if newest is None or _same_version(read[1:], newest):
            return None
        # Another panel on the experiment's data set may have loaded the newest version already.
        if not _same_version(_held_version(ds), newest):
            self.panel.load_experiment_data(read[0], again=True)
        self.note_read_version()
        select = self.panel.dataset_select
        if select is not None and any(key.startswith("change") for key in select._event_handlers_map):
            select.fire_event("change", select.v_model)
        return read[1], self.panel.ds.version

    def load_newest(self, name):
        """Load the registered data set ``name`` as a panel opens on it: its newest version, also
        when the experiment object read an older one before another notebook or a script
        registered it again (the panel then says so, ``show_opening_notice``)."""
        ds = self.panel.ds
        held = None
        if (ds is self.panel.experiment.ds and ds._stored("data") is not None and str(ds.name) == str(name)
                and self.panel.experiment.name != QUORLIN_DATASET_TAG):
            with quiet_registry():
                newest = _newest_version(ds.mlflow_client, str(name))
            if newest is not None and not _same_version(_held_version(ds), newest):
                held = ds.version
        if held is None:
            self.panel.load_experiment_data(name)
            return
        self.panel.load_experiment_data(name, again=True)
        self._opening_notice = _registered_again(name, held, self.panel.ds.version,
                                                 experiment=self.panel.experiment.name)

    def show_opening_notice(self):
        """Show the opening's notice (``load_newest``) above what the content area shows, until
        the panel's first action."""
        if self._opening_notice is None or self.panel.whole_panel is None:
            return
        alert = self._opening_alert
        if alert is None:
            alert = v.Alert(children=[self._opening_notice], type="info", dense=True, dismissible=True)
            self._opening_alert = alert
        area = self.panel._main_area()
        area.children = [alert] + [child for child in area.children if child is not alert]

    def dataset_gone(self):
        """What the panel says when its data set was deleted, or its experiment no longer holds it
        (reset or given another data set elsewhere); None while both hold."""
        name = self.panel.ds.name if self.panel.ds is not None and self.panel.ds._stored("data") is not None else None
        if not name or self.panel.experiment.name == QUORLIN_DATASET_TAG:
            return None
        with quiet_registry():
            tags = self.panel.choices.experiment_tags()
            own = [tags.get("raw_dataset", "")] + set_members(tags, "md_datasets")
            linked = str(name) in own
            registered = _is_registered(self.panel.ds.mlflow_client, str(name))
            if registered and linked:
                return None
            held = self._held_datasets(own, str(name))
        if not registered:
            return _dataset_gone(name, self.panel.experiment.name, reset=not linked, held=held)
        return _dataset_unlinked(name, self.panel.experiment.name, held=held)

    def _held_datasets(self, own, name):
        """(name, number of models registered for it) of each data set the experiment still links
        (``own``) and the store still holds, but ``name``: what running the panel's cell again opens."""
        client = self.panel.ds.mlflow_client
        held = []
        for other in dict.fromkeys(own):
            if other and other != name and _is_registered(client, other):
                held.append((other, len(self.panel.choices.registered_related_models(other))))
        return held

    def held_choices(self, args):
        """(select, choice) of each shown model select as the action finds them: a change of one
        of them (the handler's ``args``) holds the pick it sends."""
        picked = args[0] if len(args) == 3 and args[1] == "change" else None
        held = []
        for select in self.panel.choices.shown_model_selects():
            multiple = isinstance(select, QuorlinMultiSelect)
            if select is picked:
                choice = args[2]
            else:
                choice = select.v_models if multiple else select.v_model
            held.append((select, list(choice or []) if multiple else choice))
        return held

    def keep_held_choices(self, held, args):
        """Choose again what the shown model selects ``held`` once the panel has followed a newer
        version of its data set, which chose that version's models anew; the names of the models
        that left a multiple choice.

        A model deleted with the old version stays chosen in a single select, so that the loading
        alerts name it and no other model is shown in its place; it leaves a multiple choice,
        which shows the models left. A select that the action did not change runs its own change
        handler on what it holds again, as the panel's choice of it would."""
        acted = args[0] if len(args) == 3 and args[1] == "change" else None
        listed = self.panel.related_models or {}
        lost = []
        for select, choice in held:
            if isinstance(select, QuorlinMultiSelect):
                kept = [name for name in choice if name in listed]
                lost += [name for name in choice if name not in listed and name not in lost]
                changed = list(select.v_models or []) != kept
                if changed:
                    select.v_models = kept
                value = kept
            else:
                changed = choice is not None and select.v_model != choice
                if changed:
                    select.v_model = choice
                value = choice
            if changed and select is not acted:
                self.rerun_choice(select)
        return lost

    @staticmethod
    def rerun_choice(select):
        """Run a model select's change handler on what it holds, as the user's choice of it would."""
        if isinstance(select, QuorlinMultiSelect):
            select.vue_change_func(list(select.v_models or []))
        else:
            select.fire_event("change", select.v_model)

    @staticmethod
    def acted_select(args):
        """The model select whose choice the action itself changes (a change of it, or an arrow
        that steps a closed single select), or None."""
        if len(args) != 3:
            return None
        widget, event, data = args
        if event == "change":
            return widget
        if (event == "keydown" and isinstance(data, dict) and data.get("key") in _STEP_KEYS
                and not isinstance(widget, QuorlinMultiSelect)):
            return widget
        return None

    def follow_store_changes(self, args, gone, rerun=()):
        """Let the shown model selects that the action does not change follow what the store
        changed under them (``refresh_model_list``): a single choice of a model deleted since
        (``gone``) is run again, so that the panel says at once that it is gone and draws
        nothing for it; a choice of a model whose registered version changed is run again on
        that version. Returns the names of the chosen models whose version the panel now follows
        (said after the action); a single select that the action changes picks anew, and one
        that ran again already (``rerun``: a multiple choice that let a deleted model go) is
        not run twice."""
        moved = self.panel.choices.versions_moved()
        acted = self.acted_select(args)
        followed, stale = [], []
        for select in self.panel.choices.shown_model_selects():
            multiple = isinstance(select, QuorlinMultiSelect)
            chosen = list(select.v_models or []) if multiple else [select.v_model]
            shifted = [name for name in chosen if name in moved]
            if select is acted and not multiple:
                continue
            followed += [name for name in shifted if name not in followed]
            if select is acted or any(select is done for done in rerun):
                continue
            if shifted or (not multiple and select.v_model is not None and select.v_model in gone):
                stale.append(select)
        if stale:
            self.panel.follow_choices(stale)
        return followed

    def _read_on_open(self, widget, event, data):
        """An opening of a model select (a click, Enter, Space, or an arrow on a closed select):
        its guard has read the store, so that the list offers the models registered since (or no
        longer those deleted) before the user picks, and loading alerts that no longer hold give
        way to those that do. An arrow on a closed single select picks the next (or previous)
        model of the list just read, as the select would have picked from the list it held."""
        key = data.get("key") if isinstance(data, dict) else None
        if key in _STEP_KEYS and not isinstance(widget, QuorlinMultiSelect):
            self._step_choice(widget, _STEP_KEYS[key])
            return
        self._refresh_loading_alerts()

    def _step_choice(self, select, step):
        """Pick the item ``step`` places from the single select's pick (after the last, the first;
        from a pick that the list no longer holds, the first or the last), and run the panel on it."""
        items = list(select.items or [])
        if not items:
            return
        at = items.index(select.v_model) if select.v_model in items else (-1 if step > 0 else len(items))
        pick = items[(at + step) % len(items)]
        if pick == select.v_model:
            return
        select.v_model = pick
        select.fire_event("change", pick)

    def _refresh_loading_alerts(self):
        """Show the loading alerts as they hold now where the content area shows only loading
        alerts (a panel opened without models, whose select now lists some)."""
        if self.panel.whole_panel is None:
            return
        area = self.panel._main_area()
        # A notice of an earlier action, hidden when this one began, stays among the children
        # until the area is filled again: it holds no alert in place.
        shown = [child for child in area.children if not (isinstance(child, v.Alert) and child.v_model is False)]
        if shown and all(getattr(child, "_loading_alert", False) for child in shown):
            errors = self.panel.opening_errors()
            if errors:
                area.children = errors

    def read_store_when_opened(self, column):
        # Opening a select sends no change: without this, a list read when the panel opened
        # (none registered yet, say) stays until another action reads the store. A click and a
        # key that opens a select are two roads to the same reading.
        opened = self.panel.tab_runs.guard(self._read_on_open)
        model_selects = self.panel.choices.shown_model_selects()
        for select in model_selects:
            select.on_event("click", opened)
        column.keyed = [index for index, select in enumerate(self.panel.shown_selects)
                        if any(select is model_select for model_select in model_selects)]
        column.on_key_open(opened)

    def clear_opening(self):
        """Take the opening's notice away (the panel's first action has begun)."""
        if self.panel.whole_panel is not None and self._opening_alert is not None:
            area = self.panel._main_area()
            area.children = [child for child in area.children if child is not self._opening_alert]
        self._opening_notice = None
        self._opening_alert = None

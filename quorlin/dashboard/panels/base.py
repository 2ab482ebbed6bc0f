"""The base class of every dashboard panel: state, settings, layout, selectors, tab dispatch and
result registration."""
import functools
import sys

import ipyvue
import ipyvuetify as v
import ipywidgets
import numpy as np
import pandas as pd
from IPython.display import display

from quorlin.dashboard._display import display_text, muted
from quorlin.utils._store.tag_sets import set_members
from quorlin.dashboard.custom_widgets import QuorlinMultiSelect
from quorlin.dashboard.custom_widgets.inputs import QuorlinSelectColumn
from quorlin.dashboard.custom_widgets._common import HIDDEN_CLASS
from quorlin.dashboard.custom_widgets.container import KeptArea, TabArea
from quorlin.dashboard.panels.component import (
    custom_widgets_container,
    get_param_widget,
    load_icons,
    register_btn_popup,
    registration_message,
)
from quorlin.dashboard.panels import css
from quorlin.dashboard.panels._settings import check_bounds, render_param, typed_setting  # noqa: F401
from quorlin.dashboard.panels._version_identity import (  # noqa: F401
    _RegisteredVersion,
    _held_version,
    _is_registered,
    _model_version_moved,
    _newest_version,
    _registered_again,
    _registered_version,
    _same_version,
)
from quorlin.dashboard.panels.utils import get_screen_size
from quorlin.models._checks import ProbabilitiesRefused
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils._array_labels import name_columns
from quorlin.utils._progress import reporting_progress
from quorlin.utils._warning import ignoring
from quorlin.utils.constants import QUORLIN_DATASET_TAG
from quorlin.utils.mlflow import _collector_paused
from quorlin.utils.registry import first_version_tags_, first_versions_of_dataset_, list_registered_data_

# A chart alone in its column is this tall at the default height ratio: room for a title, a
# legend, axis labels and a plot band at any card width.
_CHART_HEIGHT = 400
_DEFAULT_RATIO = 0.35
# The widest that a padded full-row card lets its content grow.
_CONTENT_WIDTH = 960

# The common look of the selects.
_SELECT_LOOK = {"class_": "my-2", "required": True, "dense": True, "outlined": True, "hide_details": True}


def _is_colab():
    return "google.colab" in sys.modules


def _hide(widget):
    if hasattr(widget, "hide"):
        widget.hide()
        return
    text = str(widget.class_ or "")
    if HIDDEN_CLASS not in text:
        widget.class_ = text + HIDDEN_CLASS


def _show(widget):
    if hasattr(widget, "show"):
        widget.show()
        return
    widget.class_ = str(widget.class_ or "").replace(HIDDEN_CLASS, "")


def _quiet_registry():
    """Keep what the tracking library prints out of the notebook (in a never-shown output area).

    An error inside is raised after the capture: in a notebook the output area would otherwise
    swallow it and the panel would go on with stale lists.
    """
    return muted()


def _own_dataset_names(tags):
    """The experiment's raw data set and its processed ones, as its tags link them."""
    return [tags["raw_dataset"]] + set_members(tags, "md_datasets")


def _unlisted_model(name, dataset):
    """Why a chosen model is neither tested nor drawn: the store no longer holds it for the data set."""
    return ("The model '" + str(name) + "' is no longer registered for the data set '" + str(dataset) + "' (it "
            "was deleted, or never registered): nothing is shown for it. Choose one of the models that the list "
            "holds now.")


def _dropped_models(names, dataset, emptied=False):
    """What the panel says when models ticked in a multiple choice were deleted since: they leave
    the choice, and the models still ticked are shown; ``emptied`` when none is left ticked (the
    loading alerts then say that no model is selected)."""
    quoted = ", ".join("'" + str(name) + "'" for name in names)
    if len(names) == 1:
        said = "The model " + quoted + " is no longer registered for the data set '" + str(dataset) + "' (it was "
        said += "deleted meanwhile): it is taken off the selection"
    else:
        said = "The models " + quoted + " are no longer registered for the data set '" + str(dataset) + "' (they "
        said += "were deleted meanwhile): they are taken off the selection"
    if emptied:
        return said + ", which holds no model now."
    return said + ", and the models still ticked are shown."


# The keys that step a closed single select to its next or previous item.
_STEP_KEYS = {"ArrowDown": 1, "ArrowUp": -1}

# What to do once a panel's data set is gone: the panel cannot choose another one by itself.
_START_AGAIN = ("Load a data set into the experiment (exp.data_load(ds, register_name=..., override=True)), "
                "register its models (exp.register_model), then run this panel's cell again.")


def _dataset_gone(dataset, experiment, reset):
    text = ("The data set '" + str(dataset) + "' is no longer registered: it was deleted (in the registry hub, "
            "another notebook or a cell)")
    if reset:
        text += ", and the experiment '" + str(experiment) + "' was reset with it"
    return text + ". Nothing is tested or drawn on it any more, and its models are no longer listed. " + _START_AGAIN


def _dataset_unlinked(dataset, experiment):
    return ("The experiment '" + str(experiment) + "' no longer holds the data set '" + str(dataset) + "': it was "
            "reset, or given another data set, since this panel opened (in the registry hub, another notebook or "
            "a cell). Nothing is tested or drawn on it any more. " + _START_AGAIN)


def _unloadable_model(name, version, error):
    reason = str(error).strip() or type(error).__name__
    return ("The model '" + str(name) + "' (version " + str(version) + ") cannot be loaded from the tracking "
            "store: " + reason + (" " if reason.endswith(".") else ". ") + "Nothing is shown for it; choose "
            "another model.")


def _result_version(stem, name):
    """The version of a result name of the family ``stem``: 1 for stem + "-Result", k for
    stem + "-Result-v" + k (a whole number from 2); None for any other name."""
    plain = stem + "-Result"
    if name == plain:
        return 1
    digits = str(name)[len(plain) + 2:] if str(name).startswith(plain + "-v") else ""
    if digits.isascii() and digits.isdigit() and not digits.startswith("0") and int(digits) >= 2:
        return int(digits)
    return None


def _next_result_version(stem, names):
    """The version of a new result of the family ``stem``: one above the highest present, so that
    a deleted version leaves no name to repeat (v1 and v3 left: v4)."""
    versions = [_result_version(stem, name) for name in names]
    return 1 + max([version for version in versions if version is not None], default=0)


# The rows a model is tried on before a panel tests it: enough to meet each column's type.
_PROBE_ROWS = 5


def probe_rows(dataset):
    """The first few rows of the data set's model inputs (its preprocessed table's active
    features, as the tests hand them to models); None without data or features."""
    if dataset._stored("data") is None:
        return None
    x = dataset._first_x_rows(_PROBE_ROWS)
    if x is None:
        return None
    if hasattr(x, "iloc"):
        return x.iloc[:_PROBE_ROWS]
    # Named as the data set names its feature array, so that a refusal names the column.
    return name_columns(x[:_PROBE_ROWS], dataset.feature_names)


def _holds_numbers(values):
    """Whether a column of a few rows holds numbers only (its missing values aside)."""
    if pd.api.types.is_bool_dtype(values):
        return False
    if pd.api.types.is_numeric_dtype(values):
        return True
    present = values.dropna()
    return len(present) > 0 and bool(pd.to_numeric(present, errors="coerce").notna().all())


def _text_fitted_columns(model, rows, feature_names):
    """The columns that ``model`` takes as text (its own categorical features, as CatBoost's)
    and that ``rows`` hold as numbers: a model fitted on a text column that the data set holds
    encoded. Empty when the model says nothing of its text columns, or takes every column so."""
    text_columns = getattr(model, "_text_columns", None)
    if text_columns is None:
        return []
    try:
        mask = np.asarray(text_columns(rows), dtype=bool)
    except Exception:
        return []
    names = list(feature_names)
    # A model that takes text in every column (its tags say so) tells nothing of its fit.
    if mask.size != len(names) or not mask.any() or mask.all():
        return []
    frame = rows if hasattr(rows, "iloc") else pd.DataFrame(np.asarray(rows))
    return [names[index] for index in np.flatnonzero(mask) if _holds_numbers(frame.iloc[:, index])]


def scoring_problem(dataset, model, name, rows=None):
    """Why the registered model ``name`` cannot score ``dataset`` as the panels test it, in the
    panels' words (the data set, its layer and what to do); None when it can.

    The model predicts a few rows of the data set's preprocessed table (``rows``, by default
    ``probe_rows(dataset)``): what it refuses there (a text column it was trained on encoded,
    columns it was not fitted on) it would refuse in every test.
    """
    rows = probe_rows(dataset) if rows is None else rows
    if rows is None or len(rows) == 0:
        return None
    try:
        with ignoring():
            model.predict(rows)
    except ProbabilitiesRefused as error:
        # The model's own answers, on any table: no other registration would mend them.
        return str(error)
    except Exception as error:
        encoded = _text_fitted_columns(model, rows, dataset.feature_names)
        if encoded:
            # The library's own words (CatBoost's on its categorical features) would not say it.
            reason = ("it was fitted on text in " + ("the column " if len(encoded) == 1 else "the columns ")
                      + ", ".join(repr(str(column)) for column in encoded) + ", which the registered table holds "
                      "encoded, as numbers.")
        else:
            reason = str(error).strip() or type(error).__name__
        if not reason.endswith("."):
            reason += "."
        return ("The model '" + str(name) + "' cannot score the data set '" + str(dataset.name) + "' as it is "
                "registered (its preprocessed table, on which the panels test models): " + reason + " Train the "
                "model on the data set as registered (ModelZoo(exp.get_dataset())) and register it again, or "
                "register the data set as the model was trained on it, encoded, preprocessed and split "
                "(exp.data_load(ds, register_name=..., override=True)).")
    return None


def _registered_name(model):
    # A loaded model is named by its registered name, "-" and the version.
    model.name = str(model.name).rsplit("-", 1)[0]
    return model


class BasePanel:
    """Base of the dashboard panels.

    Parameters
    ----------
    experiment : Experiment
        The experiment whose data sets, models and test suite the panel uses.
    panel_height : int, optional
        Fixed height of the content area in pixels; None lets the drawer's height decide.
    overflow_y : str, default="visible"
        CSS overflow-y of the content area.
    data_select_disable : bool, default=False
        Build the data-set select disabled (the experiment's single-data-set lock).
    param_dict : dict, optional
        The panel settings table: tab key -> parameter key -> setting entry.
    """

    def __init__(self, experiment, panel_height=None, overflow_y="visible", data_select_disable=False,
                 param_dict=None):
        self.experiment = experiment
        self.ds = experiment.ds
        self.data_select_disable = data_select_disable
        self.param_dict = {} if param_dict is None else param_dict
        self.switch_dict = None
        self.whole_panel = None
        self.dataset_list = []
        self.model_list = []
        self.related_models = None
        self.data_select = None
        self.dataset_select = None
        self.model_select = None
        self.selected_item = None
        self.overflow_y = overflow_y
        self.param_loc = None
        self.dataset_error_sign = None
        self.label_match = None
        self.circular_progress = None
        self.param_widgets_dict = {}
        self.model_zoo = None
        self.models = None
        self.model = None
        self.all_dataset_list = []
        self._error_alert = None
        # Alerts about the last action shown outside the content area: the next action removes them.
        self._notices = []
        # The tabs shown since the panel last ran them all: only their results are registered, not
        # those of tabs that only ran silently when the panel opened.
        self._seen_tabs = set()
        # The index of the tab that the page highlights, as it last told (its tab list's value
        # reaches the kernel late when the kernel was busy): only that tab's layout is shown.
        self._page_tab = None
        # Tab key -> setting key -> the text a field holds that its setting refused: the tab says
        # that refusal each time it runs, rather than the figures of the setting's older value.
        self._refused = {}
        # Why a loaded model cannot score the panel's data set (None when it can), by model
        # name and version and data set name and version.
        self._scoring = {}
        # Models loaded to learn whether they score, kept for the panel's next load of them.
        self._probed = {}
        self._related_to = None
        self._probe = None
        # The models taken off a multiple choice during the current action (deleted elsewhere).
        self._dropped = []
        # Name -> (version held, version listed) of the listed models whose version the store
        # changed since the panel last read it (registered again, or the newer one deleted).
        self._versions_moved = {}
        # Whether a guarded action runs: an action that another one runs (a select's change that
        # the panel fires while it follows the store) reads nothing again.
        self._acting = False
        # (name, version) of the registered data set the panel read last: an action that finds a
        # newer version registered follows it.
        self._read_version = None
        # What the panel says at its opening when it shows a newer version than the experiment
        # object held, and the alert that says it, until the first action.
        self._opening_notice = None
        self._opening_alert = None
        # The selects that the drawer shows.
        self._shown_selects = []
        # One read of the screen, and the style sheet shown in its probe's place: the panel leaves
        # a single output of no text before its widget.
        screen = get_screen_size(keep=css.STYLE_SHEET)
        self.screen_height = screen["height"]
        self.screen_width = screen["width"]
        self.fixed_height = 136
        self.panel_height = panel_height
        self.sort_out_param()
        if _is_colab():
            # Makes the hosted notebook load the widget runtime.
            display(ipyvue.Html(tag="span", style_="display: none"))

    # ------------------------------------------------------------------ settings

    render_param = staticmethod(render_param)

    # ------------------------------------------------------------------ sizes

    def get_padding_y(self, cols=1):
        """Vertical padding of a card in a cell of ``cols`` columns.

        Charts fill their share of the drawer's height themselves (``flex_height``), so a card
        needs no padding: padding only left a blank band above a table or a short chart.
        """
        return 0

    def display_card(self, output, lg=6, padding_x=False, padding_y=True):
        """``output`` in a card, in a column of half (``lg`` 6) or the whole (``lg`` 12) row.

        With ``padding_x`` a wide card centres its content at most ``_CONTENT_WIDTH`` pixels wide;
        a narrow card gives it its whole width.
        """
        style = "width:100%;"
        if padding_x:
            side = "max(0px, calc((100% - " + str(_CONTENT_WIDTH) + "px) / 2))"
            style += "padding-left: " + side + "; padding-right: " + side + ";"
        if padding_y:
            padding = self.padding_y_cols2 if int(lg) == 6 else self.padding_y_cols1
            if padding:
                style += "padding-top: " + str(padding) + "px; padding-bottom: " + str(padding) + "px !important;"
        card = v.Card(class_="p-0 pb-2", style_=style,
                      children=[v.Html(tag="div", style_="width:100%;", children=[output])])
        return v.Col(class_="d-flex py-0 pl-2 pr-0 mb-1", cols="12", sm="12", md="12", lg=str(lg), children=[card])

    def flex_height(self, cols=1, rows=1, ratio=0.35, with_padding=False):
        """Height in pixels of a chart in a cell of ``cols`` columns with ``rows`` charts stacked.

        The chart's content decides, not the screen: ``_CHART_HEIGHT`` at the default ``ratio``
        (scaled with it), or more when its share of the drawer's height is larger, so that the
        cards stand as tall as the drawer; the share is capped where the content area starts to
        scroll. The width comes from the card (``flex_width``).
        """
        height = int(_CHART_HEIGHT * ratio / _DEFAULT_RATIO)
        share = int(self.fixed_height / rows)
        if share > height:
            height = max(height, min(share, int(self.screen_height * 0.8)))
        return height

    def flex_width(self, cols=1):
        """Width of a chart in a cell of ``cols`` columns: "99%", or pixels in a hosted notebook."""
        if not _is_colab():
            return "99%"
        if cols == 2:
            return int(self.screen_width * 0.8 / 2) - 100
        return int((self.screen_width - 100) * 0.8 * 0.7)

    # ------------------------------------------------------------------ selectors

    def _experiment_tags(self):
        return self.experiment.get_mlflow_experiment().tags

    def load_experiment_data(self, name=None, again=False):
        """Load the registered data set ``name`` into the working data set unless it is loaded
        (``again``: its newest version, even when it is loaded)."""
        if self.ds.name == name and not again:
            return
        self.ds.load_registered_data(name=name)

    def _note_read_version(self):
        ds = self.ds
        self._read_version = (None if ds is None or ds._stored("data") is None
                              else (str(ds.name),) + _held_version(ds))

    def follow_registered_version(self):
        """Follow the newest registered version of the panel's data set when another one was
        registered since the panel read it (a second notebook, a script): the data set is loaded
        again and the panel runs as when its data set is chosen anew (its models listed and
        loaded again, its tabs run on the new rows). (shown, newest) versions then; None when the
        panel reads the newest already."""
        ds = self.ds
        read = self._read_version
        # A panel with a copy of its own (Data Processing starts each run from the registered
        # version) and the hub follow nothing.
        if (ds is None or ds is not self.experiment.ds or ds._stored("data") is None or read is None
                or read[0] != str(ds.name) or self.experiment.name == QUORLIN_DATASET_TAG):
            return None
        with _quiet_registry():
            newest = _newest_version(ds.mlflow_client, read[0])
        if newest is None or _same_version(read[1:], newest):
            return None
        # Another panel on the experiment's data set may have loaded the newest version already.
        if not _same_version(_held_version(ds), newest):
            self.load_experiment_data(read[0], again=True)
        self._note_read_version()
        select = self.dataset_select
        if select is not None and any(key.startswith("change") for key in select._event_handlers_map):
            select.fire_event("change", select.v_model)
        return read[1], self.ds.version

    def _load_newest(self, name):
        """Load the registered data set ``name`` as a panel opens on it: its newest version, also
        when the experiment object read an older one before another notebook or a script
        registered it again (the panel then says so, ``_show_opening_notice``)."""
        ds = self.ds
        held = None
        if (ds is self.experiment.ds and ds._stored("data") is not None and str(ds.name) == str(name)
                and self.experiment.name != QUORLIN_DATASET_TAG):
            with _quiet_registry():
                newest = _newest_version(ds.mlflow_client, str(name))
            if newest is not None and not _same_version(_held_version(ds), newest):
                held = ds.version
        if held is None:
            self.load_experiment_data(name)
            return
        self.load_experiment_data(name, again=True)
        self._opening_notice = _registered_again(name, held, self.ds.version, experiment=self.experiment.name)

    def _show_opening_notice(self):
        """Show the opening's notice (``_load_newest``) above what the content area shows, until
        the panel's first action."""
        if self._opening_notice is None or self.whole_panel is None:
            return
        alert = self._opening_alert
        if alert is None:
            alert = v.Alert(children=[self._opening_notice], type="info", dense=True, dismissible=True)
            self._opening_alert = alert
        area = self._main_area()
        area.children = [alert] + [child for child in area.children if child is not alert]

    def get_data_select(self, default=None, title="Data Selection", exclude=None):
        """A new select of the loaded data set's splits ("main", "train", "test", extra splits)."""
        names = ["main"] if self.ds._stored("data") is None else list(self.ds.get_data_list())
        if exclude is not None:
            names = [name for name in names if name not in exclude]
        if default is None:
            default = names[0]
        return v.Select(v_model=default, label=title, items=names, **_SELECT_LOOK)

    def get_dataset_select(self, splitted=False):
        """Build the data-set select over the experiment's registered data sets, newest first.

        With ``splitted`` only split data sets are offered. The newest offered data set
        becomes the working data set.
        """
        self.dataset_error_sign = "No data is registered"
        # Without the collector (``_collector_paused``): the listings' short-lived objects are not
        # carried to the oldest generation.
        with _quiet_registry(), _collector_paused():
            listing = list_registered_data_(self.ds.mlflow_client, newest_first=True)
            self.all_dataset_list = sorted(listing["Name"].tolist())
            candidates = listing["Name"].tolist()
            if self.experiment.name == QUORLIN_DATASET_TAG:
                own_names = list(candidates)
            else:
                tags = self._experiment_tags()
                own_names = _own_dataset_names(tags)
            raw_name = None if self.experiment.name == QUORLIN_DATASET_TAG else tags["raw_dataset"]
            taken = []
            # Only the experiment's own data sets are offered: the others' versions are not read.
            first_tags = first_version_tags_(self.ds.mlflow_client, [name for name in candidates if name in own_names])
            for candidate in candidates:
                belongs = candidate in own_names
                split_tag = first_tags.get(candidate, {}).get("splitted")
                if splitted:
                    if split_tag == "True" and belongs:
                        taken.append(candidate)
                    self.dataset_error_sign = "No splitted data is registered"
                elif self.data_select_disable:
                    # The single-data-set lock offers the experiment's own data set as it is
                    # registered (split or not: Data Processing keeps a split), and of the
                    # processed ones those without a split.
                    if belongs and (candidate == raw_name or split_tag in (None, "False")):
                        taken.append(candidate)
                    self.dataset_error_sign = "No data is registered"
                else:
                    if belongs:
                        taken.append(candidate)
                    self.dataset_error_sign = "No data is registered"
            self.dataset_list = taken
        labels = []
        default = None
        if self.dataset_list:
            self._load_newest(self.dataset_list[0])
            tags = self._experiment_tags()
            processed = set_members(tags, "md_datasets")
            for name in self.dataset_list:
                if name == tags.get("raw_dataset"):
                    labels.append("Raw")
                elif name in processed:
                    # Whole names: "tab_1" is not processed because "tab_13" is.
                    labels.append("Processed")
            default = labels[0] if labels else None
        self._note_read_version()
        raw_name = self._experiment_tags().get("raw_dataset", "")
        self.dataset_select = v.Select(v_model=default, disabled=self.data_select_disable,
                                       label="DataSet: " + str(raw_name), items=labels, **_SELECT_LOOK)

    def _select_split_data_and_models(self, multiple_select=True, exclude=None):
        """Build the selects of a panel over split data sets: the data set, its split ("test" first,
        none of ``exclude``) and the models related to the first data set."""
        self.get_dataset_select(splitted=True)
        self.data_select = self.get_data_select(default="test", exclude=exclude)
        related = self.dataset_list[0] if self.dataset_list else ""
        self.get_model_select(relate_data=related, multiple_select=multiple_select)

    def _registered_related_models(self, relate_data):
        """Name -> version of the models registered in this experiment for ``relate_data``, as the
        store holds them now (the first version of each related to that data set)."""
        # A few searches, whatever the store holds beside the experiment: an action pays for its
        # experiment's models, not for every model of the store.
        if relate_data not in _own_dataset_names(self._experiment_tags()):
            return {}
        return {name: _RegisteredVersion(version)
                for name, version in first_versions_of_dataset_(self.model_zoo.mlflow_client, relate_data)}

    def get_model_select(self, relate_data, multiple_select=True):
        """Build (first call) or refill the model select over the models registered for ``relate_data``
        in this experiment, and load the chosen versions.

        The models chosen first are the first listed that can score the data set (the first
        listed when none can), so that a panel opens on figures rather than on an alert.
        """
        self._probed = {}
        with _quiet_registry():
            self.model_zoo = ModelZoo(self.ds, experiment_name=str(self.ds.name) + ":" + str(self.experiment.name))
            related = self._registered_related_models(relate_data)
            self.model_list = list(related)
            self.related_models = related
            self._related_to = relate_data
        if self.model_list:
            items = list(self.model_list)
            several = self.scoring_models(3) if multiple_select else []
            one = None if multiple_select else self.first_scoring_model()
        else:
            items, several, one = [], [], None
        if self.model_select is None:
            if multiple_select:
                self.model_select = QuorlinMultiSelect(multiple=True, max_display=1, v_models=several,
                                                       label="Select Model", items=items, **_SELECT_LOOK)
            else:
                self.model_select = v.Select(v_model=one, label="Select Model", items=items, **_SELECT_LOOK)
        elif isinstance(self.model_select, QuorlinMultiSelect):
            # The old choice goes before the items change, so it never names a gone item.
            self.model_select.v_models = None
            self.model_select.items = items
            self.model_select.v_models = self.scoring_models(3) if self.model_list else []
        else:
            self.model_select.v_model = None
            self.model_select.items = items
            self.model_select.v_model = self.first_scoring_model()
        if isinstance(self.model_select, QuorlinMultiSelect):
            self.models = [self._load_related_model(name) for name in (self.model_select.v_models or [])]
        elif self.model_select.v_model is not None:
            self.model = self._load_related_model(self.model_select.v_model)

    def _can_score(self, name):
        """Whether the listed model ``name`` can score the panel's data set; the model is loaded
        (and kept for the next ``_load_related_model``) only the first time it is asked."""
        key = self._scoring_key(name)
        if key not in self._scoring:
            model = self._load_related_model(name)
            if self._scoring[key] is None:
                self._probed[key] = model
        return self._scoring[key] is None

    def scoring_models(self, count):
        """The first ``count`` listed models that can score the data set, in list order; the first
        ``count`` listed when none can (their alerts then say why)."""
        chosen = []
        for name in self.model_list:
            if len(chosen) == count:
                break
            if self._can_score(name):
                chosen.append(name)
        return chosen or list(self.model_list[:count])

    def first_scoring_model(self):
        """The first listed model that can score the data set (the first listed when none can;
        None without models)."""
        chosen = self.scoring_models(1)
        return chosen[0] if chosen else None

    def _load_related_model(self, name):
        """Load the registered model ``name`` at the version related to the data set, under its registered
        name, and note whether it can score the data set (``get_loading_error`` says so when not).

        None, loading nothing, for a name that the model list no longer holds (deleted meanwhile);
        None too for a version that cannot be loaded, whose alert then says why: nothing is drawn
        for it, and no other model's figures stay under its name.
        """
        if name not in (self.related_models or {}):
            return None
        key = self._scoring_key(name)
        model = self._probed.pop(key, None)
        if model is None:
            version = self.related_models[name]
            try:
                model = _registered_name(self.model_zoo.load_registered_model(name=name, version=version))
            except Exception as error:
                self._scoring[key] = _unloadable_model(name, version, error)
                return None
        if key not in self._scoring:
            self._scoring[key] = scoring_problem(self.ds, model, name, rows=self.probe_rows())
        return model

    def _model_selects(self):
        """The panel's selects of registered models (the tested or target model's among them)."""
        return [select for select in (self.model_select, getattr(self, "target_model_select", None))
                if select is not None]

    def refresh_model_list(self):
        """List the models registered for the panel's data set anew: a model deleted since (with
        ``Experiment.delete_model`` or elsewhere) leaves the selects' items, one registered since
        joins them, and one registered again (another version for the data set) is loaded at that
        version from then on (``_versions_moved`` names it, with the versions held and listed).
        A chosen model that is gone stays chosen in a single select, so that the loading alerts
        name it and nothing is drawn for it; a multiple choice that the drawer shows lets it go at
        each action (``_drop_gone_choices``). Returns the names gone."""
        if self.model_select is None or self.model_zoo is None or self._related_to is None:
            return []
        with _quiet_registry():
            listed = self._registered_related_models(self._related_to)
        held = dict(self.related_models or {})
        if held == listed:
            return []
        gone = [name for name in held if name not in listed]
        added = [name for name in listed if name not in held]
        self._versions_moved.update((name, (held[name], version)) for name, version in listed.items()
                                    if name in held and held[name] != version)
        kept = {name: listed[name] for name in held if name in listed}
        kept.update((name, listed[name]) for name in added)
        self.related_models = kept
        self.model_list = list(listed)
        if gone or added:
            for select in self._model_selects():
                # Each select keeps its own choice of items (a comparison select leaves out the target).
                select.items = [name for name in select.items if name in listed] + added
        return gone

    def dataset_gone(self):
        """What the panel says when its data set was deleted, or its experiment no longer holds it
        (reset or given another data set elsewhere); None while both hold."""
        name = self.ds.name if self.ds is not None and self.ds._stored("data") is not None else None
        if not name or self.experiment.name == QUORLIN_DATASET_TAG:
            return None
        with _quiet_registry():
            tags = self._experiment_tags()
            own = [tags.get("raw_dataset", "")] + set_members(tags, "md_datasets")
            linked = str(name) in own
            registered = _is_registered(self.ds.mlflow_client, str(name))
        if not registered:
            return _dataset_gone(name, self.experiment.name, reset=not linked)
        if not linked:
            return _dataset_unlinked(name, self.experiment.name)
        return None

    def _drop_gone_choices(self):
        """Take the models that are no longer listed off the panel's multiple choices (a ticked
        name that the list no longer offers could not be unticked), and let the panel run on the
        models left (``choice_dropped``); the names taken off are said after the action. Returns
        the selects whose choice ran again."""
        rerun = []
        for select in self._model_selects():
            # A panel's hidden choice (the model test panel keeps one) is left as it is.
            if not isinstance(select, QuorlinMultiSelect) or all(select is not shown for shown in self._shown_selects):
                continue
            chosen = list(select.v_models or [])
            kept = [name for name in chosen if name in (self.related_models or {})]
            if len(kept) != len(chosen):
                self._dropped += [name for name in chosen if name not in kept and name not in self._dropped]
                select.v_models = kept
                self.choice_dropped(select, kept)
                rerun.append(select)
        return rerun

    def listed_choice(self, names):
        """``names`` (a multiple choice the page sent) without the models no longer listed, which
        are remembered and said after the action (``_say_dropped``)."""
        names = list(names or [])
        kept = [name for name in names if name in (self.related_models or {})]
        self._dropped += [name for name in names if name not in kept and name not in self._dropped]
        return kept

    def choice_dropped(self, select, kept):
        """Run the panel on ``kept``, what a multiple choice ``select`` holds once models deleted
        elsewhere left it. The panels with such a choice rerun as its change would."""

    def _say_dropped(self, names):
        emptied = any(isinstance(select, QuorlinMultiSelect) and not select.v_models
                      for select in self._shown_model_selects())
        self._say_first(_dropped_models(names, self.ds.name, emptied=emptied))

    def _say_first(self, text):
        """Show ``text`` as a notice above what the content area shows, until the next action."""
        alert = v.Alert(children=[text], type="info", dense=True, dismissible=True)
        area = self._main_area()
        area.children = [alert] + [child for child in area.children if child is not alert]
        self.keep_notice(alert)

    def probe_rows(self):
        """``probe_rows`` of the panel's data set, taken once per data set version."""
        key = (str(self.ds.name), self.ds.version, self.ds._state_token)
        if self._probe is None or self._probe[0] != key:
            self._probe = (key, probe_rows(self.ds))
        return self._probe[1]

    def _scoring_key(self, name):
        version = (self.related_models or {}).get(name)
        # A model deleted and registered again under its name keeps its number, not its key.
        mark = getattr(version, "mark", None)
        return (str(name), None if version is None else int(version), mark, str(self.ds.name), self.ds.version)

    def _load_chosen_dataset(self, data):
        """Load the registered data set that the data-set select's value ``data`` stands for; its name."""
        name = self.get_registered_data_name(data)
        if name is not None:
            self.load_experiment_data(name=name)
        return name

    def get_registered_data_name(self, data):
        """The registered data-set name for a value of the data-set select ("Raw", "Processed", ...)."""
        if data is None:
            return None
        tags = self._experiment_tags()
        if data == "Raw":
            return tags["raw_dataset"]
        if data == "Processed":
            # "{}" is the empty set of processed data sets.
            pieces = set_members(tags, "md_datasets")
            return pieces[0] if pieces else "Processed"
        if data.endswith("_md") and data[:-3] in self.all_dataset_list:
            return data + "_" + str(self.experiment.name)
        return data

    # ------------------------------------------------------------------ tab dispatch

    def _main_area(self):
        return self.whole_panel.children[1].children[0]

    def _guard(self, handler, busy=False):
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
                gone = self.dataset_gone()
                if gone is not None:
                    if self.whole_panel is None:
                        raise ValueError(gone)
                    self._main_area().children = [v.Alert(children=[gone], type="error", dense=True)]
                    return None
                # The data set registered again since the last action: the panel follows it, and
                # the models chosen before stay chosen (those deleted with the old version said).
                held = self._held_choices(args)
                moved = self.follow_registered_version()
                lost = [] if moved is None else self._keep_held_choices(held, args)
                # Models deleted, registered or registered again since the last action: the lists
                # follow the store, and the choices that the action does not change follow it too.
                self._dropped = lost
                self._versions_moved = {}
                gone_names = self.refresh_model_list()
                rerun = self._drop_gone_choices()
                followed = self._follow_store_changes(args, gone_names, rerun)
                shown = self._show_busy() if busy else None
                with reporting_progress(self._hear_progress):
                    result = handler(*args, **kwargs)
                if shown is not None and self._is_running_card(self._main_area().children):
                    self._main_area().children = shown
                if self.whole_panel is not None and self.switch_dict and not self._main_area().children:
                    # The tab shown holds a refused text, whose alert this action took away: said again.
                    self._check_refused(self._current_tab_key())
                if self._dropped and self.whole_panel is not None:
                    self._say_dropped(self._dropped)
                if self.whole_panel is not None:
                    for name in reversed(followed):
                        self._say_first(_model_version_moved(name, self.ds.name, *self._versions_moved[name]))
                if moved is not None and self.whole_panel is not None:
                    self._say_first(_registered_again(self.ds.name, *moved))
                self._note_read_version()
                return result
            except Exception as error:
                if self.whole_panel is None:
                    raise
                self.show_error(error)
            finally:
                self._acting = False
            return None

        return guarded

    def _shown_model_selects(self):
        """The model selects that the drawer shows, in its order (a target model's before the
        comparison models'); a hidden choice is left out."""
        return [select for select in self._shown_selects
                if any(select is model_select for model_select in self._model_selects())]

    def _held_choices(self, args):
        """(select, choice) of each shown model select as the action finds them: a change of one
        of them (the handler's ``args``) holds the pick it sends."""
        picked = args[0] if len(args) == 3 and args[1] == "change" else None
        held = []
        for select in self._shown_model_selects():
            multiple = isinstance(select, QuorlinMultiSelect)
            if select is picked:
                choice = args[2]
            else:
                choice = select.v_models if multiple else select.v_model
            held.append((select, list(choice or []) if multiple else choice))
        return held

    def _keep_held_choices(self, held, args):
        """Choose again what the shown model selects ``held`` once the panel has followed a newer
        version of its data set, which chose that version's models anew; the names of the models
        that left a multiple choice.

        A model deleted with the old version stays chosen in a single select, so that the loading
        alerts name it and no other model is shown in its place; it leaves a multiple choice,
        which shows the models left. A select that the action did not change runs its own change
        handler on what it holds again, as the panel's choice of it would."""
        acted = args[0] if len(args) == 3 and args[1] == "change" else None
        listed = self.related_models or {}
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
                self._rerun_choice(select)
        return lost

    @staticmethod
    def _rerun_choice(select):
        """Run a model select's change handler on what it holds, as the user's choice of it would."""
        if isinstance(select, QuorlinMultiSelect):
            select.vue_change_func(list(select.v_models or []))
        else:
            select.fire_event("change", select.v_model)

    @staticmethod
    def _acted_select(args):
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

    def _follow_store_changes(self, args, gone, rerun=()):
        """Let the shown model selects that the action does not change follow what the store
        changed under them (``refresh_model_list``): a single choice of a model deleted since
        (``gone``) is run again, so that the panel says at once that it is gone and draws
        nothing for it; a choice of a model whose registered version changed is run again on
        that version. Returns the names of the chosen models whose version the panel now follows
        (said after the action); a single select that the action changes picks anew, and one
        that ran again already (``rerun``: a multiple choice that let a deleted model go) is
        not run twice."""
        moved = self._versions_moved
        acted = self._acted_select(args)
        followed, stale = [], []
        for select in self._shown_model_selects():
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
            self.follow_choices(stale)
        return followed

    def follow_choices(self, selects):
        """Run the panel again on what the model ``selects`` hold, once the store changed under
        them (a chosen model deleted, or registered again): by default each select's change
        handler runs, as the user's choice would. A panel whose selects depend on each other
        runs itself once."""
        for select in selects:
            self._rerun_choice(select)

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
        if self.whole_panel is None:
            return
        area = self._main_area()
        # A notice of an earlier action, hidden when this one began, stays among the children
        # until the area is filled again: it holds no alert in place.
        shown = [child for child in area.children if not (isinstance(child, v.Alert) and child.v_model is False)]
        if shown and all(getattr(child, "_loading_alert", False) for child in shown):
            errors = self.opening_errors()
            if errors:
                area.children = errors

    def opening_errors(self):
        """The loading alerts that the panel shows in place of its tabs (``selection_errors``)."""
        return self.selection_errors()

    def _read_store_when_opened(self, column):
        # Opening a select sends no change: without this, a list read when the panel opened
        # (none registered yet, say) stays until another action reads the store. A click and a
        # key that opens a select are two roads to the same reading.
        opened = self._guard(self._read_on_open)
        model_selects = self._shown_model_selects()
        for select in model_selects:
            select.on_event("click", opened)
        column.keyed = [index for index, select in enumerate(self._shown_selects)
                        if any(select is model_select for model_select in model_selects)]
        column.on_key_open(opened)

    def _show_busy(self):
        """Show the running card of the current tab; what the content area showed before (None
        when the panel has no frame or no tabs yet)."""
        if self.whole_panel is None or self.circular_progress is None or not self.switch_dict:
            return None
        shown = list(self._main_area().children)
        self._show_running(self._current_tab_key())
        return shown

    def keep_notice(self, alert, container=None):
        """Show ``alert`` at the end of ``container``'s children (or note an alert the caller shows
        elsewhere) until the next action of the panel starts."""
        if container is not None:
            container.children = list(container.children) + [alert]
        self._notices.append((container, alert))

    def clear_alerts(self):
        """Take away the error alert of the content area and the notices of the last action."""
        if self.whole_panel is not None and self._error_alert is not None:
            area = self._main_area()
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
        if self.whole_panel is not None and self._opening_alert is not None:
            area = self._main_area()
            area.children = [child for child in area.children if child is not self._opening_alert]
        self._opening_notice = None
        self._opening_alert = None

    def _area_tab(self):
        """The index of the tab whose content the content area is given now (None for a panel
        without a tab list), and the names of the tabs' running cards: the page shows the
        content under that tab's highlight only."""
        if not self.switch_dict or self.selected_item is None:
            return None, []
        keys = list(self.switch_dict)
        return keys.index(self._current_tab_key()), [str(key) for key in keys]

    def _kept_pages(self):
        """What the content area shows again and again: the running card and each tab's kept layout."""
        kept = [self._running_card]
        for entry in (self.switch_dict or {}).values():
            kept.extend(entry.get("output_area") or [])
        return kept

    def _kept_settings(self):
        """What the drawer's settings area shows again and again: each tab's fields."""
        return [widget for entry in (self.switch_dict or {}).values() for widget in entry.get("setting_widgets", [])]

    def _current_tab_key(self):
        keys = list(self.switch_dict)
        index = self._current_tab_index()
        index = index if isinstance(index, int) and 0 <= index < len(keys) else 0
        return keys[index]

    def show_error(self, error):
        """Show ``error`` as a dismissible error alert above what the content area showed; a running
        card gives way to the current tab's output, so the panel stays usable."""
        message = str(error) or type(error).__name__
        alert = v.Alert(children=[message], type="error", dense=True, dismissible=True)
        shown = [child for child in self._main_area().children if child is not self._error_alert]
        if self._is_running_card(shown) and self.switch_dict:
            shown = list(self.switch_dict[self._current_tab_key()]["output_area"])
        self._error_alert = alert
        self._main_area().children = [alert] + shown

    def _is_running_card(self, children):
        return (len(children) == 1 and isinstance(children[0], v.Card)
                and list(children[0].children or []) == [self.circular_progress])

    def _show_running(self, panel_key):
        self._running_text = "Running: " + str(panel_key) + "..."
        circle = self.circular_progress.children[0]
        circle.indeterminate, circle.value = True, 0
        self.circular_progress.children[-1].children = [self._running_text]
        self._main_area().children = [self._running_card]

    def _hear_progress(self, done, total):
        """Show on the running card, while it is on screen, the share of the work done that the
        work reports (a test of many perturbed copies, say)."""
        if self.circular_progress is None or not self._is_running_card(list(self._main_area().children)):
            return
        percent = max(0, min(100, int(100 * done / total)))
        circle = self.circular_progress.children[0]
        if circle.indeterminate or circle.value != percent:
            circle.indeterminate, circle.value = False, percent
            self.circular_progress.children[-1].children = [
                getattr(self, "_running_text", "Running: ...") + " " + str(percent) + "%"]

    def _current_tab_index(self):
        if self._page_tab is not None:
            return self._page_tab
        if self.selected_item is None or self.selected_item.v_model == {}:
            return 0
        return self.selected_item.v_model

    def initialize_panel(self, initial_tab_idx=None):
        """Forget what every tab drew and run the tab shown (the first one, or the current one
        when the panel runs again); each other tab runs when it is opened."""
        try:
            self._run_shown_tab(initial_tab_idx)
        finally:
            self._show_opening_notice()

    def _run_shown_tab(self, initial_tab_idx):
        for key in self.switch_dict:
            self.switch_dict[key]["output_area"] = []
        self._seen_tabs = set()
        errors = self.get_loading_error()
        if errors:
            self._main_area().children = errors
            return
        current = 0
        if initial_tab_idx is None and self.selected_item is not None:
            # The tab the page shows, which its list's own value may not have told yet.
            value = self.selected_item.v_model if self._page_tab is None else self._page_tab
            if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
                current = int(value)
        # Only the tab on screen is scored now: on a large table each tab takes its own while,
        # and a tab run ahead would keep the user waiting for figures not asked for. Another
        # tab runs behind its running card when it is opened, and says its own error there.
        if self.selected_item is not None:
            self.selected_item.v_model = current
        self.switch_tab_general(current)

    def _build_tab(self, key, make_cells, update):
        """Lay out tab ``key`` once: a row of the cells ``make_cells()`` gives, drawn by ``update()``
        before it is kept."""
        if self.switch_dict[key]["output_area"]:
            # The kept layout stands; no card is made for it again: JupyterLab keeps in the page a
            # part of every widget made, even once it is closed.
            return
        row = v.Row(children=make_cells())
        update()
        self.switch_dict[key]["output_area"] = [row]

    def _shown_tab_click(self, index):
        """The click handler of tab ``index``: a click on the tab shown changes nothing in the tab
        list (the page sends no change), so it runs the list's change handlers itself, and the tab
        reads the store again as every other action does. A click on another tab arrives before
        the change it makes, which does that."""

        def click(widget, event, data):
            if list(self.switch_dict).index(self._current_tab_key()) == index:
                self.selected_item.fire_event("change", index)

        return click

    def _switch_to_chosen_tab(self, widget, event, data):
        """The tab list's change handler: show the chosen tab."""
        self.switch_tab_general(data)

    def sort_out_param(self):
        """Write every entry's typed "output" and its "label"; rebuild ``label_match``."""
        self.label_match = {}
        for params in self.param_dict.values():
            for key, param_info in params.items():
                param_info["output"] = self.render_param(param_info["default"], param_info["type"])
                if "label" not in param_info:
                    param_info["label"] = key
                self.label_match[param_info["label"]] = key

    def switch_tab_general(self, tab_idx, silent=False):
        """Run tab ``tab_idx`` behind the running card, then show its settings and its output;
        with no data set or no model chosen, the alerts that say so instead."""
        errors = self.selection_errors()
        if errors:
            if not silent:
                self._main_area().children = errors
            return
        if tab_idx == {}:
            tab_idx = 0
        panel_key = list(self.switch_dict.keys())[tab_idx]
        if not silent:
            # The tab asked for is the one to show, until the page tells of another; its fields
            # show while it runs, and after a refusal, so that they can be mended.
            self._page_tab = list(self.switch_dict).index(panel_key)
            if self.param_dict != {}:
                self._switch_param_widgets(panel_key)
        self._show_running(panel_key)
        try:
            # A field whose text its setting refused refuses it again, whatever the tab drew before.
            self._check_refused(panel_key)
            with reporting_progress(self._hear_progress):
                self.switch_dict[panel_key]["panel_func"]()
        except Exception:
            # A tab that failed is run again when it is next opened, and says its error again:
            # a layout kept from the failed run would show an empty tab without a word.
            self.switch_dict[panel_key]["output_area"] = []
            if silent or self._on_page(panel_key):
                raise
            return
        if silent:
            return
        self._seen_tabs.add(panel_key)
        if not self._on_page(panel_key):
            # The page shows another tab now: the result waits in its own layout until its tab opens.
            return
        self._main_area().children = self.switch_dict[panel_key]["output_area"]

    def _on_page(self, tab_key):
        """Whether the page shows the tab ``tab_key`` (its highlight in the tab list)."""
        return self.switch_dict is not None and self._current_tab_key() == tab_key

    def typed_value(self, tab_key, param_key, text):
        """The value of the setting ``param_key`` of tab ``tab_key`` that a field's ``text``
        gives, or its refusal (``typed_setting``); a panel may refine it with bounds of its own."""
        return typed_setting(self.param_dict[tab_key][param_key], text, self.render_param)

    def _check_refused(self, tab_key):
        """Read again the fields of tab ``tab_key`` whose text their setting refused: a text that
        the setting takes now becomes its value, one still refused is refused again."""
        refused = self._refused.get(tab_key, {})
        for param_key, text in list(refused.items()):
            if param_key not in self.param_dict.get(tab_key, {}):
                del refused[param_key]
                continue
            value = self.typed_value(tab_key, param_key, text)
            self.param_dict[tab_key][param_key]["output"] = value
            del refused[param_key]

    def _tab_on_page(self, index):
        """What the page says of its tab list (a tab's choice, or the list's value arriving): the
        tab ``index`` is the one shown, and its layout, or its running card while it has none,
        takes the content area at once, before the action reads the store. No other tab's
        figures stand under its highlight meanwhile."""
        if index == {}:
            index = 0
        if not isinstance(index, (int, np.integer)) or isinstance(index, bool) or not self.switch_dict:
            return
        index = int(index)
        if not 0 <= index < len(self.switch_dict) or index == self._page_tab:
            self._page_tab = index if 0 <= index < len(self.switch_dict) else self._page_tab
            return
        self._page_tab = index
        if self.whole_panel is None or self.circular_progress is None:
            return
        key = list(self.switch_dict)[index]
        layout = self.switch_dict[key]["output_area"]
        if layout and key in self._seen_tabs:
            self._main_area().children = layout
        else:
            self._show_running(key)

    # ------------------------------------------------------------------ result registration

    def register_test_general(self):
        """Register each tab's latest result in the experiment's test suite under a versioned name,
        skipping a result identical to its family's first listed run; then show "TestSuite Registered".

        With no data set or no model chosen the latest results belong to an earlier choice: nothing
        is registered, and the alerts and the dialog's message say why.
        """
        errors = self.selection_errors()
        if errors:
            self._main_area().children = errors
            self._registration_message("Nothing is registered: " + str(errors[0].children[0]))
            return
        suite = self.experiment.fs
        for key, entry in self.switch_dict.items():
            result = entry["latest_result"]
            if result is None or key not in self._seen_tabs:
                continue
            stem = str(entry["display_name"])
            name = stem + "-Result"
            if name in suite.list_registered_tests()["Name"].tolist():
                listing = suite.list_registered_tests()
                number = _next_result_version(stem, listing["Name"])
                listing = suite.list_registered_tests()
                in_family = listing["Name"].map(lambda text: _result_version(stem, text) is not None)
                tags = listing[in_family]["Tags"].iloc[0]
                if (tags["model"] == display_text(result.model) and tags["dataset"] == display_text(result.data)
                        and tags["inputs"] == display_text(result.inputs)):
                    continue
                name = stem + "-Result-v" + str(number)
            self.experiment.register_testsuite(name=name, test_result=result)
        self._registration_message("TestSuite Registered")

    def _registration_message(self, text):
        """Show ``text`` in the registration dialog's message bar (beside its button)."""
        drawer = self.whole_panel.children[0]
        snackbar = registration_message(drawer.children[-1].children[0].children[0])
        snackbar.children = [text] + list(snackbar.children[1:])
        snackbar.v_model = True

    # ------------------------------------------------------------------ layout

    def navigator(self, title, tab_area=False, custom_widgets=(), select_list=None):
        """The navigation drawer's children: header with logo and title, selectors, tab list,
        settings area and the extra widgets."""
        if select_list is None:
            select_list = [self.dataset_select]
        self._shown_selects = list(select_list)
        selects = QuorlinSelectColumn(class_="py-0", children=list(select_list))
        self._read_store_when_opened(selects)
        self.fixed_height += 44 * len(select_list)
        logo = load_icons()["logo"]
        header = [
            v.ListItem(children=[
                v.ListItemAvatar(class_="mr-1", children=[logo]),
                v.ListItemContent(children=[v.ListItemTitle(children=[title])]),
            ]),
            v.Divider(),
            selects,
        ]
        tabs = []
        if tab_area:
            icons = {}
            for entry in self.switch_dict.values():
                icons[entry["display_name"]] = entry["icon"]
            items = [
                v.ListItem(children=[
                    v.ListItemIcon(children=[v.Icon(children=[icon])]),
                    v.ListItemContent(children=[v.ListItemTitle(children=[name])]),
                ])
                for name, icon in icons.items()]
            self.selected_item = v.ListItemGroup(v_model="selected", color="primary", mandatory=True,
                                                 children=items)
            for index, item in enumerate(items):
                item.on_event("click", self._shown_tab_click(index))
            # Heard before the panel's own handler of the list's change: the page shows the tab
            # it highlights from the first moment.
            self.selected_item.on_event("change", lambda widget, event, data: self._tab_on_page(data))
            self.selected_item.observe(lambda change: self._tab_on_page(change["new"]), names="v_model")
            tabs = [v.Divider(), v.List(dense=True, class_=css.TABS_CLASS, children=[self.selected_item])]
            self.param_loc = 7
            self.fixed_height += 40 * len(icons) + 16
        else:
            self.param_loc = 5
        for key in self.switch_dict:
            self.param_widgets_dict[key] = {}
        settings = []
        if self.param_dict:
            first_key = next(iter(self.param_dict))
            self._get_param_widgets(first_key)
            # Each tab's fields are drawn once and shown again at each opening of the tab.
            fields = KeptArea(class_="mb-0", style_="max-height: 160px; overflow-y: auto",
                              children=list(self.param_widgets_dict[first_key].values()))
            fields.pages_of = self._kept_settings
            settings = [
                v.Divider(),
                v.Container(class_="my-0 py-1", children=[v.Html(tag="h3", children=["Settings:"])]),
                fields,
            ]
            largest = max(len(params) for params in self.param_dict.values())
            self.fixed_height += 50 * min(4, largest + 1)
        extras = list(custom_widgets)
        if extras and settings:
            extras = [v.Divider()] + extras
        self.padding_y_cols1 = self.get_padding_y(cols=1)
        self.padding_y_cols2 = self.get_padding_y(cols=2)
        return header + tabs + settings + extras

    def _frame_with_register_button(self, title, select_list, register=None, tab_area=True):
        """Build the panel's frame (``panel_template``) with ``select_list`` and, below the settings,
        a button that registers the latest results through ``register`` (the general registration by default)."""
        register = self.register_test_general if register is None else register
        button = custom_widgets_container([register_btn_popup(self.experiment.name, self._guard(register))])
        self.panel_template(self.navigator(title=title, tab_area=tab_area, custom_widgets=[button],
                                           select_list=select_list))

    def chosen_models(self):
        """The names of the models that the panel's model select holds now; None without one."""
        select = self.model_select
        if select is None:
            return None
        if isinstance(select, QuorlinMultiSelect):
            return list(select.v_models or [])
        return [] if select.v_model is None else [select.v_model]

    def selection_errors(self):
        """The loading alerts for the selection the selects hold now: an action runs only without them."""
        return self.get_loading_error(model_selected=self.chosen_models())

    def get_loading_error(self, model_selected=None, require_protected=False):
        """The alerts that stop a tab: no data set, no related model, no model chosen, a chosen model that
        cannot score the data set, no protected data."""
        texts = []
        if self.dataset_select is not None and len(self.dataset_list) == 0:
            texts.append(self.dataset_error_sign)
        if self.model_select is not None and len(self.model_list) == 0:
            texts.append("No related model is registered")
        if self.model_select is not None and model_selected is not None and len(model_selected) == 0:
            texts.append("No model is selected")
        for name in model_selected or []:
            if name is not None and self.model_select is not None and name not in (self.related_models or {}):
                texts.append(_unlisted_model(name, self.ds.name))
                continue
            problem = self._scoring.get(self._scoring_key(name))
            if problem is not None:
                texts.append(problem)
        if require_protected and self.ds._stored("protected") is None:
            texts.append("No related protected dataset is registered. Set the protected columns "
                         "with DataSet.set_protected_data(data) and register the data set again.")
        alerts = [v.Alert(children=[str(text)], type="error", dense=True, dismissible=True) for text in texts]
        for alert in alerts:
            # Told apart from a tab's own error alerts when the selection changes under them.
            alert._loading_alert = True
        return alerts

    def panel_template(self, navigator_list):
        """Build the panel's frame: the drawer beside the content area; sets ``whole_panel``."""
        least = self.fixed_height if self.panel_height is None else self.panel_height
        self.circular_progress = v.Col(
            style_="width:100%; height:" + str(least) + "px; overflow:hidden; align-items:center; "
                   "justify-content:center; display:flex",
            children=[
                v.ProgressCircular(width=5, size=200, color="blue", style_="background-color:#F4F4F4",
                                   class_=css.SHADE_CLASS, indeterminate=True),
                v.Html(tag="div", children=["Running: ..."],
                       style_="align-items:center; justify-content:center; position: absolute"),
            ])
        # One card for every run: a card made at each click would stay in the page's memory.
        self._running_card = v.Card(color="#F4F4F4", class_=css.SHADE_CLASS, children=[self.circular_progress])
        content = TabArea(
            style_="padding:0px; max-height:" + str(int(self.screen_height * 0.8)) + "px; min-height:"
                   + str(least) + "px; overflow-y: auto; overflow-x: hidden",
            least=int(least))
        content.tab_of = self._area_tab
        content.pages_of = self._kept_pages
        content.keep_pages()
        # The style sheet's panel rules (css.PANEL_LAYOUT) keep the drawer wide enough for its
        # selects and stack it above the content in a narrow panel.
        drawer = v.NavigationDrawer(permanent=True, left=True, absolute=True, class_="my-0 " + css.DRAWER_CLASS,
                                    style_="width: 20%; height:100%", children=list(navigator_list))
        area = v.Html(tag="div", class_="m-0 p-0 " + css.CONTENT_CLASS,
                      style_="margin-left: 20%; overflow-y: " + str(self.overflow_y)
                             + "; padding:5px; background-color: #F4F4F4",
                      children=[content])
        self.whole_panel = v.Card(class_=css.PANEL_CLASS, style_="margin: 1px;", children=[drawer, area])
        self._show_opening_notice()

    # ------------------------------------------------------------------ settings widgets

    def refresh_setting_widgets(self, item):
        """Rebuild the settings widgets of tab ``item`` from its settings table, with their handlers."""
        self._get_param_widgets(item)
        # The new fields show the settings' values: nothing they hold is refused.
        self._refused.pop(item, None)
        self._add_param_widgets_event(item)
        self.switch_dict[item]["setting_widgets"] = list(self.param_widgets_dict[item].values())

    def _get_param_widgets(self, tab_key):
        for key, param_info in self.param_dict[tab_key].items():
            widget = get_param_widget(default=param_info["default"], type=param_info["type"], info=param_info["info"],
                                      label=param_info.get("label"), class_="mb-3", hide_details=True)
            if param_info.get("disabled"):
                widget.disabled = True
            if param_info.get("hide"):
                _hide(widget)
            self.param_widgets_dict[tab_key][key] = widget

    def _plain_change(self, param_key, tab_key=None):
        def change(widget, event, data):
            self._update_panel_general(param_key=param_key, param_val=data, tab_key=tab_key)

        return change

    def _controlling_change(self, tab_key, param_key):
        def change(widget, event, data):
            tab_widgets = self.param_widgets_dict[tab_key]
            for controlled, values in self.param_dict[tab_key][param_key]["control"].items():
                if controlled in tab_widgets:
                    tab_widgets[controlled].disabled = data not in values
            self._update_panel_general(param_key=param_key, param_val=data, tab_key=tab_key)

        return change

    def _add_param_widgets_event(self, tab_key):
        # Each widget changes the setting it shows: tabs may give different settings one label.
        param_infos = self.param_dict[tab_key]
        stale = []
        for key, widget in self.param_widgets_dict[tab_key].items():
            if key not in param_infos:
                stale.append(key)
            elif "control" in param_infos[key]:
                widget.on_event("change", self._guard(self._controlling_change(tab_key, key)))
            else:
                widget.on_event("change", self._guard(self._plain_change(key, tab_key)))
        for key in stale:
            del self.param_widgets_dict[tab_key][key]

    def _switch_param_widgets(self, item):
        if item not in self.param_dict:
            raise ValueError("Unsupported item")
        drawer = self.whole_panel.children[0]
        divider = drawer.children[self.param_loc - 2]
        title = drawer.children[self.param_loc - 1]
        container = drawer.children[self.param_loc]
        if self.param_dict[item] == {}:
            _hide(divider)
            title.children = []
            _hide(container)
            return
        _show(divider)
        title.children = ["Settings"]
        if "setting_widgets" not in self.switch_dict[item]:
            self.refresh_setting_widgets(item)
        container.children = self.switch_dict[item]["setting_widgets"]
        _show(container)

    def _update_panel_general(self, param_key, param_val, tab_key=None):
        """Apply one settings change to its tab (``tab_key``, by default the tab shown) and re-run
        it (with no data set or no model chosen, show the alerts that say so and run nothing).

        A refused text is the tab's answer until its field takes another: the tab's figures of
        the older value go, so that the refusal stands alone now and each time the tab opens. A
        tab that the page no longer shows keeps its result, or its refusal, for its opening."""
        errors = self.selection_errors()
        if errors:
            self._main_area().children = errors
            return
        panel_key = self._current_tab_key() if tab_key is None else tab_key
        shown = self._on_page(panel_key)
        if shown:
            self._show_running(panel_key)
        entry = self.switch_dict[panel_key]
        try:
            try:
                value = self.typed_value(panel_key, param_key, param_val)
            except Exception:
                self._refused.setdefault(panel_key, {})[param_key] = param_val
                raise
            self._refused.get(panel_key, {}).pop(param_key, None)
            self.param_dict[panel_key][param_key]["output"] = value
            self._check_refused(panel_key)
            if not entry["output_area"]:
                # No layout since a refusal or a failure: the tab is laid out and drawn anew.
                with reporting_progress(self._hear_progress):
                    entry["panel_func"]()
            elif entry["update_func"] is not None:
                entry["update_func"]()
        except Exception:
            entry["output_area"] = []
            if shown:
                raise
            return
        if shown:
            self._main_area().children = entry["output_area"]

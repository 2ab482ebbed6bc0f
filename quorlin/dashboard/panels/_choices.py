"""A panel's choice of data set and models: the selects of the data set, its split and the models,
the models registered for the data set and loaded at their versions, whether each can score the
data set, the choices that models deleted elsewhere leave, and the alerts that stop a tab.

Owns: what it learnt of each model (whether it scores, a model loaded to learn it), the data set
the model list was read for, the probe rows, and the choices dropped and versions moved during
the current action. Builds and refills the panel's selects and sets the panel's lists and
models (``dataset_select``, ``data_select``, ``model_select``, ``dataset_list``,
``all_dataset_list``, ``model_list``, ``related_models``, ``model_zoo``, ``model``, ``models``,
``dataset_error_sign``), which the panels and their tests read by name.
May call: the panel's hooks (``load_experiment_data``, ``chosen_models``, ``choice_dropped``) and
its content area (``_main_area``); ``store_follow.load_newest`` and ``note_read_version`` when it
reads the data sets; ``tab_runs.say_first`` to say what left a choice.
"""
import ipyvuetify as v

from quorlin.dashboard.custom_widgets import QuorlinMultiSelect
from quorlin.dashboard.panels._scoring import probe_rows, scoring_problem
from quorlin.dashboard.panels._store_follow import quiet_registry as _quiet_registry
from quorlin.dashboard.panels._version_identity import _RegisteredVersion
from quorlin.models.local_model_zoo import LocalModelZoo as ModelZoo
from quorlin.utils._store.tag_sets import set_members
from quorlin.utils.constants import QUORLIN_DATASET_TAG
from quorlin.utils.mlflow import _collector_paused
from quorlin.utils.registry import first_version_tags_, first_versions_of_dataset_, list_registered_data_


# The common look of the selects.
_SELECT_LOOK = {"class_": "my-2", "required": True, "dense": True, "outlined": True, "hide_details": True}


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


def _unloadable_model(name, version, error):
    reason = str(error).strip() or type(error).__name__
    return ("The model '" + str(name) + "' (version " + str(version) + ") cannot be loaded from the tracking "
            "store: " + reason + (" " if reason.endswith(".") else ". ") + "Nothing is shown for it; choose "
            "another model.")


def _registered_name(model):
    # A loaded model is named by its registered name, "-" and the version.
    model.name = str(model.name).rsplit("-", 1)[0]
    return model


class Choices:
    """The choice of data set and models of ``panel``."""

    def __init__(self, panel):
        self.panel = panel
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

    def start_action(self, lost):
        """Begin an action's bookkeeping: ``lost``, the models that left a multiple choice as the
        panel followed a newer version of its data set, are said after it."""
        self._dropped = lost
        self._versions_moved = {}

    def dropped(self):
        """The models taken off a multiple choice during the current action."""
        return self._dropped

    def versions_moved(self):
        """Name -> (version held, version listed) of the listed models whose registered version
        changed since the panel last read the store."""
        return self._versions_moved

    def experiment_tags(self):
        return self.panel.experiment.get_mlflow_experiment().tags

    def get_data_select(self, default=None, title="Data Selection", exclude=None):
        """A new select of the loaded data set's splits ("main", "train", "test", extra splits)."""
        names = ["main"] if self.panel.ds._stored("data") is None else list(self.panel.ds.get_data_list())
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
        self.panel.dataset_error_sign = "No data is registered"
        # Without the collector (``_collector_paused``): the listings' short-lived objects are not
        # carried to the oldest generation.
        with _quiet_registry(), _collector_paused():
            listing = list_registered_data_(self.panel.ds.mlflow_client, newest_first=True)
            self.panel.all_dataset_list = sorted(listing["Name"].tolist())
            candidates = listing["Name"].tolist()
            if self.panel.experiment.name == QUORLIN_DATASET_TAG:
                own_names = list(candidates)
            else:
                tags = self.experiment_tags()
                own_names = _own_dataset_names(tags)
            raw_name = None if self.panel.experiment.name == QUORLIN_DATASET_TAG else tags["raw_dataset"]
            taken = []
            # Only the experiment's own data sets are offered: the others' versions are not read.
            first_tags = first_version_tags_(self.panel.ds.mlflow_client,
                                             [name for name in candidates if name in own_names])
            for candidate in candidates:
                belongs = candidate in own_names
                split_tag = first_tags.get(candidate, {}).get("splitted")
                if splitted:
                    if split_tag == "True" and belongs:
                        taken.append(candidate)
                    self.panel.dataset_error_sign = "No splitted data is registered"
                elif self.panel.data_select_disable:
                    # The single-data-set lock offers the experiment's own data set as it is
                    # registered (split or not: Data Processing keeps a split), and of the
                    # processed ones those without a split.
                    if belongs and (candidate == raw_name or split_tag in (None, "False")):
                        taken.append(candidate)
                    self.panel.dataset_error_sign = "No data is registered"
                else:
                    if belongs:
                        taken.append(candidate)
                    self.panel.dataset_error_sign = "No data is registered"
            self.panel.dataset_list = taken
        labels = []
        default = None
        if self.panel.dataset_list:
            self.panel.store_follow.load_newest(self.panel.dataset_list[0])
            tags = self.experiment_tags()
            processed = set_members(tags, "md_datasets")
            for name in self.panel.dataset_list:
                if name == tags.get("raw_dataset"):
                    labels.append("Raw")
                elif name in processed:
                    # Whole names: "tab_1" is not processed because "tab_13" is.
                    labels.append("Processed")
            default = labels[0] if labels else None
        self.panel.store_follow.note_read_version()
        raw_name = self.experiment_tags().get("raw_dataset", "")
        self.panel.dataset_select = v.Select(v_model=default, disabled=self.panel.data_select_disable,
                                       label="DataSet: " + str(raw_name), items=labels, **_SELECT_LOOK)

    def select_split_data_and_models(self, multiple_select=True, exclude=None):
        """Build the selects of a panel over split data sets: the data set, its split ("test" first,
        none of ``exclude``) and the models related to the first data set."""
        self.get_dataset_select(splitted=True)
        self.panel.data_select = self.get_data_select(default="test", exclude=exclude)
        related = self.panel.dataset_list[0] if self.panel.dataset_list else ""
        self.get_model_select(relate_data=related, multiple_select=multiple_select)

    def registered_related_models(self, relate_data):
        """Name -> version of the models registered in this experiment for ``relate_data``, as the
        store holds them now (the first version of each related to that data set)."""
        # A few searches, whatever the store holds beside the experiment: an action pays for its
        # experiment's models, not for every model of the store.
        if relate_data not in _own_dataset_names(self.experiment_tags()):
            return {}
        return {name: _RegisteredVersion(version)
                for name, version in first_versions_of_dataset_(self.panel.model_zoo.mlflow_client, relate_data)}

    def get_model_select(self, relate_data, multiple_select=True):
        """Build (first call) or refill the model select over the models registered for ``relate_data``
        in this experiment, and load the chosen versions.

        The models chosen first are the first listed that can score the data set (the first
        listed when none can), so that a panel opens on figures rather than on an alert.
        """
        self._probed = {}
        with _quiet_registry():
            self.panel.model_zoo = ModelZoo(self.panel.ds, experiment_name=str(self.panel.ds.name) + ":"
                                            + str(self.panel.experiment.name))
            related = self.registered_related_models(relate_data)
            self.panel.model_list = list(related)
            self.panel.related_models = related
            self._related_to = relate_data
        if self.panel.model_list:
            items = list(self.panel.model_list)
            several = self.scoring_models(3) if multiple_select else []
            one = None if multiple_select else self.first_scoring_model()
        else:
            items, several, one = [], [], None
        if self.panel.model_select is None:
            if multiple_select:
                self.panel.model_select = QuorlinMultiSelect(multiple=True, max_display=1, v_models=several,
                                                       label="Select Model", items=items, **_SELECT_LOOK)
            else:
                self.panel.model_select = v.Select(v_model=one, label="Select Model", items=items, **_SELECT_LOOK)
        elif isinstance(self.panel.model_select, QuorlinMultiSelect):
            # The old choice goes before the items change, so it never names a gone item.
            self.panel.model_select.v_models = None
            self.panel.model_select.items = items
            self.panel.model_select.v_models = self.scoring_models(3) if self.panel.model_list else []
        else:
            self.panel.model_select.v_model = None
            self.panel.model_select.items = items
            self.panel.model_select.v_model = self.first_scoring_model()
        if isinstance(self.panel.model_select, QuorlinMultiSelect):
            self.panel.models = [self.load_related_model(name) for name in (self.panel.model_select.v_models or [])]
        elif self.panel.model_select.v_model is not None:
            self.panel.model = self.load_related_model(self.panel.model_select.v_model)

    def _can_score(self, name):
        """Whether the listed model ``name`` can score the panel's data set; the model is loaded
        (and kept for the next ``load_related_model``) only the first time it is asked."""
        key = self._scoring_key(name)
        if key not in self._scoring:
            model = self.load_related_model(name)
            if self._scoring[key] is None:
                self._probed[key] = model
        return self._scoring[key] is None

    def scoring_models(self, count):
        """The first ``count`` listed models that can score the data set, in list order; the first
        ``count`` listed when none can (their alerts then say why)."""
        chosen = []
        for name in self.panel.model_list:
            if len(chosen) == count:
                break
            if self._can_score(name):
                chosen.append(name)
        return chosen or list(self.panel.model_list[:count])

    def first_scoring_model(self):
        """The first listed model that can score the data set (the first listed when none can;
        None without models)."""
        chosen = self.scoring_models(1)
        return chosen[0] if chosen else None

    def load_related_model(self, name):
        """Load the registered model ``name`` at the version related to the data set, under its registered
        name, and note whether it can score the data set (``get_loading_error`` says so when not).

        None, loading nothing, for a name that the model list no longer holds (deleted meanwhile);
        None too for a version that cannot be loaded, whose alert then says why: nothing is drawn
        for it, and no other model's figures stay under its name.
        """
        if name not in (self.panel.related_models or {}):
            return None
        key = self._scoring_key(name)
        model = self._probed.pop(key, None)
        if model is None:
            version = self.panel.related_models[name]
            try:
                model = _registered_name(self.panel.model_zoo.load_registered_model(name=name, version=version))
            except Exception as error:
                self._scoring[key] = _unloadable_model(name, version, error)
                return None
        if key not in self._scoring:
            self._scoring[key] = scoring_problem(self.panel.ds, model, name, rows=self.probe_rows())
        return model

    def model_selects(self):
        """The panel's selects of registered models (the tested or target model's among them)."""
        return [select for select in (self.panel.model_select, getattr(self.panel, "target_model_select", None))
                if select is not None]

    def refresh_model_list(self):
        """List the models registered for the panel's data set anew: a model deleted since (with
        ``Experiment.delete_model`` or elsewhere) leaves the selects' items, one registered since
        joins them, and one registered again (another version for the data set) is loaded at that
        version from then on (``versions_moved()`` names it, with the versions held and listed).
        A chosen model that is gone stays chosen in a single select, so that the loading alerts
        name it and nothing is drawn for it; a multiple choice that the drawer shows lets it go at
        each action (``drop_gone_choices``). Returns the names gone."""
        if self.panel.model_select is None or self.panel.model_zoo is None or self._related_to is None:
            return []
        with _quiet_registry():
            listed = self.registered_related_models(self._related_to)
        held = dict(self.panel.related_models or {})
        if held == listed:
            return []
        gone = [name for name in held if name not in listed]
        added = [name for name in listed if name not in held]
        self._versions_moved.update((name, (held[name], version)) for name, version in listed.items()
                                    if name in held and held[name] != version)
        kept = {name: listed[name] for name in held if name in listed}
        kept.update((name, listed[name]) for name in added)
        self.panel.related_models = kept
        self.panel.model_list = list(listed)
        if gone or added:
            for select in self.model_selects():
                # Each select keeps its own choice of items (a comparison select leaves out the target).
                select.items = [name for name in select.items if name in listed] + added
        return gone

    def drop_gone_choices(self):
        """Take the models that are no longer listed off the panel's multiple choices (a ticked
        name that the list no longer offers could not be unticked), and let the panel run on the
        models left (``choice_dropped``); the names taken off are said after the action. Returns
        the selects whose choice ran again."""
        rerun = []
        for select in self.model_selects():
            # A panel's hidden choice (the model test panel keeps one) is left as it is.
            if (not isinstance(select, QuorlinMultiSelect)
                    or all(select is not shown for shown in self.panel.shown_selects)):
                continue
            chosen = list(select.v_models or [])
            kept = [name for name in chosen if name in (self.panel.related_models or {})]
            if len(kept) != len(chosen):
                self._dropped += [name for name in chosen if name not in kept and name not in self._dropped]
                select.v_models = kept
                self.panel.choice_dropped(select, kept)
                rerun.append(select)
        return rerun

    def listed_choice(self, names):
        """``names`` (a multiple choice the page sent) without the models no longer listed, which
        are remembered and said after the action (``say_dropped``)."""
        names = list(names or [])
        kept = [name for name in names if name in (self.panel.related_models or {})]
        self._dropped += [name for name in names if name not in kept and name not in self._dropped]
        return kept

    def probe_rows(self):
        """``probe_rows`` of the panel's data set, taken once per data set version."""
        key = (str(self.panel.ds.name), self.panel.ds.version, self.panel.ds._state_token)
        if self._probe is None or self._probe[0] != key:
            self._probe = (key, probe_rows(self.panel.ds))
        return self._probe[1]

    def _scoring_key(self, name):
        version = (self.panel.related_models or {}).get(name)
        # A model deleted and registered again under its name keeps its number, not its key.
        mark = getattr(version, "mark", None)
        return (str(name), None if version is None else int(version), mark, str(self.panel.ds.name),
                self.panel.ds.version)

    def load_chosen_dataset(self, data):
        """Load the registered data set that the data-set select's value ``data`` stands for; its name."""
        name = self.get_registered_data_name(data)
        if name is not None:
            self.panel.load_experiment_data(name=name)
        return name

    def get_registered_data_name(self, data):
        """The registered data-set name for a value of the data-set select ("Raw", "Processed", ...)."""
        if data is None:
            return None
        tags = self.experiment_tags()
        if data == "Raw":
            return tags["raw_dataset"]
        if data == "Processed":
            # "{}" is the empty set of processed data sets.
            pieces = set_members(tags, "md_datasets")
            return pieces[0] if pieces else "Processed"
        if data.endswith("_md") and data[:-3] in self.panel.all_dataset_list:
            return data + "_" + str(self.panel.experiment.name)
        return data

    def shown_model_selects(self):
        """The model selects that the drawer shows, in its order (a target model's before the
        comparison models'); a hidden choice is left out."""
        return [select for select in self.panel.shown_selects
                if any(select is model_select for model_select in self.model_selects())]

    def selection_errors(self):
        """The loading alerts for the selection the selects hold now: an action runs only without them."""
        return self.get_loading_error(model_selected=self.panel.chosen_models())

    def get_loading_error(self, model_selected=None, require_protected=False):
        """The alerts that stop a tab: no data set, no related model, no model chosen, a chosen model that
        cannot score the data set, no protected data."""
        texts = []
        if self.panel.dataset_select is not None and len(self.panel.dataset_list) == 0:
            texts.append(self.panel.dataset_error_sign)
        if self.panel.model_select is not None and len(self.panel.model_list) == 0:
            texts.append("No related model is registered")
        if self.panel.model_select is not None and model_selected is not None and len(model_selected) == 0:
            texts.append("No model is selected")
        for name in model_selected or []:
            if (name is not None and self.panel.model_select is not None
                    and name not in (self.panel.related_models or {})):
                texts.append(_unlisted_model(name, self.panel.ds.name))
                continue
            problem = self._scoring.get(self._scoring_key(name))
            if problem is not None:
                texts.append(problem)
        if require_protected and self.panel.ds._stored("protected") is None:
            texts.append("No related protected dataset is registered. Set the protected columns "
                         "with DataSet.set_protected_data(data) and register the data set again.")
        alerts = [v.Alert(children=[str(text)], type="error", dense=True, dismissible=True) for text in texts]
        for alert in alerts:
            # Told apart from a tab's own error alerts when the selection changes under them.
            alert._loading_alert = True
        return alerts

    def say_dropped(self, names):
        emptied = any(isinstance(select, QuorlinMultiSelect) and not select.v_models
                      for select in self.shown_model_selects())
        self.panel.tab_runs.say_first(_dropped_models(names, self.panel.ds.name, emptied=emptied))

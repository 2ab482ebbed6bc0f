"""The dashboard's working object, kept in the tags of one tracking-store experiment."""

from quorlin.dashboard._display import display_text
from quorlin.utils._store.tag_sets import (EMPTY_SET_TEXTS, first_member, is_piece_of, link_name_problem, link_parts,
                                     set_members, set_writes)
from quorlin.data.local_dataset import LocalDataSet as DataSet
from quorlin.data.base import _check_register_name
from quorlin.models.local_model_zoo import _MODEL_FILE_ENDING, LocalModelZoo as ModelZoo
from quorlin.testsuite.local_testsuite import LocalTestSuite as TestSuite
from quorlin.utils.constants import QUORLIN_DATASET_TAG, QUORLIN_MODEL_TAG
from quorlin.utils.helper import convert_timestamp_to_datetime, file_name_problem
from quorlin.utils.mlflow import _home_of, client_lock, open_store, own_experiment, read_only_reason
from quorlin.utils.registry import (_entry, delete_registered_model_, entry_refusal, first_versions_of_dataset_,
                                    model_has_version_, registered_data_starting_, unlink_models_)
from quorlin.utils._interrupts import ctrl_c_deferred
from quorlin.utils._store.staging import (clean_up_killed_registrations, delete_steps, end_staging,
                                    new_staging_folder)
from quorlin.utils._warning import QuorlinWarning, warn

# Registered name -> built-in data set, registered in this order when missing.
BUILTIN_DATASETS = {
    "Demo-BikeShare": "BikeSharing",
    "Demo-CalHouse": "CaliforniaHousing",
    "Demo-SimuCredit": "SimuCredit",
    "Demo-TwCredit": "TaiwanCredit",
}
# What every built-in data set's registered name starts with.
_BUILTIN_PREFIX = "Demo-"
# The state tags of a new experiment.
_NEW_TAGS = {"md_datasets": "{}", "raw_dataset": "", "models": "{}"}

# The state tags of an experiment; set tags hold names joined by "," (over several tags when
# they are long, see ``_store.tag_sets``).
_STATE_TAGS = ("md_datasets", "raw_dataset", "models", "single_dataset")
_SET_TAGS = ("md_datasets", "models")
_EMPTY_SET_TEXTS = EMPTY_SET_TEXTS


def is_state_tag(tag):
    """Whether the tag named ``tag`` is one of the dashboard's state tags (or a later piece of a set)."""
    return tag in _STATE_TAGS or any(is_piece_of(tag, key) for key in _SET_TAGS)


# What to do when an experiment has no data set of a kind yet.
_NO_DATASET = {
    "raw_dataset": "The experiment has no raw data set yet: load one with exp.data_load() first.",
    "md_datasets": "The experiment has no processed data set yet: process one with exp.data_process() first.",
}


def _experiment_name_problem(name):
    """Why the processed data set of an experiment named ``name`` (its raw data set's name, "_md_"
    and ``name``) could not be registered whatever the raw name, or None: refused at once, a name
    would otherwise fail only at the experiment's Data Processing."""
    text = str(name)
    problem = link_name_problem("_md_" + text, data_set=True)
    if problem is None and text not in ("", "."):
        problem = file_name_problem(text, new=False)
    return problem


def _linked_name(tags, key):
    """The (first) data set that the tag ``key`` links; a ``ValueError`` that says what to do
    when it links none (the registry's own error would name the empty tag as a data set)."""
    name = first_member(tags, key) if key in _SET_TAGS else str(tags.get(key, ""))
    if name in _EMPTY_SET_TEXTS:
        raise ValueError(_NO_DATASET[key])
    return name


class Experiment:
    """A named experiment of the notebook dashboard.

    Its raw data set, processed data sets, registered models and the single-data-set lock
    are kept in the tags of the tracking-store experiment of the same name, so a later
    ``Experiment`` of that name (in any process) takes them up again. Its registered test
    results are runs of that experiment.

    Parameters
    ----------
    name : str, default="Experiment"
        Name of the experiment (and of its tracking-store experiment and test suite).
    """

    def __init__(self, name: str = "Experiment"):
        self.name = name
        self.clear_tag = False
        self._init_mlflow_settings()
        self.ds = DataSet()
        self.mz = ModelZoo(dataset=DataSet())
        self.fs = TestSuite(name=self.name)
        if self.clear_tag:
            self.clear()
        tags = self.get_mlflow_experiment().tags
        raw = tags.get("raw_dataset")
        if raw:
            self.ds.load_registered_data(name=raw)
            self.md_data_name = self.ds.name + "_md_" + self.name
        self.register_name = None
        # A read-only store is read as it is: its writes (registrations, links) are refused at them.
        if read_only_reason(_home_of(self.mlflow_client)) is not None:
            return
        if "single_dataset" not in tags:
            self.mlflow_client.set_experiment_tag(self.experiment_id, "single_dataset", "True")
        self._register_bulitin_dataset()

    # ------------------------------------------------------------------ tracking store

    def _init_mlflow_settings(self):
        from mlflow.exceptions import MlflowException

        self.mlflow_client = open_store()
        problem = _experiment_name_problem(self.name)
        # An experiment stored under such a name stays reachable (the hub opens every one).
        if problem is not None and self.mlflow_client.get_experiment_by_name(self.name) is None:
            raise ValueError("Invalid experiment name " + repr(self.name) + ": " + problem + " (its Data Processing "
                             "registers the processed data set as the raw data set's name, '_md_' and the "
                             "experiment's name).")
        if (self.name == QUORLIN_DATASET_TAG and read_only_reason(_home_of(self.mlflow_client)) is not None
                and self.mlflow_client.get_experiment_by_name(self.name) is None):
            # The registry hub's own experiment, never made in a read-only store: the hub lists the
            # store without it (``get_mlflow_experiment`` gives it as a new one would be).
            self.experiment_id = None
            return
        # The toolkit's experiment of the name: a user's own of that name is never used.
        experiment, created = own_experiment(self.mlflow_client, self.name, dict(_NEW_TAGS))
        self.experiment_id = experiment.experiment_id
        if not created:
            try:
                self.mlflow_client.restore_experiment(self.experiment_id)
                # It had been deleted: it comes back cleared.
                self.clear_tag = True
            except MlflowException:
                # Not deleted: used as it is.
                pass

    def get_mlflow_experiment(self):
        """The tracking library's record of this experiment, as the store holds it now (its ``tags`` hold
        the state): read anew once the store has changed (``remembered``), a panel reads it several
        times as it opens."""
        from quorlin.utils._store.memo import remembered, tracking_store

        client, experiment_id = self.mlflow_client, self.experiment_id
        if experiment_id is None:
            from mlflow.entities import Experiment as StoredExperiment, ExperimentTag

            return StoredExperiment(None, self.name, "", "active",
                                    tags=[ExperimentTag(key, value) for key, value in _NEW_TAGS.items()])
        return remembered([tracking_store(client)], "experiment", str(experiment_id),
                          lambda: client.get_experiment(experiment_id))

    def list_experiments(self):
        """A table of the dashboard's experiments in the store (not those of data sets, model
        zoos and test suites, nor the registry hub's own)."""
        import pandas as pd

        rows = []
        for experiment in self.mlflow_client.search_experiments():
            creation_time = convert_timestamp_to_datetime(experiment.creation_time)
            last_update_time = convert_timestamp_to_datetime(experiment.last_update_time)
            if "register_purpose" in experiment.tags or experiment.name == QUORLIN_DATASET_TAG:
                continue
            rows.append({"id": experiment.experiment_id, "name": experiment.name, "creation_time": creation_time,
                         "last_update_time": last_update_time, "tags": display_text(dict(experiment.tags))})
        return pd.DataFrame(rows)

    def _write_tag(self, key, value, tags=None):
        """Write the tag ``key``; a set tag (``_SET_TAGS``) is written in as many pieces as its
        text needs, over the tags ``tags`` read last (read anew when not given)."""
        if key not in _SET_TAGS:
            self.mlflow_client.set_experiment_tag(self.experiment_id, key, value)
            return
        if tags is None:
            tags = self.get_mlflow_experiment().tags
        for tag, piece in set_writes(tags, key, str(value)):
            self.mlflow_client.set_experiment_tag(self.experiment_id, tag, piece)

    def _set_experiment_tag_(self, resources, name):
        # Read and written as one step for the processes that share the store: two links made
        # at once would otherwise each write the set without the other's name.
        with client_lock(self.mlflow_client):
            tags = self.get_mlflow_experiment().tags
            if resources == "raw_dataset":
                text = name
            elif resources in tags:
                names = set_members(tags, resources)
                if name not in names:
                    names.append(name)
                text = ",".join(names)
            else:
                text = name
            self._write_tag(resources, text, tags)

    def link_dataset(self, name: str, md: bool = False):
        """Make ``name`` the raw data set, or (``md``) add it to the processed data sets.

        ``name`` must be a registered data set: one that is not (deleted, or never registered),
        which the panels could not load, is refused by name and no link changes.

        Parameters
        ----------
        name : str
            A registered data set's name.
        md : bool, default=False
            Link it as a processed data set rather than as the raw one.
        """
        if str(name) not in registered_data_starting_(self.mlflow_client, str(name)):
            raise ValueError("Cannot link the data set " + repr(str(name)) + ": no data set of that name is "
                             "registered (it was deleted, or never registered), so the panels could not load it. "
                             "Register it first (ds.register(name=" + repr(str(name)) + ")).")
        self._set_experiment_tag_("md_datasets" if md else "raw_dataset", name)

    def unlink_dataset(self, name: str, md: bool = False):
        """Unlink the raw data set ``name`` (which clears the experiment), or (``md``) every
        processed data set and the models with them, when ``name`` is one of them.

        Parameters
        ----------
        name : str
            A linked data set's name.
        md : bool, default=False
            Unlink the processed data sets rather than the raw one.
        """
        tags = self.get_mlflow_experiment().tags
        if not md:
            if tags.get("raw_dataset") == name:
                self.clear()
            return
        # Whole names: "tab_1" is not one of "tab_13,tab_2".
        if "md_datasets" in tags and name in set_members(tags, "md_datasets"):
            self._write_tag("md_datasets", "", tags)
            if "models" in tags:
                self._write_tag("models", "", tags)

    def clear(self):
        """Remove all records of this experiment, including all registered testsuites.

        The registered data sets and models themselves stay in the store; the experiment no
        longer links them, and its registered test results are deleted.

        Returns
        -------
        None
        """
        self.ds = DataSet()
        # Whole: a Ctrl-C waits until every record is cleared, and a kill meanwhile leaves the
        # clearing for the store's next opening to finish.
        with client_lock(self.mlflow_client):
            delete_steps(self.mlflow_client, self._clear_steps())

    def _clear_steps(self, tags=None):
        """The deletion steps (``delete_steps``) that clear this experiment: its state tags, over
        ``tags`` (read anew when not given), then the runs of its registered test results."""
        if tags is None:
            tags = self.get_mlflow_experiment().tags
        writes = []
        for key in ("md_datasets", "raw_dataset", "models"):
            writes.extend(set_writes(tags, key, "") if key in _SET_TAGS else [(key, "")])
        writes.append(("single_dataset", "True"))
        steps = [("tags", self.experiment_id, [[tag, value] for tag, value in writes])]
        return steps + [("run", run_id) for run_id in self.fs.list_registered_tests()["Id"]]

    @classmethod
    def _opened_without_data(cls, name):
        """The experiment ``name`` opened without loading its raw data set, to change its records
        (clear it, delete a model or a result of it): none of these reads the data set, and one
        whose data set is no longer registered (deleted in a cell) opens no other way."""
        experiment = cls.__new__(cls)
        experiment.name = name
        experiment.clear_tag = False
        experiment._init_mlflow_settings()
        experiment.ds = DataSet()
        experiment.mz = ModelZoo(dataset=DataSet())
        experiment.fs = TestSuite(name=name)
        experiment.register_name = None
        if experiment.clear_tag:
            # Deleted meanwhile, it comes back cleared, as the constructor brings it back.
            experiment.clear()
        return experiment

    def support_multiple_datasets(self):
        """Let the panels choose among the experiment's data sets."""
        self._write_tag("single_dataset", "False")

    def get_dataset(self, processed=False):
        """A new data set holding the raw data set (or the first processed one).

        Parameters
        ----------
        processed : bool, default=False
            The first processed data set (Data Processing's) instead of the raw one.

        Returns
        -------
        DataSet
            A data set of its own, loaded by name from the tracking store.

        Raises
        ------
        ValueError
            "The experiment has no raw data set yet: load one with exp.data_load() first."
            (or "... no processed data set yet: process one with exp.data_process() first.").
        """
        tags = self.get_mlflow_experiment().tags
        name = _linked_name(tags, "md_datasets" if processed else "raw_dataset")
        dataset = DataSet()
        dataset.load_registered_data(name=name)
        return dataset

    def get_models(self):
        """A new model zoo holding the experiment's registered models of its processed data set.

        Returns
        -------
        ModelZoo
            A zoo on the processed data set, holding the latest version of each registered
            model trained on it.

        Raises
        ------
        ValueError
            "The experiment has no processed data set yet: process one with exp.data_process()
            first."
        """
        tags = self.get_mlflow_experiment().tags
        dataset = DataSet()
        dataset.load_registered_data(name=_linked_name(tags, "md_datasets"))
        zoo = ModelZoo(dataset, experiment_name=dataset.name + ":" + self.name)
        own = [tags["raw_dataset"]] + set_members(tags, "md_datasets")
        if dataset.name in own:
            for name, version in first_versions_of_dataset_(zoo.mlflow_client, dataset.name):
                zoo.add_model(zoo.load_registered_model(name=name, version=version.version), name=name)
        return zoo

    def get_dataset_info(self):
        """Feature names, task type, active features and target of the working data set."""
        if self.ds._stored("data") is None:
            return {"all_feature_names": ["", ""], "task_type": "Classification", "feature_names": [],
                    "target_name": ""}
        return {"all_feature_names": self.ds.all_feature_names, "task_type": self.ds.task_type,
                "feature_names": self.ds.feature_names, "target_name": self.ds.target_feature_name}

    # ------------------------------------------------------------------ data

    def data_load(self, dataset, register_name: str = None, override: bool = False):
        """Make ``dataset`` (a registered name, or a data set to register) the raw data set.

        An experiment holds one raw data set: replacing it needs ``override`` (which clears the
        experiment first) or an explicit ``clear``. A data set given as an object is registered
        under ``register_name`` (its own name by default), a name that nothing is registered under
        yet, and takes that name; the experiment's data set (``ds``) is then the registered one
        loaded by name, a copy of its own, so that nothing the panels do changes the object given.
        Every refusal comes before anything is written: a refused call leaves the store and the
        experiment as they were.

        Parameters
        ----------
        dataset : str or DataSet
            A registered data set's name (the built-in tables are registered as
            "Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit"), or a data
            set to register.
        register_name : str, optional
            The name to register a data set object under (default: its own name).
        override : bool, default=False
            Replace the experiment's data set when it already holds one: the experiment is
            cleared first (it no longer links its data sets and models, and its registered test
            results are deleted; the registered data sets and models stay in the store). It
            replaces nothing registered: a data set object whose register name is taken is
            refused whatever ``override`` says (``ds.register(name=..., override=True)`` adds a
            version to a registered data set, then ``exp.data_load(name, override=True)`` loads
            it).

        Returns
        -------
        None
            ``exp.ds`` then holds the data set as registered; the panels work on it.

        Raises
        ------
        ValueError
            "The experiment ... holds the data set ... already (...): run exp.clear() or set
            override to True first (...)" when the experiment holds a data set and ``override`` is
            False; "No registered dataset 'NAME'" for a name the store does not hold (with the names
            registered and the way out: ``DataSet.register``); "Register
            name is exist, please change another one: ..." (with the name, what is registered
            under it and the way out) for a data set object whose register name is taken; or
            what ``DataSet.register`` refuses (an invalid name, ...).
        """
        tags = self.get_mlflow_experiment().tags
        if (not override and "single_dataset" in tags
                and tags.get("raw_dataset", "") not in _EMPTY_SET_TEXTS):
            raise ValueError("The experiment " + repr(self.name) + " holds the data set "
                             + repr(tags["raw_dataset"]) + " already (an experiment holds one raw data set): run "
                             "exp.clear() or set override to True first (override=True replaces it; the "
                             "experiment then no longer links its data sets and models, and its registered "
                             "test results are deleted)")
        # Every refusal is decided here, before the clearing that ``override`` asks for: a refused
        # call changes nothing.
        if isinstance(dataset, str):
            names = self.ds.list_registered_data()["Name"].tolist()
            if dataset not in names:
                raise ValueError("No registered dataset " + repr(dataset) + ": " + (
                    "the registered data sets are " + ", ".join(repr(str(name)) for name in names)
                    if names else "the store holds no registered data set")
                    + "; register one first with DataSet.register(name=...), or give exp.data_load the "
                    "data set object")
            # Read before the clearing too: a stored copy that cannot be read is refused as well.
            loaded = DataSet() if override else self.ds
            loaded.load_registered_data(name=dataset)
            self._start_afresh(override)
            self.ds = loaded
            self._set_experiment_tag_("raw_dataset", self.ds.name)
            self.md_data_name = self.ds.name + "_md_" + self.name
            return
        name = register_name if register_name is not None else dataset.name
        self._refuse_register_name(dataset, name)
        self._start_afresh(override)
        self.register_name = name
        dataset.register(name=self.register_name)
        # Registered, the object is that registered data set and carries its name, as one loaded
        # by name does: a model zoo built on it then tags its models with the experiment's data set.
        dataset._set_name(self.register_name)
        # The experiment and its panels work on the registered data set loaded by its name, as a
        # later Experiment of this name does: whatever a panel loads or processes, the object
        # given here keeps its encoding, preprocessing and split.
        self.ds.load_registered_data(name=self.register_name)
        self._set_experiment_tag_("raw_dataset", self.register_name)
        self.md_data_name = self.register_name + "_md_" + self.name

    def _start_afresh(self, override):
        """``data_load``'s clearing under ``override``, keeping the choice of several data sets."""
        if not override:
            return
        multiple = self.get_mlflow_experiment().tags.get("single_dataset") == "False"
        self.clear()
        if multiple:
            self.support_multiple_datasets()

    def _refuse_register_name(self, dataset, name):
        """What ``dataset.register(name=name)`` refuses of the name and the tables, and a name that
        anything is registered under, before ``data_load`` writes anything."""
        from quorlin.data._dataset.store import _refuse_unencodable_texts

        _check_register_name(name)
        _refuse_unencodable_texts(dataset, "register the data set " + repr(str(name)))
        entry = _entry(dataset.mlflow_client, name)
        if entry is None or (entry.tags.get("artifact_type") == QUORLIN_DATASET_TAG and not entry.latest_versions):
            return
        taken = "Register name is exist, please change another one: " + repr(str(name)) + " is the name of "
        if entry.tags.get("artifact_type") == QUORLIN_DATASET_TAG:
            newest = max(int(version.version) for version in entry.latest_versions)
            raise ValueError(
                taken + "a registered data set (its newest version is " + str(newest) + "), which override=True "
                "does not replace (it replaces the experiment's data set). Give another register_name, or add "
                "this data set to it as a new version with ds.register(name=" + repr(str(name)) + ", "
                "override=True) and load that by name: exp.data_load(" + repr(str(name)) + ", override=True).")
        kind = "a registered model" if entry.tags.get("artifact_type") == QUORLIN_MODEL_TAG else (
            "a registered model that quorlin did not make (one made with MLflow's own client, say)")
        raise ValueError(taken + kind + ", which a data set may not share; give another register_name.")

    def _register_bulitin_dataset(self):
        dataset = DataSet()
        client = dataset.mlflow_client
        # One search of the demo entries when all are there, not a listing of every data set.
        listed = set(registered_data_starting_(client, _BUILTIN_PREFIX))
        for registered, builtin in BUILTIN_DATASETS.items():
            if registered in listed:
                continue
            # Read before the store's lock is taken (no lock is held across its reading and imports).
            dataset.load(builtin)
            # Looked for again and registered as one step for the processes sharing the store: the
            # first to come registers it, the others find it there (a new store's first openings at once).
            with client_lock(client):
                if (registered not in registered_data_starting_(client, registered)
                        and registered not in dataset.list_registered_data()["Name"].tolist()):
                    dataset.register(name=registered)

    # ------------------------------------------------------------------ models, tests, reports

    def _own_dataset_names(self):
        """The raw data set and the processed ones, as the tags link them."""
        tags = self.get_mlflow_experiment().tags
        own = [tags.get("raw_dataset", "")] + set_members(tags, "md_datasets")
        return [member for member in own if member not in _EMPTY_SET_TEXTS], tags

    def _refuse_a_changed_dataset(self, name, zoo, raw_name):
        """Refuse to register the zoo's model ``name`` when it was not fitted on the train split of
        its data set (one of the experiment's, by name) as registered: the panels score the model on
        that version, where a model fitted on its test rows would be scored on rows it was trained
        on. A model of which nothing is recorded is checked by its zoo's data set, as it is now."""
        from quorlin.data._registered_version import registration_refusal
        from quorlin.utils._fit_rows import registered_version

        dataset = zoo.dataset
        if dataset._stored("data") is None:
            return
        registered = registered_version(zoo.mlflow_client, dataset.name, type(dataset))
        if registered is None:
            # Linked but no longer registered (deleted elsewhere): loading it says so.
            DataSet().load_registered_data(name=dataset.name)
            return
        if registered.split is None:
            # Unsplit as registered, it trains nothing: Data Processing splits it.
            retrain = ("split it in Data Processing (exp.data_process()) and train the model on the processed "
                       "data set (ModelZoo(exp.get_dataset(processed=True)))")
        elif dataset.name == raw_name:
            retrain = "train the model on the data set as registered (ModelZoo(exp.get_dataset()))"
        else:
            retrain = ("train the model on the data set as registered (a DataSet loaded with "
                       "load_registered_data(" + repr(str(dataset.name)) + "))")
        refusal = registration_refusal(name, zoo.get_model(name), dataset, registered,
                                       ("exp.data_load(ds, register_name=..., override=True)", retrain))
        if refusal is not None:
            raise ValueError(refusal)

    def register_model(self, name: str, modelzoo=None):
        """Register the zoo's model ``name`` (the default zoo when none) and link it.

        The panels score every model on its data set as registered. A model whose zoo's data set
        is one of the experiment's is refused when the rows it was fitted on (which the toolkit's
        fits record) are not the registered train split: with the share of the registered test
        rows among them, or with what changed in the data set, and the way out. A model fitted on
        the registered train split is accepted whatever the data set holds now. A model of which
        nothing is recorded is refused when its zoo's data set has changed since it was
        registered (its split, its active columns, its values or its preprocessing).

        Parameters
        ----------
        name : str
            The model's name in the zoo (``zoo.add_model(model, name=...)``; without ``name=``
            a model is named by its class, such as "QoXGBClassifier").
        modelzoo : ModelZoo, optional
            The zoo holding it (default: the experiment's own, ``exp.mz``).

        Returns
        -------
        None
            The model is registered under ``name`` and offered by the model panels. A model
            whose zoo's data set is not one of the experiment's is registered with a warning
            that the panels list only the models of the experiment's data sets.

        Raises
        ------
        ValueError
            "Model 'NAME' not found" (with the names the zoo holds); "The model ... is not
            registered: ..." when it was fitted on registered test rows (their share is named)
            or, with nothing recorded of its fit, when the data set of its model zoo has changed
            since it was registered; or what ``ModelZoo.register`` refuses. Nothing is
            registered then (a link that fails takes the new version back).
        """
        zoo = self.mz if modelzoo is None else modelzoo
        own, tags = self._own_dataset_names()
        dataset = zoo.dataset.name
        if dataset in own:
            # The zoo's own refusals (an unknown name, an unfitted model) come first; the
            # experiment's refusal names its own ways out (the zoo's check that follows finds what
            # this one found).
            zoo._registrable(name)
            self._refuse_a_changed_dataset(name, zoo, tags.get("raw_dataset"))
        self._register_and_link(zoo, name, dataset + ":" + name)
        if own and dataset not in own:
            warn("The model '" + str(name) + "' is registered for the data set '" + str(dataset)
                 + "', which is not one of the experiment's data sets (" + ", ".join(own)
                 + "): the panels list only the models of those. Build the model zoo on "
                 "exp.get_dataset() or on the data set given to exp.data_load().", QuorlinWarning, stacklevel=2)

    def _register_and_link(self, zoo, name, element):
        """Register the zoo's model ``name`` and add ``element`` to the "models" tag, as one step.

        The link is written first, the version last: a registration stopped at any moment (a
        killed process too) leaves no registered version that the experiment does not link, so
        that the hub lists each one with its delete. A registration that fails takes back the
        link it added; the zoo takes back its version. One killed before its version exists
        leaves a staging folder that names the link, and the next registration takes the link
        out."""
        client = zoo.mlflow_client
        # What the zoo refuses of the name and the model, before the link is written.
        zoo._registrable(name)
        _check_register_name(name, _MODEL_FILE_ENDING, model=True)
        refusal = entry_refusal(_entry(client, name), QUORLIN_MODEL_TAG)
        if refusal is not None:
            raise ValueError(refusal)
        with client_lock(client):
            # What killed registrations and deletions left goes before the link is written: a
            # deletion that a kill left takes out the links of the model it deleted.
            clean_up_killed_registrations(client)
            linked = element in set_members(self.get_mlflow_experiment().tags, "models")
            folder = None if linked else new_staging_folder(client, links=[(self.experiment_id, element)])[0]
            undone = True
            try:
                self._set_experiment_tag_("models", element)
                zoo.register(name)
            except BaseException:
                if not linked:
                    # As after a kill, the link goes unless its model has a version on the link's
                    # data set (a Ctrl-C that came once the version was made); whole, with a Ctrl-C
                    # held meanwhile. One that the store refuses is left to the next registration's
                    # clean-up: the registration's own error is the one to report.
                    with ctrl_c_deferred():
                        try:
                            dataset, model = link_parts(element)
                            if not model_has_version_(client, model, dataset):
                                self._unlink_models([element])
                        except Exception:
                            undone = False
                raise
            finally:
                if folder is not None:
                    end_staging(folder, undone)

    def _unlink_models(self, elements):
        """Remove ``elements`` from the "models" tag (holding the store's lock)."""
        unlink_models_(self.mlflow_client, elements, [self.experiment_id])

    def delete_model(self, name: str, dataset: str):
        """Unlink and delete the registered versions of model ``name`` trained on ``dataset``.

        Parameters
        ----------
        name : str
            The registered model's name.
        dataset : str
            The name of the data set whose versions are deleted.

        Returns
        -------
        None
            A name the store does not hold deletes nothing and is not refused.
        """
        # The experiment's own client: the placeholder zoo's would open an experiment of its own.
        client = self.mlflow_client
        with client_lock(client):
            # The versions first, with their links in every experiment; then this experiment's own
            # link, also one to a model that is not registered (deleted elsewhere).
            delete_registered_model_(mlflow_client=client, name=name, dataset=dataset)
            delete_steps(client, [("unlink", [dataset + ":" + name], [self.experiment_id])])

    def register_testsuite(self, name: str, test_result):
        """Register a test result as a run of this experiment, tagged with its data, model and inputs.

        Parameters
        ----------
        name : str
            The name to register it under.
        test_result : ValidationResult
            What a test returned.

        Returns
        -------
        None
            ``list_testsuite()`` and ``export_report`` then show it.

        Raises
        ------
        TypeError, ValueError
            What ``TestSuite.register`` refuses: a result that is not a ValidationResult, no
            name, a name that cannot name a file.
        """
        tags = {"dataset": display_text(test_result.data), "model": display_text(test_result.model),
                "inputs": display_text(test_result.inputs)}
        self.fs.register(name=name, test_result=test_result, tags=tags)

    def list_testsuite(self):
        """The registered test results: "Name", "Start Time", "Tags"."""
        return self.fs.list_registered_tests().iloc[:, 1:]

    def delete_testsuite(self, name: str, run_id: str):
        """Delete the registered test result ``name`` of run ``run_id``.

        Parameters
        ----------
        name : str
            The result's registered name.
        run_id : str
            The run that holds it (a row of ``list_testsuite``).
        """
        self.fs.delete_registed_test(name=name, run_id=run_id)

    def export_report(self, path: str = "report.html"):
        """Write the HTML report of the experiment's registered test results to ``path``.

        Only registered results are shown (a panel's "Register" button, or
        ``register_testsuite``), a name registered several times once, with its latest
        registration; see ``TestSuite.export_report``.

        Parameters
        ----------
        path : str, default="report.html"
            The file to write (its folder is created when missing; a file there is replaced).

        Returns
        -------
        None
        """
        self.fs.export_report(path=path)

    def report(self, testsuites: list = None):
        """The in-notebook report widget of the registered results (all names when none).

        Parameters
        ----------
        testsuites : list of str, optional
            The registered names shown.
        """
        return self.fs.display_test_results(testsuite_name=self.name, test_list=testsuites)

    # ------------------------------------------------------------------ panels

    def _locked(self):
        if "single_dataset" not in self.get_mlflow_experiment().tags:
            return False
        return self.get_mlflow_experiment().tags["single_dataset"] == "True"

    def data_summary(self):
        """Open the data summary panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.data_summary_panel import DataSummaryPanel

        return DataSummaryPanel(experiment=self, data_select_disable=False).show_panel()

    def data_process(self):
        """Open the data processing panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.data_processing_panel import DataProcessingPanel

        return DataProcessingPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def eda_2d(self):
        """Open the two-feature exploration panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.eda2d_panel import EDA2DPanel

        return EDA2DPanel(experiment=self, data_select_disable=False).show_panel()

    def eda_3d(self):
        """Open the 3-D scatter exploration panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.scatter3d_panel import Scatter3DPanel

        return Scatter3DPanel(experiment=self, data_select_disable=False).show_panel()

    def eda_multivariate(self):
        """Open the multivariate exploration panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.eda_multivariate_panel import EDAMultivariatePanel

        return EDAMultivariatePanel(experiment=self, data_select_disable=False).show_panel()

    def model_compare(self):
        """Open the model comparison panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.compare_panel import ModelComparePanel

        return ModelComparePanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def model_train(self):
        """Open the model training panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.modelzoo_panel import ModelZooPanel

        return ModelZooPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def model_tune(self):
        """Open the model tuning panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.model_tune_panel import ModelTunePanel

        return ModelTunePanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def model_leaderboard(self):
        """Open the model leaderboard panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.leaderboard_panel import ModelLeaderboardPanel

        return ModelLeaderboardPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def model_test(self):
        """Open the model test panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.test_panel import ModelTestPanel

        return ModelTestPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def test_explainability(self):
        """Open the model explainability panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.explainability_panel import ExplainabilityPanel

        return ExplainabilityPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def test_weakness(self):
        """Open the model weakness panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.weakness_slicing_panel import WeaknessSlicingPanel

        return WeaknessSlicingPanel(experiment=self, data_select_disable=self._locked()).show_panel()

    def test_fairness(self):
        """Open the model fairness panel.

        Returns
        -------
        ipyvuetify.Card
            The panel's widget: show it as the cell's value. In a notebook, one output of no
            text (the panel's style sheet) comes before it; in a plain script nothing is shown.
        """
        from quorlin.dashboard.panels.fairness_panel import FairnessPanel

        return FairnessPanel(experiment=self, data_select_disable=self._locked()).show_panel()
